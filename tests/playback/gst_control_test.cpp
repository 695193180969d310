// The stream source's control operations: the states each is allowed in, pin
// positions, media types given to the pads, the pin format, reconnecting a
// pad whose chain cannot take a new type, and a restart while paused with a
// real stream flowing.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "playback/dvb_source.h"
#include "playback/graph_builder.h"
#include "playback/renderer.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using namespace orvane::test;
using namespace std::chrono_literals;

GstCaps* Caps(const char* text) { return gst_caps_from_string(text); }

// Takes ownership of the caps it is given and always unrefs them, so a call result such as
// PinMediaType or gst_pad_query_caps can be passed in directly. It returns the name of the first
// structure, or an empty string for null or empty caps.
std::string CapsName(GstCaps* caps) {
  std::string s = caps && !gst_caps_is_empty(caps) ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
  if (caps) gst_caps_unref(caps);
  return s;
}

// A pipeline with the DVB Source and a fakesink behind its video pad.
struct TSourceGraph {
  // These members are initialised in declaration order before the constructor body runs.
  // gst_bin_add_many then gives the pipeline src and sink, so the destructor's single unref of the
  // pipeline releases all three.
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = TBCPushSource::CreateElement("DVB Source");
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  TBCPushSource* source = nullptr;
  TSourceGraph() {
    gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
    source = TBCPushSource::FromElement(src);
    // With sync off, the fakesink takes each buffer as it arrives instead of waiting on the clock,
    // so the tests do not depend on how timestamps relate to the pipeline clock.
    g_object_set(sink, "sync", FALSE, nullptr);
  }
  ~TSourceGraph() {
    // The pipeline is taken down to NULL before the final unref, which GStreamer expects so that
    // streaming threads have stopped before the elements are freed.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  // Returns true only when gst_pad_link reports GST_PAD_LINK_OK. Both pad references from
  // gst_element_get_static_pad are released whatever the result.
  bool LinkVideo() {
    GstPad* v = gst_element_get_static_pad(src, "video");
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    const bool ok = gst_pad_link(v, in) == GST_PAD_LINK_OK;
    gst_object_unref(v);
    gst_object_unref(in);
    return ok;
  }
  void SetState(GstState s) {
    // A live source cannot preroll: wait only for an asynchronous change.
    if (gst_element_set_state(pipeline, s) == GST_STATE_CHANGE_ASYNC)
      gst_element_get_state(pipeline, nullptr, nullptr, GST_SECOND);
  }
};

class GstControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before every test. The element registration has to succeed before CreateElement can
    // build the source.
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(RegisterOrvaneElements());
  }
};

