// orvane-cli record as a child process: out of the box on the demo
// multiplex, with a FILE as the file device's transponder, its wrong
// arguments, and files that cannot take the whole recording (/dev/full, a
// file size limit, a tiny tmpfs in a mount namespace of its own), which lose
// only whole packets and say so.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <regex>

#include "cli/cli_run.h"
#include "recording/recording_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::PacketsOf;
using test::ReadBytes;
using test::TCliOptions;
using test::TCliRun;
using test::TPacket;
using test::TTempDir;

const fs::path kDemo = fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts";

// A run with a configuration folder and a home of the test's own.
struct TRecordRun {
  TRecordRun() : Home(Dir.Path() / "home"), Config(Dir.Path() / "config") { fs::create_directories(Home); }
  TCliRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), "record");
    TCliOptions o;
    o.Env = {"ORVANE_CONFIG_DIR=" + Config.string(), "HOME=" + Home.string(), "ORVANE_AUDIO_SINK=fakesink"};
    o.TimeoutMs = 120000;
    return test::RunCli(args, o);
  }
  TTempDir Dir;
  fs::path Home, Config;
};

nlohmann::json Json(const TCliRun& r) {
  EXPECT_TRUE(test::IsValidJson(r.Out)) << r.Out;
  return nlohmann::json::parse(r.Out, nullptr, false);
}

std::set<uint16_t> Pids(const nlohmann::json& j) {
  std::set<uint16_t> s;
  for (const auto& p : j["pids"]) s.insert(p["pid"].get<uint16_t>());
  return s;
}

// The file plays without a single error, and holds packets of the source only,
// unchanged and in order (the file device starts over at its end).
void ExpectPlayableCutOf(const std::string& file, const fs::path& source) {
  ASSERT_TRUE(test::HaveProgram("ffmpeg")) << "ffmpeg checks the recording";
  std::string errors;
  EXPECT_EQ(test::RunShell("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1", &errors), 0);
  EXPECT_EQ(errors, "") << file;
  auto src = PacketsOf(ReadBytes(source));
  const auto twice = [&] {
    auto t = src;
    t.insert(t.end(), src.begin(), src.end());
    return t;
  }();
  const auto rec = PacketsOf(ReadBytes(file));
  EXPECT_EQ(fs::file_size(file) % 188, 0u);
  EXPECT_TRUE(test::InOrderWithin(rec, twice)) << file;
}

