// `orvane-cli probe` on streams made by ffmpeg and GStreamer, compared with
// ffprobe's view of the same files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mini_json.h"
#include "si/ts_probe.h"
#include "support/test_support.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using test::Bytes;
using test::TJson;

// Maps ffprobe's codec_name to the kind names our probe prints: mp2 and mp3 both become "mpeg",
// aac_latm becomes "latm" and s302m becomes "aes3". A codec not in the table comes back with a
// leading "?", for example "opus" becomes "?opus", so the comparison fails and names the codec.
std::string FfprobeKind(const std::string& codec) {
  static const std::map<std::string, std::string> kinds = {
      {"mpeg2video", "mpeg2"}, {"h264", "h264"}, {"hevc", "hevc"}, {"mp2", "mpeg"}, {"mp3", "mpeg"},
      {"ac3", "ac3"}, {"eac3", "eac3"}, {"aac", "aac"}, {"aac_latm", "latm"}, {"s302m", "aes3"}};
  auto it = kinds.find(codec);
  return it == kinds.end() ? "?" + codec : it->second;
}


// Runs argv, waits for the child and parses its output as JSON. The exit code is stored only when
// a pointer is given. A failed start or parse is a non-fatal expectation, so the caller goes on
// with whatever j holds and fails later on the missing keys.
TJson RunJson(const std::vector<std::string>& argv, int* exitCode = nullptr) {
  test::TChild child;
  EXPECT_TRUE(child.Start(argv));
  int rc = child.Wait(60000);
  if (exitCode) *exitCode = rc;
  TJson j;
  EXPECT_TRUE(test::ParseJson(child.Output(), j)) << child.Output();
  return j;
}

// Every program and stream ffprobe sees must be in our output with the same
// PIDs, kinds, languages and names, and nothing more.
void CompareWithFfprobe(const std::filesystem::path& file, size_t programs) {
  // ffprobe reports its programs and streams as JSON; each stream's "id" is compared with our PIDs
  // below.
  TJson ff = RunJson({test::ProgramPath("ffprobe"), "-v", "error", "-show_programs", "-show_streams", "-of", "json", file.string()});
  int rc = -1;
  TJson ours = RunJson({test::BuiltProgram("orvane-cli"), "probe", file.string(), "--json"}, &rc);
  EXPECT_EQ(rc, 0);
  // Matching both counts to the expected number keeps us from listing extra services. Because
  // these are ASSERTs inside a void helper, a failure returns from this helper only, not from the
  // calling test.
  ASSERT_EQ(ff["programs"].items.size(), programs);
  ASSERT_EQ(ours["services"].items.size(), programs);
  for (const TJson& p : ff["programs"].items) {
    SCOPED_TRACE("program " + std::to_string(p["program_num"].Int()));
    const TJson* svc = nullptr;
    // A linear search by service id; if two services share an id, the last one is kept.
    for (const TJson& s : ours["services"].items)
      if (s["sid"].Int() == p["program_num"].Int()) svc = &s;
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ((*svc)["pmt_pid"].Int(), p["pmt_pid"].Int());
    EXPECT_EQ((*svc)["pcr_pid"].Int(), p["pcr_pid"].Int());
    // Names are compared only when ffprobe saw a service name, and the provider is then expected
    // too.
    if (p["tags"].Has("service_name")) {
      EXPECT_EQ((*svc)["name"].str, p["tags"]["service_name"].str);
      EXPECT_EQ((*svc)["provider"].str, p["tags"]["service_provider"].str);
    }
    size_t audio = 0;
    for (const TJson& st : p["streams"].items) {
      const long pid = st["id"].Int();
      const std::string kind = FfprobeKind(st["codec_name"].str);
      // Every video stream in a program is checked against the single video entry of the service.
      if (st["codec_type"].str == "video") {
        EXPECT_EQ((*svc)["video"]["pid"].Int(), pid);
        EXPECT_EQ((*svc)["video"]["kind"].str, kind);
      } else if (st["codec_type"].str == "audio") {
        ++audio;
        const TJson* track = nullptr;
        for (const TJson& a : (*svc)["audio"].items)
          if (a["pid"].Int() == pid) track = &a;
        ASSERT_NE(track, nullptr) << "audio PID " << pid;
        EXPECT_EQ((*track)["kind"].str, kind);
        const TJson& lang = st["tags"]["language"];
        // A language ffprobe knows must match ours, and a missing one must be JSON null on our
        // side, not an empty string.
        if (lang.kind == TJson::String) EXPECT_EQ((*track)["language"].str, lang.str);
        else EXPECT_EQ((*track)["language"].kind, TJson::Null);
      }
    }
    // Together with the lookup above, this equal count means no audio track of ours is absent from
    // ffprobe's view.
    EXPECT_EQ((*svc)["audio"].items.size(), audio);
    // None of these muxer outputs is scrambled, so the flag must be present as a real boolean and
    // be false.
    EXPECT_EQ((*svc)["scrambled"].kind, TJson::Bool);
    EXPECT_FALSE((*svc)["scrambled"].b);
  }
}

