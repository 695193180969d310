/*
 * Implements ParseFields for the MPEG/DVB tables. Each reads its fixed fields and loops from the
 * reader that TBaseSection::Parse bounds to the section body, so any read past the end fails the
 * reader and Parse reports Malformed. An entry is kept only when the reader is still Ok after it,
 * so a cut-short last entry is dropped. The DVB EIT reads just its fixed header here; Events()
 * decodes the event loop later from Payload() into a mutable cache.
 */
#include "si/tables/dvb_tables.h"

namespace orvane {

namespace {

// 12-bit loop length after 4 reserved bits.
size_t Length12(TByteReader& r) { return r.U16() & 0x0FFF; }

// Reads five bytes: a 16-bit MJD date, then hours, minutes and seconds as BCD. It returns the date
// plus the day fraction.
TDateValue ReadUtcTime(TByteReader& r) {
  const uint16_t mjd = r.U16();
  const uint8_t hh = r.U8(), mm = r.U8(), ss = r.U8();
  return DecodeMjdDate(mjd) + DecodeBcdTime(hh, mm, ss);
}

}  // namespace

void TProgramAssociationSection::ParseFields(TByteReader& r) {
  // Entries are 4 bytes each, and the PID drops its 3 reserved bits. One to three leftover bytes
  // fail the reader, while an empty body is a valid, empty PAT.
  while (r.Remaining() >= 4) {
    TPatProgram p;
    p.ProgramNumber = r.U16();
    p.Pid = r.U16() & 0x1FFF;
    Programs.push_back(p);
  }
  if (!r.AtEnd()) r.Fail();
}

void TProgramMapSection::ParseFields(TByteReader& r) {
  PcrPid = r.U16() & 0x1FFF;
  ReadDescriptors(r, Length12(r));
  // A stream whose descriptor length overruns fails r: it is not kept, the loop ends, and Parse
  // flags the section.
  while (!r.AtEnd() && r.Ok()) {
    TPmtStream s;
    s.StreamType = r.U8();
    s.Pid = r.U16() & 0x1FFF;
    s.ReadDescriptorsFrom(r, Length12(r));
    if (r.Ok()) Streams.push_back(std::move(s));
  }
}

void TNetworkInformationSection::ParseFields(TByteReader& r) {
  ReadDescriptors(r, Length12(r));
  // The transport loop has its own sub-reader. A failure inside it, or bytes left after it, is
  // passed on to r so the section is Malformed.
  TByteReader loop = r.Sub(Length12(r));
  while (!loop.AtEnd() && loop.Ok()) {
    TTransportStreamEntry t;
    t.TransportStreamId = loop.U16();
    t.OriginalNetworkId = loop.U16();
    t.ReadDescriptorsFrom(loop, Length12(loop));
    if (loop.Ok()) Transports.push_back(std::move(t));
  }
  if (loop.Failed() || !r.AtEnd()) r.Fail();
}

void TServiceDescriptionSection::ParseFields(TByteReader& r) {
  OriginalNetworkId = r.U16();
  r.U8();  // reserved_future_use
  while (!r.AtEnd() && r.Ok()) {
    TServiceEntry s;
    s.ServiceId = r.U16();
    const uint8_t flags = r.U8();
    s.EitSchedule = (flags & 0x02) != 0;
    s.EitPresentFollowing = (flags & 0x01) != 0;
    // Top 3 bits are running_status, the next bit is free_CA_mode, and the low 12 bits are the
    // loop length. For example, 0x8012 gives status 4, free_CA 0, and 18 descriptor bytes.
    const uint16_t b = r.U16();
    s.RunningStatus = ClampRunningStatus(uint8_t(b >> 13));
    s.FreeCaMode = (b & 0x1000) != 0;
    s.ReadDescriptorsFrom(r, b & 0x0FFF);
    if (r.Ok()) Services.push_back(std::move(s));
  }
}

const char* TEventInformationSection::Name() const {
  if (TableId == 0x4E) return "eit_pf_actual";
  if (TableId == 0x4F) return "eit_pf_other";
  return IsActual() ? "eit_schedule_actual" : "eit_schedule_other";
}

// Only the 6 fixed bytes are read here. Clearing the cache makes a re-parsed object decode its
// events again.
void TEventInformationSection::ParseFields(TByteReader& r) {
  TransportStreamId = r.U16();
  OriginalNetworkId = r.U16();
  SegmentLastSectionNumber = r.U8();
  LastTableId = r.U8();
  events_.clear();
  loopParsed_ = false;
  eventsMalformed_ = false;
}

const std::vector<TEvent>& TEventInformationSection::Events() const {
  // Before Valid it returns the empty list without marking it parsed, so a later call still
  // decodes. Skip(6) passes the bytes ParseFields read.
  if (loopParsed_ || !Valid) return events_;
  loopParsed_ = true;
  TByteReader r(Payload());
  r.Skip(6);
  while (!r.AtEnd() && r.Ok()) {
    const size_t start = r.Position();
    TEvent e;
    e.EventId = r.U16();
    e.StartTime = ReadUtcTime(r);
    const uint8_t h = r.U8(), m = r.U8(), s = r.U8();
    e.Duration = DecodeBcdTime(h, m, s);
    const uint16_t b = r.U16();
    e.RunningStatus = ClampRunningStatus(uint8_t(b >> 13));
    e.FreeToAir = (b & 0x1000) == 0;
    e.ReadDescriptorsFrom(r, b & 0x0FFF);
    // Size is the 12 fixed bytes plus the descriptors, so a 20-byte descriptor loop gives 32.
    e.Size = uint32_t(r.Position() - start);
    if (r.Ok()) events_.push_back(std::move(e));
  }
  // Records whether the loop overran; the partial event was already left out.
  eventsMalformed_ = r.Failed();
  return events_;
}

void TTimeDateSection::ParseFields(TByteReader& r) { UtcTime = ReadUtcTime(r); }

void TTimeOffsetSection::ParseFields(TByteReader& r) {
  UtcTime = ReadUtcTime(r);
  ReadDescriptors(r, Length12(r));
}

}  // namespace orvane
