/*
 * Builds ATSC PSIP tables as complete sections for tests. Each Make function packs its table's
 * fields into a body with the big-endian Put16 and Put32 helpers, filling every reserved bit with
 * ones. It then passes the body to AtscSection, which wraps it with MakeSection from ts_builder.h,
 * sets private_indicator and computes the CRC again. Titles and texts are multiple string
 * structures built by Mss. The results are bare section bytes, and the caller packetises them.
 */
#pragma once
// A small writer of ATSC PSIP sections (A/65): master guide, virtual
// channel, event information, extended text and system time tables, and
// multiple string structures, for tests. Packets come from the packetiser
// of ts_builder.h.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/ts_builder.h"

namespace orvane::test {

// A long-form PSIP section: section_syntax_indicator and private_indicator
// set, protocol_version left to the body.
inline Bytes AtscSection(uint8_t tableId, uint16_t ext, uint8_t version, const Bytes& body, uint8_t number = 0,
                         uint8_t last = 0, bool currentNext = true) {
  Bytes s = MakeSection(tableId, ext, version, body, currentNext, number, last);
  // MakeSection has already appended a CRC. Setting private_indicator changes the header, so the
  // old CRC is cut off and a new one is computed over the changed bytes.
  s[1] |= 0x40;  // private_indicator
  s.resize(s.size() - 4);
  AppendCrc(s);
  return s;
}

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A multiple string structure: per string its language and one uncompressed
// Latin-1 segment (mode 0), or the raw segments given.
inline Bytes Mss(const std::vector<std::pair<std::string, std::string>>& strings) {
  // number_strings is a single byte.
  Bytes b = {uint8_t(strings.size())};
  for (const auto& [lang, text] : strings) {
    b.insert(b.end(), lang.begin(), lang.end());
    // Each string has one segment: compression_type 0, mode 0, and then a one-byte number_bytes
    // before the text.
    b.push_back(1);
    b.push_back(0x00);
    b.push_back(0x00);
    b.push_back(uint8_t(text.size()));
    b.insert(b.end(), text.begin(), text.end());
  }
  return b;
}

struct TMgtEntry {
  uint16_t Type;
  uint16_t Pid;
  uint8_t Version;
  uint32_t NumberBytes;
  Bytes Descriptors;
};
inline Bytes MakeMgt(uint8_t version, const std::vector<TMgtEntry>& tables, const Bytes& descriptors = {}) {
  Bytes b = {0x00};  // protocol_version
  Put16(b, uint32_t(tables.size()));
  for (const TMgtEntry& t : tables) {
    Put16(b, t.Type);
    // The PID and the version share their bytes with reserved bits set to 1: 0xE000 leaves 13 PID
    // bits and 0xE0 leaves 5 version bits; e.g. PID 0x1FFB is written as 0xFFFB.
    Put16(b, 0xE000 | t.Pid);
    b.push_back(uint8_t(0xE0 | t.Version));
    Put32(b, t.NumberBytes);
    // descriptors_length has 12 bits below four reserved ones.
    Put16(b, 0xF000 | uint32_t(t.Descriptors.size()));
    Append(b, t.Descriptors);
  }
  // A final descriptor loop for the whole table follows the entries.
  Put16(b, 0xF000 | uint32_t(descriptors.size()));
  Append(b, descriptors);
  return AtscSection(0xC7, 0x0000, version, b);
}

struct TVctChannel {
  std::u16string ShortName;  // up to 7 code units
  uint16_t Major, Minor;
  uint8_t Modulation;
  uint32_t Carrier;
  uint16_t Tsid, Program;
  uint8_t Etm;
  bool Access, Hidden, HideGuide;
  uint8_t ServiceType;
  uint16_t SourceId;
  Bytes Descriptors;
};
inline Bytes MakeVct(uint8_t tableId, uint16_t tsid, uint8_t version, const std::vector<TVctChannel>& channels,
                     const Bytes& additional = {}) {
  // These two bytes are protocol_version 0 and num_channels_in_section.
  Bytes b = {0x00, uint8_t(channels.size())};
  for (const TVctChannel& c : channels) {
    // short_name is always 7 UTF-16 code units: shorter names are padded with zeros and longer
    // ones are cut.
    for (size_t i = 0; i < 7; ++i) Put16(b, i < c.ShortName.size() ? c.ShortName[i] : 0);
    // Major and minor numbers are 10 bits each below four reserved bits, spread over three bytes;
    // e.g. channel 7.1 gives 0xF01C01.
    const uint32_t numbers = 0xF00000u | uint32_t(c.Major & 0x3FF) << 10 | (c.Minor & 0x3FF);
    b.push_back(uint8_t(numbers >> 16));
    Put16(b, numbers & 0xFFFF);
    b.push_back(c.Modulation);
    Put32(b, c.Carrier);
    Put16(b, c.Tsid);
    Put16(b, c.Program);
    // ETM_location takes the top two bits, followed by access_controlled, hidden, two reserved
    // ones (0x0C) and hide_guide. Bit 0 and the 0xC0 of the next byte are reserved ones ahead of
    // the 6-bit service_type.
    b.push_back(uint8_t(c.Etm << 6 | (c.Access ? 0x20 : 0) | (c.Hidden ? 0x10 : 0) | 0x0C | (c.HideGuide ? 0x02 : 0) |
                        0x01));
    b.push_back(uint8_t(0xC0 | c.ServiceType));
    Put16(b, c.SourceId);
    // descriptors_length has 10 bits below six reserved ones.
    Put16(b, 0xFC00 | uint32_t(c.Descriptors.size()));
    Append(b, c.Descriptors);
  }
  Put16(b, 0xFC00 | uint32_t(additional.size()));
  Append(b, additional);
  return AtscSection(tableId, tsid, version, b);
}

struct TAtscEventEntry {
  uint16_t Id;
  uint32_t Start;  // GPS seconds
  uint8_t Etm;
  uint32_t LengthSeconds;
  Bytes Title;  // a multiple string structure
  Bytes Descriptors;
};
inline Bytes MakeAtscEit(uint16_t sourceId, uint8_t version, const std::vector<TAtscEventEntry>& events,
                         uint8_t number = 0, uint8_t last = 0) {
  Bytes b = {0x00, uint8_t(events.size())};
  for (const TAtscEventEntry& e : events) {
    // event_id has 14 bits below two reserved ones.
    Put16(b, 0xC000 | e.Id);
    Put32(b, e.Start);
    // Two reserved bits, ETM_location (2 bits) and length_in_seconds (20 bits) share three bytes;
    // lengths above 0xFFFFF are masked.
    const uint32_t v = 0xC00000u | uint32_t(e.Etm & 3) << 20 | (e.LengthSeconds & 0xFFFFF);
    b.push_back(uint8_t(v >> 16));
    Put16(b, v & 0xFFFF);
    // title_length is a single byte.
    b.push_back(uint8_t(e.Title.size()));
    Append(b, e.Title);
    Put16(b, 0xF000 | uint32_t(e.Descriptors.size()));
    Append(b, e.Descriptors);
  }
  // The table_id_extension of an EIT section is the source_id.
  return AtscSection(0xCB, sourceId, version, b, number, last);
}

// ETM_id: source_id << 16 | event_id << 2 | 2 for an event, 0 for a channel.
inline uint32_t EtmId(uint16_t sourceId, uint16_t eventId, bool event = true) {
  // E.g. source 3 and event 5 give 0x00030016; a channel ETM keeps only the source in the top
  // half.
  return uint32_t(sourceId) << 16 | (event ? uint32_t(eventId & 0x3FFF) << 2 | 2 : 0);
}
inline Bytes MakeEtt(uint16_t ext, uint8_t version, uint32_t etmId, const Bytes& text) {
  Bytes b = {0x00};
  Put32(b, etmId);
  Append(b, text);
  return AtscSection(0xCC, ext, version, b);
}

// system_time in GPS seconds follows protocol_version, then GPS_UTC_offset and daylight_saving as
// given; the section's version is always 0.
inline Bytes MakeStt(uint32_t systemTime, uint8_t gpsUtcOffset, uint16_t daylightSaving, const Bytes& descriptors = {}) {
  Bytes b = {0x00};
  Put32(b, systemTime);
  b.push_back(gpsUtcOffset);
  Put16(b, daylightSaving);
  Append(b, descriptors);
  return AtscSection(0xCD, 0x0000, 0, b);
}

}  // namespace orvane::test
