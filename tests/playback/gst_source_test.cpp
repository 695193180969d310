// The stream source element, its timestamps and settings, the renderer base
// and the audio filter.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/ini_file.h"
#include "common/main_queue.h"
#include "playback/audio_filter.h"
#include "playback/dvb_source.h"
#include "playback/renderer.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using namespace orvane::test;

// Fixture for the source, renderer and audio-filter tests; RegisterOrvaneElements must succeed so
// the DVB Source and orvaneaudiofilter elements can be created.
class GstSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(RegisterOrvaneElements());
  }
};

// SampleStart gives a PTS's offset from a base in 100 ns units, aware of the wrap. Ahead: 5000000
// - 1000000 = 4000000. A late PTS, even by almost half a wrap, clamps to 0 rather than being read
// as a wrap ahead. A PTS past the wrap with the base before it: 2000000 - (W - 1000000) + W =
// 3000000.
TEST_F(GstSourceTest, SampleStartTimes) {
  const int64_t W = kPtsWrap100ns;
  struct TCase {
    const char* name;
    int64_t pts, base, start;
  } cases[] = {
      {"ahead of the base", 5000000, 1000000, 4000000},
      {"at the base", 1000000, 1000000, 0},
      {"slightly late stays late, not a wrap later", 1000000, 1000000 + 50000, 0},
      {"late by almost half a wrap", 0, W / 2 - 1, 0},
      {"PTS past the wrap, base before it", 2000000, W - 1000000, 3000000},
      {"PTS before the wrap, base after the wrap", W - 1000000, 0, W - 1000000},
  };
  for (const TCase& c : cases) EXPECT_EQ(SampleStart(c.pts, c.base), c.start) << c.name;
  // 2^33 ticks at 90 kHz in 100 ns units, rounded: 954437176889, written as its high and low
  // 32-bit parts.
  EXPECT_EQ(kPtsWrap100ns, 954437177LL + 222LL * (1LL << 32));
}

