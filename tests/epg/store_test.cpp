// The guide store: merging, look-ups, texts, bounds, and "epg.dat".
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "epg/epg_fixture.h"

namespace orvane {
namespace {

using test::Ev;
using test::Key;
using test::Utc;

// The fixture's clock stands at this instant, 12:00 UTC on 13 December. The ended-event and
// horizon checks below are measured from it.
const double kNow = Utc(2026, 12, 13, 12, 0);

// Members are built in the order declared. TZ is set first, then the clock, then the store that is
// given the clock's address.
class StoreTest : public ::testing::Test {
 protected:
  test::TZone zone{"UTC"};
  TManualClock clock = test::ClockAt(kNow);
  TEPGBuffer store{&clock};

  // Every event is found once by its id and once by its start; ids and
  // starts are unique per service.
  void ExpectConsistent() {
    // The guard from Lock() is held for the whole walk over the lists and their events.
    auto lock = store.Lock();
    size_t total = 0;
    for (const TEventList* l : store.Lists()) {
      std::set<uint32_t> ids;
      std::set<double> starts;
      // ASSERT ends the check at once, so a time list whose length differs from Count() is not
      // walked further.
      ASSERT_EQ(l->TimeList().size(), size_t(l->Count()));
      for (const TEPGClass* e : l->TimeList()) {
        // The second member of insert's result is false when the id was already seen in this
        // service, so duplicates fail here.
        EXPECT_TRUE(ids.insert(e->EventId).second) << e->EventId;
        EXPECT_TRUE(starts.insert(e->Start).second);
        // FindId must return the very object held in the time list, not just an event with the
        // same id.
        EXPECT_EQ(l->FindId(e->EventId), e);
        // IndexAt of an event's exact start must land on that event's own position in the time
        // list.
        const int at = l->IndexAt(e->Start);
        ASSERT_GE(at, 0);
        EXPECT_EQ(l->TimeList()[size_t(at)], e);
      }
      total += l->TimeList().size();
    }
    // The events of all lists together must add up to EventCount().
    EXPECT_EQ(total, store.EventCount());
  }
};

// In these cases only three-letter tags such as <eng> become languages. Text before the first tag
// has an empty language, and <NEU>, <de>, <abcd> and <va> stay part of the text.
TEST(TaggedText, WritesAndReadsOnlyTheTagsItWrites) {
  struct TCase {
    TEPGTexts In;
    std::string Tagged;
  } cases[] = {
      {{{"eng", "News"}, {"deu", "Nachrichten"}}, "<eng>News<deu>Nachrichten"},
      {{{"", "Ohne"}, {"deu", "Mit"}}, "Ohne<deu>Mit"},
      {{{"", "<NEU> Film"}}, "<NEU> Film"},
      {{{"", "a < b > c <de> <abcd>"}}, "a < b > c <de> <abcd>"},
      {{{"fra", "Ça <va>"}}, "<fra>Ça <va>"},  // "<va>": two letters, text
  };
  // Each case is checked in both directions: texts to the tagged string and back.
  for (const TCase& c : cases) {
    EXPECT_EQ(WriteTaggedText(c.In), c.Tagged);
    EXPECT_EQ(ReadTaggedText(c.Tagged), c.In) << c.Tagged;
  }
  // Tags with no text between or after them give no entries.
  EXPECT_TRUE(ReadTaggedText("<eng><deu>").empty());
  EXPECT_EQ(NormaliseLanguage("DEU"), "deu");
  EXPECT_EQ(NormaliseLanguage("de"), "");
  // This three-byte name holds a NUL, so it is not kept as a code.
  EXPECT_EQ(NormaliseLanguage(std::string("d\0u", 3)), "");
}

TEST_F(StoreTest, RepeatedAndRenumberedDeliveries) {
  // 20:00 UTC, eight hours after kNow, well within the store's window.
  const double t = Utc(2026, 12, 13, 20, 0);
  // Renumbered with the same start: the new id replaces the old one.
  EXPECT_EQ(store.AddEvent(Ev(1, t, 60, "A")), TAddResult::Added);
  // Same service and start with a new id: the old event is replaced, and id 1 is gone from the id
  // index.
  EXPECT_EQ(store.AddEvent(Ev(2, t, 60, "A")), TAddResult::Replaced);
  EXPECT_EQ(store.FindEvent(Key(1), 1), nullptr);
  ASSERT_NE(store.FindEvent(Key(1), 2), nullptr);
  // Renumbered and shifted by 5 minutes (overlap over half, durations alike).
  EXPECT_EQ(store.AddEvent(Ev(3, t + 5 / 1440.0, 55, "A2")), TAddResult::Replaced);
  // Event 3 runs 20:05–21:00 and the replaced one ran 20:00–21:00. That is 55 of 60 minutes
  // shared, so at 20:30 only id 3 is found.
  ASSERT_NE(store.EventAt(Key(1), t + 30 / 1440.0), nullptr);
  EXPECT_EQ(store.EventAt(Key(1), t + 30 / 1440.0)->EventId, 3u);
  // Overlapping but too different in length: a second event.
  EXPECT_EQ(store.AddEvent(Ev(4, t + 50 / 1440.0, 180, "Long")), TAddResult::Added);
  // Same id, moved start: both indexes follow.
  EXPECT_EQ(store.AddEvent(Ev(4, t + 70 / 1440.0, 180, "Long")), TAddResult::Merged);
  // Left are event 3 and event 4; the move of 4 merged and did not add.
  EXPECT_EQ(store.EventCount(), 2u);
  // Both indexes must follow the start of event 4, which moved from 20:50 to 21:10.
  ExpectConsistent();

  // A shorter description keeps the longer; a new title replaces all texts.
  TEPGClass rich = Ev(9, t + 6 / 24.0, 30, "Doc");
  rich.AddDescription("eng", "A long description of the programme");
  store.AddEvent(rich);
  TEPGClass poor = Ev(9, t + 6 / 24.0, 30, "Doc");
  poor.AddDescription("eng", "Short");
  // A second delivery with the same id and start merges into the stored event.
  EXPECT_EQ(store.AddEvent(poor), TAddResult::Merged);
  EXPECT_EQ(store.FindEvent(Key(1), 9)->Descriptions[0].Text, "A long description of the programme");
  EXPECT_EQ(store.AddEvent(Ev(9, t + 6 / 24.0, 30, "Other")), TAddResult::Merged);
  // Changing the title from "Doc" to "Other" drops the long description kept just before.
  EXPECT_TRUE(store.FindEvent(Key(1), 9)->Descriptions.empty());
  ExpectConsistent();
}

TEST_F(StoreTest, AnySequenceOfAddsKeepsBothIndexesConsistent) {
  // A fixed seed makes every run repeat the same 3000 adds.
  std::mt19937 rng(7);
  const double base = Utc(2026, 12, 13, 18, 0);
  for (int round = 0; round < 3000; ++round) {
    const uint32_t id = rng() % 40;
    // Forty ids, 48 quarter-hour starts over twelve hours, and two services force many id and
    // start collisions.
    const double start = base + double(rng() % 48) * 15 / 1440.0;
    // Durations are 10 to 60 minutes, so neighbouring events often overlap by more or less than
    // half.
    const int minutes = 10 + int(rng() % 6) * 10;
    store.AddEvent(Ev(id, start, minutes, "T" + std::to_string(rng() % 3), uint16_t(1 + rng() % 2)));
    // Checking every hundredth round finds an inconsistency near where it arose.
    if (round % 100 == 0) ExpectConsistent();
  }
  ExpectConsistent();
}

TEST_F(StoreTest, DropsWhatItMustAndCountsIt) {
  // Starts 23:00 on the 12th and ends 23:59, before the day of kNow begins: dropped as ended.
  EXPECT_EQ(store.AddEvent(Ev(1, Utc(2026, 12, 12, 23, 0), 59, "yesterday 23:59")), TAddResult::Dropped);
  // Ends 00:01 on the 13th, inside the current day: kept.
  EXPECT_EQ(store.AddEvent(Ev(2, Utc(2026, 12, 12, 23, 0), 61, "today 00:01")), TAddResult::Added);
  // 1 February is about seven weeks after kNow: dropped as beyond the horizon.
  EXPECT_EQ(store.AddEvent(Ev(3, Utc(2027, 2, 1), 30, "far ahead")), TAddResult::Dropped);
  TEPGClass untitled = Ev(4, kNow, 30, "x");
  untitled.Titles.clear();
  EXPECT_EQ(store.AddEvent(untitled), TAddResult::Dropped);
  TEPGClass keyless = Ev(5, kNow, 30, "x");
  keyless.Key = {};
  EXPECT_EQ(store.AddEvent(keyless), TAddResult::Dropped);
  // The lookup returns 1 only for SID 7, and events of that service are then dropped as excluded.
  store.EPGFlagLookup = [](const TServiceKey& k) { return uint8_t(k.SID == 7 ? 1 : 0); };
  EXPECT_EQ(store.AddEvent(Ev(6, kNow, 30, "excluded", 7)), TAddResult::Dropped);
  const TEPGStats s = store.Stats();
  EXPECT_EQ(s.DroppedEnded, 1u);
  EXPECT_EQ(s.DroppedHorizon, 1u);
  // The untitled and the keyless events are both counted as invalid.
  EXPECT_EQ(s.DroppedInvalid, 2u);
  EXPECT_EQ(s.DroppedExcluded, 1u);
}

TEST_F(StoreTest, BoundedPerServiceAndEvictsLongEndedEvents) {
  const double start = Utc(2026, 12, 13, 0, 0);
  // One-minute events from 00:00, ten more than one service may hold.
  for (int i = 0; i < TEPGBuffer::kMaxEventsPerService + 10; ++i)
    store.AddEvent(Ev(uint32_t(i), start + i / 1440.0, 1, "e"));
  EXPECT_EQ(store.EventCount(), size_t(TEPGBuffer::kMaxEventsPerService));
  // The ten events past the limit are not stored and are counted as DroppedFull.
  EXPECT_EQ(store.Stats().DroppedFull, 10u);
  // Three days on, the first new event of the service evicts what ended
  // more than a day ago.
  clock.SetWallTime(std::time_t(DaysToUnix(kNow + 10)));
  store.AddEvent(Ev(99999, kNow + 10, 30, "later"));
  EXPECT_EQ(store.EventCount(), 1u);
  // All kMaxEventsPerService old events are counted as evicted, leaving only the new one.
  EXPECT_EQ(store.Stats().Evicted, uint64_t(TEPGBuffer::kMaxEventsPerService));
  ExpectConsistent();
}

TEST_F(StoreTest, LookUpsByTimeAndRanges) {
  const double t = Utc(2026, 12, 13, 20, 0);
  // Five back-to-back one-hour events, ids 10 to 14, running from 20:00 to 01:00.
  for (int i = 0; i < 5; ++i) store.AddEvent(Ev(uint32_t(10 + i), t + i / 24.0, 60, "E" + std::to_string(i)));
  auto lock = store.Lock();
  EXPECT_EQ(store.EventAt(Key(1), t + 1.5 / 24)->EventId, 11u);
  // At 21:00, where event 10 ends and event 11 starts, the starting event is found.
  EXPECT_EQ(store.EventAt(Key(1), store.FindEvent(Key(1), 11)->Start)->EventId, 11u);
  EXPECT_EQ(store.EventAt(Key(1), t - 0.001), nullptr);
  // 01:00 is the end of the last event, which no longer counts as running.
  EXPECT_EQ(store.EventAt(Key(1), t + 5 / 24.0), nullptr);
  EXPECT_EQ(store.NextEvent(*store.FindEvent(Key(1), 12))->EventId, 13u);
  EXPECT_EQ(store.NextEvent(*store.FindEvent(Key(1), 14)), nullptr);
  // A key without network or type finds the service.
  EXPECT_TRUE(store.HasEvents(Key(1, 1, 0, 0)));
  // The first case includes event 12, which starts exactly at To (22:00). With From = To, the
  // event running at that instant is returned. With a negative To, only one event comes back: at
  // 21:54 event 12, at 21:12 event 11.
  struct TCase {
    double From, To;
    std::vector<uint32_t> Ids;
  } cases[] = {
      {t + 0.5 / 24, t + 2 / 24.0, {10, 11, 12}},
      {0, 0, {10, 11, 12, 13, 14}},
      {t + 2.5 / 24, t + 2.5 / 24, {12}},
      {t - 1, t - 1, {}},
      {t + 1.9 / 24, -(t + 3 / 24.0), {12}},  // next starts 6 min later, current 54 min ago
      {t + 1.2 / 24, -(t + 3 / 24.0), {11}},
  };
  for (const TCase& c : cases) {
    std::vector<const TEPGClass*> found;
    store.FindEvents({.Key = Key(1), .From = c.From, .To = c.To, .Tag = 5}, found);
    std::vector<uint32_t> ids;
    for (const TEPGClass* e : found) {
      ids.push_back(e->EventId);
      // FindEvents writes the query's Tag into each event it returns.
      EXPECT_EQ(e->Tag, 5u);
    }
    EXPECT_EQ(ids, c.Ids) << c.From << " " << c.To;
  }
  std::vector<const TEPGClass*> filtered;
  // With only a filter set, every service is searched; ids 10, 12 and 14 pass.
  store.FindEvents({.Filter = [](const TEPGClass& e) { return e.EventId % 2 == 0; }}, filtered);
  EXPECT_EQ(filtered.size(), 3u);
}

TEST_F(StoreTest, TextsInThePreferredLanguage) {
  TEPGClass e = Ev(1, kNow, 30, "News");
  e.AddTitle("deu", "Nachrichten");
  e.AddShortText("deu", "Kurz");
  e.Components.push_back({1, 0x03, 1, "", ""});
  e.Components.push_back({2, 0x03, 2, "deu", ""});
  e.Components.push_back({3, 0x01, 4, "eng", "Dolby Digital 5.1"});
  e.AddRating(9, "DEU");
  // An age of 0 is not stored, so only the DEU rating remains.
  e.AddRating(0, "FRA");  // undefined: not kept
  store.AddEvent(e);
  // The language is given in upper case and still selects the deu title.
  store.SetLanguage("DEU");
  auto lock = store.Lock();
  const TEPGClass& held = *store.FindEvent(Key(1), 1);
  EXPECT_EQ(store.EventTitle(held), "Nachrichten");
  store.SetLanguage("fra");
  // No title exists in fra, so the English one is returned.
  EXPECT_EQ(store.EventTitle(held), "News");
  EXPECT_EQ(store.EventShortText(held), "Kurz");
  EXPECT_EQ(held.Ratings.size(), 1u);
  const std::string d = store.EventDescription(held);
  // Without a description, the text starts with the short text followed by CRLF.
  EXPECT_EQ(d.rfind("Kurz\r\n", 0), 0u) << d;
  // A component's text is followed by its language, each in brackets.
  EXPECT_NE(d.find("[Dolby Digital 5.1] [eng]"), std::string::npos) << d;
  EXPECT_NE(d.find("Minimum age: DEU"), std::string::npos) << d;
}

TEST_F(StoreTest, SetEventDescriptionAddsTaggedTexts) {
  store.AddEvent(Ev(1, kNow, 30, "A"));
  // The tagged string is split into two descriptions, eng and spa.
  EXPECT_TRUE(store.SetEventDescription(Key(1), 1, "<eng>English<spa>Español"));
  EXPECT_FALSE(store.SetEventDescription(Key(1), 2, "x"));
  // Id 1 exists only in service 1, so service 2 has no match.
  EXPECT_FALSE(store.SetEventDescription(Key(2), 1, "x"));
  auto lock = store.Lock();
  EXPECT_EQ(store.FindEvent(Key(1), 1)->Descriptions.size(), 2u);
}

// A week-long schedule across the end of daylight-saving time: every
// evening programme starts at 20:15 local time, before and after the change.
TEST(StoreDaylightSaving, EventsAfterTheChangeShowAtTheirTrueLocalTime) {
  test::TZone zone("Europe/Berlin");
  const double now = Utc(2026, 10, 22, 12, 0);
  TManualClock clock = test::ClockAt(now);
  TEPGBuffer store(&clock);
  // 20:15 CEST is 18:15 UTC until 25 October, 20:15 CET is 19:15 UTC after.
  for (int day = 22; day <= 28; ++day) {
    // From 22 to 24 October the start is 18:15 UTC, from 25 to 28 it is 19:15 UTC.
    TEPGClass e = Ev(uint32_t(day), Utc(2026, 10, day, day < 25 ? 18 : 19, 15), 90, "Film");
    ASSERT_NE(store.AddEvent(e), TAddResult::Dropped);
  }
  auto lock = store.Lock();
  for (const TEPGClass* e : store.List(Key(1))->TimeList()) {
    const double local = UtcToLocal(e->Start);
    // The fraction of the local day times 1440 gives the minute of the day; 20:15 is minute 1215.
    EXPECT_EQ(int(std::lround((local - std::floor(local)) * 1440)), 20 * 60 + 15) << e->EventId;
  }
  // The file keeps the offset of the moment of saving; its times come back
  // as the same instants.
  store.SetTimeOffset(LocalOffsetAt(now));
  const auto bytes = store.SaveToBytes();
  TEPGBuffer again(&clock);
  ASSERT_EQ(again.LoadFromBytes(bytes), TEPGLoadResult::Loaded);
  // Event 27 starts after the change, yet it comes back at the same instant.
  EXPECT_EQ(again.FindEvent(Key(1), 27)->Start, store.FindEvent(Key(1), 27)->Start);
  // The header carries the offset as a reader of the file expects it.
  double headerOffset = 0;
  // The offset is the eight-byte double right after the two magic bytes.
  std::memcpy(&headerOffset, bytes.data() + 2, 8);
  EXPECT_DOUBLE_EQ(headerOffset, 120 / 1440.0);
}

TEST(StoreNowNext, InfoBarTextInLocalTime) {
  test::TZone zone("Europe/Berlin");
  const double now = Utc(2026, 12, 13, 19, 30);  // 20:30 CET
  TManualClock clock = test::ClockAt(now);
  TEPGBuffer store(&clock);
  // An empty store gives an empty text.
  EXPECT_EQ(store.NowNextText(Key(1)), "");
  // 19:15–20:45 UTC is 20:15–21:45 CET.
  store.AddEvent(Ev(1, Utc(2026, 12, 13, 19, 15), 90, "Film"));
  store.AddEvent(Ev(2, Utc(2026, 12, 13, 20, 45), 30, "Nachrichten"));
  // The running and the next event each take one line of local start-end and title, joined by a
  // newline.
  EXPECT_EQ(store.NowNextText(Key(1)), "20:15-21:45 Film\n21:45-22:15 Nachrichten");
  // At 22:30 CET both events have ended, the news at 22:15.
  clock.SetWallTime(std::time_t(DaysToUnix(Utc(2026, 12, 13, 21, 30))));
  EXPECT_EQ(store.NowNextText(Key(1)), "");  // everything ended
  clock.SetWallTime(std::time_t(DaysToUnix(Utc(2026, 12, 13, 18, 0))));
  EXPECT_EQ(store.NowNextText(Key(1)), "20:15-21:45 Film");  // nothing runs yet: only next
}

// ---- "epg.dat" ------------------------------------------------------------

TEPGClass FullEvent(uint32_t id, double start) {
  // Every field that SameStored compares gets a non-default value, so any field lost in the file
  // shows up.
  TEPGClass e = Ev(id, start, 45, "Title");
  e.AddTitle("deu", "Titel");
  e.AddShortText("", "short, no language");
  e.AddShortText("deu", "kurz");
  e.AddDescription("", "Ohne Sprache");
  e.AddDescription("deu", "Beschreibung\r\nZeile 2");
  e.Content = 0x23;
  e.ContentBytes = {0x23, 0x81};
  e.Pil = 0x12345;
  e.RunningStatus = 4;
  e.Tables = kEpgFromPfActual | kEpgFromScheduleActual;
  e.Components = {{1, 3, 1, "", "video"}, {2, 1, 2, "deu", "Stereo"}};
  e.AddRating(9, "DEU");
  e.AddRating(12, "FRA");
  e.Items = {{"Director", "Someone"}, {"Cast", "Many"}};
  return e;
}

// Keys are not compared; callers find b by a's service key and id.
bool SameStored(const TEPGClass& a, const TEPGClass& b) {
  return a.EventId == b.EventId && a.Start == b.Start && a.Duration == b.Duration && a.Titles == b.Titles &&
         a.ShortTexts == b.ShortTexts && a.Descriptions == b.Descriptions && a.TextMarker == b.TextMarker &&
         a.Content == b.Content && a.Components == b.Components && a.Ratings == b.Ratings && a.Pil == b.Pil &&
         a.RunningStatus == b.RunningStatus && a.Tables == b.Tables && a.ContentBytes == b.ContentBytes &&
         a.Items == b.Items;
}

TEST_F(StoreTest, FileRoundTripKeepsEveryField) {
  for (uint16_t sid = 1; sid <= 3; ++sid)
    for (uint32_t i = 0; i < 4; ++i) {
      // Three services with four events each, an hour apart from 20:00.
      TEPGClass e = FullEvent(100 + i, Utc(2026, 12, 13, 20, 0) + i / 24.0);
      e.Key = Key(sid);
      store.AddEvent(e);
    }
  store.SetTimeOffset(60 / 1440.0);
  const auto bytes = store.SaveToBytes();
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes[0], 0x08);
  // The file opens with the magic bytes 0x08 0x01.
  EXPECT_EQ(bytes[1], 0x01);
  TEPGBuffer again(&clock);
  ASSERT_EQ(again.LoadFromBytes(bytes), TEPGLoadResult::Loaded);
  ASSERT_EQ(again.EventCount(), 12u);
  auto lock = store.Lock();
  for (const TEventList* l : store.Lists())
    for (const TEPGClass* e : l->TimeList()) {
      const TEPGClass* b = again.FindEvent(l->Key(), e->EventId);
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE(SameStored(*e, *b)) << e->EventId;
    }
  again.SetTimeOffset(60 / 1440.0);
  // Saving the loaded copy with the same offset gives the same bytes.
  EXPECT_EQ(again.SaveToBytes(), bytes);
}

TEST_F(StoreTest, BadMagicLoadsNothingAndKeepsTheStore) {
  store.AddEvent(Ev(1, kNow, 30, "kept"));
  // The first magic byte is 0x09 instead of 0x08.
  const uint8_t junk[] = {0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(store.LoadFromBytes(junk), TEPGLoadResult::BadMagic);
  // The rejected load leaves the event already in the store.
  EXPECT_EQ(store.EventCount(), 1u);
}

// A file cut at every byte: the events before the cut load, nothing crashes.
TEST_F(StoreTest, FileTruncatedAtEveryByteLoadsWhatIsWhole) {
  for (uint32_t i = 0; i < 3; ++i) store.AddEvent(FullEvent(i, Utc(2026, 12, 13, 20, 0) + i / 24.0));
  const auto bytes = store.SaveToBytes();
  // Offsets at which each event ends (the second, third service block would be
  // the same shape).
  size_t previousCount = 0;
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    TEPGBuffer part(&clock);
    // Only the first `cut` bytes of the file are given to the reader.
    const auto r = part.LoadFromBytes(std::span(bytes.data(), cut));
    // With fewer than two bytes there is no whole magic to check.
    if (cut < 2) {
      EXPECT_EQ(r, TEPGLoadResult::BadMagic);
    }
    if (cut == bytes.size()) {
      EXPECT_EQ(r, TEPGLoadResult::Loaded);
    }
    // A longer prefix never yields fewer events than a shorter one.
    EXPECT_GE(part.EventCount(), previousCount);  // more bytes never load less
    previousCount = part.EventCount();
    auto lock = part.Lock();
    for (const TEventList* l : part.Lists())
      for (const TEPGClass* e : l->TimeList()) EXPECT_TRUE(SameStored(*e, *store.FindEvent(l->Key(), e->EventId)));
  }
  EXPECT_EQ(previousCount, 3u);
}

// What the writer writes, the reader takes: an event with more components
// than a reader accepts, over-long texts and a huge extension still leave a
// file that loads whole.
TEST_F(StoreTest, WriterStaysWithinTheReadersLimits) {
  // The 70000-character title is longer than the 65535 bytes a reader takes.
  TEPGClass e = Ev(1, kNow, 30, std::string(70000, 'x'));
  // The UTF-8 ä follows the 69999 bytes, so a plain byte cut could end inside it.
  e.AddDescription("deu", std::string(69999, 'y') + "\xC3\xA4");  // cut inside ä would be invalid UTF-8
  // More components than the 255 a reader accepts.
  for (int i = 0; i < 300; ++i) e.Components.push_back({uint8_t(i), 1, 2, "eng", std::string(500, 'c')});
  for (int i = 0; i < 300; ++i) e.Items.push_back({"d", std::string(300, 'i')});
  store.AddEvent(e);
  // An event after the oversized one checks that the reader stays in step past it.
  store.AddEvent(Ev(2, kNow + 1 / 24.0, 30, "after"));
  TEPGBuffer again(&clock);
  ASSERT_EQ(again.LoadFromBytes(store.SaveToBytes()), TEPGLoadResult::Loaded);
  EXPECT_EQ(again.EventCount(), 2u);
  auto lock = again.Lock();
  const TEPGClass* b = again.FindEvent(Key(1), 1);
  EXPECT_LE(b->Components.size(), 255u);
  EXPECT_GT(b->Components.size(), 100u);
  EXPECT_LE(b->Titles[0].Text.size(), 65535u);
  const std::string& d = b->Descriptions[0].Text;
  // The cut description ends in an ASCII byte, not in part of the ä.
  EXPECT_TRUE(d.size() < 65535 && (uint8_t(d.back()) & 0x80) == 0);
}

TEST_F(StoreTest, SaveIsAtomicAndNeverLosesAFileItCouldNotRead) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "epg_save";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "epg.dat").string();
  // An empty store does not write.
  std::string error;
  // Save refuses when the store holds no events, and no file appears.
  EXPECT_FALSE(store.Save(path, &error));
  EXPECT_FALSE(std::filesystem::exists(path));
  // A damaged file: loaded in part, and kept aside at the next save.
  store.AddEvent(FullEvent(1, kNow));
  store.AddEvent(FullEvent(2, kNow + 1 / 24.0));
  auto bytes = store.SaveToBytes();
  // Losing the last three bytes cuts into the second event.
  bytes.resize(bytes.size() - 3);
  {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  TEPGBuffer other(&clock);
  EXPECT_EQ(other.Load(path), TEPGLoadResult::Damaged);
  // Only the first, whole event loads from the cut file.
  EXPECT_EQ(other.EventCount(), 1u);
  ASSERT_TRUE(other.Save(path, &error)) << error;
  // The unreadable file is kept beside the new one with ".bad" added, at its original size.
  EXPECT_EQ(std::filesystem::file_size(path + ".bad"), bytes.size());
  TEPGBuffer third(&clock);
  EXPECT_EQ(third.Load(path), TEPGLoadResult::Loaded);
  EXPECT_EQ(third.EventCount(), 1u);
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_TRUE(entry.path().filename() == "epg.dat" || entry.path().filename() == "epg.dat.bad") << entry.path();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane
