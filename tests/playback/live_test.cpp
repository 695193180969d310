// The live packet path: stream setup from the channel record, the audio track
// list and its one notification per channel (from ffmpeg-made streams and PMT
// changes of our own SI writer), teletext and subtitle routing, NoData.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/main_queue.h"
#include "playback/live_packet_path.h"
#include "support/test_support.h"
#include "tswriter/ts_writer.h"

namespace orvane {
namespace {

namespace tsw = tswriter;

// Builds the channel record the tests feed to the path. The PCR PID falls back to the audio PID
// when there is no video PID, so Record(0, 0x101, 0x01) gets PCRPID 0x101.
TTuningRecord Record(uint16_t vpid, uint16_t apid, uint8_t codec, uint16_t pmt = 0x1000, uint16_t sid = 1) {
  TTuningRecord r;
  r.VPID = vpid;
  r.APID = apid;
  r.AC3 = codec;
  r.PMTPID = pmt;
  r.SID = sid;
  r.PCRPID = vpid ? vpid : apid;
  return r;
}

// Joins the packets into one contiguous buffer so that ProcessPackets receives a run of packets,
// as a device delivers them.
std::vector<uint8_t> Flatten(const std::vector<tsw::TPacket>& packets) {
  std::vector<uint8_t> out;
  for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A payload packet of `pid` with a marker byte.
tsw::TPacket Payload(uint16_t pid, uint8_t marker) {
  // Every byte after the marker stays 0xFF, so a consumer that matches packets by PID sees only
  // the PID and marker change.
  tsw::TPacket p{};
  p.fill(0xFF);
  p[0] = 0x47;
  // In byte 1, 0x40 is the payload-unit-start bit and the low bits carry the PID's high part; for
  // PID 0x220 the bytes are 0x42 and 0x20.
  p[1] = static_cast<uint8_t>(0x40 | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid & 0xFF);
  // Payload only, no adaptation field, continuity counter 0.
  p[3] = 0x10;
  p[4] = marker;
  return p;
}

// Each case pairs a codec byte with the demux PIDs it must produce. Per the table, the detection
// mask is 1 for video alone, 3 when audio is detected as well (AAC, or DetectAudio asked), and 0
// without a usable video PID (0 or 0x1FFF).
TEST(LivePacketPath, StreamSetupAndDetectionFromTheChannelRecord) {
  struct TCase {
    TTuningRecord rec;
    uint16_t video, audio;
    bool detectAudio;
    uint32_t mask;
  };
  const TCase cases[] = {
      {Record(0x100, 0x101, 0x00), 0x100, 0x101, false, 1},           // MPEG-2 + MPEG audio
      {Record(0x100, 0x101, 0x11), 0x8100, 0x8101, false, 1},         // H.264 + AC-3
      {Record(0x100, 0x101, 0x22), 0x4100, 0x4101, false, 3},         // HEVC + AAC: audio detection
      {Record(0x100, 0x101, 0x00), 0x100, 0x101, true, 3},            // [MPEG] DetectAudio
      {Record(0, 0x101, 0x01), kNoPid, 0x8101, false, 0},             // radio
      {Record(0x1FFF, 0x101, 0x10), kNoPid, 0x101, false, 0},         // invalid video PID
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.rec.VPID << "/" << c.rec.APID << " codec " << int(c.rec.AC3));
    const TDemuxSetup s = LiveStreamSetup(c.rec);
    EXPECT_EQ(s.Video, c.video);
    EXPECT_EQ(s.Audio, c.audio);
    // Every setup carries exactly the wait-forever-on-audio flag and none of the blocking bits, so
    // live setup never blocks.
    EXPECT_EQ(s.Flags, kSetupWaitForeverOnAudio);
    EXPECT_EQ(s.Flags & kSetupBlockingMask, 0u);
    EXPECT_EQ(DetectionMask(StreamFlags(c.rec), true, c.detectAudio), c.mask);
  }
  // With the second argument false, nothing is detected whatever the streams are.
  EXPECT_EQ(DetectionMask(StreamFlags(Record(0x100, 0x101, 0)), false, false), 0u);
  EXPECT_EQ(AudioFamily(0x01), TAudioFamily::Ac3);
  EXPECT_EQ(AudioFamily(0x12), TAudioFamily::Aac);
  EXPECT_EQ(AudioFamily(0x13), TAudioFamily::Other);
}

// The fixture has MPEG audio (deu) on 0x101 and AC-3 (eng) on 0x102 next to MPEG-2 video on 0x100.
// The record plays 0x101.
TEST(LivePacketPath, AudioTracksOfAnFfmpegStreamAndOneNotification) {
  const auto file = test::FfmpegFixture(
      "live_two_audio.ts",
      "-f lavfi -i testsrc=size=160x120:rate=10:d=2 -f lavfi -i sine=f=440:d=2 -f lavfi -i sine=f=660:d=2 "
      "-map 0:v -map 1:a -map 2:a -c:v mpeg2video -c:a:0 mp2 -c:a:1 ac3 -metadata:s:a:0 language=deu "
      "-metadata:s:a:1 language=eng -mpegts_flags system_b -f mpegts");
  ASSERT_FALSE(file.empty());
  const auto bytes = test::ReadBytes(file);
  TPumpedMainQueue queue;
  std::vector<TMessage> messages;
  TQueueReceiver window(queue, [&](const TMessage& m) { messages.push_back(m); });
  TLivePacketPath path(Record(0x100, 0x101, 0x00), &queue, window.Id());
  size_t received = 0;
  // Counts the bytes handed on. Returning true accepts them, so the path does not treat the chunk
  // as scrambled.
  path.SetReceive([&](const uint8_t*, size_t n) {
    received += n;
    return true;
  });
  // Feed it twice, as a channel that keeps sending its PMT.
  for (int round = 0; round < 2; ++round)
    for (size_t off = 0; off + 188 <= bytes.size(); off += 188 * 7)
      path.ProcessPackets(bytes.data() + off, std::min<size_t>(188 * 7, bytes.size() - off));
  // The notification is posted to the queue; it is only delivered to the receiver by pumping.
  queue.PumpFor(std::chrono::milliseconds(10));
  // Chunks are seven packets (1316 bytes), and the loop only starts a chunk with at least one
  // whole packet left. Only whole packets reach the receive callback, so each round counts
  // bytes.size() rounded down to a multiple of 188.
  EXPECT_EQ(received, 2 * (bytes.size() / 188 * 188));
  const auto tracks = path.AudioTracks().Entries();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].Language, "deu");
  EXPECT_EQ(tracks[0].Pid, 0x101);
  EXPECT_EQ(tracks[0].Coding, kAudioMPEG);
  EXPECT_EQ(tracks[0].Name, "German");
  EXPECT_EQ(tracks[1].Language, "eng");
  EXPECT_EQ(tracks[1].Pid, 0x102);
  EXPECT_EQ(tracks[1].Coding, kAudioAC3);
  // The record's APID 0x101 is the first entry, so it is the current track.
  EXPECT_EQ(path.AudioTracks().Current(), 0);
  // Although the PMT arrives in both rounds, the track list is announced only once.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Msg, kNotifyMessage);
  EXPECT_EQ(messages[0].WParam, kAudioTracksKnown);
  EXPECT_TRUE(path.AudioTracksSent());
  EXPECT_FALSE(path.Scrambled());
}

