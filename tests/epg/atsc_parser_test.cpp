// The ATSC guide parser: MGT-driven PIDs, events and their extended texts in
// either order, channels from the channel list, the STT's GPS-UTC offset.
#include <gtest/gtest.h>

#include "epg/atsc_epg_parser.h"
#include "epg/epg_fixture.h"
#include "support/atsc_builder.h"

namespace orvane {
namespace {

using test::Bytes;
using test::Utc;

constexpr uint16_t kEitPid = 0x1D00, kEttPid = 0x1E00, kTsid = 0x0A, kSource = 5;
constexpr uint8_t kAtscType = 3;

uint32_t GpsOf(double utcDays, int gpsUtcOffset) { return uint32_t(DaysToUnix(utcDays) - 315964800 + gpsUtcOffset); }

class AtscParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TTuningRecord rec{};
    rec.TunerType = kAtscType;
    rec.SID = 3;
    rec.StreamID = kTsid;
    rec.NetworkID = kSource;
    list.Add(std::make_unique<TBaseChannel>(rec, "r", "c", "KABC", nullptr));
    parser.SetChannel(rec);
  }
  void Push(uint16_t pid, const std::vector<Bytes>& sections) {
    test::TPacketiser p(pid, cc[pid]);
    for (const Bytes& s : sections) p.Add(s);
    const auto packets = p.Packets();
    cc[pid] = uint8_t(cc[pid] + packets.size());
    for (const Bytes& packet : packets) parser.PushPacket(packet.data());
  }
  Bytes Mgt(uint8_t version, bool withEtt) {
    std::vector<test::TMgtEntry> t = {{0x0100, kEitPid, 1, 0, {}}};
    if (withEtt) t.push_back({0x0200, kEttPid, 1, 0, {}});
    return test::MakeMgt(version, t);
  }
  const TEPGClass* Event(uint16_t id) {
    return store.FindEvent(test::Key(3, kTsid, kSource, kAtscType + 1), id);
  }

  test::TZone zone{"UTC"};
  TManualClock clock = test::ClockAt(Utc(2026, 12, 13, 12, 0));
  TEPGBuffer store{&clock};
  TChannelList list;
  std::mutex listLock;
  std::vector<std::pair<uint16_t, bool>> requests;
  TATSCEPGParser parser{store, ChannelListLookup(list, listLock),
                        [this](uint16_t pid, bool add) { requests.push_back({pid, add}); }};
  std::map<uint16_t, uint8_t> cc;
};

TEST_F(AtscParserTest, EventsTextsAndTheGpsUtcOffset) {
  const double t = Utc(2026, 12, 13, 20, 0);
  Push(0x1FFB, {Mgt(1, true), test::MakeStt(GpsOf(t, 18), 18, 0)});
  EXPECT_EQ(requests, (std::vector<std::pair<uint16_t, bool>>{{kEitPid, true}, {kEttPid, true}}));
  EXPECT_EQ(parser.GpsUtcOffset(), 18);
  // The text of event 2 comes before its event: kept pending.
  Push(kEttPid, {test::MakeEtt(0x0001, 1, test::EtmId(kSource, 2), test::Mss({{"eng", "Later text"}, {"spa", "Texto"}}))});
  EXPECT_EQ(parser.PendingTexts(), 1u);
  // 25 s past the minute after the offset: 20:00:25 UTC rounds to 20:00 (the
  // GPS value read as UTC would round to 20:01).
  Push(kEitPid, {test::MakeAtscEit(kSource, 1,
                                   {{1, GpsOf(t, 18) + 25, 1, 1800, test::Mss({{"eng", "First"}}), {}},
                                    {2, GpsOf(t + 30 / 1440.0, 18), 1, 3600, test::Mss({{"eng", "Second"}}), {}}})});
  ASSERT_NE(Event(1), nullptr);
  EXPECT_DOUBLE_EQ(Event(1)->Start, t);
  EXPECT_DOUBLE_EQ(Event(1)->Duration, 30 / 1440.0);
  EXPECT_EQ(Event(2)->Descriptions, (TEPGTexts{{"eng", "Later text"}, {"spa", "Texto"}}));
  EXPECT_EQ(parser.PendingTexts(), 0u);
  // The text of event 1 after its event goes straight to the store.
  Push(kEttPid, {test::MakeEtt(0x0002, 1, test::EtmId(kSource, 1), test::Mss({{"eng", "About the first"}}))});
  EXPECT_EQ(Event(1)->Descriptions[0].Text, "About the first");
  EXPECT_EQ(Event(1)->Tables, kEpgFromAtscEit | kEpgFromAtscEtt);
}

TEST_F(AtscParserTest, UnknownSourcesAndMgtVersions) {
  const double t = Utc(2026, 12, 13, 20, 0);
  Push(0x1FFB, {Mgt(1, true)});
  // Source 9 is on no channel: its events are skipped, its text waits.
  Push(kEitPid, {test::MakeAtscEit(9, 1, {{1, GpsOf(t, 18), 1, 1800, test::Mss({{"eng", "Nobody"}}), {}}})});
  Push(kEttPid, {test::MakeEtt(0x0003, 1, test::EtmId(9, 1), test::Mss({{"eng", "Lost"}}))});
  EXPECT_EQ(store.EventCount(), 0u);
  EXPECT_EQ(parser.Stats().NoChannel, 1u);
  EXPECT_EQ(parser.PendingTexts(), 1u);
  // A new MGT version drops pending texts and the PIDs it no longer lists.
  requests.clear();
  Push(0x1FFB, {Mgt(2, false)});
  EXPECT_EQ(parser.PendingTexts(), 0u);
  EXPECT_EQ(parser.Stats().PendingDropped, 1u);
  EXPECT_EQ(requests, (std::vector<std::pair<uint16_t, bool>>{{kEttPid, false}}));
  EXPECT_EQ(parser.Pids(), (std::vector<uint16_t>{0x1FFB, kEitPid}));
  // The same MGT version again changes nothing; Stop forgets every PID.
  Push(0x1FFB, {Mgt(2, false)});
  EXPECT_EQ(requests.size(), 1u);
  parser.Stop();
  EXPECT_EQ(requests.back(), (std::pair<uint16_t, bool>{kEitPid, false}));
}

TEST(AtscParserStream, WithoutAChannelListTheStreamsVirtualChannelsDecide) {
  test::TZone zone("UTC");
  TManualClock clock = test::ClockAt(Utc(2026, 12, 13, 12, 0));
  TEPGBuffer store(&clock);
  TATSCEPGParser parser(store);
  TTuningRecord rec{};
  rec.TunerType = kAtscType;
  parser.SetChannel(rec);
  test::TVctChannel ch{u"KABC", 7, 1, 4, 0, kTsid, 3, 1, false, false, false, 2, kSource, {}};
  test::TPacketiser p(0x1FFB);
  p.Add(test::MakeVct(0xC8, kTsid, 1, {ch}));
  p.Add(test::MakeMgt(1, {{0x0100, kEitPid, 1, 0, {}}}));
  for (const Bytes& packet : p.Packets()) parser.PushPacket(packet.data());
  test::TPacketiser e(kEitPid);
  e.Add(test::MakeAtscEit(kSource, 1, {{1, GpsOf(Utc(2026, 12, 13, 20, 0), 18), 0, 1800, test::Mss({{"eng", "News"}}), {}}}));
  for (const Bytes& packet : e.Packets()) parser.PushPacket(packet.data());
  EXPECT_NE(store.FindEvent(test::Key(3, kTsid, kSource, kAtscType + 1), 1), nullptr);
}

}  // namespace
}  // namespace orvane