TEST_F(GstControlTest, PinPositionsAndMediaTypes) {
  // Positions 0 and 4 share the video stream, 1, 2 and 5 share audio, and 3 is raw. Anything
  // outside 0 to 5 maps to -1.
  EXPECT_EQ(StreamOfPosition(0), kStreamVideo);
  EXPECT_EQ(StreamOfPosition(4), kStreamVideo);
  EXPECT_EQ(StreamOfPosition(1), kStreamAudio);
  EXPECT_EQ(StreamOfPosition(2), kStreamAudio);
  EXPECT_EQ(StreamOfPosition(5), kStreamAudio);
  EXPECT_EQ(StreamOfPosition(3), kStreamRaw);
  EXPECT_EQ(StreamOfPosition(6), -1);
  EXPECT_EQ(StreamOfPosition(-1), -1);

  TSourceGraph g;
  TDemuxSetup setup;
  setup.Video = 0x100;
  setup.Audio = 0x101;
  // Every case runs against this one source in order, so each accepted type replaces the one set
  // before it on the same pad.
  ASSERT_EQ(g.source->Setup(setup), kStatusOk);
  struct TCase {
    const char* caps;
    int position;
    int32_t status;
    // A null padName means the call must be refused, and the pad is then not inspected.
    const char* padName;  // the caps the pad then offers
  } cases[] = {
      {"video/x-h264, stream-format=(string)byte-stream, width=(int)720, height=(int)576", 0, kStatusOk, "video/x-h264"},
      {"video/x-h265, stream-format=(string)byte-stream", 4, kStatusOk, "video/x-h265"},
      {"audio/x-ac3", 2, kStatusOk, "audio/x-ac3"},
      {"audio/mpeg, mpegversion=(int)4, stream-format=(string)loas", 5, kStatusOk, "audio/mpeg"},
      {"audio/mpeg, mpegversion=(int)1", 1, kStatusOk, "audio/mpeg"},
      {"video/mpegts, systemstream=(boolean)true, packetsize=(int)188", 3, kStatusOk, "video/mpegts"},
      {"audio/x-ac3", 0, kStatusInvalidArg, nullptr},      // audio caps on the video pad
      {"video/x-h264, stream-format=(string)byte-stream", 1, kStatusInvalidArg, nullptr},
      {"audio/x-ac3", 6, kStatusInvalidArg, nullptr},      // no such position
      {"audio/x-ac3", -1, kStatusInvalidArg, nullptr},
      {"video/x-h264, stream-format=(string)avc", 0, kStatusInvalidArg, nullptr},  // not what the pad delivers
      {"video/x-h264, stream-format=(string){ avc, byte-stream }", 0, kStatusInvalidArg, nullptr},  // not fixed
      {"video/x-vp8", 0, kStatusInvalidArg, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.caps) + " @" + std::to_string(c.position));
    // The test drops its own reference right after the call, so the checks below read the pad type
    // back only through the source.
    GstCaps* caps = Caps(c.caps);
    EXPECT_EQ(g.source->SetPinMediaType(caps, c.position), c.status);
    gst_caps_unref(caps);
    if (c.padName) {
      // The type is read back twice: once from the source's stored type, and once from a caps
      // query on the pad itself.
      EXPECT_EQ(CapsName(g.source->PinMediaType(StreamOfPosition(c.position))), c.padName);
      // The caps query (what the graph builder asks) offers it too.
      GstPad* pad = g.source->Pad(StreamOfPosition(c.position));
      EXPECT_EQ(CapsName(gst_pad_query_caps(pad, nullptr)), c.padName);
    }
  }
  GstCaps* nullCaps = nullptr;
  // A null caps pointer must be answered with InvalidArg.
  EXPECT_EQ(g.source->SetPinMediaType(nullCaps, 0), kStatusInvalidArg);
  // A media type without the framing gets the pad's own.
  GstCaps* bare = Caps("video/x-h264");
  EXPECT_EQ(g.source->SetPinMediaType(bare, 0), kStatusOk);
  gst_caps_unref(bare);
  // The returned caps are unreffed once the stream-format string has been read, because that
  // string belongs to the structure.
  GstCaps* offered = g.source->PinMediaType(kStreamVideo);
  EXPECT_STREQ(gst_structure_get_string(gst_caps_get_structure(offered, 0), "stream-format"), "byte-stream");
  gst_caps_unref(offered);

  // The pin format: undetected until data was seen; the raw pad is always known.
  TFormatInfo f;
  // Positions 0 and 2 report kStatusFalse because nothing has been received yet, but they still
  // fill in kind. Position 3 reports Ok, and 7 is out of range.
  EXPECT_EQ(g.source->GetPinFormat(0, f), kStatusFalse);
  EXPECT_EQ(f.kind, skH264Video);  // the kind the last media type named
  EXPECT_EQ(g.source->GetPinFormat(2, f), kStatusFalse);
  EXPECT_EQ(f.kind, skMpegAudio);
  EXPECT_EQ(g.source->GetPinFormat(3, f), kStatusOk);
  EXPECT_EQ(g.source->GetPinFormat(7, f), kStatusInvalidArg);

  // A new set-up with another kind forgets the media type of the old stream.
  setup.Video = 0x100 | 0x8000;  // H.264
  // This second Setup runs on a source that already holds the media types set above.
  ASSERT_EQ(g.source->Setup(setup), kStatusOk);
  EXPECT_EQ(CapsName(g.source->PinMediaType(kStreamVideo)), "video/x-h264");

  // The 24-byte record form writes the interface version into the upper flag bits.
  std::array<uint8_t, TDemuxSetup::kSize> record{};
  // The record starts zeroed and Write fills it. Setup with the span form then writes into the
  // same record, which is why bytes 20 to 23 are checked after the call. Both 16-bit fields are
  // read little-endian, low byte first.
  setup.Flags = 0x0002;
  setup.Write(record);
  ASSERT_EQ(g.source->Setup(std::span<uint8_t, TDemuxSetup::kSize>(record)), kStatusOk);
  EXPECT_EQ(record[20], 0x02);
  EXPECT_EQ(record[21], 0x00);
  EXPECT_EQ(record[22] | record[23] << 8, 0x0308);
}

