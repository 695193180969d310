// The DVB guide parser fed with EIT sections made by libdvbpsi's generator
// and by our own packetiser, checked through the store it fills.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
// libdvbpsi's headers need the fixed-width types first.
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/eit.h>

#include "epg/eit_builder.h"
#include "epg/epg_fixture.h"
#include "epg/epg_parser.h"
#include "si/text/dvb_text.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using test::Bytes;
using test::ExtendedEvent;
using test::OwnEit;
using test::ShortEvent;
using test::TEv;
using test::Key;
using test::Utc;

const double kNow = Utc(2026, 12, 13, 12, 0);

// EIT sections out of libdvbpsi's generator.
std::vector<Bytes> DvbpsiEit(uint8_t tableId, uint16_t sid, uint8_t version, const std::vector<TEv>& events) {
  dvbpsi_t* gen = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_eit_t eit;
  dvbpsi_eit_init(&eit, tableId, sid, version, true, 1001, 0x85, 0, tableId);
  for (const TEv& e : events) {
    dvbpsi_eit_event_t* ev =
        dvbpsi_eit_event_add(&eit, e.Id, test::MjdBcdOf(e.Start), test::BcdDuration(e.Minutes), e.Running, false, 0);
    for (const Bytes& d : e.Descriptors) dvbpsi_eit_event_descriptor_add(ev, d[0], d[1], const_cast<uint8_t*>(d.data() + 2));
  }
  std::vector<Bytes> out;
  dvbpsi_psi_section_t* first = dvbpsi_eit_sections_generate(gen, &eit, tableId);
  for (dvbpsi_psi_section_t* s = first; s; s = s->p_next) out.emplace_back(s->p_data, s->p_data + s->i_length + 3);
  dvbpsi_DeletePSISections(first);
  dvbpsi_eit_empty(&eit);
  dvbpsi_delete(gen);
  return out;
}

std::vector<Bytes> Packets(const std::vector<Bytes>& sections, uint8_t cc = 0) {
  test::TPacketiser p(0x12, cc);
  for (const Bytes& s : sections) p.Add(s);
  return p.Packets();
}

class DvbParserTest : public ::testing::Test {
 protected:
  test::TZone zone{"UTC"};
  TManualClock clock = test::ClockAt(kNow);
  TEPGBuffer store{&clock};
  TPremierePortal portal{&clock};
  TEPGParser parser{store, 0x12, &portal};

  void SetUp() override {
    TTuningRecord rec{};
    rec.TunerType = 1;
    rec.SID = 101;
    rec.StreamID = 1001;
    rec.NetworkID = 0x85;
    parser.SetChannel(rec);
  }
  void Push(const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets) parser.PushPacket(p.data());
  }
  const TEPGClass* Event(uint16_t sid, uint32_t id) { return store.FindEvent(Key(sid, 1001, 0x85, 2), id); }
};

