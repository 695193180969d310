// Live playback end to end, wired as the program does it: the file device,
// allocated from the device pool for the live view and tuned, delivers
// packets by PID to the live renderer and to the PMT follower; the graph
// decodes to headless sinks. Streams: the demo multiplex, and an ffmpeg-made
// stream whose PMT moves the video and audio to new PIDs and codecs halfway.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/channel_list.h"
#include "devices/dvb_device.h"
#include "devices/file_device.h"
#include "playback/live_headless.h"
#include "session/live_session.h"
#include "support/test_support.h"
#include "tswriter/ts_writer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The file device class playing the files of a map of our own.
class TMapStreamClass : public TDVBStreamClass {
 public:
  explicit TMapStreamClass(std::string map) : map_(std::move(map)) {}
  std::unique_ptr<TDVBHardware> CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const override {
    return std::make_unique<TDVBStream>(entry, queue, map_);
  }

 private:
  std::string map_;
};

// A pool with one file device whose transponders are the given files.
struct TFilePool {
  TFilePool(TPumpedMainQueue& queue, const test::TTempDir& dir, const std::vector<TFileMapEntry>& map)
      : cls((dir / "Filedevice.dat").string()), pool(nullptr, &queue) {
    EXPECT_TRUE(SaveFileMap((dir / "Filedevice.dat").string(), map));
    pool.SetDeviceClass(8, &cls);
    TDeviceEntry e;
    cls.InitEntry(e);
    e.Status = 1;
    e.SectionName = e.InstID = "Filedevice";
    pool.Add(std::move(e));
  }
  TMapStreamClass cls;
  TDVBDevice pool;
};

TLiveSessionOptions HeadlessOptions(const test::TTempDir& dir, TLiveHeadlessSinks& sinks, ReceiverId window) {
  TLiveSessionOptions o;
  o.Renderer.TimeshiftFolder = dir.Path().string();
  o.Renderer.DetectTimeoutMs = 4000;
  o.Renderer.ConfigureBuilder = [&sinks](TGraphBuilder& b) { sinks.Configure(b); };
  o.NotifyWindow = window;
  return o;
}

bool GraphHas(TDVBSourceRenderer* r, const char* factory) {
  if (!r) return false;
  TGraphBuilder probe;
  GstElement* e = probe.FindFilterByClass(GST_BIN(r->Graph()), factory);
  if (e) gst_object_unref(e);
  return e != nullptr;
}

