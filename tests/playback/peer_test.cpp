// The demultiplexer against real peers: streams made by ffmpeg, elementary
// streams extracted by ffmpeg and timestamps listed by ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "playback/demux_harness.h"
#include "support/ts_builder.h"
#include "support/test_support.h"

namespace orvane::test {
namespace {

// Two lavfi inputs: a 2-second 160x120 test pattern at 25 fps and a 440 Hz sine at 48 kHz. The
// trailing space lets codec options be appended directly, and the video becomes stream 0 and the
// audio stream 1 of every mux built from it.
const char* const kAv =
    "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";

// Appends the codec options and the mpegts muxer to kAv. The callers treat an empty path as a
// fixture that could not be made.
std::filesystem::path Ts(const std::string& name, const std::string& codecs) {
  return FfmpegFixture(name, std::string(kAv) + codecs + " -f mpegts");
}

// ffmpeg's own extraction of one stream, made once and cached.
std::filesystem::path Copy(const std::filesystem::path& src, const std::string& map, const std::string& format) {
  // substr(2) drops the input index, so "0:v" gives "v". For example, demux_mpeg2_mp2.ts with
  // "0:v" and "mpeg2video" becomes "demux_mpeg2_mp2.ts.v.mpeg2video", one name per source, stream
  // and format.
  std::string name = src.filename().string() + "." + map.substr(2) + "." + format;
  // "-c copy" keeps ffmpeg's payload bytes unchanged, so the result is the byte-exact reference
  // the demuxer output is compared against.
  return ToolFixture(name, "ffmpeg -y -hide_banner -loglevel error -i '" + src.string() + "' -map " + map +
                               " -c copy -f " + format + " {out}");
}

// Status stays kStatusOk unless some Receive call returns another value.
struct TDemuxed {
  std::vector<TOut> Video, Audio;
  int32_t Status = kStatusOk;
};

// Builds a demuxer with the given setup and feeds it the file in slices of chunk bytes, draining
// both outputs after every slice so buffers collect in delivery order. An empty Receive after the
// last slice, followed by one more drain, collects anything still released at the end of the
// input. The calls go Setup, Start, Run, then Receive, the same order every test here uses.
TDemuxed DemuxFile(const std::filesystem::path& file, const TDemuxSetup& setup, size_t chunk) {
  TDemuxed r;
  std::vector<uint8_t> bytes = ReadBytes(file);
  TTSDemuxer d;
  EXPECT_EQ(d.Setup(setup), kStatusOk);
  d.Start();
  d.Run();
  auto drain = [&] {
    for (TOut& o : Drain(d, kStreamVideo)) r.Video.push_back(std::move(o));
    for (TOut& o : Drain(d, kStreamAudio)) r.Audio.push_back(std::move(o));
  };
  // The last slice is clipped to what remains. For example, 3000 bytes in chunks of 1316 are fed
  // as 1316, 1316 and 368.
  for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
    int32_t s = d.Receive(bytes.data() + pos, std::min(chunk, bytes.size() - pos));
    // A later failure overwrites an earlier one. The final empty Receive is not checked.
    if (s != kStatusOk) r.Status = s;
    drain();
  }
  d.Receive(nullptr, 0);
  drain();
  return r;
}

// ffprobe's packet timestamps (90 kHz) of one stream.
std::vector<int64_t> ProbePts(const std::filesystem::path& file, int stream) {
  std::string json;
  // A nonzero exit code fails the test but still returns whatever packets were parsed.
  EXPECT_EQ(RunShell("ffprobe -v error -show_packets -of json '" + file.string() + "'", &json), 0);
  std::vector<int64_t> pts;
  // Each packet object lists its stream index followed by its pts.
  std::regex entry(R"("stream_index":\s*(\d+),\s*"pts":\s*(-?\d+))");
  // Timestamps are kept in packet order, not sorted, so comparisons with PesTimes depend on both
  // lists following the file order.
  for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it)
    if (std::stoi((*it)[1]) == stream) pts.push_back(std::stoll((*it)[2]));
  return pts;
}

class DemuxPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // MissingPrograms returns an empty string when both tools are found. A failed assertion in
    // SetUp stops the test body.
    ASSERT_EQ(test::MissingPrograms({"ffmpeg", "ffprobe"}), "");
  }
};

