// Graph building: the blacklist confirmation, elements already in the graph
// tried first, the multichannel audio path (raw 5.1 and AC-3 5.1 decoded from
// an ffmpeg stream), and the H.264 latency through the real graph.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "playback/dvb_source.h"
#include "playback/graph_builder.h"
#include "playback/play_session.h"
#include "playback/renderer.h"
#include "playback/video_sink.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using namespace orvane::test;
using namespace std::chrono_literals;

// Every test in this fixture initializes GStreamer and registers the project's own elements first;
// a failed ASSERT in SetUp skips the test body, so no test runs without factories such as
// orvaneaudiofilter.
class GraphBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(RegisterOrvaneElements());
  }
};

// An element whose output pad offers exactly `caps` (a capsfilter with nothing before it).
GstElement* AppSrc(TRenderer& r, const char* caps, const char* name = nullptr) {
  // The capsfilter is only added to the renderer's graph, never linked or started; the bin takes
  // the floating reference, so the returned pointer is borrowed and callers must not unref it.
  GstElement* src = gst_element_factory_make("capsfilter", name);
  GstCaps* c = gst_caps_from_string(caps);
  g_object_set(src, "caps", c, nullptr);
  gst_caps_unref(c);
  gst_bin_add(GST_BIN(r.Graph()), src);
  return src;
}

// gst_element_get_static_pad returns a new reference, which each caller drops after RenderPin.
GstPad* SrcPad(GstElement* e) { return gst_element_get_static_pad(e, "src"); }

// Counts the elements in the graph and in every nested bin whose factory name equals `factory`;
// for example, one parser built by the builder plus one added by hand gives 2.
int CountFactory(TRenderer& r, const std::string& factory) {
  int n = 0;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(r.Graph()));
  GValue item = G_VALUE_INIT;
  // The loop ends on anything but OK (DONE, RESYNC or ERROR), so a graph changed during the walk
  // would end the count early rather than restart it.
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    // An element may have no factory; such elements are not counted.
    GstElementFactory* f = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
    if (f && factory == GST_OBJECT_NAME(f)) ++n;
    // The reset releases the element reference held in `item` before the next step fills it again.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return n;
}

// The lookup searches nested bins too and returns a reference; only presence matters, so the
// reference is dropped at once and the pointer is only compared afterwards.
bool HasName(TRenderer& r, const char* name) {
  GstElement* e = gst_bin_get_by_name(GST_BIN(r.Graph()), name);
  if (e) gst_object_unref(e);
  return e != nullptr;
}

// Matches whole log lines only, so the leading spaces in expected lines must be exact.
bool Logged(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// MPEG-2 elementary video caps; without a blacklist the builder links mpegvideoparse to them,
// which the cases below count.
constexpr const char* kMpeg2Caps = "video/mpeg, mpegversion=(int)2, systemstream=(boolean)false";

TEST_F(GraphBuilderTest, BlacklistedFilterNeedsConfirmation) {
  struct TCase {
    const char* name;
    bool ignore, confirm;
    int answer;  // -1 no confirmation callback, 0 Cancel, 1 OK
    // How many times the confirmation callback must be called, and whether mpegvideoparse must end
    // up in the graph.
    int asked;
    bool used;
  } cases[] = {
      {"ignored: never used, never asked", true, true, 1, 0, false},
      {"confirmation answered Cancel: skipped", false, true, 0, 1, false},
      {"confirmation answered OK: used", false, true, 1, 1, true},
      {"no confirmation asked for: used", false, false, 0, 0, true},
      {"nobody to ask: skipped", false, true, -1, 0, false},
  };
  // Each case gets its own renderer, builder and log, so no graph or answer carries over to the
  // next case.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRenderer r;
    GstElement* src = AppSrc(r, kMpeg2Caps);
    std::vector<std::string> log;
    TGraphBuilder b([&](const std::string& l) { log.push_back(l); });
    b.Blacklist.Filters = {"MpegVideoParse"};  // names compare without case
    b.Blacklist.IgnoreBlacklisted = c.ignore;
    b.Blacklist.ConfirmBlacklisted = c.confirm;
    std::vector<std::string> questions;
    // With answer -1 no callback is set, which the "nobody to ask" case expects to skip the filter
    // when confirmation is required.
    if (c.answer >= 0)
      b.Confirm = [&](const std::string& text) {
        questions.push_back(text);
        return c.answer == 1;
      };
    // The video sink factory yields a fakesink, so the chain can end without a display, and
    // counting fakesinks shows the chain reached its end.
    b.MakeVideoSink = [] { return gst_element_factory_make("fakesink", nullptr); };
    GstPad* pad = SrcPad(src);
    // Rendering must succeed in every case, whether the blacklisted parser is used or passed over.
    EXPECT_TRUE(b.RenderPin(GST_BIN(r.Graph()), pad));
    gst_object_unref(pad);
    EXPECT_EQ(int(questions.size()), c.asked);
    // The question shows the factory name in lower case even though the blacklist entry is written
    // in mixed case.
    for (const std::string& q : questions) EXPECT_EQ(q, "A blacklisted filter is about to be added to graph : \nmpegvideoparse");
    EXPECT_EQ(CountFactory(r, "mpegvideoparse"), c.used ? 1 : 0);
    // A skipped parser leaves the stream to the next candidate, a decoder.
    if (!c.used) {
      EXPECT_EQ(CountFactory(r, "fakesink"), 1);
    }
  }
}

