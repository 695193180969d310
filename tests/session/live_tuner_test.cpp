// A live session on a simulated Linux DVB adapter: the pool allocates the
// tuner entry, the device tunes the frontend (satellite equipment, property
// list, lock), the dvr plays the demo multiplex paced by its PCR, and the
// demo service decodes to headless sinks; the adapter then goes away under
// the session, which is told and gives everything back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "channels/channel_list.h"
#include "devices/bda_devices_db.h"
#include "devices/dvb_device.h"
#include "devices/linuxdvb/bda_device.h"
#include "devices/linuxdvb/dvb_hotplug.h"
#include "playback/live_headless.h"
#include "session/live_session.h"
#include "support/dvbsim/dvb_sim.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(LiveTuner, ADemoServicePlaysFromASimulatedAdapterUntilItIsUnplugged) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  const fs::path demo = fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts";
  const fs::path channels = fs::path(ORVANE_BINARY_DIR) / "channels.dat";
  ASSERT_TRUE(fs::exists(demo) && fs::exists(channels)) << "the build makes the demo multiplex";
  TChannelList list;
  list.LoadFromFile(channels);
  const TBaseChannel* two = nullptr;
  for (int i = 0; i < list.Count(); ++i)
    if (list.Get(i)->Name() == "Orvane Two") two = list.Get(i);
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(two->Rec.TunerType, kTunerDVBS);

  test::TSimDvbKernel sim;  // locks at once; the dvr is paced by the stream's PCR
  sim.AddFrontend(test::TSimFrontendSpec{});
  sim.SetTransponder(0, 0, DvbFrequency(two->Rec), demo.string());
  sim.SetStats(0, 0, {.StrengthMilliDbm = -55000, .CnrMilliDb = 13000});
  TBDADeviceClass tuners(sim);
  TPumpedMainQueue queue;
  TDVBDevice pool(nullptr, &queue);
  pool.SetDeviceClass(1, &tuners);
  for (TDeviceEntry& e : MakeDvbEntries(tuners.Refresh(), TBDADevicesDb{}, tuners)) pool.Add(std::move(e));
  ASSERT_EQ(pool.Count(), 1);
  TDvbHotplug hotplug(pool, tuners, queue);
  hotplug.Refresh();
  ASSERT_TRUE(hotplug.Start());

  test::TTempDir dir;
  TLiveHeadlessSinks sinks(false);
  TLiveSessionOptions options;
  options.Renderer.TimeshiftFolder = dir.Path().string();
  options.Renderer.DetectTimeoutMs = 4000;
  options.Renderer.ConfigureBuilder = [&sinks](TGraphBuilder& b) { sinks.Configure(b); };
  TLiveSession session(pool, &queue, options);
  bool lost = false;
  session.SetOnLost([&] { lost = true; });
  int ready = -1;
  ASSERT_TRUE(session.Start(*two, [&](bool ok) { ready = ok; })) << session.LastError();
  ASSERT_NE(session.Device(), nullptr);
  EXPECT_EQ(pool.IndexOfHardware(session.Device()), 0);
  ASSERT_TRUE(queue.PumpUntil([&] { return ready != -1; }, 15s));
  ASSERT_EQ(ready, 1) << session.LastError();
  ASSERT_TRUE(queue.PumpUntil([&] { return sinks.FirstFrameMs() >= 0 && sinks.AudioBuffers() > 0; }, 15s));
  EXPECT_TRUE(queue.PumpUntil([&] { return session.Follower().PmtReceived(); }, 5s));
  EXPECT_TRUE(session.Device()->SignalLocked());
  EXPECT_EQ(session.Device()->SignalLevel(), 45);
  // The whole transponder came through the dvr, nothing lost on the way.
  auto* tuner = dynamic_cast<TBDADevice*>(session.Device());
  ASSERT_NE(tuner, nullptr);
  EXPECT_GT(tuner->Tuner().BytesRead(), 100000u);
  EXPECT_EQ(tuner->Tuner().Overflows(), 0u);
  EXPECT_EQ(tuner->Tuner().ReadErrors(), 0u);
  EXPECT_EQ(session.Device()->SkippedBytes(), 0u);
  // The satellite equipment was set before the one tune.
  const auto calls = sim.Calls();
  EXPECT_EQ(sim.Tunes().size(), 1u);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "voltage 18"), calls.end());

  // Unplugged while playing: the session is told and lets go.
  sim.Unplug(0);
  ASSERT_TRUE(queue.PumpUntil([&] { return lost; }, 10s));
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(pool.Get(0)->Hardware, nullptr);
  EXPECT_EQ(pool.Get(0)->Present, 0);
  EXPECT_EQ(sim.OpenDescriptors(), 0u);
  EXPECT_FALSE(session.Start(*two));
  hotplug.Stop();
}

}  // namespace
}  // namespace orvane
