// Guide collection started by a device after each tune: the events of the
// tuned stream reach the store with the channel's tuner type in their key,
// and nothing arrives through a parser the device has let go.
#include <gtest/gtest.h>

#include "devices/fake_device.h"
#include "epg/eit_builder.h"
#include "epg/epg_fixture.h"
#include "epg/guide_collector.h"

namespace orvane {
namespace {

using test::Bytes;

TEST(GuideCollection, ADeviceCollectsTheGuideAfterEachTune) {
  test::TZone zone("UTC");
  TManualClock clock = test::ClockAt(test::Utc(2026, 12, 13, 12, 0));
  TEPGBuffer store(&clock);
  TPremierePortal portal(&clock);
  InstallGuideCollection(store, {}, &portal);
  TPumpedMainQueue queue;
  test::TFakeScript script;
  test::TFakeClass cls(script);
  auto entry = test::FakeEntry(cls, "g");
  test::TFakeHardware hw(entry, &queue, script);
  ASSERT_TRUE(hw.Open());
  ASSERT_TRUE(hw.SetTuner(test::SatRecord(11778), false));
  ASSERT_NE(hw.GuideParser(), nullptr);

  auto deliver = [&](uint16_t sid, uint16_t id, uint8_t cc) {
    const Bytes s = test::OwnEit(0x50, sid, 1, 0, 0,
                                 {{id, test::Utc(2026, 12, 13, 20, 0), 30, {test::ShortEvent("eng", "News", "")}}});
    test::TPacketiser p(0x12, cc);
    p.Add(s);
    for (const Bytes& packet : p.Packets()) hw.DeliverData(packet.data(), packet.size());
  };
  deliver(7, 1, 0);
  EXPECT_NE(store.FindEvent(test::Key(7, 1001, 0x85, uint8_t(test::SatRecord(11778).TunerType + 1)), 1), nullptr);
  // A tune without the guide: the old parser is gone, nothing more arrives.
  ASSERT_TRUE(hw.SetTuner(test::SatRecord(12000, 1), true));
  EXPECT_EQ(hw.GuideParser(), nullptr);
  deliver(8, 2, 1);
  EXPECT_EQ(store.EventCount(), 1u);
  RemoveGuideCollection();
  ASSERT_TRUE(hw.SetTuner(test::SatRecord(11778), false));
  EXPECT_EQ(hw.GuideParser(), nullptr);
}

}  // namespace
}  // namespace orvane