// One muxing case: the ffmpeg codec options, coding bits combined with each PID, the formats
// ffmpeg extracts each stream to, and the format kinds the demuxer should report.
struct TTsCase {
  const char* Name;
  const char* Codecs;
  uint16_t VideoCoding, AudioCoding;
  const char* VideoFormat;
  const char* AudioFormat;
  uint8_t VideoKind, AudioKind;
};

TEST_F(DemuxPeer, TransportStreamPayloadAndTimestampsMatchFfmpeg) {
  const std::vector<TTsCase> cases = {
      {"mpeg2_mp2", "-c:v mpeg2video -g 12 -b:v 400k -c:a mp2 -b:a 128k", 0x0000, 0x0000, "mpeg2video", "mp2",
       skMpeg2Video, skMpegAudio},
      {"h264_aac_420", "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 12 -c:a aac -b:a 96k", 0x8000, 0x4000, "h264", "adts",
       skH264Video, skAacAudio},
  };
  for (const TTsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto ts = Ts(std::string("demux_") + c.Name + ".ts", c.Codecs);
    ASSERT_FALSE(ts.empty());
    auto video = Copy(ts, "0:v", c.VideoFormat), audio = Copy(ts, "0:a", c.AudioFormat);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    // 0x100 and 0x101 are ffmpeg's first two stream PIDs. The coding bits sit above the PID, so
    // the h264 case passes 0x8100 and 0x4101.
    TDemuxSetup s = TsSetup(0x100 | c.VideoCoding, 0x101 | c.AudioCoding);
    // 1316 bytes is exactly seven TS packets. 65541 is 348 packets plus 117 bytes, so packets
    // straddle Receive calls.
    for (size_t chunk : {size_t(188 * 7), size_t(65536 + 5)}) {
      SCOPED_TRACE(chunk);
      TDemuxed r = DemuxFile(ts, s, chunk);
      EXPECT_EQ(r.Status, kStatusOk);
      EXPECT_EQ(Concat(r.Video), ReadBytes(video));
      EXPECT_EQ(Concat(r.Audio), ReadBytes(audio));
      // One video PES per frame: the same timestamps as ffprobe lists.
      EXPECT_EQ(PesTimes(r.Video), ProbePts(ts, 0));
      // Audio PES carry several frames; each PES time is one of ffprobe's.
      std::vector<int64_t> probed = ProbePts(ts, 1), ours = PesTimes(r.Audio);
      // The ASSERT makes front() valid. Only the first audio time must match exactly.
      ASSERT_FALSE(ours.empty());
      EXPECT_EQ(ours.front(), probed.front());
      std::set<int64_t> known(probed.begin(), probed.end());
      for (int64_t t : ours) EXPECT_TRUE(known.count(t)) << t;
    }
    // The formats were recognised on the way.
    TTSDemuxer d;
    d.Setup(s);
    d.Start();
    d.Run();
    auto bytes = ReadBytes(ts);
    d.Receive(bytes.data(), bytes.size());
    TSourceStats st;
    d.Statistics(st);
    EXPECT_EQ(st.VideoFormat.kind, c.VideoKind);
    EXPECT_EQ(st.VideoFormat.Width(), 160);
    EXPECT_EQ(st.AudioFormat.kind, c.AudioKind);
    EXPECT_EQ(st.AudioFormat.SampleRate(), 48000);
    EXPECT_EQ(st.Flags & (kStatsVideoFormat | kStatsAudioFormat), kStatsVideoFormat | kStatsAudioFormat);
  }
}

TEST_F(DemuxPeer, ProgramStreamPayloadMatchesFfmpeg) {
  auto ps = FfmpegFixture("demux_mpeg2_mp2.vob",
                          std::string(kAv) + "-c:v mpeg2video -g 12 -b:v 400k -c:a mp2 -b:a 128k -f vob");
  ASSERT_FALSE(ps.empty());
  auto video = Copy(ps, "0:v", "mpeg2video"), audio = Copy(ps, "0:a", "mp2");
  // 0xE0 and 0xC0 are the first MPEG video and audio stream ids of a program stream.
  TDemuxSetup s = TsSetup(0xE0, 0xC0, kNoPid, kSetupProgramStream);
  // Neither size lines up with pack boundaries, so pack and PES headers are split across calls.
  for (size_t chunk : {size_t(1000), size_t(8192 * 3 + 7)}) {
    SCOPED_TRACE(chunk);
    TDemuxed r = DemuxFile(ps, s, chunk);
    EXPECT_EQ(Concat(r.Video), ReadBytes(video));
    EXPECT_EQ(Concat(r.Audio), ReadBytes(audio));
    EXPECT_EQ(PesTimes(r.Video).front(), ProbePts(ps, 0).front());
  }
}

