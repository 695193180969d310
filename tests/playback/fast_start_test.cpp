// Fast start on an injected clock (GStreamer's test clock): the first picture
// of a stream reaches the frame consumer at once, ahead of its presentation
// time, and is not handed over a second time; every following picture waits
// for the clock. A new stream (the source restarted, as after leaving
// timeshift) starts fast again. The audio output's fade-in scales only the
// first samples of each stream.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/check/gsttestclock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "playback/audio_fade.h"
#include "playback/video_sink.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr GstClockTime kFrame = 40 * GST_MSECOND;
constexpr GstClockTime kFirstPts = GST_SECOND;  // a second after the clock's start, as on air

// What reached the consumer, in order.
struct TSeen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<TVideoFrame> frames;  // copies without planes (owner dropped)
  void Add(const TVideoFrame& f) {
    std::lock_guard<std::mutex> g(lock);
    TVideoFrame copy = f;
    copy.owner.reset();
    for (auto& p : copy.planes) p = {};
    frames.push_back(copy);
    changed.notify_all();
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return frames.size();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, 10s, [&] { return frames.size() >= n; });
  }
  TVideoFrame At(size_t i) {
    std::lock_guard<std::mutex> g(lock);
    return frames.at(i);
  }
};

GstBuffer* Picture(GstClockTime pts) {
  const gsize size = 16 * 16 * 3 / 2;
  GstBuffer* b = gst_buffer_new_allocate(nullptr, size, nullptr);
  gst_buffer_memset(b, 0, 0x80, size);
  GST_BUFFER_PTS(b) = pts;
  GST_BUFFER_DURATION(b) = kFrame;
  return b;
}

// appsrc (live, I420 16x16) → the video frame sink, on the test clock.
struct TVideoGraph {
  TVideoGraph() {
    pipeline = gst_pipeline_new(nullptr);
    src = gst_element_factory_make("appsrc", nullptr);
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420,width=16,height=16,framerate=25/1");
    g_object_set(src, "is-live", TRUE, "min-latency", gint64(0), "format", GST_FORMAT_TIME, "caps", caps, nullptr);
    gst_caps_unref(caps);
    sink = CreateVideoFrameSink([this](std::shared_ptr<const TVideoFrame> f) {
      if (f) seen.Add(*f);
    });
    gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
    gst_element_link(src, sink);
    clock = gst_test_clock_new_with_start_time(0);
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  }
  ~TVideoGraph() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    gst_object_unref(clock);
  }
  void Push(GstClockTime pts) { gst_app_src_push_buffer(GST_APP_SRC(src), Picture(pts)); }
  // Waits until the sink waits on the clock, then lets the clock reach that time.
  GstClockTime ReleaseNextWait() {
    GstClockID id = nullptr;
    gst_test_clock_wait_for_next_pending_id(GST_TEST_CLOCK(clock), &id);
    const GstClockTime due = gst_clock_id_get_time(id);
    gst_clock_id_unref(id);
    gst_test_clock_crank(GST_TEST_CLOCK(clock));
    return due;
  }
  GstElement* pipeline;
  GstElement* src;
  GstElement* sink;
  GstClock* clock;
  TSeen seen;
};

