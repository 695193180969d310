// The live renderer end to end on an ffmpeg-made stream fed packet by packet
// as a device would: detection without blocking the main thread, first
// decoded frame, audio track list and notification, switching the audio
// track from MPEG audio to AC-3 (a new decoder chain).
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/main_queue.h"
#include "playback/live_renderer.h"
#include "playback/video_sink.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

GstFlowReturn CountAudio(GstAppSink* sink, gpointer data) {
  GstSample* s = gst_app_sink_pull_sample(sink);
  if (!s) return GST_FLOW_EOS;
  GstCaps* caps = gst_sample_get_caps(s);
  (void)caps;
  ++*static_cast<std::atomic<int>*>(data);
  gst_sample_unref(s);
  return GST_FLOW_OK;
}

// A device delivering a recorded stream at about real time (6 s for the
// whole file) on its own thread, until the end or Stop.
class TPacedDevice {
 public:
  TPacedDevice(TDVBSourceRenderer& renderer, const std::vector<uint8_t>& bytes)
      : thread_([this, &renderer, &bytes] {
          const size_t packets = bytes.size() / 188;
          const auto pause = std::chrono::microseconds(6000000 * 40 / std::max<size_t>(packets, 1));
          for (size_t i = 0; i < packets && !stop_; ++i) {
            renderer.OnPacket(bytes.data() + i * 188);
            if (i % 40 == 39) std::this_thread::sleep_for(pause);
          }
        }) {}
  ~TPacedDevice() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(LiveRenderer, FirstFrameTracksAndAudioSwitchAcrossCodecFamilies) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  const auto file = test::FfmpegFixture(
      "live_two_audio_6s.ts",
      "-f lavfi -i testsrc=size=160x120:rate=25:d=6 -f lavfi -i sine=f=440:d=6 -f lavfi -i sine=f=660:d=6 "
      "-map 0:v -map 1:a -map 2:a -c:v mpeg2video -g 12 -c:a:0 mp2 -c:a:1 ac3 -metadata:s:a:0 language=deu "
      "-metadata:s:a:1 language=eng -mpegts_flags system_b -f mpegts");
  ASSERT_FALSE(file.empty());
  const auto bytes = test::ReadBytes(file);

  TPumpedMainQueue queue;
  int trackNotes = 0;
  TQueueReceiver window(queue, [&](const TMessage& m) {
    if (m.Msg == kNotifyMessage && m.WParam == kAudioTracksKnown) ++trackNotes;
  });
  test::TTempDir dir;
  std::atomic<int> frames{0}, audio{0};
  TLiveRendererOptions options;
  options.TimeshiftFolder = dir.Path().string();
  options.DetectTimeoutMs = 4000;
  options.ConfigureBuilder = [&](TGraphBuilder& b) {
    b.MakeVideoSink = [&] { return CreateVideoFrameSink([&](std::shared_ptr<const TVideoFrame>) { ++frames; }, false); };
    b.MakeAudioSink = [&] {
      GstElement* sink = gst_element_factory_make("appsink", nullptr);
      g_object_set(sink, "sync", FALSE, nullptr);
      GstAppSinkCallbacks cbs{};
      cbs.new_sample = CountAudio;
      gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, &audio, nullptr);
      return sink;
    };
  };
  TTuningRecord rec;
  rec.VPID = 0x100;
  rec.APID = 0x101;
  rec.PCRPID = 0x100;
  rec.PMTPID = 0x1000;
  rec.SID = 1;
  int starts = 0;
  TDVBSourceRenderer renderer(rec, &queue, window.Id(), options, [&](TDVBSourceRenderer&, int code) { starts += code; });
  std::vector<std::pair<uint16_t, bool>> routing;
  renderer.SetPidRouting([&](uint16_t pid, bool on) {
    routing.emplace_back(pid, on);
    return true;
  });
  int ready = -1;
  ASSERT_TRUE(renderer.Create([&](bool ok) { ready = ok; }));
  EXPECT_EQ(starts, 1);
  // The device: packets at about real time, on their own thread.
  TPacedDevice device(renderer, bytes);
  // Creation completes on the main thread while detection runs beside it.
  ASSERT_TRUE(queue.PumpUntil([&] { return ready != -1; }, 10s));
  EXPECT_EQ(ready, 1);
  renderer.Run();
  EXPECT_TRUE(queue.PumpUntil([&] { return frames.load() > 0 && audio.load() > 0; }, 10s))
      << "frames " << frames << " audio " << audio;
  EXPECT_TRUE(queue.PumpUntil([&] { return trackNotes > 0; }, 5s));
  ASSERT_EQ(renderer.AudioCount(), 2);
  EXPECT_EQ(renderer.AudioName(1), "English");
  // MPEG audio -> AC-3: new decoder chain, audio flows again.
  ASSERT_TRUE(renderer.SelectAudioTrack(1));
  EXPECT_EQ(renderer.Path().Tuning().APID, 0x102);
  const int before = audio.load();
  EXPECT_TRUE(queue.PumpUntil([&] { return audio.load() > before + 5; }, 10s)) << "audio " << audio;
  EXPECT_EQ(renderer.Rerenders(), 1u);
  // The graph now decodes AC-3 and no longer holds the MPEG audio decoder.
  TGraphBuilder probe;
  bool ac3 = false;
  for (const char* name : {"avdec_ac3", "a52dec"})
    if (GstElement* e = probe.FindFilterByClass(GST_BIN(renderer.Graph()), name)) {
      ac3 = true;
      gst_object_unref(e);
    }
  EXPECT_TRUE(ac3);
  GstElement* mp2 = probe.FindFilterByClass(GST_BIN(renderer.Graph()), "avdec_mp2float");
  EXPECT_EQ(mp2, nullptr);
  if (mp2) gst_object_unref(mp2);
  EXPECT_EQ(routing, (std::vector<std::pair<uint16_t, bool>>{{0x101, false}, {0x102, true}}));
  device.Stop();
  queue.PumpFor(50ms);
  EXPECT_EQ(trackNotes, 1);
  renderer.Stop();
}

