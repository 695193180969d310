/*
 * Builds EIT descriptors and whole EIT sections as byte vectors for the guide tests. TEv describes
 * one event; its start and duration become the DVB MJD/BCD fields, and its descriptors are copied
 * as given into the event's loop. OwnEit lays the events out after the section header that
 * MakeSection writes, then overrides the section numbers and recomputes the CRC. It does that last
 * step so present and following can be split one event per section.
 */
#pragma once
// EIT sections for the guide tests, built by hand where a peer cannot make
// them (present/following with one event per section).
#include <string>
#include <utility>
#include <vector>

#include "epg/epg_class.h"
#include "support/ts_builder.h"

namespace orvane::test {

// One event to encode: Start is in UTC days, and each entry of Descriptors already carries its tag
// and length bytes. Running goes into the top three bits of the running_status/loop-length word.
struct TEv {
  uint16_t Id;
  double Start;  // UTC days
  int Minutes;
  std::vector<Bytes> Descriptors;
  uint8_t Running = 4;
};

// Returns the 40-bit start_time: the MJD in bits 24-39, then hours, minutes and seconds as BCD.
// 40587 is the MJD of 1970-01-01, so 20:00:25 gives 0x20, 0x00, 0x25 in the low three bytes.
inline uint64_t MjdBcdOf(double days) {
  const int64_t secs = DaysToUnix(days);
  const uint16_t mjd = uint16_t(secs / 86400 + 40587);
  const int s = int(secs % 86400);
  auto bcd = [](int v) { return uint64_t((v / 10) << 4 | (v % 10)); };
  return uint64_t(mjd) << 24 | bcd(s / 3600) << 16 | bcd(s / 60 % 60) << 8 | bcd(s % 60);
}
// Returns the 24-bit duration with hours and minutes in BCD and a zero seconds byte, e.g. 90
// minutes gives 0x013000.
inline uint32_t BcdDuration(int minutes) {
  auto bcd = [](int v) { return uint32_t((v / 10) << 4 | (v % 10)); };
  return bcd(minutes / 60) << 16 | bcd(minutes % 60) << 8;
}

// Each length is stored in one byte, so name and text must stay under 256 bytes. The language code
// is copied byte for byte and should be three bytes.
inline Bytes ShortEvent(const std::string& lang, const std::string& name, const std::string& text) {
  Bytes b(lang.begin(), lang.end());
  b.push_back(uint8_t(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(uint8_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return Descriptor(0x4D, b);
}

// Written by hand: libdvbpsi 1.3.3's generator writes the first item's
// length over length_of_items.
inline Bytes ExtendedEvent(uint8_t number, uint8_t last, const std::string& lang,
                    const std::vector<std::pair<std::string, std::string>>& items, const std::string& text) {
  // The descriptor number goes in the high nibble and the last number in the low one, so number 1
  // of last 1 gives 0x11.
  Bytes b = {uint8_t(number << 4 | last)};
  b.insert(b.end(), lang.begin(), lang.end());
  Bytes list;
  for (const auto& [d, i] : items) {
    list.push_back(uint8_t(d.size()));
    list.insert(list.end(), d.begin(), d.end());
    list.push_back(uint8_t(i.size()));
    list.insert(list.end(), i.begin(), i.end());
  }
  // length_of_items counts the whole item list, with every length byte included.
  b.push_back(uint8_t(list.size()));
  b.insert(b.end(), list.begin(), list.end());
  b.push_back(uint8_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return Descriptor(0x4E, b);
}

// One EIT section of our own (present/following: one event per section).
inline Bytes OwnEit(uint8_t tableId, uint16_t sid, uint8_t version, uint8_t section, uint8_t last,
             const std::vector<TEv>& events) {
  // These are the fields after the last section number: transport_stream_id 0x03E9,
  // original_network_id 0x0085, segment_last_section_number and last_table_id.
  Bytes body = {0x03, 0xE9, 0x00, 0x85, last, tableId};
  for (const TEv& e : events) {
    Bytes loop;
    for (const Bytes& d : e.Descriptors) loop.insert(loop.end(), d.begin(), d.end());
    const uint64_t st = MjdBcdOf(e.Start);
    const uint32_t du = BcdDuration(e.Minutes);
    body.insert(body.end(), {uint8_t(e.Id >> 8), uint8_t(e.Id), uint8_t(st >> 32), uint8_t(st >> 24), uint8_t(st >> 16),
                             uint8_t(st >> 8), uint8_t(st), uint8_t(du >> 16), uint8_t(du >> 8), uint8_t(du),
                             uint8_t(e.Running << 5 | loop.size() >> 8), uint8_t(loop.size())});
    body.insert(body.end(), loop.begin(), loop.end());
  }
  Bytes s = MakeSection(tableId, sid, version, body);
  // Bytes 6 and 7 hold section_number and last_section_number. Replacing them makes MakeSection's
  // CRC stale, so the old four CRC bytes are dropped and a new CRC is appended.
  s[6] = section;
  s[7] = last;
  s.resize(s.size() - 4);
  AppendCrc(s);
  return s;
}

}  // namespace orvane::test