TEST(ProbePeer, FfmpegProgramsCodecsAndLanguages) {
  // A missing ffprobe makes the test fail, not skip.
  if (!test::HaveProgram("ffprobe")) GTEST_FAIL() << "ffprobe is needed";
  // The output streams are 0 mpeg2 video, 1 mp2 deu, 2 ac3 eng, 3 h264, 4 eac3 fra and 5 aac
  // without a language. Alpha takes streams 0 to 2 and Beta takes 3 to 5, so Beta's aac audio must
  // show a null language.
  auto path = test::FfmpegFixture(
      "psi_probe_ffmpeg.ts",
      "-f lavfi -i testsrc=size=64x48:rate=10:d=1 -f lavfi -i sine=d=1 "
      "-map 0:v -map 1:a -map 1:a -map 0:v -map 1:a -map 1:a "
      "-c:v:0 mpeg2video -c:v:1 libx264 -c:a:0 mp2 -c:a:1 ac3 -c:a:2 eac3 -c:a:3 aac "
      "-metadata:s:a:0 language=deu -metadata:s:a:1 language=eng -metadata:s:a:2 language=fra "
      "-program title=Alpha:program_num=1:st=0:st=1:st=2 -program title=Beta:program_num=2:st=3:st=4:st=5 "
      "-f mpegts");
  ASSERT_FALSE(path.empty());
  CompareWithFfprobe(path, 2);
}

TEST(ProbePeer, FfmpegHevcLatmAndAes3) {
  // The first audio track (aac, no language) is carried as LATM and the second is stereo s302m
  // tagged spa, which covers the "latm" and "aes3" kinds together with HEVC video.
  auto path = test::FfmpegFixture(
      "psi_probe_hevc.ts",
      "-f lavfi -i testsrc=size=64x48:rate=10:d=1 -f lavfi -i sine=d=1:sample_rate=48000 "
      "-map 0:v -map 1:a -map 1:a -c:v libx265 -x265-params log-level=none -c:a:0 aac -c:a:1 s302m -ac:a:1 2 -strict -2 "
      "-metadata:s:a:1 language=spa -mpegts_flags latm -f mpegts");
  ASSERT_FALSE(path.empty());
  CompareWithFfprobe(path, 1);
}

TEST(ProbePeer, GstreamerMpegtsmux) {
  if (!test::HaveProgram("gst-launch-1.0")) GTEST_FAIL() << "gst-launch-1.0 is needed";
  // One mux named m receives h264 video plus mp2 and ac3 audio, which gives a single program.
  auto path = test::ToolFixture(
      "psi_probe_gst.ts",
      "gst-launch-1.0 -q videotestsrc num-buffers=10 ! video/x-raw,width=64,height=48,framerate=10/1 ! "
      "x264enc ! h264parse ! mpegtsmux name=m ! filesink location={out} "
      "audiotestsrc num-buffers=10 ! avenc_mp2 ! mpegaudioparse ! m. "
      "audiotestsrc num-buffers=10 ! avenc_ac3 ! ac3parse ! m.");
  ASSERT_FALSE(path.empty());
  CompareWithFfprobe(path, 1);
}