TEST(LiveRenderer, TimeshiftPauseResumeAndBackToLive) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  const auto file = test::FfmpegFixture(
      "live_h264_aac_6s.ts",
      "-f lavfi -i testsrc=size=160x120:rate=25:d=6 -f lavfi -i sine=f=440:d=6 -c:v libx264 -g 12 "
      "-pix_fmt yuv420p -c:a aac -muxrate 1500k -f mpegts");
  ASSERT_FALSE(file.empty());
  const auto bytes = test::ReadBytes(file);
  TPumpedMainQueue queue;
  test::TTempDir dir;
  std::atomic<int> frames{0};
  TLiveRendererOptions options;
  options.TimeshiftFolder = dir.Path().string();
  options.DetectTimeoutMs = 4000;
  options.ConfigureBuilder = [&](TGraphBuilder& b) {
    b.MakeVideoSink = [&] { return CreateVideoFrameSink([&](std::shared_ptr<const TVideoFrame>) { ++frames; }, false); };
    b.MakeAudioSink = [] {
      GstElement* sink = gst_element_factory_make("fakesink", nullptr);
      g_object_set(sink, "sync", FALSE, nullptr);
      return sink;
    };
  };
  TTuningRecord rec;
  rec.VPID = 0x100;
  rec.APID = 0x101;
  rec.AC3 = 0x12;  // H.264, AAC: audio detection too
  rec.PCRPID = 0x100;
  rec.PMTPID = 0x1000;
  rec.SID = 1;
  std::string timeshiftFile;
  // What the window sees: 0xB2C2 / 1336 with the state.
  std::vector<int64_t> states;
  TQueueReceiver window(queue, [&](const TMessage& m) {
    if (m.Msg == kMsgRendererState && m.WParam == kRendererStateCode) states.push_back(m.LParam);
  });
  auto seen = [&] {
    queue.PumpFor(20ms);
    return states.empty() ? -1 : states.back();
  };
  {
    TDVBSourceRenderer renderer(rec, &queue, window.Id(), options);
    int ready = -1;
    ASSERT_TRUE(renderer.Create([&](bool ok) { ready = ok; }));
    TPacedDevice device(renderer, bytes);
    ASSERT_TRUE(queue.PumpUntil([&] { return ready != -1; }, 10s));
    ASSERT_EQ(ready, 1);
    renderer.Run();
    EXPECT_EQ(renderer.State(), 2);
    EXPECT_EQ(seen(), 2);
    ASSERT_TRUE(queue.PumpUntil([&] { return frames.load() > 0; }, 10s));
    // Pause: timeshift starts, the device goes on into the file. The graph
    // stops, but the window sees a pause.
    renderer.Pause();
    EXPECT_EQ(renderer.State(), 1);
    EXPECT_EQ(seen(), 1);
    EXPECT_EQ(std::count(states.begin(), states.end(), 0), 0);
    EXPECT_TRUE(renderer.Transport().TimeshiftOn());
    EXPECT_TRUE(renderer.Transport().PlayingFromFile());
    timeshiftFile = renderer.Transport().Timeshift().Path();
    EXPECT_TRUE(std::filesystem::exists(timeshiftFile));
    queue.PumpFor(300ms);
    const int paused = frames.load();
    // Resume from the file: pictures again, behind live.
    renderer.Run();
    EXPECT_EQ(renderer.State(), 2);
    EXPECT_EQ(seen(), 2);
    EXPECT_TRUE(queue.PumpUntil([&] { return frames.load() > paused + 5; }, 10s))
        << frames.load() << " " << paused << " units " << renderer.Transport().Timeshift().Reader()->UnitsDelivered()
        << " packets " << renderer.Path().PacketCount() << " size " << renderer.Transport().Timeshift().FileSize()
        << " errors " << renderer.ErrorCount() << " state " << renderer.State();
    for (const auto& e : renderer.Errors()) ADD_FAILURE() << e;
    EXPECT_LT(renderer.Position(), 1.0);
    double duration = 0, position = 0;
    renderer.Transport().Times(duration, position);
    EXPECT_GT(duration, 0.2);
    // Back to live.
    EXPECT_TRUE(renderer.SetPosition(1.0));
    EXPECT_FALSE(renderer.Transport().PlayingFromFile());
    EXPECT_EQ(renderer.Position(), 1.0);
    const int live = frames.load();
    EXPECT_TRUE(queue.PumpUntil([&] { return frames.load() > live + 5; }, 10s));
    EXPECT_FALSE(renderer.NoData());
    device.Stop();
    EXPECT_EQ(renderer.Transport().DroppedPackets(), 0u);
    renderer.Stop();
    EXPECT_EQ(renderer.State(), 0);
    EXPECT_EQ(seen(), 0);
    EXPECT_EQ(states, (std::vector<int64_t>{2, 1, 2, 0}));
  }
  EXPECT_FALSE(std::filesystem::exists(timeshiftFile));  // the renderer deleted its file
}