// Named elements are added to the graph before rendering; the builder is expected to try them
// before creating new ones.
TEST_F(GraphBuilderTest, ElementsAlreadyInTheGraphComeFirst) {
  TRenderer r;
  GstElement* src = AppSrc(r, kMpeg2Caps);
  // This parser takes H.264, so its caps refuse the MPEG-2 stream.
  GstElement* wrong = gst_element_factory_make("h264parse", "Other Parser");
  GstElement* parser = gst_element_factory_make("mpegvideoparse", "Existing Parser");
  GstElement* filter = gst_element_factory_make("orvaneaudiofilter", "Audio Filter");
  gst_bin_add_many(GST_BIN(r.Graph()), wrong, parser, filter, nullptr);
  GstElement* audio = AppSrc(r, "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, channels=(int)2");
  GstElement* raw = AppSrc(r, "video/x-raw, format=(string)I420, width=(int)64, height=(int)48, framerate=(fraction)25/1");
  std::vector<std::string> log;
  TGraphBuilder b([&](const std::string& line) { log.push_back(line); });
  b.MakeVideoSink = [] { return gst_element_factory_make("fakesink", nullptr); };
  b.MakeAudioSink = [] { return gst_element_factory_make("fakesink", nullptr); };

  // Renders an element's output pad into the graph and releases the pad reference either way.
  auto render = [&](GstElement* e) {
    GstPad* pad = SrcPad(e);
    const bool ok = b.RenderPin(GST_BIN(r.Graph()), pad);
    gst_object_unref(pad);
    return ok;
  };
  ASSERT_TRUE(render(src));
  // The log names the element by its instance name, not its factory name.
  EXPECT_TRUE(Logged(log, "      Connected To : FilterName=Existing Parser; PinName=sink"));
  EXPECT_EQ(CountFactory(r, "mpegvideoparse"), 1);  // no second parser was made
  GstPad* in = gst_element_get_static_pad(wrong, "sink");
  EXPECT_FALSE(gst_pad_is_linked(in));  // tried, refused by its caps, left alone
  gst_object_unref(in);

  // Raw video is not meant for the free Audio Filter; raw audio takes it.
  ASSERT_TRUE(render(raw));
  in = gst_element_get_static_pad(filter, "sink");
  // After raw video has been rendered, the unused audio filter must still be free.
  EXPECT_FALSE(gst_pad_is_linked(in));
  ASSERT_TRUE(render(audio));
  EXPECT_TRUE(gst_pad_is_linked(in));
  gst_object_unref(in);
  EXPECT_TRUE(Logged(log, "      Connected To : FilterName=Audio Filter; PinName=sink"));
  // The existing filter was reused, so no second one exists.
  EXPECT_EQ(CountFactory(r, "orvaneaudiofilter"), 1);
}