// The stream kind picks the caps, and a detected TFormatInfo can override it: AC-3 detected as
// E-AC-3 gives audio/x-eac3, and AAC with subFormat 2 gives LOAS rather than ADTS. The raw stream
// is a 188-byte-packet transport stream.
TEST_F(GstSourceTest, CapsOfEveryStreamKind) {
  auto text = [](int stream, uint8_t kind, TFormatInfo detected = {}) {
    GstCaps* caps = CapsForFormat(stream, kind, detected);
    gchar* t = gst_caps_to_string(caps);
    std::string s = t;
    g_free(t);
    gst_caps_unref(caps);
    return s;
  };
  TFormatInfo eac3;
  eac3.kind = skEac3Audio;
  TFormatInfo latm;
  latm.kind = skAacAudio;
  latm.subFormat = 2;
  struct TCase {
    std::string got, want;
  } cases[] = {
      {text(kStreamVideo, skMpeg2Video), "video/mpeg, mpegversion=(int)2, systemstream=(boolean)false"},
      {text(kStreamVideo, skH264Video), "video/x-h264, stream-format=(string)byte-stream"},
      {text(kStreamVideo, skHevcVideo), "video/x-h265, stream-format=(string)byte-stream"},
      {text(kStreamAudio, skMpegAudio), "audio/mpeg, mpegversion=(int)1"},
      {text(kStreamAudio, skAc3Audio), "audio/x-ac3"},
      {text(kStreamAudio, skAc3Audio, eac3), "audio/x-eac3"},
      {text(kStreamAudio, skAacAudio), "audio/mpeg, mpegversion=(int)4, stream-format=(string)adts"},
      {text(kStreamAudio, skAacAudio, latm), "audio/mpeg, mpegversion=(int)4, stream-format=(string)loas"},
      {text(kStreamAudio, skAes3Audio), "audio/x-smpte-302m"},
      {text(kStreamRaw, 0), "video/mpegts, systemstream=(boolean)true, packetsize=(int)188"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(GstSourceTest, SettingsFileRoundTripAndDefaults) {
  TTempDir dir;
  const std::string path = (dir.Path() / "DVBSource.ini").string();
  TSourceParams p;
  // Load on a missing file leaves every field at its default.
  p.Load(path);  // missing file: defaults
  EXPECT_EQ(p.Latency, 350);
  EXPECT_EQ(p.MaxTVRadioMS, 700);
  EXPECT_EQ(p.H264Latency, -1);
  EXPECT_EQ(p.PcrDelta, 10);
  EXPECT_FALSE(p.UseDVBClock);
  WriteFile(path, "[Other]\nKeep=1\n[Params]\nudLatency=500\nudH264Latency=200\nUseDVBClock=1\nPriority=5\n");
  p.Load(path);
  EXPECT_EQ(p.Latency, 500);
  EXPECT_EQ(p.H264Latency, 200);
  EXPECT_TRUE(p.UseDVBClock);
  p.CheckTimeStamps = false;
  // Save writes into the existing file: the [Other] section must survive next to the updated
  // [Params] keys.
  ASSERT_TRUE(p.Save(path));
  TIniFile ini;
  ASSERT_EQ(ini.LoadFromFile(path), TIniFile::TLoadResult::Ok);
  EXPECT_EQ(ini.ReadString("Other", "Keep"), "1");
  EXPECT_FALSE(ini.ReadBool("Params", "CheckTimeStamps", true));
  EXPECT_EQ(ini.ReadInteger("Params", "udLatency", 0), 500);
  // Priority: -2 lowest .. 2 highest; anything else is normal.
  const std::pair<int, int> nice[] = {{-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {5, 0}, {-3, 0}};
  for (auto [priority, value] : nice) EXPECT_EQ(TSourceParams::NiceValue(priority), value) << priority;
}

// A live source makes PAUSED answer NO_PREROLL and reports live latency with minimum 0.
// SetBlockingMode is refused while running and accepted once the pipeline is in NULL.
TEST_F(GstSourceTest, LiveSourceCannotCueAndAnswersLatency) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = TBCPushSource::CreateElement("DVB Source");
  ASSERT_TRUE(src);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
  TBCPushSource* source = TBCPushSource::FromElement(src);
  ASSERT_TRUE(source);
  TDemuxSetup setup;
  setup.Video = 0x100;
  setup.Pcr = 0x100;
  // Only a video PID (also carrying the PCR) is set up, so only the video pad exists and only the
  // video connected flag is expected.
  ASSERT_EQ(source->Setup(setup), kStatusOk);
  GstPad* video = gst_element_get_static_pad(src, "video");
  GstPad* in = gst_element_get_static_pad(sink, "sink");
  ASSERT_EQ(gst_pad_link(video, in), GST_PAD_LINK_OK);
  EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
  GstQuery* q = gst_query_new_latency();
  ASSERT_TRUE(gst_pad_query(video, q));
  gboolean live = FALSE;
  // min starts at 1 so the check proves the query wrote 0.
  GstClockTime min = 1, max = 0;
  gst_query_parse_latency(q, &live, &min, &max);
  EXPECT_TRUE(live);
  EXPECT_EQ(min, 0u);
  gst_query_unref(q);
  // Blocking mode only while stopped.
  EXPECT_EQ(source->SetBlockingMode(true), kStatusNotStopped);
  TSourceStats stats;
  source->Statistics(stats);
  EXPECT_EQ(stats.FilterState, 1u);
  EXPECT_EQ(stats.Flags & (kStatsVideoConnected | kStatsAudioConnected), kStatsVideoConnected);
  EXPECT_EQ(stats.ClockCorrection, 0xFFFFFFFFu);  // no DVB clock
  gst_element_set_state(pipeline, GST_STATE_NULL);
  EXPECT_EQ(source->SetBlockingMode(true), kStatusOk);
  gst_object_unref(video);
  gst_object_unref(in);
  gst_object_unref(pipeline);
}

TEST_F(GstSourceTest, RendererVolumeMapping) {
  struct TCase {
    double v;
    int32_t graph;
  } cases[] = {{0, -8000}, {0.01, -8000}, {1, 0}, {0.5, -1204}, {0.1, -4000}, {1.5, 0}, {-1, -8000}};
  for (const TCase& c : cases) EXPECT_EQ(VolumeToGraph(c.v), c.graph) << c.v;
  EXPECT_DOUBLE_EQ(GraphToVolume(0), 1.0);
  EXPECT_DOUBLE_EQ(GraphToVolume(-4000), 0.1);
  EXPECT_DOUBLE_EQ(GraphToVolume(-1204), 0.5);
  TRenderer r;
  EXPECT_DOUBLE_EQ(r.Volume(), 1.0);  // nothing set: from the graph (0 dB)
  r.SetVolume(0.5);
  EXPECT_DOUBLE_EQ(r.Volume(), 0.5);
  EXPECT_EQ(r.GraphVolume(), -1204);
  r.SetVolume(0);
  EXPECT_EQ(r.GraphVolume(), -8000);
}

// A state notification is posted to the queue, and the callback fires, only when the state really
// changes; a graph that cannot change state returns false and records an error.
TEST_F(GstSourceTest, RendererStateNotifiesOnlyOnChangeAndReportsFailure) {
  TPumpedMainQueue queue;
  std::vector<TMessage> got;
  ReceiverId window = queue.Register([&](const TMessage& m) { got.push_back(m); });
  TRenderer r;
  // Named for diagnostics: "FilterGraph <address> pid <process id>", 8 hex digits each.
  char pid[16];
  std::snprintf(pid, sizeof pid, "%08X", unsigned(getpid()));
  const std::string name = GST_OBJECT_NAME(r.Graph());
  // 12 for "FilterGraph ", 8 hex digits, 5 for " pid ", 8 more: 33 characters.
  ASSERT_EQ(name.size(), 33u) << name;
  EXPECT_EQ(name.substr(0, 12), "FilterGraph ");
  EXPECT_EQ(name.substr(12 + 8), std::string(" pid ") + pid);
  // The first non-hex character after offset 12 must be at 20, so exactly 8 hex digits follow the
  // prefix.
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 12), 20u);
  r.SetNotify(&queue, window);
  int callbacks = 0;
  r.SetStateCallback([&](int) { ++callbacks; });
  EXPECT_TRUE(r.SetState(0));  // unchanged: nothing
  // Messages reach the receiver only when the queue is pumped, so the pump comes before each
  // check.
  queue.PumpFor(std::chrono::milliseconds(10));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(callbacks, 0);
  EXPECT_TRUE(r.Pause());
  queue.PumpFor(std::chrono::milliseconds(10));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Msg, kMsgRendererState);
  EXPECT_EQ(got[0].WParam, kRendererStateCode);
  EXPECT_EQ(got[0].LParam, 1);
  EXPECT_EQ(callbacks, 1);
  // A second Pause is no change: the callback count stays at 1.
  EXPECT_TRUE(r.Pause());
  EXPECT_EQ(callbacks, 1);
  r.Stop();
  // A graph that cannot change state: reported, not success.
  GstElement* bad = gst_element_factory_make("filesrc", nullptr);
  g_object_set(bad, "location", "/nonexistent/orvane.ts", nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  gst_bin_add_many(GST_BIN(r.Graph()), bad, sink, nullptr);
  gst_element_link(bad, sink);
  // filesrc on a missing file cannot reach PAUSED, so Pause must fail.
  EXPECT_FALSE(r.Pause());
  EXPECT_FALSE(r.Errors().empty());
  queue.Unregister(window);
}

TEST_F(GstSourceTest, AudioFilterChannelModes) {
  // Interleaved frames L,R of 16-bit samples.
  const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // two frames and a stray byte
  struct TCase {
    uint8_t mode;
    std::vector<uint8_t> out;
  } cases[] = {
      {kChannelStereo, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {kChannelLeft, {1, 2, 1, 2, 5, 6, 5, 6, 9}},
      {kChannelRight, {3, 4, 3, 4, 7, 8, 7, 8, 9}},
  };
  // Each case works on its own copy. Left copies bytes 1,2 over the right sample, Right copies 3,4
  // over the left, and the stray ninth byte, not a whole frame, is left alone.
  for (const TCase& c : cases) {
    std::vector<uint8_t> b = in;
    ApplyChannelMode(b.data(), b.size(), 2, c.mode);
    EXPECT_EQ(b, c.out) << int(c.mode);
  }

  // In a pipeline: S16 stereo with left 100, right -100; mode 2 takes the right.
  GstElement* p = gst_parse_launch(
      "appsrc name=src caps=audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved format=time "
      "! orvaneaudiofilter name=filter ! appsink name=sink",
      nullptr);
  ASSERT_TRUE(p);
  GstElement* filter = gst_bin_get_by_name(GST_BIN(p), "filter");
  GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
  AudioFilterSetChannelMode(filter, kChannelRight);
  EXPECT_EQ(AudioFilterGetChannelMode(filter), kChannelRight);
  gst_element_set_state(p, GST_STATE_PLAYING);
  std::vector<int16_t> samples;
  for (int i = 0; i < 64; ++i) samples.insert(samples.end(), {100, -100});
  // The buffer gets a copy of 64 stereo frames (samples.size() × 2 bytes); push_buffer takes
  // ownership of it.
  GstBuffer* buf = gst_buffer_new_memdup(samples.data(), samples.size() * 2);
  GST_BUFFER_PTS(buf) = 0;
  ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buf), GST_FLOW_OK);
  // A five-second timeout keeps a stalled pipeline from hanging the test; a null sample fails it.
  GstSample* out = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
  ASSERT_TRUE(out);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(gst_sample_get_buffer(out), &map, GST_MAP_READ));
  ASSERT_EQ(map.size, samples.size() * 2);
  std::vector<int16_t> got(samples.size());
  std::memcpy(got.data(), map.data, map.size);
  gst_buffer_unmap(gst_sample_get_buffer(out), &map);
  gst_sample_unref(out);
  // In right mode every sample, left ones included, must be the right channel's -100.
  for (int16_t s : got) EXPECT_EQ(s, -100);
  gst_element_set_state(p, GST_STATE_NULL);
  // gst_bin_get_by_name returned new references, released here along with the pipeline.
  gst_object_unref(filter);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(p);
}

}  // namespace
}  // namespace orvane