TEST(ProbePeer, M2tsPacketsAndTheTextTable) {
  auto path = test::FfmpegFixture(
      "psi_probe_m2ts_video.ts",
      // Video only: in this mode ffmpeg labels MPEG audio as private data
      // without a descriptor, which a DVB receiver cannot identify.
      "-f lavfi -i testsrc=size=64x48:rate=10:d=1 -c:v mpeg2video "
      "-metadata service_name=Gamma -metadata service_provider=Orvane -mpegts_m2ts_mode 1 -f mpegts");
  ASSERT_FALSE(path.empty());
  TProbeResult r;
  std::string error;
  // First the library is called directly to check the 192-byte packets and the SDT name and
  // provider, then the JSON output of the CLI, then its plain text output.
  ASSERT_TRUE(ProbeTsFile(path.string(), r, error)) << error;
  EXPECT_EQ(r.PacketSize, 192);
  ASSERT_EQ(r.Services.size(), 1u);
  EXPECT_EQ(r.Services[0].Name, "Gamma");
  EXPECT_EQ(r.Services[0].Provider, "Orvane");
  CompareWithFfprobe(path, 1);
  test::TChild child;
  // Without --json the text must still quote the service name and show the mpeg2 kind.
  ASSERT_TRUE(child.Start({test::BuiltProgram("orvane-cli"), "probe", path.string()}));
  EXPECT_EQ(child.Wait(60000), 0);
  EXPECT_NE(child.Output().find("\"Gamma\""), std::string::npos) << child.Output();
  EXPECT_NE(child.Output().find("mpeg2"), std::string::npos);
}