TEST_F(GstControlTest, WrongStatesAreRefusedNeverCrash) {
  TSourceGraph g;
  TDemuxSetup setup;
  setup.Video = 0x100;
  setup.Pcr = 0x100;
  ASSERT_EQ(g.source->Setup(setup), kStatusOk);
  GstCaps* mpeg2 = Caps("video/mpeg, mpegversion=(int)2, systemstream=(boolean)false");

  // Stopped: Restart needs a pause; an unlinked pad cannot be reconnected.
  EXPECT_EQ(g.source->Restart(), kStatusNotPaused);
  EXPECT_EQ(g.source->ReconnectPin(0), kStatusNotConnected);
  EXPECT_EQ(g.source->ReconnectPin(9), kStatusInvalidArg);
  ASSERT_TRUE(g.LinkVideo());
  // Once linked, reconnecting succeeds, and the statistics then carry only the video reconnect
  // flag.
  EXPECT_EQ(g.source->ReconnectPin(0), kStatusOk);
  TSourceStats stats;
  g.source->Statistics(stats);
  EXPECT_EQ(stats.Flags & (kStatsVideoReconnected | kStatsAudioReconnected), kStatsVideoReconnected);

  // The rows run in order through PAUSED, PLAYING, PAUSED again and then READY. The pattern:
  // Restart succeeds only while paused, and the other three calls succeed only once the pipeline
  // is back in READY.
  struct TCase {
    GstState state;
    int32_t setType, reconnect, restart, blocking;
  } cases[] = {
      {GST_STATE_PAUSED, kStatusNotStopped, kStatusNotStopped, kStatusOk, kStatusNotStopped},
      {GST_STATE_PLAYING, kStatusNotStopped, kStatusNotStopped, kStatusNotPaused, kStatusNotStopped},
      {GST_STATE_PAUSED, kStatusNotStopped, kStatusNotStopped, kStatusOk, kStatusNotStopped},
      {GST_STATE_READY, kStatusOk, kStatusOk, kStatusNotPaused, kStatusOk},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(gst_element_state_get_name(c.state));
    g.SetState(c.state);
    EXPECT_EQ(g.source->SetPinMediaType(mpeg2, 0), c.setType);
    EXPECT_EQ(g.source->ReconnectPin(0), c.reconnect);
    EXPECT_EQ(g.source->Restart(), c.restart);
    EXPECT_EQ(g.source->SetBlockingMode(false), c.blocking);
    TFormatInfo f;
    // No data is ever fed in this test, so the format stays undetected in every state.
    EXPECT_EQ(g.source->GetPinFormat(0, f), kStatusFalse);  // no data yet, in any state
  }
  gst_caps_unref(mpeg2);
}

// Declared here because the detection test uses Feed before its definition further down.
void Feed(TBCPushSource* source, const std::vector<uint8_t>& ts, size_t from, size_t to, const std::atomic<bool>& stop);

