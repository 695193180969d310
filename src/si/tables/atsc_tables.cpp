/*
 * Reads the bodies of the ATSC PSIP tables field by field, in wire order, from a TByteReader. For
 * every loop entry, Size records the bytes the entry spans, and the entry is kept only if the
 * reader is still Ok after all of its fields. A truncated last entry is therefore dropped. The
 * event and extended-text loops are parsed lazily. ParseFields only clears the cache. The const
 * accessor then parses Payload() on its first call, after skipping the bytes ParseFields already
 * consumed.
 */
#include "si/tables/atsc_tables.h"

#include "si/text/text_convert.h"

namespace orvane {

void TMasterGuideSection::ParseFields(TByteReader& r) {
  ProtocolVersion = r.U8();
  const uint16_t count = r.U16();
  // The declared count is only an upper bound: the loop ends as soon as the reader fails.
  for (int i = 0; i < count && r.Ok(); ++i) {
    const size_t start = r.Position();
    TATSCTable t;
    t.TableType = r.U16();
    // The top 3 bits are reserved, leaving a 13-bit PID.
    t.Pid = r.U16() & 0x1FFF;
    t.Version = r.U8() & 0x1F;
    t.NumberBytes = r.U32();
    t.ReadDescriptorsFrom(r, r.U16() & 0x0FFF);
    t.Size = uint32_t(r.Position() - start);
    if (r.Ok()) Tables.push_back(std::move(t));
  }
  ReadDescriptors(r, r.U16() & 0x0FFF);
}

void TVirtualChannelSection::ParseFields(TByteReader& r) {
  ProtocolVersion = r.U8();
  const uint8_t count = r.U8();
  for (int i = 0; i < count && r.Ok(); ++i) {
    const size_t start = r.Position();
    TATSCTerrestrialChannel c;
    std::u16string name;
    // The short name is always 7 UTF-16 code units; trailing zero units are padding and are
    // stripped.
    for (int k = 0; k < 7; ++k) name.push_back(char16_t(r.U16()));
    while (!name.empty() && name.back() == 0) name.pop_back();
    c.ShortName = WideToUtf8(name);
    const uint32_t numbers = r.U24();
    // The top 4 of the 24 bits are reserved. For example, 0xF01C02 gives major 7 and minor 2.
    c.MajorChannel = uint16_t((numbers >> 10) & 0x3FF);
    c.MinorChannel = uint16_t(numbers & 0x3FF);
    c.ModulationMode = r.U8();
    c.CarrierFrequency = r.U32();
    c.ChannelTsid = r.U16();
    c.ProgramNumber = r.U16();
    const uint8_t flags = r.U8();
    c.EtmLocation = flags >> 6;
    c.AccessControlled = (flags & 0x20) != 0;
    c.Hidden = (flags & 0x10) != 0;
    c.HideGuide = (flags & 0x02) != 0;
    c.ServiceType = r.U8() & 0x3F;
    c.SourceId = r.U16();
    c.ReadDescriptorsFrom(r, r.U16() & 0x03FF);
    c.Size = uint32_t(r.Position() - start);
    if (r.Ok()) Channels.push_back(std::move(c));
  }
  ReadDescriptors(r, r.U16() & 0x03FF);
}

void TATSCEventInformationSection::ParseFields(TByteReader& r) {
  ProtocolVersion = r.U8();
  events_.clear();
  loopParsed_ = false;
  eventsMalformed_ = false;
}

const std::vector<TATSCEvent>& TATSCEventInformationSection::Events() const {
  // The loop is parsed at most once per ParseFields.
  if (loopParsed_ || !Valid) return events_;
  loopParsed_ = true;
  TByteReader r(Payload());
  // Skips protocol_version, which ParseFields has already read.
  r.Skip(1);
  const uint8_t count = r.U8();
  for (int i = 0; i < count && r.Ok(); ++i) {
    const size_t start = r.Position();
    TATSCEvent e;
    e.EventId = r.U16() & 0x3FFF;
    e.StartGps = r.U32();
    e.StartTime = DecodeGpsSeconds(e.StartGps);
    const uint32_t b = r.U24();
    e.EtmLocation = uint8_t((b >> 20) & 0x03);
    // 20 bits of seconds, with Length in days. For example, 3600 seconds gives 3600 / 86400 ≈
    // 0.0417.
    e.LengthSeconds = b & 0xFFFFF;
    e.Length = e.LengthSeconds / 86400.0;
    const uint8_t titleLength = r.U8();
    e.Title = ReadMultipleString(r, titleLength);
    e.ReadDescriptorsFrom(r, r.U16() & 0x0FFF);
    e.Size = uint32_t(r.Position() - start);
    if (r.Ok()) events_.push_back(std::move(e));
  }
  // The events read before a failure are kept; the flag only marks that the loop broke off.
  eventsMalformed_ = r.Failed();
  return events_;
}

void TExtendedTextSection::ParseFields(TByteReader& r) {
  ProtocolVersion = r.U8();
  EtmId = r.U32();
  // For example, EtmId 0x00050012 gives SourceId 5, EventId 4, and low bits 2, so it is event
  // text.
  SourceId = uint16_t(EtmId >> 16);
  EventId = uint16_t((EtmId >> 2) & 0x3FFF);
  IsEventText = (EtmId & 0x03) == 2;
  text_.clear();
  loopParsed_ = false;
  textMalformed_ = false;
}

const TMultipleStringList& TExtendedTextSection::Text() const {
  if (loopParsed_ || !Valid) return text_;
  loopParsed_ = true;
  TByteReader r(Payload());
  // Skips protocol_version (1 byte) and ETM_id (4 bytes), both already read by ParseFields.
  r.Skip(5);
  text_ = ReadMultipleString(r);
  textMalformed_ = r.Failed();
  return text_;
}

void TSystemTimeSection::ParseFields(TByteReader& r) {
  ProtocolVersion = r.U8();
  SystemTime = r.U32();
  GpsUtcOffset = r.U8();
  DaylightSaving = r.U16();
  ReadDescriptors(r, r.Remaining());
}

}  // namespace orvane