TEST(LiveRenderer, DestroyedWhileDetectingNeitherWaitsNorCompletes) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  TPumpedMainQueue queue;
  test::TTempDir dir;
  TLiveRendererOptions options;
  options.TimeshiftFolder = dir.Path().string();
  options.DetectTimeoutMs = 3000;
  TTuningRecord rec;
  rec.VPID = 0x100;
  rec.APID = 0x101;
  rec.PCRPID = 0x100;
  auto renderer = std::make_unique<TDVBSourceRenderer>(rec, &queue, kNoReceiver, options);
  int completions = 0;
  ASSERT_TRUE(renderer->Create([&](bool) { ++completions; }));
  GstElement* source = gst_bin_get_by_name(GST_BIN(renderer->Graph()), "DVB Source");
  ASSERT_NE(source, nullptr);
  GWeakRef weak;
  g_weak_ref_init(&weak, source);
  gst_object_unref(source);
  // No packet ever comes: detection runs into its timeout. The renderer goes
  // at once; the detection still holds the source element then.
  renderer.reset();
  GObject* alive = static_cast<GObject*>(g_weak_ref_get(&weak));
  EXPECT_NE(alive, nullptr);
  if (alive) g_object_unref(alive);
  EXPECT_TRUE(queue.PumpUntil(
      [&] {
        GObject* o = static_cast<GObject*>(g_weak_ref_get(&weak));
        if (o) g_object_unref(o);
        return o == nullptr;
      },
      15s));
  queue.PumpFor(50ms);
  EXPECT_EQ(completions, 0);
  g_weak_ref_clear(&weak);
}

}  // namespace
}  // namespace orvane