// A schedule in three character tables, packed back to back with sections
// starting mid-packet and several sections in one packet.
TEST_F(DvbParserTest, ScheduleFromLibdvbpsiInSeveralCharacterTables) {
  const double t = Utc(2026, 12, 13, 18, 0);
  std::vector<TEv> events = {
      {0x101, t, 30, {ShortEvent("deu", "Caf\xC2" "e in M\xC8unchen", "Ein Bericht"),
                      test::Descriptor(0x54, Bytes{0x23, 0x00, 0x81, 0x00}),
                      test::Descriptor(0x55, Bytes{'D', 'E', 'U', 9}),
                      test::Descriptor(0x50, Bytes{0xF2, 0x03, 0x01, 'd', 'e', 'u', 'S', 't', 'e', 'r', 'e', 'o'}),
                      test::Descriptor(0x69, Bytes{0xF2, 0x3C, 0x5A})}},
      {0x102, t + 30 / 1440.0, 60, {ShortEvent("rus", "\x01\xBD\xDE\xD2\xDE\xE1\xE2\xD8", ""),
                                    test::Descriptor(0x69, Bytes{0xF0, 0x7F, 0xFF})}},
      {0x103, t + 90 / 1440.0, 45, {ShortEvent("jpn", "\x15\xC3\x87" "a va \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC", "")}},
  };
  // Enough events that the table needs several sections.
  for (uint16_t i = 0; i < 40; ++i)
    events.push_back({uint16_t(0x200 + i), t + (3 + i) / 24.0, 60,
                      {ShortEvent("eng", "Show " + std::to_string(i), "Episode text"),
                       ExtendedEvent(0, 0, "eng", {{"Cast", "Alice"}}, std::string(120, 'x'))}});
  // Texts without a table byte are ISO 6937 under the guide's text option.
  const TTextOptions saved = TextOptions();
  TTextOptions iso = saved;
  iso.AsISO6937 = true;
  SetTextOptions(iso);
  const auto sections = DvbpsiEit(0x50, 101, 3, events);
  Push(Packets(sections));
  SetTextOptions(saved);
  ASSERT_GT(sections.size(), 1u);
  EXPECT_EQ(parser.Stats().Sections, sections.size());
  EXPECT_EQ(parser.SectionStats().CrcErrors, 0u);
  auto lock = store.Lock();
  ASSERT_EQ(store.EventCount(), events.size());
  const TEPGClass* a = Event(101, 0x101);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Titles[0].Text, "Café in München");
  EXPECT_EQ(a->Titles[0].Language, "deu");
  EXPECT_EQ(a->ShortTexts[0].Text, "Ein Bericht");
  EXPECT_EQ(a->Content, 0x23);
  EXPECT_EQ(a->ContentBytes, (std::vector<uint8_t>{0x23, 0x81}));
  ASSERT_EQ(a->Ratings.size(), 1u);
  EXPECT_EQ(a->Ratings[0].Age, 9);
  ASSERT_EQ(a->Components.size(), 1u);
  EXPECT_EQ(a->Components[0].Text, "Stereo");
  EXPECT_EQ(a->Pil, 0x23C5Au);
  EXPECT_EQ(a->Tables, kEpgFromScheduleActual);
  EXPECT_EQ(a->RunningStatus, 4);
  EXPECT_DOUBLE_EQ(a->Start, t);
  EXPECT_EQ(Event(101, 0x102)->Titles[0].Text, "Новости");
  EXPECT_EQ(Event(101, 0x102)->Pil, 0u);  // 0x7FFF: no label
  EXPECT_EQ(Event(101, 0x103)->Titles[0].Text, "Ça va – 東京");
  const TEPGClass* show = Event(101, 0x200);
  ASSERT_EQ(show->Items.size(), 1u);
  EXPECT_EQ(show->Descriptions[0].Text, std::string(120, 'x') + "\r\nCast: Alice");
}

TEST_F(DvbParserTest, EachSectionOfAVersionIsTakenOnceAndBadCrcIsTakenAgain) {
  const double t = Utc(2026, 12, 13, 20, 0);
  const Bytes present = OwnEit(0x4E, 101, 1, 0, 1, {{1, t, 30, {ShortEvent("eng", "Now", "")}}});
  const Bytes following = OwnEit(0x4E, 101, 1, 1, 1, {{2, t + 30 / 1440.0, 30, {ShortEvent("eng", "Next", "")}}});
  Bytes broken = following;
  broken.back() ^= 0xFF;
  Push(Packets({present, broken, present}));
  EXPECT_EQ(parser.Stats().Sections, 1u);
  EXPECT_EQ(parser.SectionStats().CrcErrors, 1u);
  EXPECT_EQ(parser.SectionStats().Filtered, 1u);  // the repeated present section
  // The following section failed its CRC: its version was not marked, so the
  // next good copy is taken.
  Push(Packets({following, following}, 5));
  EXPECT_EQ(parser.Stats().Sections, 2u);
  {
    auto lock = store.Lock();
    const TEventList* l = store.List(Key(101, 1001, 0x85, 2));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->PresentEventId, 1u);
    EXPECT_EQ(l->FollowingEventId, 2u);
    EXPECT_EQ(Event(101, 1)->Tables, kEpgFromPfActual);
  }
  // A new version is parsed again, and clears the marks of the others.
  const Bytes v2 = OwnEit(0x4E, 101, 2, 0, 1, {{3, t + 60 / 1440.0, 30, {ShortEvent("eng", "Later", "")}}});
  Push(Packets({v2, following}, 9));
  EXPECT_EQ(parser.Stats().Sections, 4u);
  // After ForgetPresentFollowing the same section is taken again.
  parser.ForgetPresentFollowing(101, 1001, 0x85);
  Push(Packets({v2}, 12));
  EXPECT_EQ(parser.Stats().Sections, 5u);
}

