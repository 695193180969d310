// Zapping into a running broadcast: the stream is joined in the middle of a
// GOP, detection finds the video format on the next key frame, and playback
// must begin with that very key frame (not a whole GOP later with the one
// after it). Streams made by ffmpeg (H.264 and MPEG-2, one frame per PES),
// decoded by the real graph.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "si/ts_packet.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demux_harness.h"
#include "playback/dvb_source.h"
#include "playback/graph_builder.h"
#include "playback/live_renderer.h"
#include "playback/renderer.h"
#include "playback/video_sink.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using namespace orvane::test;
using namespace std::chrono_literals;

constexpr size_t kPacket = kTsPacketSize;
constexpr uint16_t kVideoPid = 0x100;  // ffmpeg's first elementary stream; it carries the PCR

uint16_t PidOf(const uint8_t* p) { return TsPid(p); }

const uint8_t* PayloadOf(const uint8_t* p, size_t& length) {
  const int start = TsPayloadOffset(p);
  length = start < 0 ? 0 : kPacket - size_t(start);
  return start < 0 ? p + kPacket : p + start;
}

bool HasPcr(const uint8_t* p) { return TsHasAdaptation(p) && p[4] > 6 && (p[5] & 0x10); }

// A broadcast joined in the middle of its first GOP, split where the test
// feeds it: up to the start of the PES after the first key frame (detection
// finds the format there), a few packets while the source is stopped, the rest.
struct TZapCut {
  std::vector<uint8_t> Bytes;
  std::vector<size_t> PesStarts;  // offsets of the video PES starts
  size_t Key = 0;                 // index of the first key frame's PES
  int64_t KeyPts = NoTime;
  size_t DetectEnd = 0, StoppedEnd = 0;  // ends of the first two parts

  std::vector<uint8_t> Part(size_t from, size_t to) const {
    return std::vector<uint8_t>(Bytes.begin() + long(from), Bytes.begin() + long(to));
  }
  size_t FramesFromKey() const { return PesStarts.size() - Key; }
};

// A key frame PES leads with the sequence header (MPEG-2) or the parameter
// sets (H.264) within its first packet.
bool KeyFramePacket(const uint8_t* p, bool h264) {
  size_t n = 0;
  const uint8_t* d = PayloadOf(p, n);
  for (size_t i = 0; i + 4 <= n; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (h264 ? (d[i + 3] & 0x1F) == 7 : d[i + 3] == 0xB3)) return true;
  return false;
}

TZapCut MakeCut(const std::vector<uint8_t>& ts, bool h264, size_t joinAtPes) {
  TZapCut c;
  std::vector<size_t> starts;
  for (size_t pos = 0; pos + kPacket <= ts.size(); pos += kPacket)
    if (ts[pos] == 0x47 && PidOf(&ts[pos]) == kVideoPid && (ts[pos + 1] & 0x40)) starts.push_back(pos);
  if (starts.size() <= joinAtPes) return c;
  c.Bytes.assign(ts.begin() + long(starts[joinAtPes]), ts.end());
  for (size_t s : starts)
    if (s >= starts[joinAtPes]) c.PesStarts.push_back(s - starts[joinAtPes]);
  for (c.Key = 1; c.Key + 1 < c.PesStarts.size(); ++c.Key)
    if (KeyFramePacket(&c.Bytes[c.PesStarts[c.Key]], h264)) break;
  if (c.Key + 1 >= c.PesStarts.size()) return TZapCut{};
  size_t n = 0;
  const uint8_t* pes = PayloadOf(&c.Bytes[c.PesStarts[c.Key]], n);
  if (n >= 14 && (pes[7] & 0x80)) c.KeyPts = DecodePesTimestamp(pes + 9);
  c.DetectEnd = c.PesStarts[c.Key + 1] + kPacket;
  c.StoppedEnd = std::min(c.Bytes.size(), c.DetectEnd + 20 * kPacket);
  return c;
}

std::filesystem::path Fixture(bool h264) {
  // One frame per PES, no B-frames, a key frame every second (H.264) or every 12 frames (MPEG-2).
  return h264 ? FfmpegFixture("zap_h264_420_gop25.ts",
                              "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -pix_fmt yuv420p -c:v libx264 -g 25 "
                              "-keyint_min 25 -sc_threshold 0 -bf 0 -f mpegts")
              : FfmpegFixture("zap_mpeg2_gop12.ts",
                              "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v mpeg2video -g 12 -bf 0 "
                              "-f mpegts");
}