// Streams made here: teletext, subtitles, scrambling, a PMT-less program and
// bad input.
TEST(Probe, OwnStreamWithTeletextSubtitlesAndScrambling) {
  using test::Descriptor;
  // PAT, PMT and SDT are packetised separately on PIDs 0, 0x100 and 0x11.
  test::TPacketiser pat(0), pmt(0x100), sdt(0x11);
  // A PAT in two sections; programs 1 and 2 share one PMT PID.
  pat.Add(test::MakeSection(0x00, 5, 0, Bytes{0, 1, 0xE1, 0x00, 0, 2, 0xE1, 0x00}, true, 0, 1));
  pat.Add(test::MakeSection(0x00, 5, 0, Bytes{0, 3, 0xE1, 0x80}, true, 1, 1));
  // Descriptor 0x0A carries the audio language, 0x56 the teletext (so teletext_pid is 0x103) and
  // 0x59 the subtitling language "fra".
  pmt.Add(test::MakePmt(1, 0, 0x101, {},
                        {{0x02, 0x101, {}},
                         {0x03, 0x102, Descriptor(0x0A, Bytes{'d', 'e', 'u', 0})},
                         {0x06, 0x103, Descriptor(0x56, Bytes{'d', 'e', 'u', 0x09, 0x00})},
                         {0x06, 0x104, Descriptor(0x59, Bytes{'f', 'r', 'a', 0x10, 0, 1, 0, 1})}}));
  // Program 2 has audio only, so its video must come out as null.
  pmt.Add(test::MakePmt(2, 0, 0x201, {}, {{0x03, 0x202, {}}}));  // second program on the same PMT PID
  // The second name starts with the UTF-8 selector byte 0x15, which must be removed from the
  // printed name.
  sdt.Add(test::MakeSdt(5, 0x85, 0, {{1, 1, "Prov", "Eins (HD)"}, {2, 2, "Prov", "\x15R\xC3\xA4" "dio \"Q\""}}));
  std::vector<Bytes> packets;
  for (auto* pk : {&pat, &pmt, &sdt})
    for (const Bytes& p : pk->Packets()) packets.push_back(p);
  // Scrambled packets on program 2's audio PID.
  packets.push_back(test::Packet(0x202, true, 0, Bytes(184, 0), -1, true, 2));
  test::TTempDir dir;
  std::string bytes;
  for (const Bytes& p : packets) bytes.append(p.begin(), p.end());
  test::WriteFile(dir / "own.ts", bytes);

  int rc = -1;
  TJson j = RunJson({test::BuiltProgram("orvane-cli"), "probe", (dir / "own.ts").string(), "--json"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(j["tsid"].Int(), 5);
  EXPECT_EQ(j["onid"].Int(), 0x85);
  ASSERT_EQ(j["services"].items.size(), 3u);
  // The services are expected in program-number order: index 0 is program 1, and so on.
  const TJson& one = j["services"][0];
  EXPECT_EQ(one["name"].str, "Eins (HD)");
  EXPECT_EQ(one["type"].Int(), 1);
  EXPECT_EQ(one["teletext_pid"].Int(), 0x103);
  ASSERT_EQ(one["subtitles"].items.size(), 1u);
  EXPECT_EQ(one["subtitles"][0]["pid"].Int(), 0x104);
  EXPECT_EQ(one["subtitles"][0]["language"].str, "fra");
  EXPECT_EQ(one["audio"][0]["language"].str, "deu");
  EXPECT_FALSE(one["scrambled"].b);
  const TJson& two = j["services"][1];
  EXPECT_EQ(two["video"].kind, TJson::Null);
  EXPECT_EQ(two["teletext_pid"].kind, TJson::Null);
  EXPECT_TRUE(two["scrambled"].b);
  EXPECT_EQ(two["name"].str, "R\xC3\xA4" "dio \"Q\"");  // UTF-8 selector, JSON-escaped quotes
  // PMT PID 0x180 comes from the PAT alone; without a PMT or an SDT entry, pcr_pid and name must
  // both be null.
  const TJson& three = j["services"][2];  // listed in the PAT, no PMT, no SDT entry
  EXPECT_EQ(three["pmt_pid"].Int(), 0x180);
  EXPECT_EQ(three["pcr_pid"].kind, TJson::Null);
  EXPECT_EQ(three["name"].kind, TJson::Null);
}

TEST(Probe, UnreadableInputAndNoServices) {
  test::TTempDir dir;
  test::WriteFile(dir / "text.ts", std::string(4000, 'x'));
  test::WriteFile(dir / "empty.ts", "");
  std::string nullPackets;
  // Twenty null packets on PID 0x1FFF form a stream with no PAT, so the probe must report that it
  // found no service.
  for (int i = 0; i < 20; ++i) {
    Bytes p = test::Packet(0x1FFF, false, 0, {});
    nullPackets.append(p.begin(), p.end());
  }
  test::WriteFile(dir / "null.ts", nullPackets);
  // Input errors must exit with 1 and a missing argument with 2, each with a message containing
  // the given text.
  struct Case { std::vector<std::string> args; int rc; const char* message; };
  const Case cases[] = {
      {{(dir / "missing.ts").string()}, 1, "cannot open"},
      {{(dir / "text.ts").string()}, 1, "not a transport stream"},
      {{(dir / "empty.ts").string()}, 1, "empty"},
      {{dir.Path().string()}, 1, "folder"},
      {{(dir / "null.ts").string()}, 1, "no service"},
      {{}, 2, "usage"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {test::BuiltProgram("orvane-cli"), "probe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // stderr goes to the child's stdout through the shell.
    std::string cmd;
    // Each argument is quoted so that a path goes to the shell as a single word.
    for (const std::string& a : argv) cmd += "'" + a + "' ";
    std::string out;
    // The order of the redirections matters: 2>&1 first points stderr at the captured stdout, then
    // >/dev/null throws stdout away, so out holds only stderr.
    int rc = test::RunShell(cmd + "2>&1 >/dev/null", &out);
    EXPECT_EQ(rc, c.rc) << cmd;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // Exactly one newline means the error is a single line and nothing else was written.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;  // one line
  }
}

}  // namespace
}  // namespace orvane