// The graph builder re-renders a pad when the renderer is asked to.
void RerenderOnRequest(TRenderer& renderer, TGraphBuilder& builder, GstElement* src) {
  // The handler captures renderer and builder by reference. It must therefore be cleared before
  // either is destroyed, and the test does so at its end. Only element messages named
  // kRerenderMessage are handled; their "pad" field names a static pad on src, which is first
  // disconnected and then rendered again.
  renderer.SetEventHandler([&renderer, &builder, src](GstMessage* m) {
    const GstStructure* s = gst_message_get_structure(m);
    if (GST_MESSAGE_TYPE(m) != GST_MESSAGE_ELEMENT || !s || !gst_structure_has_name(s, kRerenderMessage)) return;
    GstPad* pad = gst_element_get_static_pad(src, gst_structure_get_string(s, "pad"));
    builder.DisconnectDownstream(GST_BIN(renderer.Graph()), pad);
    builder.RenderPin(GST_BIN(renderer.Graph()), pad);
    gst_object_unref(pad);
  });
}

TEST_F(GstControlTest, ReconnectingAPadWithANewTypeRebuildsItsChain) {
  TRenderer renderer;
  GstElement* src = TBCPushSource::CreateElement("DVB Source");
  gst_bin_add(GST_BIN(renderer.Graph()), src);
  TBCPushSource* source = TBCPushSource::FromElement(src);
  TDemuxSetup setup;
  setup.Video = 0x100 | 0x8000;  // H.264
  ASSERT_EQ(source->Setup(setup), kStatusOk);
  std::vector<std::string> log;
  TGraphBuilder builder([&](const std::string& line) { log.push_back(line); });
  // A fakesink replaces the real video sink, so the chain can be built without a display.
  builder.MakeVideoSink = [] { return gst_element_factory_make("fakesink", nullptr); };
  RerenderOnRequest(renderer, builder, src);
  ASSERT_TRUE(builder.RenderPin(GST_BIN(renderer.Graph()), source->Pad(kStreamVideo)));
  // Gives the factory name of the element linked to the video pad, or an empty string when the pad
  // is unlinked. It releases the peer pad and element references it takes.
  auto parserBehind = [&] {
    GstPad* peer = gst_pad_get_peer(source->Pad(kStreamVideo));
    if (!peer) return std::string();
    GstElement* e = gst_pad_get_parent_element(peer);
    std::string name = GST_OBJECT_NAME(gst_element_get_factory(e));
    gst_object_unref(e);
    gst_object_unref(peer);
    return name;
  };
  EXPECT_EQ(parserBehind(), "h264parse");

  // The same family: the chain stays.
  GstCaps* h264 = Caps("video/x-h264, stream-format=(string)byte-stream, width=(int)720, height=(int)576");
  ASSERT_EQ(source->SetPinMediaType(h264, 0), kStatusOk);
  gst_caps_unref(h264);
  EXPECT_EQ(source->ReconnectPin(0), kStatusOk);
  // A type from the same family leaves the chain in place, so no rerender is counted.
  EXPECT_EQ(source->Rerenders(), 0u);
  EXPECT_EQ(parserBehind(), "h264parse");

  // Another family: the chain is built anew for it.
  GstCaps* mpeg2 = Caps("video/mpeg, mpegversion=(int)2, systemstream=(boolean)false");
  // Position 4 maps to the same video pad as position 0, so this replaces the H.264 type on the
  // pad that h264parse is linked to.
  ASSERT_EQ(source->SetPinMediaType(mpeg2, 4), kStatusOk);
  gst_caps_unref(mpeg2);
  EXPECT_EQ(source->ReconnectPin(4), kStatusOk);
  EXPECT_EQ(source->Rerenders(), 1u);
  EXPECT_EQ(parserBehind(), "mpegvideoparse");

  // A type nothing may decode: the reconnection fails and says so.
  GstCaps* hevc = Caps("video/x-h265, stream-format=(string)byte-stream");
  // Putting every candidate for H.265 on the blacklist leaves the builder nothing to render it
  // with. The ASSERT makes sure the list is not empty, so the failure below really comes from the
  // blacklist.
  builder.Blacklist.Filters = builder.Candidates(hevc, false);
  ASSERT_FALSE(builder.Blacklist.Filters.empty());
  ASSERT_EQ(source->SetPinMediaType(hevc, 0), kStatusOk);
  gst_caps_unref(hevc);
  EXPECT_EQ(source->ReconnectPin(0), kStatusFail);
  EXPECT_EQ(parserBehind(), "");
  // builder was declared after renderer, so it is destroyed first. Clearing the handler here stops
  // it from reaching a destroyed builder.
  renderer.SetEventHandler({});
}

