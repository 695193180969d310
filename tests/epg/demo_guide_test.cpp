// The demo multiplex's guide, read back through the guide parser: a week for
// every service from the build day, present/following, several tables.
#include <gtest/gtest.h>

#include <set>

#include "epg/epg_fixture.h"
#include "epg/epg_parser.h"
#include "mkdemo/demo_guide.h"
#include "mkdemo/demo_layout.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

TEST(DemoGuide, AWeekForEveryServiceInSeveralCharacterTables) {
  test::TZone zone("UTC");
  const time_t now = 1797163200;  // 2026-12-13 12:00 UTC
  TManualClock clock(0, now);
  TEPGBuffer store(&clock);
  TEPGParser parser(store);
  TTuningRecord rec{};
  parser.SetChannel(rec);
  // now is 12:00, so now - now % 86400 = 1797120000 is that day's midnight, where the guide should
  // begin.
  const demo::TDemoGuide guide = demo::BuildDemoGuide(now - now % 86400, now);
  test::TPacketiser p(0x12);
  for (const auto& s : guide.PresentFollowing) p.Add(s);
  for (const auto& s : guide.Schedule) p.Add(s);
  for (const auto& packet : p.Packets()) parser.PushPacket(packet.data());
  EXPECT_EQ(parser.SectionStats().CrcErrors, 0u);
  EXPECT_EQ(parser.Stats().Untitled, 0u);
  EXPECT_EQ(store.EventCount(), guide.Events);
  auto lock = store.Lock();
  const double nowDays = UnixToDays(now);
  std::set<std::string> titles;
  for (const auto& service : demo::kServices) {
    const TServiceKey key = test::Key(service.Sid, demo::kTsid, demo::kOnid, 1);
    const TEventList* list = store.List(key);
    ASSERT_NE(list, nullptr) << service.Sid;
    // Every service's first event starts exactly at midnight of the build day.
    EXPECT_EQ(list->TimeList().front()->Start, UnixToDays(now - now % 86400));
    // nowDays - 0.5 is that same midnight, so the last event must end at least kGuideDays after
    // it.
    EXPECT_GE(list->TimeList().back()->End(), nowDays - 0.5 + demo::kGuideDays);
    const TEPGClass* present = store.EventAt(key, nowDays);
    ASSERT_NE(present, nullptr);
    // The present/following ids from the table must match the event covering now and the store's
    // next event after it.
    EXPECT_EQ(list->PresentEventId, present->EventId);
    EXPECT_EQ(list->FollowingEventId, store.NextEvent(*present)->EventId);
    for (const TEPGClass* e : list->TimeList()) titles.insert(e->Titles[0].Text);
  }
  // Titles written in different character tables must all decode to these strings.
  for (const char* t : {"Der große Film", "Café Français", "Cine: El señor de la montaña", "Новости", "Música en vivo"})
    EXPECT_TRUE(titles.count(t)) << t;
}

}  // namespace
}  // namespace orvane