TEST(LiveSession, DemoChannelsPlayThroughThePoolAndGiveTheDeviceUp) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  const fs::path demo = fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts";
  const fs::path channels = fs::path(ORVANE_BINARY_DIR) / "channels.dat";
  ASSERT_TRUE(fs::exists(demo) && fs::exists(channels)) << "the build makes the demo multiplex";
  TChannelList list;
  list.LoadFromFile(channels);
  const TBaseChannel* two = nullptr;
  const TBaseChannel* eins = nullptr;
  for (int i = 0; i < list.Count(); ++i) {
    if (list.Get(i)->Name() == "Orvane Two") two = list.Get(i);
    if (list.Get(i)->Name() == "Orvane Eins") eins = list.Get(i);
  }
  ASSERT_TRUE(two && eins);

  TPumpedMainQueue queue;
  test::TTempDir dir;
  TFilePool fp(queue, dir, {{two->Rec.Frequency, demo.string()}});
  int trackNotes = 0;
  std::vector<int64_t> states;
  TQueueReceiver window(queue, [&](const TMessage& m) {
    if (m.Msg == kNotifyMessage && m.WParam == kAudioTracksKnown) ++trackNotes;
    if (m.Msg == kMsgRendererState && m.WParam == kRendererStateCode) states.push_back(m.LParam);
  });
  TLiveHeadlessSinks sinks(false);
  TLiveSession session(fp.pool, &queue, HeadlessOptions(dir, sinks, window.Id()));
  int ready = -1;
  // The French track of "Orvane Two": a sub-channel of the list.
  ASSERT_EQ(two->SubChannelCount(), 2);
  const TBaseChannel* french = two->SubChannel(1);
  ASSERT_EQ(french->Rec.APID, 0x203);
  ASSERT_TRUE(session.Start(*french, [&](bool ok) { ready = ok; })) << session.LastError();
  ASSERT_NE(session.Device(), nullptr);
  EXPECT_EQ(session.Channel()->Name(), french->Name());
  EXPECT_EQ(session.Renderer()->Path().Tuning().APID, 0x203);
  EXPECT_TRUE(session.Device()->HasOwner(&session.Owner()));
  EXPECT_EQ(session.Owner().Kind, kOwnerLiveView);
  // Only the channel's PIDs are filtered: its streams, PAT, PMT and SDT.
  EXPECT_EQ(session.Device()->FilteredPIDs(), (std::vector<uint16_t>{0x00, 0x11, 0x200, 0x201, 0x203}));
  ASSERT_TRUE(queue.PumpUntil([&] { return ready != -1; }, 15s));
  ASSERT_EQ(ready, 1) << session.LastError();
  EXPECT_EQ(session.Renderer()->State(), 2);
  ASSERT_TRUE(queue.PumpUntil([&] { return sinks.FirstFrameMs() >= 0 && sinks.AudioBuffers() > 0; }, 15s));
  EXPECT_GE(session.FirstPacketMs(), 0);
  EXPECT_GE(sinks.FirstFrameMs(), session.FirstPacketMs());
  EXPECT_TRUE(GraphHas(session.Renderer(), "avdec_h264"));
  ASSERT_TRUE(queue.PumpUntil([&] { return trackNotes > 0; }, 5s));
  EXPECT_EQ(session.Renderer()->AudioCount(), 2);
  // The follower read the PMT of the demo service: it matches the list.
  EXPECT_TRUE(queue.PumpUntil([&] { return session.Follower().PmtReceived(); }, 5s));
  EXPECT_EQ(session.Restarts(), 0);

  // Zap to the MPEG-2 service of the same multiplex, and zap there again
  // before its PMT notification was handled: the stale one changes nothing.
  ASSERT_TRUE(session.Start(*eins)) << session.LastError();
  for (int i = 0; i < 500 && !session.Follower().Waiting(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(session.Follower().Waiting());
  sinks.Mark();
  ready = -1;
  ASSERT_TRUE(session.Start(*eins, [&](bool ok) { ready = ok; })) << session.LastError();
  ASSERT_TRUE(queue.PumpUntil([&] { return ready != -1; }, 15s));
  ASSERT_EQ(ready, 1) << session.LastError();
  ASSERT_TRUE(queue.PumpUntil([&] { return sinks.FirstFrameMs() >= 0; }, 15s));
  EXPECT_TRUE(GraphHas(session.Renderer(), "avdec_mpeg2video"));
  EXPECT_EQ(session.Channel()->Rec.SID, 101);
  EXPECT_TRUE(queue.PumpUntil([&] { return session.Follower().PmtReceived() && !session.Follower().Waiting(); }, 5s));
  EXPECT_EQ(session.Restarts(), 0);
  EXPECT_EQ(session.Channel()->Rec.VPID, eins->Rec.VPID);

  // A recording of another transponder takes the only device.
  bool lost = false;
  session.SetOnLost([&] { lost = true; });
  TDeviceOwner recorder;
  recorder.Kind = kOwnerRecording;
  recorder.Name = "Recorder";
  TTuningRecord other = eins->Rec;
  other.Frequency += 1000;
  TDVBHardware* taken = fp.pool.Allocate(other, &recorder);
  ASSERT_NE(taken, nullptr);
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(session.Renderer(), nullptr);
  EXPECT_FALSE(taken->HasOwner(&session.Owner()));
  EXPECT_TRUE(queue.PumpUntil([&] { return lost; }, 2s));
  fp.pool.Release(taken, &recorder);
  // The window saw each renderer run and stop.
  EXPECT_EQ(states, (std::vector<int64_t>{2, 0, 2, 0}));
}

// A start that cannot play says why and leaves nothing allocated: no device
// for the tuner type, and a device that cannot tune to the channel (the file
// device has no file for its frequency).
TEST(LiveSession, FailedStartsSayWhyAndGiveEverythingBack) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  const fs::path demo = fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts";
  ASSERT_TRUE(fs::exists(demo)) << "the build makes the demo multiplex";
  TTuningRecord rec;
  rec.TunerType = kTunerDVBS;
  rec.Frequency = 7;
  rec.SID = 1;
  rec.PMTPID = 0x1000;
  rec.VPID = 0x100;
  rec.APID = 0x101;
  SetAVFlags(rec);
  struct TCase {
    const char* Name;
    uint8_t TunerType;
    uint32_t MappedFrequency;
    const char* Error;
  } cases[] = {
      {"no device of the tuner type", kTunerDVBC, 7, "no device can receive"},
      {"no file for the frequency", kTunerDVBS, 8, "could not tune"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTuningRecord r = rec;
    r.TunerType = c.TunerType;
    TBaseChannel channel(r, "Test", "Standard", "Nowhere", nullptr);
    TPumpedMainQueue queue;
    test::TTempDir dir;
    TFilePool fp(queue, dir, {{c.MappedFrequency, demo.string()}});
    TLiveHeadlessSinks sinks(false);
    TLiveSession session(fp.pool, &queue, HeadlessOptions(dir, sinks, kNoReceiver));
    EXPECT_FALSE(session.Start(channel));
    EXPECT_NE(session.LastError().find(c.Error), std::string::npos) << session.LastError();
    EXPECT_FALSE(session.Active());
    EXPECT_EQ(session.Renderer(), nullptr);
    EXPECT_EQ(fp.pool.Get(0)->Hardware, nullptr);
    queue.Pump();
  }
}

// The demo's first TV channel carries teletext: the session hands its
// packets to the parser it was given, which is emptied at the next switch.
TEST(LiveSession, TheChannelsTeletextReachesTheParser) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  const fs::path demo = fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts";
  const fs::path channels = fs::path(ORVANE_BINARY_DIR) / "channels.dat";
  ASSERT_TRUE(fs::exists(demo) && fs::exists(channels)) << "the build makes the demo multiplex";
  TChannelList list;
  list.LoadFromFile(channels);
  const TBaseChannel* eins = nullptr;
  const TBaseChannel* radio = nullptr;
  for (int i = 0; i < list.Count(); ++i) {
    if (list.Get(i)->Name() == "Orvane Eins") eins = list.Get(i);
    if (list.Get(i)->Name() == "Orvane Radio") radio = list.Get(i);
  }
  ASSERT_TRUE(eins && radio);
  EXPECT_EQ(eins->Rec.TelePID, 0x104);

  TPumpedMainQueue queue;
  test::TTempDir dir;
  TFilePool fp(queue, dir, {{eins->Rec.Frequency, demo.string()}});
  TLiveHeadlessSinks sinks(false);
  teletext::TTeleParser parser;
  TLiveSessionOptions options = HeadlessOptions(dir, sinks, kNoReceiver);
  options.Teletext = &parser;
  TLiveSession session(fp.pool, &queue, options);
  ASSERT_TRUE(session.Start(*eins)) << session.LastError();
  const std::vector<uint16_t> pids = session.Device()->FilteredPIDs();
  EXPECT_NE(std::find(pids.begin(), pids.end(), 0x104), pids.end());
  ASSERT_TRUE(queue.PumpUntil(
      [&] {
        auto index = parser.GetPage(teletext::PageKey(1, 0x00));
        auto subtitles = parser.GetPage(teletext::PageKey(8, 0x88));
        return index && index->Exact && subtitles && subtitles->Exact;
      },
      15s));
  EXPECT_TRUE(parser.GetPage(teletext::PageKey(8, 0x88))->Page.Subtitle());
  EXPECT_EQ(parser.Counters().UnitsRejected, 0u);
  ASSERT_TRUE(session.Start(*radio)) << session.LastError();
  EXPECT_EQ(parser.PageCount(), 0u);
}