TEST_F(GstControlTest, DetectedAudioFormBecomesThePadsMediaType) {
  ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  auto file = FfmpegFixture("ctl_eac3.ts",
                            "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000:duration=2 -c:v mpeg2video -g 5 -c:a eac3 -f mpegts");
  // The fixture is a 2-second MPEG-2 video at 160x120 with E-AC-3 audio, while the setup below
  // announces the audio as AC-3.
  ASSERT_FALSE(file.empty());
  const std::vector<uint8_t> ts = ReadBytes(file);
  struct TCase {
    uint32_t mask;
    const char* audioCaps;  // what the audio pad offers after detection
    int32_t pinFormat;
  } cases[] = {
      {3, "audio/x-eac3", kStatusOk},
      {3 | 0x20, "audio/x-ac3", kStatusOk},  // found, but the pad keeps its type
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.mask);
    TSourceGraph g;
    TDemuxSetup setup;
    setup.Video = 0x100;
    setup.Audio = 0x101 | 0x8000;  // announced as AC-3
    setup.Pcr = 0x100;
    ASSERT_EQ(g.source->Setup(setup), kStatusOk);
    TFormatInfo f;
    // Before any data, the audio pin reports kStatusFalse with the kind taken from the setup.
    EXPECT_EQ(g.source->GetPinFormat(1, f), kStatusFalse);
    EXPECT_EQ(f.kind, skAc3Audio);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      // The feeder streams whole 188-byte packets only: a 1000-byte file would be sent as its
      // first 940 bytes. It repeats up to 50 times while Detect runs, and stops early once stop is
      // set.
      for (int round = 0; round < 50 && !stop; ++round) Feed(g.source, ts, 0, ts.size() / 188 * 188, stop);
    });
    uint32_t mask = c.mask & 3;
    const int32_t r = [&] {
      uint32_t m = c.mask;
      const int32_t status = g.source->Detect(m, 5000);
      mask = m;
      return status;
    }();
    // The feeder is stopped and joined before the assertions and before g goes out of scope, so it
    // never calls into a destroyed source.
    stop = true;
    feeder.join();
    EXPECT_EQ(r, kStatusOk);
    EXPECT_EQ(CapsName(g.source->PinMediaType(kStreamAudio)), c.audioCaps);
    EXPECT_EQ(CapsName(g.source->PinMediaType(kStreamVideo)), "video/mpeg");
    EXPECT_EQ(g.source->GetPinFormat(2, f), c.pinFormat);
    EXPECT_EQ(f.kind, skEac3Audio);
    // The video width matches the fixture's 160x120 test source.
    EXPECT_EQ(g.source->GetPinFormat(0, f), kStatusOk);
    EXPECT_EQ(f.kind, skMpeg2Video);
    EXPECT_EQ(f.Width(), 160);
  }
}