TEST_F(GraphBuilderTest, MultichannelAudioGoesToTheWaveOutDevice) {
  struct TCase {
    const char* caps;
    bool multichannel;
    bool waveOut;
  } cases[] = {
      {"audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, channels=(int)6, "
       "channel-mask=(bitmask)0x3f",
       true, true},
      {"audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, channels=(int)6, "
       "channel-mask=(bitmask)0x3f",
       false, false},
      {"audio/x-raw, format=(string)F32LE, layout=(string)interleaved, rate=(int)44100, channels=(int)2", true, false},
      {"audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, channels=(int)1", true, false},
  };
  // Expected log line when the multichannel path is taken.
  const std::string line = "GraphBuilder.AddAudioRenderer - found more than 2 channels - trying Default WaveOut Device";
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.caps) + (c.multichannel ? " on" : " off"));
    TRenderer r;
    GstElement* src = AppSrc(r, c.caps);
    std::vector<std::string> log;
    TGraphBuilder b([&](const std::string& l) { log.push_back(l); });
    b.MultichannelAudio = c.multichannel;
    b.MakeAudioSink = [] { return gst_element_factory_make("fakesink", nullptr); };
    // Both sink factories make a fakesink, so only the element's name and the log line tell which
    // path was taken; exactly one sink is expected either way.
    b.MakeMultichannelAudioSink = [] { return gst_element_factory_make("fakesink", nullptr); };
    GstPad* pad = SrcPad(src);
    EXPECT_TRUE(b.RenderPin(GST_BIN(r.Graph()), pad));
    gst_object_unref(pad);
    // The line appears only with the option on and more than 2 channels: 6 channels on → logged, 6
    // channels off → not; 2 or 1 channel never, even with the option on.
    EXPECT_EQ(Logged(log, line), c.waveOut);
    EXPECT_EQ(HasName(r, "Default WaveOut Device"), c.waveOut);
    EXPECT_EQ(CountFactory(r, "fakesink"), 1);
  }
}

TEST_F(GraphBuilderTest, DecodedAc3FivePointOneEndsInTheWaveOutDevice) {
  // An empty string means every listed program was found.
  ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  auto ts = FfmpegFixture("graph_ac3_51.ts",
                          "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
                          "sine=frequency=440:sample_rate=48000:duration=1 -ac 6 -c:v mpeg2video -c:a ac3 -f mpegts");
  // An empty path means the fixture could not be made, which fails the test.
  ASSERT_FALSE(ts.empty());
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "multichannel on" : "multichannel off");
    TPlayOptions opt;
    opt.Paced = false;
    opt.MultichannelAudio = on;
    std::atomic<int> channels{0};
    // The channel count of each audio sample is stored atomically so the test thread can read it
    // after playback.
    opt.OnAudio = [&](GstSample* s) {
      GstStructure* st = gst_caps_get_structure(gst_sample_get_caps(s), 0);
      int n = 0;
      gst_structure_get_int(st, "channels", &n);
      channels = n;
    };
    TPlayReport rep;
    ASSERT_TRUE(PlayTsFile(ts.string(), opt, rep));
    for (const auto& e : rep.Errors) ADD_FAILURE() << e;
    EXPECT_GT(rep.AudioBuffers, 0u);
    // Six channels arrive with the option on or off; only the naming of the sink and the log line
    // differ.
    EXPECT_EQ(channels.load(), 6);  // every channel reaches the sink
    const bool named = std::find(rep.ElementNames.begin(), rep.ElementNames.end(), "Default WaveOut Device") !=
                       rep.ElementNames.end();
    EXPECT_EQ(named, on);
    EXPECT_EQ(Logged(rep.Log, "GraphBuilder.AddAudioRenderer - found more than 2 channels - trying Default WaveOut Device"),
              on);
  }
}

}  // namespace
}  // namespace orvane

// A clock that stands still: the source's stream time stays 0, so that the
// latency alone decides where the first picture lands.
extern "C" {
// A GObject subclass of the system clock whose only change is the internal time.
typedef struct _OrvaneStillClock {
  GstSystemClock parent;
} OrvaneStillClock;
typedef struct _OrvaneStillClockClass {
  GstSystemClockClass parent_class;
} OrvaneStillClockClass;
GType orvane_still_clock_get_type(void);
// Generates the type registration and wires in the class and instance init functions below.
G_DEFINE_TYPE(OrvaneStillClock, orvane_still_clock, GST_TYPE_SYSTEM_CLOCK)
static GstClockTime orvane_still_clock_time(GstClock*) { return 100 * GST_SECOND; }
// The internal time is pinned at 100 s, so every reading of this clock returns the same value.
static void orvane_still_clock_class_init(OrvaneStillClockClass* klass) {
  GST_CLOCK_CLASS(klass)->get_internal_time = orvane_still_clock_time;
}
// The clock has no instance state to set up.
static void orvane_still_clock_init(OrvaneStillClock*) {}
}