// The demo's subtitle track on "Orvane Eins": the finder finds it in the PMT,
// the decoder shows each line at its time on the playback clock and clears
// it again; switching the track off hides the canvas.
TEST(LiveSession, TheChannelsSubtitlesAppearAndClearOverThePicture) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  const fs::path demo = fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts";
  const fs::path channels = fs::path(ORVANE_BINARY_DIR) / "channels.dat";
  ASSERT_TRUE(fs::exists(demo) && fs::exists(channels)) << "the build makes the demo multiplex";
  TChannelList list;
  list.LoadFromFile(channels);
  const TBaseChannel* eins = nullptr;
  for (int i = 0; i < list.Count(); ++i)
    if (list.Get(i)->Name() == "Orvane Eins") eins = list.Get(i);
  ASSERT_TRUE(eins);

  TPumpedMainQueue queue;
  test::TTempDir dir;
  TFilePool fp(queue, dir, {{eins->Rec.Frequency, demo.string()}});
  TLiveHeadlessSinks sinks(false);
  TLiveSessionOptions options = HeadlessOptions(dir, sinks, kNoReceiver);
  int shown = 0, hidden = 0;
  size_t lastPixels = 0;
  options.Subtitle = [&](std::shared_ptr<const TSubBitmap> canvas) {
    size_t pixels = 0;
    if (canvas)
      for (uint32_t p : canvas->Pixels()) pixels += (p >> 24) != 0;
    lastPixels = pixels;
    pixels ? ++shown : ++hidden;
  };
  TLiveSession session(fp.pool, &queue, options);
  ASSERT_TRUE(session.Start(*eins)) << session.LastError();
  ASSERT_TRUE(queue.PumpUntil([&] { return shown > 0; }, 20s));
  EXPECT_EQ(session.Switcher().Renderer()->SubtitleCount(), 1);
  EXPECT_EQ(session.Switcher().Renderer()->CurrentSubtitle(), 0);
  const std::vector<uint16_t> pids = session.Device()->FilteredPIDs();
  EXPECT_NE(std::find(pids.begin(), pids.end(), 0x105), pids.end());
  // Each line is cleared by the empty page that follows it.
  ASSERT_TRUE(queue.PumpUntil([&] { return hidden > 0 && lastPixels == 0; }, 20s));
  ASSERT_TRUE(queue.PumpUntil([&] { return lastPixels > 0; }, 20s));

  // Switched off by the user: hidden at once.
  ASSERT_TRUE(session.Switcher().Renderer()->SelectSubtitle(-1));
  EXPECT_EQ(session.Switcher().Renderer()->CurrentSubtitle(), -1);
  EXPECT_EQ(lastPixels, 0u);
}

