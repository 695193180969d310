#pragma once
// The MPEG and DVB tables as section objects: PAT, PMT (ISO/IEC 13818-1),
// NIT, BAT, SDT, EIT, TDT and TOT (EN 300 468).
#include <cstdint>
#include <vector>

#include "si/tables/base_section.h"
#include "si/timestamps.h"

namespace orvane {

struct TPatProgram {
  uint16_t ProgramNumber = 0;  // 0: the network PID
  uint16_t Pid = 0;
};

// program_association_section (0x00).
class TProgramAssociationSection : public TBaseSection {
 public:
  uint16_t TransportStreamId() const { return TableIdExtension; }
  std::vector<TPatProgram> Programs;
  const char* Name() const override { return "pat"; }

 protected:
  void ParseFields(TByteReader& r) override;
};

// One elementary stream of a PMT with its descriptors.
class TPmtStream : public TBaseObject {
 public:
  uint8_t StreamType = 0;
  uint16_t Pid = 0;
};

// TS_program_map_section (0x02); the section's own descriptors are the
// program info loop.
class TProgramMapSection : public TBaseSection {
 public:
  uint16_t ProgramNumber() const { return TableIdExtension; }
  uint16_t PcrPid = 0;
  std::vector<TPmtStream> Streams;
  const char* Name() const override { return "pmt"; }

 protected:
  void ParseFields(TByteReader& r) override;
};

// One transport stream of a NIT or BAT with its descriptors.
class TTransportStreamEntry : public TBaseObject {
 public:
  uint16_t TransportStreamId = 0;
  uint16_t OriginalNetworkId = 0;
};

// network_information_section (0x40 actual, 0x41 other) and
// bouquet_association_section (0x4A): first descriptor loop (the section's
// own descriptors), then the transport stream loop.
class TNetworkInformationSection : public TBaseSection {
 public:
  bool IsActual() const { return TableId == 0x40; }
  uint16_t NetworkId() const { return TableIdExtension; }
  std::vector<TTransportStreamEntry> Transports;
  const char* Name() const override { return TableId == 0x40 ? "nit_actual" : "nit_other"; }

 protected:
  void ParseFields(TByteReader& r) override;
};

class TBouquetAssociationSection : public TNetworkInformationSection {
 public:
  uint16_t BouquetId() const { return TableIdExtension; }
  const char* Name() const override { return "bat"; }
};

// One service of an SDT with its descriptors.
class TServiceEntry : public TBaseObject {
 public:
  uint16_t ServiceId = 0;
  bool EitSchedule = false;
  bool EitPresentFollowing = false;
  uint8_t RunningStatus = 0;  // clamped to 0..5
  bool FreeCaMode = false;
};

// service_description_section (0x42 actual, 0x46 other).
class TServiceDescriptionSection : public TBaseSection {
 public:
  bool IsActual() const { return TableId == 0x42; }
  uint16_t TransportStreamId() const { return TableIdExtension; }
  uint16_t OriginalNetworkId = 0;
  std::vector<TServiceEntry> Services;
  const char* Name() const override { return TableId == 0x42 ? "sdt_actual" : "sdt_other"; }

 protected:
  void ParseFields(TByteReader& r) override;
};

// One DVB event with its descriptors.
class TEvent : public TBaseObject {
 public:
  uint16_t EventId = 0;
  TDateValue StartTime = 0;  // UTC
  TDateValue Duration = 0;   // fraction of a day
  uint8_t RunningStatus = 0;
  bool FreeToAir = true;  // free_CA_mode is 0
  uint32_t Size = 0;      // bytes in the event loop
};

// event_information_section (0x4E-0x6F): 0x4E/0x4F present/following of the
// actual/other stream, 0x50-0x5F / 0x60-0x6F schedule.
class TEventInformationSection : public TBaseSection {
 public:
  bool IsActual() const { return TableId == 0x4E || (TableId >= 0x50 && TableId <= 0x5F); }
  uint16_t ServiceId() const { return TableIdExtension; }
  uint16_t TransportStreamId = 0;
  uint16_t OriginalNetworkId = 0;
  uint8_t SegmentLastSectionNumber = 0;
  uint8_t LastTableId = 0;
  // The events, decoded on first access.
  const std::vector<TEvent>& Events() const;
  int EventCount() const { return int(Events().size()); }
  // The event loop ran past the section's end (known after Events()).
  bool EventsMalformed() const { return (Events(), eventsMalformed_); }
  const char* Name() const override;

 protected:
  void ParseFields(TByteReader& r) override;

 private:
  mutable std::vector<TEvent> events_;
  mutable bool loopParsed_ = false;
  mutable bool eventsMalformed_ = false;
};

// time_date_section (0x70): UTC only, no CRC.
class TTimeDateSection : public TBaseSection {
 public:
  TDateValue UtcTime = 0;
  const char* Name() const override { return "tdt"; }

 protected:
  void ParseFields(TByteReader& r) override;
};

// time_offset_section (0x73): UTC and descriptors (local time offsets), CRC.
class TTimeOffsetSection : public TBaseSection {
 public:
  TDateValue UtcTime = 0;
  const char* Name() const override { return "tot"; }

 protected:
  void ParseFields(TByteReader& r) override;
};

}  // namespace orvane