TEST(FastStart, FirstPictureAtOnceTheRestOnTheClockAndAgainAfterARestart) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  TVideoGraph g;
  ASSERT_NE(g.sink, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first stream" : "restarted");
    const size_t before = g.seen.Count();
    const GstClockTime now = gst_clock_get_time(g.clock);
    ASSERT_NE(gst_element_set_state(g.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    for (int i = 0; i < 3; ++i) g.Push(kFirstPts + GstClockTime(i) * kFrame);
    // The first picture arrives while the clock stands still, a second
    // ahead of its presentation time.
    ASSERT_TRUE(g.seen.WaitFor(before + 1));
    const TVideoFrame first = g.seen.At(before);
    EXPECT_TRUE(first.still);
    EXPECT_EQ(first.timestamp, int64_t(kFirstPts / 100));
    EXPECT_EQ(gst_clock_get_time(g.clock), now);
    // The sink then waits for that picture's presentation time, which the
    // clock has not reached: nothing new for the consumer when it does; then
    // each following picture exactly when the clock reaches it.
    const GstClockTime firstDue = g.ReleaseNextWait();
    EXPECT_GE(firstDue, gst_element_get_base_time(g.sink) + kFirstPts);
    EXPECT_GT(firstDue, now);
    for (int i = 1; i < 3; ++i) {
      const GstClockTime due = g.ReleaseNextWait();
      ASSERT_TRUE(g.seen.WaitFor(before + size_t(i) + 1));
      const TVideoFrame f = g.seen.At(before + size_t(i));
      EXPECT_FALSE(f.still);
      EXPECT_EQ(f.timestamp, int64_t((kFirstPts + GstClockTime(i) * kFrame) / 100));
      EXPECT_GE(f.clockTime, f.timestamp);
      EXPECT_EQ(GstClockTime(f.clockTime) * 100 + gst_element_get_base_time(g.sink), due);
    }
    EXPECT_EQ(g.seen.Count(), before + 3);
    // Stopped and started again: the source begins a new stream.
    ASSERT_NE(gst_element_set_state(g.pipeline, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
  }
}

TEST(FastStart, UnsynchronisedSinkHandsEveryPictureOverOnce) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420,width=16,height=16,framerate=25/1");
  g_object_set(src, "format", GST_FORMAT_TIME, "caps", caps, nullptr);
  gst_caps_unref(caps);
  TSeen seen;
  GstElement* sink = CreateVideoFrameSink(
      [&](std::shared_ptr<const TVideoFrame> f) {
        if (f) seen.Add(*f);
      },
      false);
  gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
  gst_element_link(src, sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  for (int i = 0; i < 4; ++i) gst_app_src_push_buffer(GST_APP_SRC(src), Picture(kFirstPts + GstClockTime(i) * kFrame));
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  ASSERT_TRUE(seen.WaitFor(4));
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* eos = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(eos, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(eos), GST_MESSAGE_EOS);
  gst_message_unref(eos);
  gst_object_unref(bus);
  EXPECT_EQ(seen.Count(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(seen.At(i).still);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

// appsrc (F32 stereo 48 kHz, constant 0.5) → fade-in converter → appsink.
std::vector<float> RunFade(GstElement* pipeline, GstElement* src, GstElement* sink, size_t frames) {
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  const size_t chunk = 480;  // 10 ms
  for (size_t done = 0; done < frames; done += chunk) {
    GstBuffer* b = gst_buffer_new_allocate(nullptr, chunk * 2 * sizeof(float), nullptr);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_WRITE);
    auto* s = reinterpret_cast<float*>(map.data);
    for (size_t i = 0; i < chunk * 2; ++i) s[i] = 0.5f;
    gst_buffer_unmap(b, &map);
    GST_BUFFER_PTS(b) = done * GST_SECOND / 48000;
    gst_app_src_push_buffer(GST_APP_SRC(src), b);
  }
  std::vector<float> out;
  while (out.size() < frames * 2) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
    if (!sample) break;
    GstMapInfo map;
    GstBuffer* b = gst_sample_get_buffer(sample);
    gst_buffer_map(b, &map, GST_MAP_READ);
    const auto* s = reinterpret_cast<const float*>(map.data);
    out.insert(out.end(), s, s + map.size / sizeof(float));
    gst_buffer_unmap(b, &map);
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_READY);
  return out;
}

TEST(FastStart, SoundFadesInAtTheStartOfEachStreamOnly) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstCaps* caps = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2");
  g_object_set(src, "format", GST_FORMAT_TIME, "caps", caps, nullptr);
  gst_caps_unref(caps);
  GstElement* fade = CreateFadeInConverter(20);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  ASSERT_NE(fade, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, fade, sink, nullptr);
  ASSERT_TRUE(gst_element_link_many(src, fade, sink, nullptr));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first stream" : "restarted");
    const std::vector<float> out = RunFade(pipeline, src, sink, 4800);
    ASSERT_EQ(out.size(), 4800u * 2);
    const size_t ramp = 960;  // 20 ms at 48 kHz
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2 * ramp], 0.5f);  // both channels alike, rising steadily to it
    for (size_t f = 1; f < ramp; ++f) {
      EXPECT_EQ(out[2 * f], out[2 * f + 1]);
      ASSERT_GT(out[2 * f], out[2 * (f - 1)]) << "frame " << f;
      ASSERT_LT(out[2 * f], 0.5f) << "frame " << f;
    }
    for (size_t i = ramp * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0.5f) << "sample " << i;
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace
}  // namespace orvane