// Thirteen seconds of one service: five of MPEG-2 video with MPEG audio (PID
// 0x101; long enough for a slow, sanitized build to decode pictures before
// the change), then eight of H.264 video on the same PID (0x100, which carries the
// PCR throughout) with AC-3 audio on PID 0x102. The PAT and PMT are our own;
// the PMT's version changes with the streams.
fs::path PmtChangeStream() {
  const auto first = test::FfmpegFixture(
      "pmt_change_a5.ts",
      "-f lavfi -i testsrc=size=160x120:rate=25:d=5 -f lavfi -i sine=f=440:d=5 -c:v mpeg2video -g 12 -c:a mp2 "
      "-streamid 0:0x100 -streamid 1:0x101 -muxrate 1200k -f mpegts");
  const auto second = test::FfmpegFixture(
      "pmt_change_b8.ts",
      "-f lavfi -i testsrc2=size=160x120:rate=25:d=8 -f lavfi -i sine=f=660:d=8 -c:v libx264 -g 12 "
      "-pix_fmt yuv420p -c:a ac3 -streamid 0:0x100 -streamid 1:0x102 -output_ts_offset 5.2 -muxrate 1200k "
      "-f mpegts");
  if (first.empty() || second.empty()) return {};
  const fs::path out = fs::path(ORVANE_BINARY_DIR) / "fixtures" / "pmt_change_v4.ts";
  if (fs::exists(out)) return out;
  using tswriter::BuildPAT;
  using tswriter::BuildPMT;
  using tswriter::LanguageDescriptor;
  using tswriter::AC3Descriptor;
  using tswriter::PacketPid;
  tswriter::TSectionPacketizer pat(0), pmt(0x1000);
  const tswriter::TBytes patSection = BuildPAT(1, 0, {{1, 0x1000}});
  const tswriter::TBytes pmtA = BuildPMT(1, 0, 0x100, {}, {{0x02, 0x100, {}}, {0x03, 0x101, LanguageDescriptor("deu")}});
  tswriter::TBytes ac3 = LanguageDescriptor("eng");
  const tswriter::TBytes ac3d = AC3Descriptor();
  ac3.insert(ac3.end(), ac3d.begin(), ac3d.end());
  const tswriter::TBytes pmtB = BuildPMT(1, 1, 0x100, {}, {{0x1B, 0x100, {}}, {0x06, 0x102, ac3}});
  std::string bytes;
  auto add = [&](const tswriter::TPacket& p) { bytes.append(reinterpret_cast<const char*>(p.data()), p.size()); };
  for (const auto& [file, section] : {std::pair{first, pmtA}, std::pair{second, pmtB}}) {
    const auto in = test::ReadBytes(file);
    for (size_t off = 0, n = 0; off + 188 <= in.size(); off += 188) {
      const uint16_t pid = PacketPid(in.data() + off);
      if (pid == 0 || pid == 0x11 || pid == 0x1000) continue;  // ffmpeg's tables
      if (n++ % 40 == 0) {
        for (const auto& p : pat.Packetize(patSection)) add(p);
        for (const auto& p : pmt.Packetize(section)) add(p);
      }
      bytes.append(reinterpret_cast<const char*>(in.data() + off), 188);
    }
  }
  const fs::path tmp = out.string() + ".tmp" + std::to_string(getpid());
  test::WriteFile(tmp, bytes);
  fs::rename(tmp, out);
  return out;
}