// AAC in LATM: most frames reuse the configuration of an earlier one; every
// PES still becomes a buffer of its own, with its own timestamp.
TEST_F(DemuxPeer, LatmAudioKeepsOneBufferPerPes) {
  auto ts = FfmpegFixture("demux_latm.ts",
                          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:a aac -b:a 96k "
                          "-mpegts_flags latm -f mpegts");
  ASSERT_FALSE(ts.empty());
  std::vector<uint8_t> bytes = ReadBytes(ts);
  size_t pesStarts = 0;
  // Walks whole 188-byte packets only, so any trailing partial packet is ignored.
  for (size_t i = 0; i + kTsPacketSize <= bytes.size(); i += kTsPacketSize) {
    const uint8_t* p = &bytes[i];
    if (TsPid(p) != 0x100) continue;  // ffmpeg's first stream PID
    // A payload-start packet begins a PES, so this counts the PES packets on that PID.
    if (TsPayloadStart(p)) ++pesStarts;
  }
  ASSERT_GT(pesStarts, 5u);
  // Audio only, on PID 0x100 with the same 0x4000 coding bits as the AAC case, fed in slices of
  // 1880 bytes.
  TDemuxed r = DemuxFile(ts, TsSetup(kNoPid, 0x100 | 0x4000, kNoPid), 188 * 10);
  std::vector<int64_t> ours = PesTimes(r.Audio);
  // One buffer per PES: this fails if LATM frames without their own configuration get merged into
  // a neighbour.
  EXPECT_EQ(ours.size(), pesStarts);
  std::vector<int64_t> probed = ProbePts(ts, 0);
  std::set<int64_t> known(probed.begin(), probed.end());
  for (int64_t t : ours) EXPECT_TRUE(known.count(t)) << t;
}