TEST(RecordCli, RecordsTheConfiguredDemoChannelOutOfTheBox) {
  ASSERT_TRUE(fs::exists(kDemo)) << "the build makes the demo multiplex";
  TRecordRun run;
  const TCliRun r = run.Run({"--channel", "orvane two", "--seconds", "2", "--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err << r.Out;
  EXPECT_EQ(r.Err, "");
  const auto j = Json(r);
  const std::string file = j["file"];
  // Named as the program names recordings, in the configured recording folder.
  EXPECT_TRUE(std::regex_match(file, std::regex(".*/Capture/[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}_Orvane Two\\.ts")))
      << file;
  EXPECT_EQ(fs::path(file).parent_path(), run.Config / "Capture");
  EXPECT_EQ(j["bytes"].get<uint64_t>(), fs::file_size(file));
  EXPECT_EQ(j["packets"].get<uint64_t>() * 188, j["bytes"].get<uint64_t>());
  EXPECT_EQ(Pids(j), (std::set<uint16_t>{0, 0x200, 0x201, 0x202, 0x203}));
  for (const auto& p : j["pids"]) {
    const std::map<int, int> kinds = {{0, 0}, {0x200, 1}, {0x201, 3}, {0x202, 6}, {0x203, 5}};
    EXPECT_EQ(p["kind"], kinds.at(p["pid"].get<int>())) << p << " (0x203: the second track, from the PMT)";
    EXPECT_GT(p["packets"].get<uint64_t>(), 0u) << p;
  }
  EXPECT_EQ(j["dropped_packets"], 0);
  EXPECT_EQ(j["write_errors"], 0);
  EXPECT_EQ(j["cc_errors"], 0);
  EXPECT_GE(j["seconds"].get<double>(), 1.5);
  EXPECT_TRUE(j["error"].is_null());
  ExpectPlayableCutOf(file, kDemo);
}

TEST(RecordCli, AFileIsTheTransponderAndOutputGoesWhereItIsTold) {
  const fs::path source = test::TwoProgrammeSource();
  ASSERT_FALSE(source.empty()) << "ffmpeg makes the source";
  TRecordRun run;
  const std::string out = (run.Dir.Path() / "sub" / "two.ts").string();
  const TCliRun r = run.Run({source.string(), "--service", "2", "--seconds", "1.5", "-o", out, "--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const auto j = Json(r);
  EXPECT_EQ(j["file"], out);
  EXPECT_EQ(Pids(j), (std::set<uint16_t>{0, 0x1001, 0x200, 0x201}));
  ExpectPlayableCutOf(out, source);

  // An existing file is never written over.
  const auto before = ReadBytes(out);
  const TCliRun again = run.Run({source.string(), "--channel", "two", "--seconds", "1", "-o", out});
  EXPECT_EQ(again.Exit, 1);
  EXPECT_NE(again.Err.find("exists"), std::string::npos) << again.Err;
  EXPECT_EQ(ReadBytes(out), before);

  // Standard output takes the recording; the report goes to standard error.
  const TCliRun piped = run.Run({source.string(), "--service", "1", "--seconds", "1", "-o", "-", "--json"});
  ASSERT_EQ(piped.Exit, 0) << piped.Err;
  ASSERT_GT(piped.Out.size(), 188u * 10);
  EXPECT_EQ(piped.Out.size() % 188, 0u);
  EXPECT_EQ(static_cast<uint8_t>(piped.Out[0]), 0x47);
  EXPECT_TRUE(test::IsValidJson(piped.Err)) << piped.Err;
  const auto packets = PacketsOf(std::vector<uint8_t>(piped.Out.begin(), piped.Out.end()));
  EXPECT_TRUE(test::InOrderWithin(packets, PacketsOf(ReadBytes(source))));
}

TEST(RecordCli, WrongArgumentsAndThingsNotFound) {
  ASSERT_TRUE(fs::exists(kDemo));
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    const char* Says;
  };
  const std::string demo = kDemo.string();
  const TCase cases[] = {
      {{"--service", "101"}, 2, "--seconds"},
      {{"--seconds", "1"}, 2, "--service"},
      {{"--service", "101", "--channel", "x", "--seconds", "1"}, 2, "--service"},
      {{"--service", "70000", "--seconds", "1"}, 2, "service id"},
      {{"--service", "101", "--seconds", "0"}, 2, "--seconds"},
      {{"--service", "101", "--seconds", "1", "-o", ""}, 2, "-o"},
      {{"--service", "101", "--seconds", "1", "--bogus"}, 2, "--bogus"},
      {{"/nonexistent.ts", "--service", "1", "--seconds", "1"}, 1, "/nonexistent.ts"},
      {{demo, "--service", "999", "--seconds", "1"}, 1, "service 999"},
      {{"--channel", "No Such Channel", "--seconds", "1"}, 1, "No Such Channel"},
  };
  std::vector<std::vector<std::string>> runs;
  TRecordRun run;
  for (const TCase& c : cases) {
    const TCliRun r = run.Run(c.Args);
    EXPECT_EQ(r.Exit, c.Exit) << r.Command << "\n" << r.Err;
    EXPECT_TRUE(test::OnlyCliMessages(r.Err)) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Command << "\n" << r.Err;
  }
}

// What a recording that ran out of room looks like: exit 1 with the reason,
// an honest report, and a file of whole packets of the source, in order.
void ExpectCutShort(const TCliRun& r, const std::string& file, const char* reason) {
  EXPECT_EQ(r.Exit, 1) << r.Err;
  EXPECT_NE(r.Err.find(reason), std::string::npos) << r.Err;
  const auto j = Json(r);
  EXPECT_EQ(j["end"], "file error") << "ended by the error, before its time";
  EXPECT_GT(j["write_errors"].get<uint64_t>(), 0u);
  EXPECT_EQ(j["dropped_packets"], 0);
  EXPECT_EQ(j["bytes"].get<uint64_t>() % 188, 0u);
  EXPECT_LT(j["seconds"].get<double>(), 30.0);
  if (!file.empty()) {
    EXPECT_EQ(fs::file_size(file), j["bytes"].get<uint64_t>());
    EXPECT_GT(fs::file_size(file), 0u);
    ExpectPlayableCutOf(file, kDemo);
  }
}

TEST(RecordCli, NoRoomLosesOnlyWholeCountedPacketsAndSaysSo) {
  ASSERT_TRUE(fs::exists(kDemo));
  const std::string demo = kDemo.string();
  TRecordRun run;
  // The radio service: small blocks, so the writer meets the end of the room
  // while the recording runs.
  const std::vector<std::string> radio = {demo, "--channel", "Orvane Radio", "--seconds", "60", "--json"};
  {
    auto args = radio;
    args.insert(args.end(), {"-o", "/dev/full"});
    const TCliRun r = run.Run(args);
    ExpectCutShort(r, "", "No space left on device");
    EXPECT_EQ(Json(r)["bytes"], 0);
  }
  {
    const std::string out = (run.Dir.Path() / "limited.ts").string();
    auto args = radio;
    args.insert(args.end(), {"-o", out});
    TCliRun r;
    {
      test::TFileSizeLimit limit(30000);  // the child inherits it
      r = run.Run(args);
    }
    ExpectCutShort(r, out, "File too large");
    EXPECT_EQ(fs::file_size(out), 30000u / 188 * 188);
  }
  {
    // A 16 KiB tmpfs mounted in a mount namespace of the child's own; the file
    // is copied out before the namespace goes.
    ASSERT_TRUE(test::HaveProgram("unshare")) << "util-linux makes the mount namespace";
    const fs::path mnt = run.Dir.Path() / "tiny";
    const fs::path kept = run.Dir.Path() / "kept.ts";
    fs::create_directories(mnt);
    std::string cmd = "unshare --mount --propagation private /bin/sh -c 'mount -t tmpfs -o size=16k tmpfs \"$0\" || exit 99; "
                      "ORVANE_CONFIG_DIR=\"$1\" HOME=\"$1\" \"$2\" record \"$3\" --channel \"Orvane Radio\" --seconds 60 "
                      "-o \"$0/rec.ts\" --json 2>\"$4\"; rc=$?; cp \"$0/rec.ts\" \"$5\"; exit $rc' ";
    for (const std::string& a : {mnt.string(), run.Config.string(), test::BuiltProgram("orvane-cli"), demo,
                                (run.Dir.Path() / "err").string(), kept.string()})
      cmd += " '" + a + "'";
    TCliRun r;
    r.Exit = test::RunShell(cmd, &r.Out);
    r.Err = test::ReadFile(run.Dir.Path() / "err");
    ASSERT_NE(r.Exit, 99) << "this test mounts a tmpfs as root in a mount namespace of its own";
    ExpectCutShort(r, kept.string(), "No space left on device");
    EXPECT_LE(fs::file_size(kept), 16384u);
  }
}

}  // namespace
}  // namespace orvane