TEST(LiveSession, PmtChangeMidStreamPlaysOnWithTheNewStreams) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  const fs::path file = PmtChangeStream();
  ASSERT_FALSE(file.empty());
  TTuningRecord rec;
  rec.TunerType = kTunerDVBS;
  rec.Frequency = 1;
  rec.SID = 1;
  rec.PMTPID = 0x1000;
  rec.VPID = 0x100;
  rec.PCRPID = 0x100;
  rec.APID = 0x101;
  rec.AC3 = (kVideoMPEG2 << 4) | kAudioMPEG;
  rec.StreamID = 1;
  rec.Language = LanguageFromText("deu");
  SetAVFlags(rec);
  TBaseChannel channel(rec, "Test", "Standard", "Changing", nullptr);

  TPumpedMainQueue queue;
  test::TTempDir dir;
  TFilePool fp(queue, dir, {{1, file.string()}});
  TLiveHeadlessSinks sinks(false);
  TLiveSession session(fp.pool, &queue, HeadlessOptions(dir, sinks, kNoReceiver));
  int readies = 0, failures = 0;
  std::vector<std::pair<uint32_t, bool>> pmts;
  session.SetOnPmt([&](uint32_t changes, bool restarted) { pmts.emplace_back(changes, restarted); });
  ASSERT_TRUE(session.Start(channel, [&](bool ok) { ok ? ++readies : ++failures; })) << session.LastError();
  ASSERT_TRUE(queue.PumpUntil([&] { return sinks.DecodedFrames() > 5; }, 15s)) << session.LastError();
  EXPECT_TRUE(GraphHas(session.Renderer(), "avdec_mpeg2video"));
  EXPECT_EQ(session.Restarts(), 0);
  // Halfway the PMT changes the video coding to H.264 and moves the audio to
  // AC-3 on a new PID: the channel is updated and played again.
  ASSERT_TRUE(queue.PumpUntil([&] { return session.Restarts() > 0; }, 10s));
  const TTuningRecord now = session.Channel()->Rec;
  EXPECT_EQ(now.VPID, 0x100);
  EXPECT_EQ(now.APID, 0x102);
  EXPECT_EQ(now.PCRPID, 0x100);
  EXPECT_EQ(now.AC3, (kVideoH264 << 4) | kAudioAC3);
  ASSERT_FALSE(pmts.empty());
  EXPECT_TRUE(pmts.back().second);
  EXPECT_NE(pmts.back().first & kPmtChangeVideoCoding, 0u);
  EXPECT_NE(pmts.back().first & kPmtChangeAudioPid, 0u);
  const uint64_t before = sinks.DecodedFrames();
  const uint64_t audioBefore = sinks.AudioBuffers();
  ASSERT_TRUE(queue.PumpUntil([&] { return sinks.DecodedFrames() > before + 10 && sinks.AudioBuffers() > audioBefore + 10; },
                              10s))
      << "frames " << sinks.DecodedFrames() << " audio " << sinks.AudioBuffers() << " " << session.LastError();
  EXPECT_EQ(session.Restarts(), 1);
  EXPECT_TRUE(GraphHas(session.Renderer(), "avdec_h264"));
  EXPECT_FALSE(GraphHas(session.Renderer(), "avdec_mpeg2video"));
  EXPECT_EQ(session.Device()->FilteredPIDs(), (std::vector<uint16_t>{0x00, 0x11, 0x100, 0x102, 0x1000}));
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(readies, 2);
  for (const auto& e : session.Renderer()->Errors()) ADD_FAILURE() << e;
  session.Stop();
  EXPECT_EQ(fp.pool.Get(0)->Hardware, nullptr);  // freed with its last owner
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// What the picture consumer saw, each picture tagged with the channel whose
// renderer made it.
struct TZapSeen {
  struct TPicture {
    std::string Channel;
    bool Still;
    int64_t Timestamp, ClockTime;
  };
  std::mutex Lock;
  std::vector<TPicture> Pictures;
  int Clears = 0;
  size_t Count() {
    std::lock_guard<std::mutex> g(Lock);
    return Pictures.size();
  }
  std::vector<TPicture> Since(size_t from) {
    std::lock_guard<std::mutex> g(Lock);
    return std::vector<TPicture>(Pictures.begin() + long(std::min(from, Pictures.size())), Pictures.end());
  }
};