// Two ffmpeg clips of different picture sizes back to back: the buffer where
// the size changes is marked and the change is posted with its change bits.
TEST_F(DemuxPeer, VideoFormatChangeMidStream) {
  auto a = FfmpegFixture("demux_size_a.ts", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v mpeg2video -g 5 -f mpegts");
  auto b = FfmpegFixture("demux_size_b.ts", "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v mpeg2video -g 5 -f mpegts");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  std::vector<uint8_t> bytes = ReadBytes(a), second = ReadBytes(b);
  // The second clip follows the first directly, so the width changes from 160 to 176 inside one
  // input.
  bytes.insert(bytes.end(), second.begin(), second.end());
  TFakeOwner owner;
  {
    // The pin expects what the first clip carries.
    TTSDemuxer first;
    first.Setup(TsSetup(0x100, kNoPid));
    first.Start();
    first.Run();
    first.Receive(bytes.data(), 188 * 100);
    TSourceStats st;
    first.Statistics(st);
    owner.Video = st.VideoFormat;
    ASSERT_EQ(owner.Video.Width(), 160);
  }
  TPumpedMainQueue queue;
  std::vector<TMessage> posted;
  // Messages posted to the queue reach this callback only when the queue is pumped.
  TQueueReceiver rx(queue, [&](const TMessage& m) { posted.push_back(m); });
  TTSDemuxer d(&owner, &queue);
  TDemuxSetup s = TsSetup(0x100, kNoPid, kNoPid, kSetupBlockingMask & 0x02);
  ASSERT_EQ(d.Setup(s), kStatusOk);
  d.SetNotify(rx.Id(), 1335, 0);
  d.Start();
  d.Run();
  std::vector<TOut> out;
  // Slices of 3760 bytes, draining video after each one.
  for (size_t pos = 0; pos < bytes.size(); pos += 188 * 20) {
    d.Receive(bytes.data() + pos, std::min<size_t>(188 * 20, bytes.size() - pos));
    for (TOut& o : Drain(d, kStreamVideo)) out.push_back(std::move(o));
  }
  size_t marked = 0;
  // Counts the buffers flagged as carrying the format change.
  for (const TOut& o : out) marked += (o.Flags & kBufferFormatChange) != 0;
  queue.Pump();
  std::vector<int64_t> videoChanges;
  for (const TMessage& m : posted)
    if (m.WParam == 128) videoChanges.push_back(m.LParam);
  // The first format is the one the pin expects; only the new size is news.
  ASSERT_EQ(videoChanges.size(), 1u);
  EXPECT_TRUE(videoChanges[0] & kChangeSize);
  EXPECT_EQ(marked, 1u);
  TSourceStats st;
  d.Statistics(st);
  EXPECT_EQ(st.VideoFormat.Width(), 176);
  EXPECT_EQ(st.VideoFormat.Height(), 144);
}

// A DVD-style program stream with two AC-3 sub-streams in private stream 1:
// the first one found (0x81) is selected, 0x80 is skipped from then on.
TEST_F(DemuxPeer, ProgramStreamSelectsTheFirstAc3SubStream) {
  auto es = FfmpegFixture("demux_es.ac3", "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a ac3 -b:a 192k -f ac3");
  ASSERT_FALSE(es.empty());
  const std::vector<uint8_t> ac3 = ReadBytes(es);
  // 192000 bit/s times 1536 samples per frame, divided by 48000 samples/s, gives 6144 bits, which
  // is 768 bytes.
  const size_t frame = 768;  // 192 kbit/s at 48 kHz
  // Frames up to index 18 are used: sub-stream 0x80's last PES starts at frame 17 and takes two.
  ASSERT_GE(ac3.size(), 24 * frame);
  // 0x0B is the first byte of the AC-3 sync word, so this checks that the second frame starts
  // exactly 768 bytes in.
  ASSERT_EQ(ac3[frame], 0x0B);
  // Writes an MPEG-2 pack header: start code 0x000001BA, then the 27 MHz SCR split into a 33-bit
  // base (scr / 300) and a 9-bit extension (scr % 300), laid out with marker bits, then fixed
  // trailing bytes.
  auto pack = [](std::vector<uint8_t>& out, int64_t scr) {
    int64_t base = scr / 300, ext = scr % 300;
    uint8_t h[14] = {0, 0, 1, 0xBA,
                     static_cast<uint8_t>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03)),
                     static_cast<uint8_t>(base >> 20),
                     static_cast<uint8_t>(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03)),
                     static_cast<uint8_t>(base >> 5),
                     static_cast<uint8_t>(((base << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03)),
                     static_cast<uint8_t>(((ext << 1) & 0xFE) | 1), 0x01, 0x89, 0xC3, 0xF8};
    out.insert(out.end(), h, h + 14);
  };
  // Writes one private stream 1 PES whose payload is a four-byte header starting with the
  // sub-stream id, followed by two whole AC-3 frames from firstFrame on.
  auto privatePes = [&](std::vector<uint8_t>& out, uint8_t sub, int64_t pts, size_t firstFrame) {
    std::vector<uint8_t> payload = {sub, 2, 0, 1};
    payload.insert(payload.end(), ac3.begin() + long(firstFrame * frame), ac3.begin() + long((firstFrame + 2) * frame));
    TPesSpec spec;
    spec.Pts = pts;
    spec.StreamId = 0xBD;
    std::vector<uint8_t> p = MakePes(payload, spec);
    out.insert(out.end(), p.begin(), p.end());
  };
  std::vector<uint8_t> ps, expected;
  for (int i = 0; i < 6; ++i) {
    // Each PES holds two 1536-sample frames. That is 2 × 2880 = 5760 ticks at 90 kHz.
    int64_t pts = 90000 + i * 5760;
    // The SCR is pts × 300 − 900000, so its base is pts − 3000, 1/30 s before the PTS. For i = 0
    // this gives base 87000 and extension 0.
    pack(ps, pts * 300 - 900000);
    privatePes(ps, 0x81, pts, size_t(i) * 2);  // frames 0..11
    privatePes(ps, 0x80, pts, 12 + size_t(i));  // other frames, never wanted
    expected.insert(expected.end(), ac3.begin() + long(i * 2 * frame), ac3.begin() + long((i * 2 + 2) * frame));
  }
  // Program end code.
  ps.insert(ps.end(), {0, 0, 1, 0xB9});
  TTempDir dir;
  WriteFile(dir / "ps", std::string(ps.begin(), ps.end()));
  // 0xBD is private stream 1, combined with the same 0x8000 coding bits as the AC-3 elementary
  // case.
  TDemuxSetup s = TsSetup(kNoPid, 0x8000 | 0xBD, kNoPid, kSetupProgramStream);
  // The last size feeds the whole stream in one call.
  for (size_t chunk : {size_t(100), size_t(5000), ps.size()}) {
    SCOPED_TRACE(chunk);
    TDemuxed r = DemuxFile(dir / "ps", s, chunk);
    EXPECT_EQ(Concat(r.Audio), expected);
    EXPECT_EQ(PesTimes(r.Audio).front(), 90000);
  }
}

