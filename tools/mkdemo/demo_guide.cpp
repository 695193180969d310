/*
 * Builds the demo multiplex's event information. For each service it repeats a fixed list of
 * programmes from dayStartUtc until kGuideDays days are covered. Each programme becomes an EIT
 * event with short, optional extended, content and, for films, parental rating descriptors, and
 * the event whose span holds nowUtc is marked running. The events are then packed into
 * present/following sections of table 0x4E and into schedule sections of tables 0x50 and 0x51,
 * split by size. The event count and all section bytes are returned in one TDemoGuide.
 */
#include "mkdemo/demo_guide.h"

#include <string>
#include <string_view>

#include "mkdemo/demo_layout.h"

namespace orvane::demo {

using tswriter::TBytes;

namespace {

using namespace std::literals;

// Minutes sets both the event's duration and the start of the next event; Content is the content
// descriptor's first byte, and the value 0x10 also adds a parental rating.
struct TProgramme {
  int Minutes;
  std::string_view Name;  // text bytes as sent, table selector included
  std::string_view Short;
  std::string_view Long;
  uint8_t Content;
};

// Per service, one day of programmes (wrapping until the day is full).
// \x10\x00\x0F: ISO 8859-15; \x10\x00\x01: ISO 8859-1; \x01: ISO 8859-5;
// \x15: UTF-8.
const TProgramme kEins[] = {
    {60, "\x10\x00\x0FNachrichten"sv, "\x10\x00\x0F" "Aktuelles aus aller Welt"sv, ""sv, 0x21},
    {90, "\x10\x00\x0F" "Der gro\xDF" "e Film"sv, "\x10\x00\x0FSpielfilm, Deutschland 2026"sv,
     "\x10\x00\x0F" "Ein M\xE4" "dchen aus M\xFCnchen reist nach K\xF6ln. Eine Geschichte \xFC" "ber Freundschaft."sv, 0x10},
    {30, "\x10\x00\x0F" "Wetter"sv, ""sv, ""sv, 0x26},
    {60, "\x10\x00\x0F" "Sport am Abend"sv, "\x10\x00\x0F" "Fu\xDF" "ball, Handball"sv, ""sv, 0x40},
};
const TProgramme kTwo[] = {
    {30, "News at Six"sv, "Headlines"sv, ""sv, 0x21},
    {60, "Documentary"sv, "Wildlife of the Alps"sv, "A year with the animals of the high mountains."sv, 0x90},
    {45, "\x15" "Caf\xC3\xA9 Fran\xC3\xA7" "ais"sv, "\x15" "Cuisine \xE2\x80\x93 les desserts"sv, ""sv, 0xA5},
    {90, "Evening Film"sv, "Drama, 2026"sv, ""sv, 0x10},
};
const TProgramme kTres[] = {
    {60, "\x10\x00\x01Noticias"sv, "\x10\x00\x01Informaci\xF3n"sv, ""sv, 0x21},
    {120, "\x10\x00\x01" "Cine: El se\xF1or de la monta\xF1" "a"sv, "\x10\x00\x01Pel\xED" "cula"sv, ""sv, 0x10},
    {60, "\x15M\xC3\xBAsica en vivo"sv, ""sv, ""sv, 0x60},
};
const TProgramme kRadio[] = {
    {60, "Morning Music"sv, "Classical"sv, ""sv, 0x64},
    {30, "\x01\xBD\xDE\xD2\xDE\xE1\xE2\xD8"sv, "\x01\xC0\xD0\xD4\xD8\xDE"sv, ""sv, 0x21},  // Новости, Радио
    {90, "Jazz Hour"sv, ""sv, ""sv, 0x63},
};

// Language is copied as exactly three bytes with no terminator, so it needs at least three
// characters.
struct TSchedule {
  const TProgramme* Items;
  size_t Count;
  const char* Language;
};
// Indexed by the service's position in kServices, so the two arrays must list services in the same
// order.
const TSchedule kSchedules[] = {{kEins, std::size(kEins), "deu"},
                                {kTwo, std::size(kTwo), "eng"},
                                {kTres, std::size(kTres), "spa"},
                                {kRadio, std::size(kRadio), "eng"}};

TBytes Text(std::string_view s) { return TBytes(s.begin(), s.end()); }

// Descriptor 0x4D holds three language bytes, then a length byte and the name, then a length byte
// and the short text; both lengths are cut to 8 bits.
TBytes ShortEventDescriptor(const char* lang, std::string_view name, std::string_view text) {
  TBytes b(lang, lang + 3);
  const TBytes n = Text(name), t = Text(text);
  b.push_back(uint8_t(n.size()));
  b.insert(b.end(), n.begin(), n.end());
  b.push_back(uint8_t(t.size()));
  b.insert(b.end(), t.begin(), t.end());
  return tswriter::Descriptor(0x4D, b);
}

TBytes ExtendedEventDescriptor(const char* lang, std::string_view text) {
  const TBytes t = Text(text);
  // The leading 0x00 makes this descriptor 0 of last 0, and the zero after the language gives an
  // empty item list before the text length.
  TBytes b = {0x00, uint8_t(lang[0]), uint8_t(lang[1]), uint8_t(lang[2]), 0, uint8_t(t.size())};
  b.insert(b.end(), t.begin(), t.end());
  return tswriter::Descriptor(0x4E, b);
}

struct TEventBytes {
  time_t Start;
  TBytes Bytes;
};

TBytes EventBytes(uint16_t id, time_t start, int minutes, const TProgramme& p, const char* lang, bool running) {
  TBytes loop = ShortEventDescriptor(lang, p.Name, p.Short);
  if (!p.Long.empty()) {
    const TBytes x = ExtendedEventDescriptor(lang, p.Long);
    loop.insert(loop.end(), x.begin(), x.end());
  }
  const TBytes content = tswriter::Descriptor(0x54, {p.Content, 0x00});
  loop.insert(loop.end(), content.begin(), content.end());
  if (p.Content == 0x10) {
    const TBytes rating = tswriter::Descriptor(0x55, {'D', 'E', 'U', 9});
    loop.insert(loop.end(), rating.begin(), rating.end());
  }
  const auto st = tswriter::UtcTimeField(start);
  // Duration is BCD hours, minutes and zero seconds: 90 minutes gives 0x01, 0x30, 0x00.
  auto bcd = [](int v) { return uint8_t((v / 10) << 4 | (v % 10)); };
  TBytes e = {uint8_t(id >> 8), uint8_t(id)};
  e.insert(e.end(), st.begin(), st.end());
  // The top three bits hold running status 4 for the event spanning now and 1 otherwise; the
  // descriptor loop length is split across this byte's low bits and the next byte.
  e.insert(e.end(), {bcd(minutes / 60), bcd(minutes % 60), 0x00,
                     uint8_t((running ? 4 : 1) << 5 | loop.size() >> 8), uint8_t(loop.size())});
  e.insert(e.end(), loop.begin(), loop.end());
  return e;
}

// Packs the transport stream id and original network id, then the two given bytes in the order
// segmentLast, lastTableId, then all events back to back.
TBytes EitBody(uint8_t lastTableId, uint8_t segmentLast, const std::vector<TBytes>& events) {
  TBytes b = {uint8_t(kTsid >> 8), uint8_t(kTsid), uint8_t(kOnid >> 8), uint8_t(kOnid), segmentLast, lastTableId};
  for (const TBytes& e : events) b.insert(b.end(), e.begin(), e.end());
  return b;
}

}  // namespace

TDemoGuide BuildDemoGuide(time_t dayStartUtc, time_t nowUtc) {
  TDemoGuide g;
  for (size_t si = 0; si < std::size(kServices); ++si) {
    const TSchedule& sched = kSchedules[si];
    const uint16_t sid = kServices[si].Sid;
    // The events of the week, in start order.
    std::vector<TEventBytes> events;
    time_t t = dayStartUtc;
    const time_t end = dayStartUtc + kGuideDays * 86400;
    // Event ids restart at 1 for each service.
    uint16_t id = 1;
    size_t present = SIZE_MAX;
    // Only the start time is tested, so the last event may run past the window's end; programmes
    // repeat by k modulo Count, for example every 225 minutes for kTwo.
    for (size_t k = 0; t < end; ++k) {
      const TProgramme& p = sched.Items[k % sched.Count];
      const bool running = nowUtc >= t && nowUtc < t + p.Minutes * 60;
      if (running) present = events.size();
      events.push_back({t, EventBytes(id++, t, p.Minutes, p, sched.Language, running)});
      t += p.Minutes * 60;
    }
    g.Events += events.size();
    // Present/following.
    const size_t first = present == SIZE_MAX ? 0 : present;
    for (uint8_t n = 0; n < 2; ++n) {
      std::vector<TBytes> one;
      if (first + n < events.size()) one.push_back(events[first + n].Bytes);
      g.PresentFollowing.push_back(tswriter::LongSection(0x4E, sid, 0, n, 1, EitBody(1, 0x4E, one)));
    }
    // Schedule: table 0x50 for days 0-3, 0x51 for days 4-6; sections of at
    // most about 4000 bytes, numbered in order.
    for (uint8_t table : {uint8_t(0x50), uint8_t(0x51)}) {
      // Starts with one section, so a table with no events still yields an empty section 0.
      std::vector<std::vector<TBytes>> sections(1);
      size_t bytes = 0;
      for (const TEventBytes& e : events) {
        // An event goes to 0x50 if it starts less than four days after dayStartUtc, whatever its
        // length.
        const bool inTable = (e.Start - dayStartUtc < 4 * 86400) == (table == 0x50);
        if (!inTable) continue;
        // The size check comes before the event is added, so a section's events stay at or under
        // 3900 bytes unless one event alone is larger.
        if (bytes + e.Bytes.size() > 3900) {
          sections.emplace_back();
          bytes = 0;
        }
        sections.back().push_back(e.Bytes);
        bytes += e.Bytes.size();
      }
      // The final section number, given both to LongSection and to EitBody.
      const uint8_t last = uint8_t(sections.size() - 1);
      for (size_t n = 0; n < sections.size(); ++n)
        g.Schedule.push_back(
            tswriter::LongSection(table, sid, 0, uint8_t(n), last, EitBody(0x51, last, sections[n])));
    }
  }
  return g;
}

}  // namespace orvane::demo