// Zapping on the demo multiplex as a viewer does: the first picture of each
// channel is handed over at once, ahead of its presentation time, and the
// following ones on the clock; sound and picture stay together; leaving
// timeshift starts fast again; a zap while the first picture is still
// standing shows nothing more of the channel left; a radio channel clears
// the picture and none comes.
TEST(LiveSession, ZappingShowsTheFirstPictureAtOnceAndRadioShowsNone) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  const fs::path demo = fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts";
  const fs::path channels = fs::path(ORVANE_BINARY_DIR) / "channels.dat";
  ASSERT_TRUE(fs::exists(demo) && fs::exists(channels)) << "the build makes the demo multiplex";
  TChannelList list;
  list.LoadFromFile(channels);
  const TBaseChannel *two = nullptr, *eins = nullptr, *radio = nullptr;
  for (int i = 0; i < list.Count(); ++i) {
    if (list.Get(i)->Name() == "Orvane Two") two = list.Get(i);
    if (list.Get(i)->Name() == "Orvane Eins") eins = list.Get(i);
    if (list.Get(i)->Name() == "Orvane Radio") radio = list.Get(i);
  }
  ASSERT_TRUE(two && eins && radio);

  TPumpedMainQueue queue;
  test::TTempDir dir;
  TFilePool fp(queue, dir, {{two->Rec.Frequency, demo.string()}});
  TLiveHeadlessSinks sinks(true);
  TZapSeen seen;
  TLiveSessionOptions options = HeadlessOptions(dir, sinks, kNoReceiver);
  options.Video = [&](std::shared_ptr<const TVideoFrame> f) {
    std::lock_guard<std::mutex> g(seen.Lock);
    if (!f) ++seen.Clears;
  };
  TLiveSession session(fp.pool, &queue, options);
  auto start = [&](const TBaseChannel& c) {
    sinks.SetFrameObserver([&seen, name = c.Name()](const TVideoFrame& f) {
      std::lock_guard<std::mutex> g(seen.Lock);
      seen.Pictures.push_back({name, f.still, f.timestamp, f.clockTime});
    });
    return session.Start(c);
  };
  auto stillsReach = [&](uint64_t n) { return queue.PumpUntil([&] { return sinks.Stills() >= n; }, 20s); };

  // A TV channel: a still, then pictures on the clock, sound in step.
  ASSERT_TRUE(start(*two)) << session.LastError();
  ASSERT_TRUE(stillsReach(1));
  ASSERT_TRUE(queue.PumpUntil([&] { return seen.Count() >= 75 && sinks.AvOffsetMs(); }, 20s));
  std::vector<TZapSeen::TPicture> pics = seen.Since(0);
  EXPECT_TRUE(pics[0].Still);
  EXPECT_LT(pics[0].ClockTime, pics[0].Timestamp) << "the first picture waited for its presentation time";
  for (size_t i = 1; i < pics.size(); ++i) {
    EXPECT_FALSE(pics[i].Still) << i;
    EXPECT_GE(pics[i].ClockTime, pics[i].Timestamp) << "picture " << i << " came before its time";
  }
  EXPECT_LE(std::abs(*sinks.AvOffsetMs()), 40.0) << "sound ahead of the picture by " << *sinks.AvOffsetMs() << " ms";

  // Pause into timeshift, play from the file, back to live: each start of
  // the graph shows its first picture at once again.
  TDVBSourceRenderer* r = session.Renderer();
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(r->Pause());
  queue.PumpFor(500ms);
  ASSERT_TRUE(r->Run());
  EXPECT_TRUE(r->Transport().PlayingFromFile());
  ASSERT_TRUE(stillsReach(2));
  size_t mark = seen.Count();
  ASSERT_TRUE(queue.PumpUntil([&] { return seen.Count() >= mark + 5; }, 20s));
  ASSERT_TRUE(r->SetPosition(1.0));
  EXPECT_FALSE(r->Transport().PlayingFromFile());
  ASSERT_TRUE(stillsReach(3));
  mark = seen.Count();
  ASSERT_TRUE(queue.PumpUntil([&] { return seen.Count() >= mark + 5; }, 20s));
  for (const auto& p : seen.Since(mark)) EXPECT_FALSE(p.Still);

  // A zap while the first picture of the next channel stands: the channel
  // left shows nothing more, the new one starts with its own still.
  ASSERT_TRUE(start(*eins)) << session.LastError();
  ASSERT_TRUE(stillsReach(4));
  mark = seen.Count();
  ASSERT_TRUE(start(*two)) << session.LastError();
  ASSERT_TRUE(stillsReach(5));
  ASSERT_TRUE(queue.PumpUntil([&] { return seen.Count() >= mark + 10; }, 20s));
  pics = seen.Since(mark);
  for (const auto& p : pics) EXPECT_EQ(p.Channel, two->Name());
  EXPECT_TRUE(pics[0].Still);

  // Radio: the picture is cleared, sound plays and no picture comes.
  EXPECT_EQ(seen.Clears, 0);
  ASSERT_TRUE(start(*radio)) << session.LastError();
  EXPECT_EQ(seen.Clears, 1);
  mark = seen.Count();
  const uint64_t audio = sinks.AudioBuffers();
  ASSERT_TRUE(queue.PumpUntil([&] { return sinks.AudioBuffers() >= audio + 40; }, 20s));
  EXPECT_EQ(seen.Count(), mark);
  EXPECT_EQ(sinks.Stills(), 5u);
  session.Stop();
}

}  // namespace
}  // namespace orvane
