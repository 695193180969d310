// orvane-cli format, run as a child process on streams made by ffmpeg.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace orvane {
namespace {

// Runs orvane-cli format as a child process on ffmpeg-made transport streams and checks the
// printed text, the JSON output and the exit status. RunCli puts the format subcommand and the
// test's arguments after the built program path and returns the status Wait reports with the
// captured output. TwoStreams and the AC-3 fixture come from FfmpegFixture, and each test first
// requires ffmpeg to be installed. Expected statuses are 0 for a printed format, 2 for bad
// arguments and 1 for input with nothing to report.
struct TRun {
  int status;
  std::string out;
};

TRun RunCli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {test::BuiltProgram("orvane-cli"), "format"};
  argv.insert(argv.end(), args.begin(), args.end());
  test::TChild child;
  // A child that cannot start yields status -1, which matches none of the expected statuses.
  if (!child.Start(argv)) return {-1, {}};
  int status = child.Wait(60000);
  return {status, child.Output()};
}

std::filesystem::path TwoStreams() {
  // PID 0x100: MPEG-2 video 576i 16:9; PID 0x101: MPEG-1 Layer II 48 kHz 192 kbit/s.
  return test::FfmpegFixture("fmt_cli_av_v1.ts",
                             "-f lavfi -i testsrc=s=720x576:r=25:d=0.4 -f lavfi -i sine=f=440:r=48000:d=0.4 "
                             "-pix_fmt yuv420p -c:v mpeg2video -flags +ilme+ildct -aspect 16:9 -b:v 4M "
                             "-c:a mp2 -b:a 192k -ac 2 -f mpegts");
}

TEST(CliFormat, PrintsTheFormatOfEachPid) {
  ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  auto av = TwoStreams();
  // An empty path means the fixture could not be produced.
  ASSERT_FALSE(av.empty());
  auto ac3 = test::FfmpegFixture("fmt_cli_ac3_v1.ts",
                                 "-f lavfi -i sine=f=440:r=48000:d=0.3 -af aformat=channel_layouts=5.1 "
                                 "-c:a ac3 -b:a 448k -f mpegts");
  ASSERT_FALSE(ac3.empty());
  struct {
    std::filesystem::path file;
    const char* pid;
    const char* text;
  } const cases[] = {
      {av, "0x100", "MPEG2 Video, 16:9, 720x576, 25 fps\n"},
      {av, "257", "MPEG Audio Stereo, 48 kHz, 192 kbps\n"},
      {av, "0257", "MPEG Audio Stereo, 48 kHz, 192 kbps\n"},  // decimal, not octal
      {ac3, "0x100", "AC3 Audio 5.1, 48 kHz, 448 kbps\n"},
  };
  for (const auto& c : cases) {
    TRun r = RunCli({c.file.string(), "--pid", c.pid});
    // The PID string is streamed with the failure so a broken case can be told apart.
    EXPECT_EQ(r.status, 0) << c.pid;
    EXPECT_EQ(r.out, c.text);
  }
}

TEST(CliFormat, Json) {
  ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  auto av = TwoStreams();
  ASSERT_FALSE(av.empty());
  TRun v = RunCli({av.string(), "--pid=0x100", "--json"});
  ASSERT_EQ(v.status, 0);
  // Fragments are found as substrings, so field order is free; the comma after 25 keeps a value
  // such as 250 or 25.5 from matching.
  for (const char* part : {"\"kind\": \"MPEG2 Video\"", "\"width\": 720", "\"height\": 576", "\"fps\": 25,",
                           "\"aspect\": \"16:9\"", "\"interlaced\": true", "\"sample_rate\": 0", "\"channels\": 0",
                           "\"text\": \"MPEG2 Video, 16:9, 720x576, 25 fps\""})
    EXPECT_NE(v.out.find(part), std::string::npos) << part << " in " << v.out;
  // Here --json comes before --pid and the PID is a separate argument, so both spellings and both
  // orders must parse.
  TRun a = RunCli({av.string(), "--json", "--pid", "0x101"});
  ASSERT_EQ(a.status, 0);
  for (const char* part : {"\"kind\": \"MPEG Audio\"", "\"sample_rate\": 48000", "\"channels\": 2",
                           "\"bitrate\": 192000", "\"interlaced\": false", "\"width\": 0"})
    EXPECT_NE(a.out.find(part), std::string::npos) << part << " in " << a.out;
}

TEST(CliFormat, Failures) {
  ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  auto av = TwoStreams();
  ASSERT_FALSE(av.empty());
  test::TTempDir dir;
  test::WriteFile(dir / "noise.ts", std::string(188 * 20, '\x47'));  // sync bytes, nothing on the PID
  test::WriteFile(dir / "empty.ts", "");
  struct {
    std::vector<std::string> args;
    int status;
  } const cases[] = {
      {{av.string()}, 2},                                   // no PID
      {{av.string(), "--pid", "8192"}, 2},                  // out of range
      {{av.string(), "--pid", "0x10x"}, 2},                 // not a number
      {{av.string(), "--pid", "-1"}, 2},
      {{av.string(), "--pid", "0x"}, 2},
      {{"--pid", "256"}, 2},                                // no file
      {{(dir / "missing.ts").string(), "--pid", "256"}, 1},
      {{(dir / "empty.ts").string(), "--pid", "256"}, 1},
      {{(dir / "noise.ts").string(), "--pid", "256"}, 1},
      {{av.string(), "--pid", "0x1FFF"}, 1},                // null packets only: no PES
      {{av.string(), "--pid", "0"}, 1},                     // the PAT: no stream header
  };
  // Every failing run, whether rejected at argument parsing or at reading the stream, must also
  // leave the captured output empty.
  for (const auto& c : cases) {
    TRun r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

}  // namespace
}  // namespace orvane