// PAT + PMT of service 7 on PMT PID 0x500 with the given audio streams.
std::vector<tsw::TPacket> Tables(tsw::TSectionPacketizer& pat, tsw::TSectionPacketizer& pmt, uint8_t version,
                                 const std::vector<tsw::TPmtStream>& audio) {
  // The video stream (type 0x1B on 0x200) always comes first and is also the PCR PID. The audio
  // streams follow in the given order.
  std::vector<tsw::TPmtStream> streams{{0x1B, 0x200, {}}};
  streams.insert(streams.end(), audio.begin(), audio.end());
  auto out = pat.Packetize(tsw::BuildPAT(1, 0, {{7, 0x500}}));
  const auto p = pmt.Packetize(tsw::BuildPMT(7, version, 0x200, {}, streams));
  out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The record plays 0x201 on service 7 with PMT PID 0x500, matching the PAT and PMT that Tables
// writes.
TEST(LivePacketPath, PmtChangeMidStreamReplacesTheTracksButNotifiesOnce) {
  tsw::TSectionPacketizer pat(0), pmt(0x500);
  TPumpedMainQueue queue;
  int notifications = 0;
  TQueueReceiver window(queue, [&](const TMessage& m) { notifications += m.Msg == kNotifyMessage; });
  TLivePacketPath path(Record(0x200, 0x201, 0x10, 0x500, 7), &queue, window.Id());
  const auto first = Flatten(Tables(pat, pmt, 0,
                                    {{0x03, 0x201, tsw::LanguageDescriptor("DEU")},
                                     {0x06, 0x202, [] {
                                        auto d = tsw::LanguageDescriptor("eng");
                                        const auto ac3 = tsw::AC3Descriptor();
                                        d.insert(d.end(), ac3.begin(), ac3.end());
                                        return d;
                                      }()}}));
  path.ProcessPackets(first.data(), first.size());
  ASSERT_EQ(path.AudioTracks().Count(), 2);
  // The descriptor's "DEU" is stored in lower case.
  EXPECT_EQ(path.AudioTracks().Entry(0)->Language, "deu");
  EXPECT_EQ(path.AudioTracks().Entry(1)->Coding, kAudioAC3 | 0x10);
  EXPECT_EQ(path.AudioTracks().Current(), 0);
  // The same tables again change nothing; a new version replaces the list.
  path.ProcessPackets(first.data(), first.size());
  // Feeding the same tables again changes nothing: a PMT of an already seen version is not counted
  // again.
  EXPECT_EQ(path.PmtCount(), 1);
  // Version 1 keeps only an AAC stream (type 0x0F) on 0x203, dropping both earlier tracks.
  const auto second = Flatten(Tables(pat, pmt, 1, {{0x0F, 0x203, tsw::LanguageDescriptor("fra")}}));
  path.ProcessPackets(second.data(), second.size());
  EXPECT_EQ(path.PmtCount(), 2);
  ASSERT_EQ(path.AudioTracks().Count(), 1);
  EXPECT_EQ(path.AudioTracks().Entry(0)->Pid, 0x203);
  EXPECT_EQ(path.AudioTracks().Entry(0)->Coding, kAudioAAC | 0x10);
  EXPECT_EQ(path.AudioTracks().Current(), -1);  // the playing PID is gone
  queue.PumpFor(std::chrono::milliseconds(10));
  // Two PMT versions, but only one notification for the channel.
  EXPECT_EQ(notifications, 1);
  // An index past the end yields an empty optional, not an error.
  EXPECT_FALSE(path.AudioTracks().Entry(1).has_value());
}

// Records the PID of each packet it is given; a multiset keeps repeats, so the number of
// deliveries per PID can be checked.
struct TCountingSink : ITeletextSink, ISubtitleSink {
  std::multiset<uint16_t> pids;
  void OnTeletextPacket(const uint8_t* p) override { pids.insert(tsw::PacketPid(p)); }
  void OnSubtitlePacket(const uint8_t* p) override { pids.insert(tsw::PacketPid(p)); }
};

// Offers a fixed subtitle list and counts every packet passed to it.
struct TFinder : ISubtitleFinder {
  std::vector<TSubtitleEntry> entries;
  size_t seen = 0;
  void OnSubtitlePacket(const uint8_t*) override { ++seen; }
  std::vector<TSubtitleEntry> Entries() const override { return entries; }
};

// Keeps a raw pointer to each decoder it makes; the returned unique_ptr hands ownership to the
// caller.
struct TFactory : ISubtitleDecoderFactory {
  std::vector<TCountingSink*> made;
  std::unique_ptr<ISubtitleSink> Create(const TSubtitleEntry&) override {
    auto s = std::make_unique<TCountingSink>();
    made.push_back(s.get());
    return s;
  }
};

TEST(LivePacketPath, TeletextAndSubtitlePacketsReachTheirConsumers) {
  TTuningRecord rec = Record(0x200, 0x201, 0x10, 0x500, 7);
  rec.TelePID = 0x210;
  TLivePacketPath path(rec, nullptr, kNoReceiver);
  TCountingSink teletext;
  TFinder finder;
  // A DVB subtitle in German on 0x220 with four bytes of extra data, and English closed captions
  // on 0x221.
  finder.entries = {{0, "deu", 0x220, {1, 2, 3, 4}}, {kSubtitleKindClosedCaption, "eng", 0x221, {}}};
  TFactory factory;
  std::vector<std::pair<uint16_t, bool>> routing;
  path.SetTeletextSink(&teletext);
  path.SetSubtitleFinder(&finder);
  path.SetPidRouting([&](uint16_t pid, bool on) {
    routing.emplace_back(pid, on);
    return true;
  });
  EXPECT_EQ(path.SubtitleCount(), 2);
  EXPECT_EQ(path.SubtitleName(0), "German");
  EXPECT_EQ(path.SubtitleName(1), "Closed Caption: eng");
  EXPECT_EQ(path.SubtitleName(2), "");
  // Index 2 is past the list, so selecting it fails and no decoder is made.
  EXPECT_FALSE(path.SelectSubtitle(2, &factory));
  ASSERT_TRUE(path.SelectSubtitle(0, &factory));
  EXPECT_EQ(path.CurrentSubtitle(), 0);
  std::vector<tsw::TPacket> packets;
  // Seven whole packets: teletext 0x210 twice, the selected subtitle 0x220 twice, the unselected
  // captions 0x221 once, plus video and audio.
  for (uint16_t pid : {0x200, 0x210, 0x220, 0x221, 0x210, 0x201, 0x220}) packets.push_back(Payload(pid, 1));
  auto bytes = Flatten(packets);
  bytes.resize(bytes.size() + 100, 0x47);  // a trailing partial packet is ignored
  path.ProcessPackets(bytes.data(), bytes.size());
  // Only the teletext PID reaches the teletext sink, and the selected decoder gets only 0x220. The
  // finder sees all seven packets, and PacketCount does not include the trailing 100 bytes.
  EXPECT_EQ(teletext.pids, (std::multiset<uint16_t>{0x210, 0x210}));
  ASSERT_EQ(factory.made.size(), 1u);
  EXPECT_EQ(factory.made[0]->pids, (std::multiset<uint16_t>{0x220, 0x220}));
  EXPECT_EQ(finder.seen, 7u);
  EXPECT_EQ(path.PacketCount(), 7u);
  // Switching to the captions and then off re-routes the PIDs.
  ASSERT_TRUE(path.SelectSubtitle(1, &factory));
  ASSERT_TRUE(path.SelectSubtitle(-1, &factory));
  EXPECT_EQ(path.CurrentSubtitle(), -1);
  // Each selection routes the old PID off before the new one on: selecting 0 turns 0x220 on,
  // selecting 1 turns 0x220 off and 0x221 on, and -1 turns 0x221 off.
  EXPECT_EQ(routing, (std::vector<std::pair<uint16_t, bool>>{{0x220, true}, {0x220, false}, {0x221, true}, {0x221, false}}));
  EXPECT_FALSE(path.SetPidRouting(0x1FFF, true));  // never an invalid PID
}

// The clock is injected, so time only moves when `now` is changed.
TEST(LivePacketPath, NoDataAfterASecondAndScrambledChunks) {
  int64_t now = 10000;
  TLivePacketPath path(Record(0x200, 0x201, 0x10, 0x500, 7), nullptr, kNoReceiver, [&] { return now; });
  bool accept = true;
  path.SetReceive([&](const uint8_t*, size_t) { return accept; });
  // Construction counts as the last packet time, so no data is reported at first.
  EXPECT_FALSE(path.NoData(true));
  now += 1001;
  // 1001 ms without a packet is reported as no data.
  EXPECT_TRUE(path.NoData(true));
  EXPECT_FALSE(path.NoData(false));  // only while running
  const auto p = Payload(0x200, 0);
  path.ProcessPackets(p.data(), p.size());
  EXPECT_FALSE(path.NoData(true));
  now += 1000;
  // Exactly 1000 ms since the last packet (11001 to 12001) is not yet reported: the limit is
  // strictly more than 1000 ms.
  EXPECT_FALSE(path.NoData(true));
  accept = false;
  // A chunk the receive callback refuses marks the path scrambled, and the next accepted chunk
  // clears the mark.
  path.ProcessPackets(p.data(), p.size());
  EXPECT_TRUE(path.Scrambled());
  accept = true;
  path.ProcessPackets(p.data(), p.size());
  EXPECT_FALSE(path.Scrambled());
}

}  // namespace
}  // namespace orvane
