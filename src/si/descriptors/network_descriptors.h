#pragma once
// The descriptors of the network, bouquet, service and time tables
// (EN 300 468 6.2): network and bouquet names, service list, service,
// satellite, cable and terrestrial delivery systems, local time offset.
#include <cstdint>
#include <string>
#include <vector>

#include "si/descriptors/base_descriptor.h"
#include "si/timestamps.h"

namespace orvane {

// network_name_descriptor (0x40) and bouquet_name_descriptor (0x47): the
// whole body is one text.
class TNetworkNameDescriptor : public TBaseDescriptor {
 public:
  std::string Text;  // UTF-8
  uint32_t TextSelector = 0;
  const char* Name() const override { return Tag == 0x47 ? "bouquet_name" : "network_name"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override;
};
using TBouquetNameDescriptor = TNetworkNameDescriptor;

struct TServiceListEntry {
  uint16_t ServiceId = 0;
  uint8_t ServiceType = 0;
};

// service_list_descriptor (0x41): one entry per 3 bytes.
class TServiceListDescriptor : public TBaseDescriptor {
 public:
  std::vector<TServiceListEntry> Services;
  int Count() const override { return int(Services.size()); }
  const char* Name() const override { return "service_list"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override { Services.clear(); }
};

// service_descriptor (0x48): type, provider and service name.
class TDvbServiceDescriptor : public TBaseDescriptor {
 public:
  uint8_t ServiceType = 0;
  std::string Provider;     // UTF-8
  std::string ServiceName;  // UTF-8
  uint32_t ProviderSelector = 0;
  uint32_t ServiceNameSelector = 0;
  const char* Name() const override { return "service"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override;
};

// satellite_delivery_system_descriptor (0x43). BCD fields decoded.
class TSatelliteDeliveryDescriptor : public TBaseDescriptor {
 public:
  uint32_t FrequencyKHz = 0;      // 8 BCD digits in 10 kHz steps
  uint16_t OrbitalPosition = 0;   // tenths of a degree (BCD)
  bool East = false;              // west_east_flag
  uint8_t Polarization = 0;       // 0 H, 1 V, 2 left, 3 right
  uint8_t RollOff = 0;            // DVB-S2 only
  bool DvbS2 = false;             // modulation_system
  uint8_t ModulationType = 0;     // 0 auto, 1 QPSK, 2 8PSK, 3 16QAM
  uint32_t SymbolRate = 0;        // kSym/s (7 BCD digits in 100 Sym/s)
  uint8_t FecInner = 0;
  const char* Name() const override { return "satellite_delivery_system"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override;
};

// cable_delivery_system_descriptor (0x44).
class TCableDeliveryDescriptor : public TBaseDescriptor {
 public:
  uint32_t FrequencyKHz = 0;  // 8 BCD digits in 100 Hz steps
  uint8_t FecOuter = 0;
  uint8_t Modulation = 0;     // 1 16-QAM ... 5 256-QAM
  uint32_t SymbolRate = 0;    // kSym/s
  uint8_t FecInner = 0;
  const char* Name() const override { return "cable_delivery_system"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override;
};

// terrestrial_delivery_system_descriptor (0x5A).
class TTerrestrialDeliveryDescriptor : public TBaseDescriptor {
 public:
  uint32_t FrequencyKHz = 0;  // centre frequency, 10 Hz units in the stream
  uint8_t Bandwidth = 0;      // 0 8 MHz, 1 7 MHz, 2 6 MHz, 3 5 MHz
  bool Priority = false;
  uint8_t Constellation = 0;  // 0 QPSK, 1 16-QAM, 2 64-QAM
  uint8_t Hierarchy = 0;
  uint8_t CodeRateHp = 0, CodeRateLp = 0;
  uint8_t GuardInterval = 0;
  uint8_t TransmissionMode = 0;
  bool OtherFrequency = false;
  const char* Name() const override { return "terrestrial_delivery_system"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override;
};

struct TLocalTimeOffset {
  std::string Country;  // ISO 3166, lower case
  uint8_t RegionId = 0;
  int OffsetMinutes = 0;  // signed
  TDateValue TimeOfChange = 0;
  int NextOffsetMinutes = 0;  // signed
};

// local_time_offset_descriptor (0x58): one entry per 13 bytes.
class TLocalTimeOffsetDescriptor : public TBaseDescriptor {
 public:
  std::vector<TLocalTimeOffset> Items;
  int Count() const override { return int(Items.size()); }
  const char* Name() const override { return "local_time_offset"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override { Items.clear(); }
};

}  // namespace orvane
