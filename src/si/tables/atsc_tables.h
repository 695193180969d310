#pragma once
// The ATSC PSIP tables (A/65) as section objects: master guide table,
// terrestrial and cable virtual channel tables, event information, extended
// text and system time.
#include <cstdint>
#include <string>
#include <vector>

#include "si/descriptors/atsc_descriptors.h"
#include "si/tables/base_section.h"
#include "si/timestamps.h"

namespace orvane {

// One table listed by the MGT.
class TATSCTable : public TBaseObject {
 public:
  uint16_t TableType = 0;
  uint16_t Pid = 0;
  uint8_t Version = 0;
  uint32_t NumberBytes = 0;
  uint32_t Size = 0;
};

// master_guide_table_section (0xC7).
class TMasterGuideSection : public TBaseSection {
 public:
  uint8_t ProtocolVersion = 0;
  std::vector<TATSCTable> Tables;
  const char* Name() const override { return "mgt"; }

 protected:
  void ParseFields(TByteReader& r) override;
};

// One virtual channel.
class TATSCTerrestrialChannel : public TBaseObject {
 public:
  std::string ShortName;  // up to 7 UTF-16 code units, as UTF-8
  uint16_t MajorChannel = 0;
  uint16_t MinorChannel = 0;
  uint8_t ModulationMode = 0;
  uint32_t CarrierFrequency = 0;
  uint16_t ChannelTsid = 0;
  uint16_t ProgramNumber = 0;
  uint8_t EtmLocation = 0;
  bool AccessControlled = false;
  bool Hidden = false;
  bool HideGuide = false;
  uint8_t ServiceType = 0;
  uint16_t SourceId = 0;
  uint32_t Size = 0;
};
class TATSCCableChannel : public TATSCTerrestrialChannel {};

// terrestrial_virtual_channel_table_section (0xC8) and
// cable_virtual_channel_table_section (0xC9); the section's own descriptors
// are the additional descriptors.
class TVirtualChannelSection : public TBaseSection {
 public:
  uint16_t TransportStreamId() const { return TableIdExtension; }
  uint8_t ProtocolVersion = 0;
  std::vector<TATSCTerrestrialChannel> Channels;
  const char* Name() const override { return TableId == 0xC8 ? "tvct" : "cvct"; }

 protected:
  void ParseFields(TByteReader& r) override;
};
class TTerrestrialVirtualChannelSection : public TVirtualChannelSection {};
class TCableVirtualChannelSection : public TVirtualChannelSection {};

// One ATSC event.
class TATSCEvent : public TBaseObject {
 public:
  uint16_t EventId = 0;
  TDateValue StartTime = 0;  // GPS seconds as a date; no GPS-UTC correction
  uint32_t StartGps = 0;     // start_time as sent
  uint8_t EtmLocation = 0;
  uint32_t LengthSeconds = 0;
  TDateValue Length = 0;     // as a fraction of a day
  TMultipleStringList Title;
  uint32_t Size = 0;
};

// event_information_table_section (0xCB).
class TATSCEventInformationSection : public TBaseSection {
 public:
  uint16_t SourceId() const { return TableIdExtension; }
  uint8_t ProtocolVersion = 0;
  const std::vector<TATSCEvent>& Events() const;
  int EventCount() const { return int(Events().size()); }
  bool EventsMalformed() const { return (Events(), eventsMalformed_); }
  const char* Name() const override { return "atsc_eit"; }

 protected:
  void ParseFields(TByteReader& r) override;

 private:
  mutable std::vector<TATSCEvent> events_;
  mutable bool loopParsed_ = false;
  mutable bool eventsMalformed_ = false;
};

// extended_text_table_section (0xCC).
class TExtendedTextSection : public TBaseSection {
 public:
  uint8_t ProtocolVersion = 0;
  uint32_t EtmId = 0;
  uint16_t SourceId = 0;
  uint16_t EventId = 0;       // 14 bits
  bool IsEventText = false;   // the ETM_id's low 2 bits are 2
  const TMultipleStringList& Text() const;
  bool TextMalformed() const { return (Text(), textMalformed_); }
  const char* Name() const override { return "ett"; }

 protected:
  void ParseFields(TByteReader& r) override;

 private:
  mutable TMultipleStringList text_;
  mutable bool loopParsed_ = false;
  mutable bool textMalformed_ = false;
};

// system_time_table_section (0xCD).
class TSystemTimeSection : public TBaseSection {
 public:
  uint8_t ProtocolVersion = 0;
  uint32_t SystemTime = 0;   // GPS seconds
  uint8_t GpsUtcOffset = 0;  // seconds GPS is ahead of UTC
  uint16_t DaylightSaving = 0;
  // UTC: system_time minus the offset, as a date.
  TDateValue UtcTime() const {
    return DecodeGpsSeconds(SystemTime >= GpsUtcOffset ? SystemTime - GpsUtcOffset : 0);
  }
  const char* Name() const override { return "stt"; }

 protected:
  void ParseFields(TByteReader& r) override;
};

}  // namespace orvane