// Feeds a transport stream file to the source in packet runs until stop.
void Feed(TBCPushSource* source, const std::vector<uint8_t>& ts, size_t from, size_t to, const std::atomic<bool>& stop) {
  // Sends chunks of 20 packets (3760 bytes) and a shorter final chunk. For example, 10000 bytes go
  // out as 3760, 3760 and 2480. The stop flag is checked before each chunk, and the 2 ms pause
  // paces the input.
  for (size_t pos = from; pos < to && !stop; pos += 188 * 20) {
    const size_t n = std::min<size_t>(188 * 20, to - pos);
    source->Receive(ts.data() + pos, n);
    std::this_thread::sleep_for(2ms);
  }
}

TEST_F(GstControlTest, RestartWhilePausedStartsTheStreamAgain) {
  ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  auto file = FfmpegFixture("ctl_mpeg2.ts",
                            "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -c:v mpeg2video -g 5 -f mpegts");
  ASSERT_FALSE(file.empty());
  const std::vector<uint8_t> ts = ReadBytes(file);
  ASSERT_GT(ts.size(), 188u * 100);
  TSourceGraph g;
  TDemuxSetup setup;
  setup.Video = 0x100;
  setup.Pcr = 0x100;
  ASSERT_EQ(g.source->Setup(setup), kStatusOk);
  ASSERT_TRUE(g.LinkVideo());
  struct TSeen {
    std::atomic<int> buffers{0};
    std::atomic<int> discont{0};
    std::atomic<int> streamStarts{0};
  } seen;
  GstPad* in = gst_element_get_static_pad(g.sink, "sink");
  // The probe on the sink pad counts buffers, buffers flagged DISCONT and stream-start events,
  // writing into seen through the user-data pointer.
  gst_pad_add_probe(
      in, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* s = static_cast<TSeen*>(data);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
          ++s->buffers;
          if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DISCONT)) ++s->discont;
        } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_STREAM_START) {
          ++s->streamStarts;
        }
        return GST_PAD_PROBE_OK;
      },
      &seen, nullptr);
  gst_object_unref(in);

  g.SetState(GST_STATE_PLAYING);
  std::atomic<bool> stop{false};
  Feed(g.source, ts, 0, ts.size() / 2, stop);
  // Waits up to about 10 s for five buffers to reach the sink.
  for (int i = 0; i < 1000 && seen.buffers < 5; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(seen.buffers.load(), 5);
  EXPECT_TRUE(g.source->CurrentTime(6).has_value());  // the stream time base is set
  g.SetState(GST_STATE_PAUSED);
  // The stream time is taken right after pausing, so it can be compared after the restart.
  const int64_t pausedAt = *g.source->CurrentTime(3);
  const int before = seen.buffers;
  const int discontBefore = seen.discont;
  const int startsBefore = seen.streamStarts;

  // Restart is accepted here only because the pipeline is paused.
  ASSERT_EQ(g.source->Restart(), kStatusOk);
  EXPECT_FALSE(g.source->CurrentTime(6).has_value());  // forgotten: the next buffer sets it anew
  EXPECT_EQ(*g.source->CurrentTime(3), pausedAt);     // the paused stream time is kept
  EXPECT_EQ(g.source->Demuxer().State(), TTSDemuxer::kPaused);

  g.SetState(GST_STATE_PLAYING);
  // The second half starts at ts.size()/2 rounded down to a packet boundary. For a 19000-byte
  // file, 9500 rounds down to 9400, so the packet the first Feed cut off at 9500 is sent again
  // whole.
  Feed(g.source, ts, ts.size() / 2 - (ts.size() / 2) % 188, ts.size(), stop);
  g.source->Receive(nullptr, 0);
  for (int i = 0; i < 1000 && seen.buffers < before + 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(seen.buffers.load(), before + 5);
  // Exactly one new stream-start event is expected, because the restart sends the stream headers
  // again.
  EXPECT_EQ(seen.streamStarts.load(), startsBefore + 1);  // headers again after the restart
  EXPECT_GE(seen.discont.load(), discontBefore + 1);       // and a discontinuity
  EXPECT_TRUE(g.source->CurrentTime(6).has_value());
}

}  // namespace
}  // namespace orvane