namespace orvane {
namespace {

using namespace orvane::test;
using namespace std::chrono_literals;

// Shared by the test and the sink callback: `times` is guarded by `lock`, and `ended` is set when
// the callback receives a null frame.
struct TFirstFrames {
  std::mutex lock;
  std::vector<int64_t> times;
  // Atomic because the waiting loop polls it without taking the lock.
  std::atomic<bool> ended{false};
};

// Plays the video of a transport stream through the real graph on a clock
// that stands still; returns the pictures' timestamps (100 ns). With
// `midway`, the settings are changed while running after the first half of the
// file, then the graph pauses, the source restarts and plays the rest;
// `beforeRestart` tells how many pictures came before.
std::vector<int64_t> PlayOnStillClock(const std::filesystem::path& file, uint16_t videoPid, const TSourceParams& params,
                                      const TSourceParams* midway = nullptr, size_t* beforeRestart = nullptr) {
  TRenderer renderer;
  GstElement* srcElement = TBCPushSource::CreateElement("DVB Source");
  TBCPushSource* source = TBCPushSource::FromElement(srcElement);
  gst_bin_add(GST_BIN(renderer.Graph()), srcElement);
  source->SetParams(params);
  TDemuxSetup setup;
  setup.Video = videoPid;
  // Keeps the low 13 bits, the PID range: 0x8100 & 0x1FFF = 0x100, so the high bit passed for
  // H.264 never reaches the PCR setting.
  setup.Pcr = videoPid & 0x1FFF;
  // Every failure returns an empty vector, which the callers' size checks then catch.
  if (source->Setup(setup) != kStatusOk) return {};
  source->SetBlockingMode(true);
  // Held by a shared pointer captured in the sink factory and its callback, so the record stays
  // valid for as long as any copy of the callback exists.
  auto frames = std::make_shared<TFirstFrames>();
  TGraphBuilder builder;
  // The sink is created unsynchronised, so pictures are handed over without waiting on the still
  // clock.
  builder.MakeVideoSink = [frames] {
    return CreateVideoFrameSink(
        [frames](std::shared_ptr<const TVideoFrame> f) {
          if (!f) {
            frames->ended = true;
            return;
          }
          std::lock_guard<std::mutex> g(frames->lock);
          frames->times.push_back(f->timestamp);
        },
        false);
  };
  if (!builder.RenderPin(GST_BIN(renderer.Graph()), source->Pad(kStreamVideo))) return {};
  // The clock is installed after the graph is built and before it runs; the pipeline holds its own
  // reference, so the local one is dropped.
  GstClock* still = GST_CLOCK(g_object_new(orvane_still_clock_get_type(), nullptr));
  gst_pipeline_use_clock(renderer.Graph(), still);
  gst_object_unref(still);
  if (!renderer.Run()) return {};
  // Waits at most 500 × 10 ms = 5 s for the demuxer to run, then feeds data regardless.
  for (int i = 0; i < 500 && source->Demuxer().State() != TTSDemuxer::kRunning; ++i) std::this_thread::sleep_for(10ms);
  const std::vector<uint8_t> ts = ReadBytes(file);
  // Half the file, rounded down to whole 188-byte packets: a 100000-byte file gives 50000 / 188 =
  // 265 packets, so 49820 bytes; without `midway` the whole file is fed at once.
  const size_t half = midway ? (ts.size() / 2) / 188 * 188 : ts.size();
  auto feed = [&](size_t from, size_t to) {
    // Chunks of 50 packets (9400 bytes), the last one shorter when the range ends mid-chunk.
    for (size_t pos = from; pos < to; pos += 188 * 50) source->Receive(ts.data() + pos, std::min<size_t>(188 * 50, to - pos));
  };
  feed(0, half);
  if (midway) {
    // Let what was fed play out, then change the settings while running.
    size_t seen = 0;
    // Stops once the picture count stays the same for 10 polls in a row (100 ms), or after at most
    // 500 polls.
    for (int quiet = 0, i = 0; quiet < 10 && i < 500; ++i) {
      std::this_thread::sleep_for(10ms);
      std::lock_guard<std::mutex> g(frames->lock);
      quiet = frames->times.size() == seen ? quiet + 1 : 0;
      seen = frames->times.size();
    }
    if (beforeRestart) *beforeRestart = seen;
    source->SetParams(*midway);
    // The settings are changed while running, then the graph pauses, the source restarts and the
    // graph runs again; any failing step returns an empty result.
    if (!renderer.Pause() || source->Restart() != kStatusOk || !renderer.Run()) return {};
    feed(half, ts.size());
  }
  // An empty call after the data; the loop below then waits up to 10 s for the sink callback's
  // null frame.
  source->Receive(nullptr, 0);
  for (int i = 0; i < 1000 && !frames->ended; ++i) std::this_thread::sleep_for(10ms);
  source->Demuxer().SetBlockingMode(false);
  renderer.Stop();
  std::lock_guard<std::mutex> g(frames->lock);
  return frames->times;
}

TEST_F(GraphBuilderTest, H264LatencyShiftsThePicturesAndTheyStillArrive) {
  ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  auto h264 = FfmpegFixture("graph_h264_only.ts",
                            "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v libx264 -g 12 -f mpegts");
  auto mpeg2 = FfmpegFixture("graph_mpeg2_only.ts",
                             "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v mpeg2video -g 12 -f mpegts");
  ASSERT_FALSE(h264.empty());
  ASSERT_FALSE(mpeg2.empty());
  TSourceParams base;  // udLatency 350, udH264Latency -1
  TSourceParams h264Latency = base;
  h264Latency.H264Latency = 500;

  // H.264 is given as 0x100 with the high bit set, MPEG-2 below as plain 0x100.
  const std::vector<int64_t> plain = PlayOnStillClock(h264, 0x100 | 0x8000, base);
  const std::vector<int64_t> later = PlayOnStillClock(h264, 0x100 | 0x8000, h264Latency);
  ASSERT_EQ(plain.size(), 25u);
  ASSERT_EQ(later.size(), 25u);  // every picture still arrives
  // 500 − 350 = 150 ms, which is 1500000 in the 100 ns units of the timestamps.
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(later[i] - plain[i], 1500000) << "picture " << i;  // 150 ms later

  // MPEG-2 video keeps udLatency whatever udH264Latency says.
  const std::vector<int64_t> m1 = PlayOnStillClock(mpeg2, 0x100, base);
  // These settings differ only in H264Latency, so the MPEG-2 timestamps must match exactly.
  const std::vector<int64_t> m2 = PlayOnStillClock(mpeg2, 0x100, h264Latency);
  ASSERT_EQ(m1.size(), 25u);
  EXPECT_EQ(m1, m2);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST_F(GraphBuilderTest, ALatencyChangedWhileRunningCountsFromTheNextPause) {
  ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  auto mpeg2 = FfmpegFixture("graph_mpeg2_long.ts",
                             "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v mpeg2video -g 5 -f mpegts");
  ASSERT_FALSE(mpeg2.empty());
  TSourceParams base;
  TSourceParams later = base;
  // 500 against the default 350, so shifted pictures come 1500000 (150 ms) later.
  later.Latency = 500;
  size_t sameSplit = 0, changedSplit = 0;
  // Both runs pause and restart at the same point; only the settings passed for the restart
  // differ.
  const std::vector<int64_t> same = PlayOnStillClock(mpeg2, 0x100, base, &base, &sameSplit);
  const std::vector<int64_t> changed = PlayOnStillClock(mpeg2, 0x100, base, &later, &changedSplit);
  // Enough pictures must come before the split for the comparison to mean anything.
  ASSERT_GT(sameSplit, 5u);
  ASSERT_EQ(sameSplit, changedSplit);
  ASSERT_EQ(same.size(), changed.size());
  ASSERT_GT(same.size(), sameSplit + 5);  // the second half played too
  // Pictures fed before the pause keep the old latency (the last of them may
  // still leave the parser after the restart); those fed after it are 150 ms later.
  size_t shifted = 0;
  for (size_t i = 0; i < same.size(); ++i) {
    const int64_t diff = changed[i] - same[i];
    // Before the split, or after it until the first shifted picture, a picture may be unshifted;
    // once one is shifted, every later one must be.
    if (i < sameSplit || shifted == 0) {
      EXPECT_TRUE(diff == 0 || (i >= sameSplit && diff == 1500000)) << "picture " << i << ": " << diff;
    } else {
      EXPECT_EQ(diff, 1500000) << "picture " << i;
    }
    // Records the index of the first shifted picture; index 0 cannot qualify, because pictures
    // before the split must have diff 0.
    if (diff == 1500000 && shifted == 0) shifted = i;
  }
  // The first shifted picture falls at the split or at most two pictures after it.
  EXPECT_GE(shifted, sameSplit);
  EXPECT_LE(shifted, sameSplit + 2);
}

}  // namespace
}  // namespace orvane