TEST_F(DemuxPeer, AudioElementaryStreamFramesAndClock) {
  struct TCase {
    const char* Name;
    const char* Args;
    uint16_t Coding;
    // Samples per frame scaled to 90 kHz: mp2 has 1152 samples, giving 2160. AC-3 has 1536, giving
    // 2880. AAC has 1024, giving 1920.
    int64_t Step;  // 90 kHz per frame
  };
  const std::vector<TCase> cases = {
      {"demux_es.mp2", "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a mp2 -b:a 128k -f mp2", 0x0000, 2160},
      {"demux_es.ac3", "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a ac3 -b:a 192k -f ac3", 0x8000, 2880},
      {"demux_es.aac", "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a aac -b:a 96k -f adts", 0x4000, 1920},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto es = FfmpegFixture(c.Name, c.Args);
    ASSERT_FALSE(es.empty());
    // Includes 0xFF, a possible sync-word start. The output must still equal the file exactly, so
    // none of this junk may be delivered.
    std::vector<uint8_t> junk = {1, 2, 3, 0xFF, 0x00, 9};  // leading garbage before the first frame
    auto bytes = ReadBytes(es);
    std::vector<uint8_t> fed = junk;
    fed.insert(fed.end(), bytes.begin(), bytes.end());
    test::TTempDir dir;
    WriteFile(dir / "in", std::string(fed.begin(), fed.end()));
    TDemuxed r = DemuxFile(dir / "in", TsSetup(kNoPid, c.Coding, kNoPid, kSetupAudioElementary), 777);
    EXPECT_EQ(Concat(r.Audio), bytes);
    std::vector<int64_t> t = PesTimes(r.Audio);
    ASSERT_GT(t.size(), 5u);
    EXPECT_EQ(t[0], 0);
    // A buffer may hold several frames, so only multiples of the step are required. For example,
    // three mp2 frames give 6480.
    for (size_t i = 1; i < t.size(); ++i) EXPECT_EQ((t[i] - t[i - 1]) % c.Step, 0) << i;
  }
}

TEST_F(DemuxPeer, CliWritesTheElementaryStreamOfOnePid) {
  auto ts = Ts("demux_mpeg2_mp2.ts", "-c:v mpeg2video -g 12 -b:v 400k -c:a mp2 -b:a 128k");
  auto video = Copy(ts, "0:v", "mpeg2video"), audio = Copy(ts, "0:a", "mp2");
  TTempDir dir;
  struct TCase {
    const char* Pid;
    std::filesystem::path Expected;
    int Stream;
  };
  // The PID is given once in decimal (256, which is 0x100) and once in hex. Stream is the ffprobe
  // index whose first pts the output must report.
  for (const TCase& c : {TCase{"256", video, 0}, TCase{"0x101", audio, 1}}) {
    SCOPED_TRACE(c.Pid);
    TChild cli;
    ASSERT_TRUE(cli.Start({BuiltProgram("orvane-cli"), "demux", ts.string(), "--pid", c.Pid, "-o", (dir / "out").string()}));
    ASSERT_EQ(cli.Wait(60000), 0) << cli.Output();
    EXPECT_EQ(ReadBytes(dir / "out"), ReadBytes(c.Expected));
    const std::string& out = cli.Output();
    EXPECT_NE(out.find("continuity errors: 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("first pts: " + std::to_string(ProbePts(ts, c.Stream).front()) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pes packets: "), std::string::npos);
  }
  // Bad input gets a clear error and no output file.
  TChild bad;
  // 9000 is above 8191, the largest 13-bit PID. The tool exits with 2 here and with 1 for a
  // missing input. Neither run may leave an output file.
  ASSERT_TRUE(bad.Start({BuiltProgram("orvane-cli"), "demux", ts.string(), "--pid", "9000", "-o", (dir / "x").string()}));
  EXPECT_EQ(bad.Wait(60000), 2);
  TChild none;
  ASSERT_TRUE(none.Start({BuiltProgram("orvane-cli"), "demux", (dir / "missing.ts").string(), "--pid", "256", "-o",
                          (dir / "y").string()}));
  EXPECT_EQ(none.Wait(60000), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "y"));
}

}  // namespace
}  // namespace orvane::test