// Runs detection the way the live renderer does (on a thread of its own)
// while the producer feeds the stream up to the first key frame and a little
// beyond; returns detection's status once it ended.
template <typename TSource>
int32_t DetectOn(TSource& source, TTSDemuxer& demux, const TZapCut& cut) {
  auto detection = std::async(std::launch::async, [&] {
    uint32_t mask = 1;
    return source.Detect(mask, 5000);
  });
  for (int i = 0; i < 2000 && demux.State() != TTSDemuxer::kDetecting; ++i) std::this_thread::sleep_for(5ms);
  for (size_t pos = 0; pos < cut.DetectEnd; pos += 7 * kPacket)
    source.Receive(cut.Bytes.data() + pos, std::min(7 * kPacket, cut.DetectEnd - pos));
  return detection.get();
}

class ZapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(RegisterOrvaneElements());
    ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  }
};

// The demultiplexer alone: what detection saw from the key frame on, and
// what arrived before the start, is played; a stop or a new setup in between
// forgets it.
TEST_F(ZapTest, DemuxerStartsWithTheKeyFrameDetectionFound) {
  const auto file = Fixture(true);
  ASSERT_FALSE(file.empty());
  const TZapCut cut = MakeCut(ReadBytes(file), true, 7);
  ASSERT_FALSE(cut.Bytes.empty());
  ASSERT_EQ(cut.Key, 18u);  // joined at frame 7 of a 25-frame GOP
  ASSERT_NE(cut.KeyPts, NoTime);

  enum class TBetween { Nothing, Stop, Setup };
  struct TCase {
    const char* Name;
    TBetween Between;
  };
  for (const TCase& c : {TCase{"kept", TBetween::Nothing}, TCase{"stopped before the start", TBetween::Stop},
                         TCase{"set up again", TBetween::Setup}}) {
    SCOPED_TRACE(c.Name);
    TFakeOwner owner;
    TTSDemuxer demux(&owner);
    ASSERT_EQ(demux.Setup(TsSetup(kVideoPid | 0x8000, kNoPid)), kStatusOk);
    ASSERT_EQ(DetectOn(demux, demux, cut), kStatusOk);
    if (c.Between == TBetween::Stop) demux.Stop();
    if (c.Between == TBetween::Setup) {
      ASSERT_EQ(demux.Setup(TsSetup(kVideoPid | 0x8000, kNoPid)), kStatusOk);
    }
    const bool kept = c.Between == TBetween::Nothing;

    // Arrives after detection ended, before the graph runs.
    const std::vector<uint8_t> between = cut.Part(cut.DetectEnd, cut.StoppedEnd);
    EXPECT_EQ(demux.Receive(between.data(), between.size()), kept ? kStatusOk : kStatusFalse);

    owner.Clocks.clear();
    demux.Start();
    demux.Run();
    const std::vector<uint8_t> rest = cut.Part(cut.StoppedEnd, cut.Bytes.size());
    demux.Receive(rest.data(), rest.size());
    demux.Receive(nullptr, 0);
    const std::vector<int64_t> pts = PesTimes(Drain(demux, kStreamVideo));
    ASSERT_FALSE(pts.empty());
    EXPECT_EQ(pts.front() == cut.KeyPts, kept);
    if (kept) {
      EXPECT_EQ(pts.size(), cut.FramesFromKey());  // every frame from the key frame on, none lost
      EXPECT_EQ(demux.Counters().ReplayedBytes, cut.StoppedEnd - cut.PesStarts[cut.Key]);
    } else {
      EXPECT_EQ(demux.Counters().ReplayedBytes, 0u);
    }
    // The reference clock follows the programme clock as it arrives, not the kept part.
    size_t livePcrs = 0;
    for (size_t pos = cut.StoppedEnd; pos < cut.Bytes.size(); pos += kPacket)
      livePcrs += PidOf(&cut.Bytes[pos]) == kVideoPid && HasPcr(&cut.Bytes[pos]);
    size_t told = 0;
    for (int64_t pcr : owner.Clocks) told += pcr != NoTime;
    EXPECT_EQ(told, livePcrs);
  }
}

// Whether the plugin of a factory has been loaded into this process.
bool PluginLoaded(GstElementFactory* factory) {
  GstPlugin* plugin =
      gst_registry_find_plugin(gst_registry_get(), gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(factory)));
  if (!plugin) return false;
  const bool loaded = gst_plugin_is_loaded(plugin);
  gst_object_unref(plugin);
  return loaded;
}

struct TFrames {
  std::mutex lock;
  size_t count = 0;
  std::atomic<bool> ended{false};
};