TEST_F(DvbParserTest, StoppedParserTakesNothingAndForgetsVersions) {
  const Bytes s = OwnEit(0x4F, 7, 1, 0, 0, {{1, kNow, 30, {ShortEvent("eng", "Other", "")}}});
  parser.Stop();
  for (const Bytes& p : Packets({s})) EXPECT_FALSE(parser.PushPacket(p.data()));
  EXPECT_EQ(store.EventCount(), 0u);
  TTuningRecord rec{};
  rec.TunerType = 1;
  parser.SetChannel(rec);
  Push(Packets({s}));
  EXPECT_EQ(store.EventCount(), 1u);
  EXPECT_EQ(parser.VersionEntries(), 1u);
  parser.Stop();
  EXPECT_EQ(parser.VersionEntries(), 0u);
}

TEST_F(DvbParserTest, EventDescriptorRules) {
  const double t = Utc(2026, 12, 13, 20, 0);
  std::vector<TEv> events = {
      // Text equal to the name: no short text.
      {1, t, 30, {ShortEvent("eng", "Same", "Same")}},
      // Two extended descriptors of one language: both texts, first items only.
      {2, t + 1 / 24.0, 30,
       {ShortEvent("deu", "Film", "Kurz"), ExtendedEvent(0, 1, "deu", {{"Regie", "A"}}, "Teil eins, "),
        ExtendedEvent(1, 1, "deu", {{"Buch", "B"}}, "Teil zwei")}},
      // A name with a line feed (0x8A) becomes " - ".
      {3, t + 2 / 24.0, 30, {ShortEvent("eng", "Line\x8Atwo", "")}},
      // No title at all: dropped and counted.
      {4, t + 3 / 24.0, 30, {test::Descriptor(0x54, Bytes{0x10, 0x00})}},
      // A portal link in the actual stream.
      {5, kNow - 10 / 1440.0, 60,
       {ShortEvent("eng", "Portal", ""),
        test::Descriptor(0x4A, Bytes{0x03, 0xEA, 0x00, 0x85, 0x00, 0x66, 0xB0, 'P', 'r', 'e'})}},
  };
  Push(Packets(DvbpsiEit(0x50, 101, 1, events)));
  auto lock = store.Lock();
  EXPECT_TRUE(Event(101, 1)->ShortTexts.empty());
  const TEPGClass* film = Event(101, 2);
  EXPECT_EQ(film->Descriptions[0].Text, "Teil eins, Teil zwei\r\nRegie: A");
  EXPECT_EQ(Event(101, 3)->Titles[0].Text, "Line - two");
  EXPECT_EQ(Event(101, 4), nullptr);
  EXPECT_EQ(parser.Stats().Untitled, 1u);
  ASSERT_EQ(portal.Count(), 1);
  EXPECT_EQ(portal.Entry(0)->LinkedService.SID, 0x66);
  EXPECT_EQ(portal.Entry(0)->Name, "Pre");
}

TEST(DvbTextRules, SeriesSplits) {
  struct TCase {
    std::string Description, Short, Rest;
  } cases[] = {
      {"Folge 12: Der Fall. Weiter", "Folge 12", "Der Fall. Weiter"},
      {"Der Fall  Inhalt: Ein Mann", "Der Fall", "Ein Mann"},
      {"Wiederholung vom Montag. Ein Film", "Wiederholung vom Montag", "Ein Film"},
      {"Ein kurzer Satz. Dann mehr Text.", "Ein kurzer Satz", "Dann mehr Text."},
      {"Kurz. Zu kurz zum Teilen", "", "Kurz. Zu kurz zum Teilen"},  // ". " at 6, below 10
      {"Erste Zeile hier\nZweite Zeile", "Erste Zeile hier", "Zweite Zeile"},
  };
  for (const TCase& c : cases) {
    TEPGClass e;
    FinishDvbTexts(e, {{"deu", c.Description}}, {""});
    const std::string shortText = e.ShortTexts.empty() ? "" : e.ShortTexts[0].Text;
    EXPECT_EQ(shortText, c.Short) << c.Description;
    ASSERT_EQ(e.Descriptions.size(), 1u) << c.Description;
    EXPECT_EQ(e.Descriptions[0].Text, c.Rest) << c.Description;
  }
  // A blank short text (text equal to the name) stops the split and goes.
  TEPGClass e;
  e.AddShortText("deu", " ");
  FinishDvbTexts(e, {{"deu", "Ein kurzer Satz. Dann mehr Text."}}, {""});
  EXPECT_TRUE(e.ShortTexts.empty());
  EXPECT_EQ(e.Descriptions[0].Text, "Ein kurzer Satz. Dann mehr Text.");
}

}  // namespace
}  // namespace orvane