// The whole way through the graph: the decoder gets the key frame found by
// detection, so every picture from it on is decoded.
TEST_F(ZapTest, EveryPictureFromTheDetectedKeyFrameIsDecoded) {
  struct TCase {
    const char* Name;
    bool H264;
    size_t JoinAt;
  };
  for (const TCase& c : {TCase{"H.264", true, 7}, TCase{"MPEG-2", false, 5}}) {
    SCOPED_TRACE(c.Name);
    const auto file = Fixture(c.H264);
    ASSERT_FALSE(file.empty());
    const TZapCut cut = MakeCut(ReadBytes(file), c.H264, c.JoinAt);
    ASSERT_FALSE(cut.Bytes.empty());
    ASSERT_GT(cut.Key, 1u);

    TRenderer renderer;
    GstElement* element = TBCPushSource::CreateElement("DVB Source");
    TBCPushSource* source = TBCPushSource::FromElement(element);
    gst_bin_add(GST_BIN(renderer.Graph()), element);
    TDemuxSetup setup;
    setup.Video = static_cast<uint16_t>(kVideoPid | (c.H264 ? 0x8000 : 0));
    ASSERT_EQ(source->Setup(setup), kStatusOk);
    ASSERT_EQ(DetectOn(*source, source->Demuxer(), cut), kStatusOk);
    const std::vector<uint8_t> between = cut.Part(cut.DetectEnd, cut.StoppedEnd);
    source->Receive(between.data(), between.size());

    auto frames = std::make_shared<TFrames>();
    TGraphBuilder builder;
    builder.MakeVideoSink = [frames] {
      return CreateVideoFrameSink(
          [frames](std::shared_ptr<const TVideoFrame> f) {
            if (!f) {
              frames->ended = true;
              return;
            }
            std::lock_guard<std::mutex> g(frames->lock);
            ++frames->count;
          },
          false);
    };
    ASSERT_TRUE(builder.RenderPin(GST_BIN(renderer.Graph()), source->Pad(kStreamVideo)));
    ASSERT_TRUE(renderer.Run());
    for (int i = 0; i < 500 && source->Demuxer().State() != TTSDemuxer::kRunning; ++i) std::this_thread::sleep_for(10ms);
    for (size_t pos = cut.StoppedEnd; pos < cut.Bytes.size(); pos += 50 * kPacket)
      source->Receive(cut.Bytes.data() + pos, std::min(50 * kPacket, cut.Bytes.size() - pos));
    source->Receive(nullptr, 0);
    for (int i = 0; i < 1000 && !frames->ended; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(frames->ended);
    // The decoder whose plugin the live renderer loads ahead is the one used.
    GstCaps* caps = source->PinMediaType(kStreamVideo);
    const std::vector<std::string> likely = builder.LikelyDecoders(caps);
    gst_caps_unref(caps);
    ASSERT_FALSE(likely.empty());
    GstElement* decoder = builder.FindFilterByClass(GST_BIN(renderer.Graph()), likely.front());
    EXPECT_NE(decoder, nullptr) << likely.front();
    if (decoder) gst_object_unref(decoder);
    renderer.Stop();
    std::lock_guard<std::mutex> g(frames->lock);
    EXPECT_EQ(frames->count, cut.FramesFromKey());
  }
}

// The first time, loading a decoder's plugin takes long; the live renderer
// does it while detection still waits for the stream, not once the first key
// frame has reached the parser.
TEST_F(ZapTest, DecoderPluginsAreLoadedWhileDetectionWaits) {
  GstCaps* caps = gst_caps_from_string("video/x-h264, stream-format=(string)byte-stream");
  const std::vector<std::string> likely = TGraphBuilder().LikelyDecoders(caps);
  gst_caps_unref(caps);
  ASSERT_FALSE(likely.empty());
  GstElementFactory* factory = gst_element_factory_find(likely.front().c_str());
  ASSERT_NE(factory, nullptr);
  // Each test runs in a process of its own under CTest: nothing loaded it yet.
  const bool loadedBefore = PluginLoaded(factory);

  TPumpedMainQueue queue;
  TTempDir dir;
  TLiveRendererOptions options;
  options.TimeshiftFolder = dir.Path().string();
  options.DetectTimeoutMs = 3000;
  TTuningRecord rec;
  rec.VPID = kVideoPid;
  rec.APID = 0x101;
  rec.PCRPID = kVideoPid;
  rec.AC3 = 0x11;  // H.264 video, AC-3 audio
  auto renderer = std::make_unique<TDVBSourceRenderer>(rec, &queue, kNoReceiver, options);
  ASSERT_TRUE(renderer->Create([](bool) {}));
  // No packet comes: only the renderer itself can have loaded it.
  bool loaded = false;
  for (int i = 0; i < 500 && !loaded; ++i) {
    loaded = PluginLoaded(factory);
    if (!loaded) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(loaded) << likely.front() << (loadedBefore ? " (loaded before)" : "");
  renderer.reset();
  gst_object_unref(factory);

  EXPECT_EQ(LoadFactoryPlugins({"no-such-factory", likely.front()}), 1);  // unknown names are passed over
}

}  // namespace
}  // namespace orvane
