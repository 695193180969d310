// orvane-cli timers as a child process on the demo multiplex: a timer added,
// listed, recorded by run and removed, all through "recordings.ini" of the
// test's own configuration folder; wrong arguments.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TCliRun;

// The demo multiplex is looked for in the build folder, and the first test stops at once if it is
// missing.
const fs::path kDemo = fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts";

// Each run gets its own temporary folder holding a home folder and a configuration folder. Only
// the home folder is made here.
struct TTimersRun {
  TTimersRun() : Home(Dir.Path() / "home"), Config(Dir.Path() / "config") { fs::create_directories(Home); }
  // Every call adds "timers" to the front of the arguments. The child gets the test's
  // configuration folder, HOME and the fakesink audio sink, and may run for up to 120000 ms. The
  // arguments are taken by value, so the caller's vector is left as it was.
  TCliRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), "timers");
    test::TCliOptions o;
    o.Env = {"ORVANE_CONFIG_DIR=" + Config.string(), "HOME=" + Home.string(), "ORVANE_AUDIO_SINK=fakesink"};
    o.TimeoutMs = 120000;
    return test::RunCli(args, o);
  }
  test::TTempDir Dir;
  fs::path Home, Config;
};

// Formats a time in local time to the minute, for example "2027-01-01 20:00". Seconds are dropped,
// so When(now) can be up to 59 seconds before now, and it still equals the start that run reports.
std::string When(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// A bad output fails as an expectation instead of throwing. With exceptions turned off, parse
// returns a discarded value in that case.
nlohmann::json Json(const TCliRun& r) {
  EXPECT_TRUE(test::IsValidJson(r.Out)) << r.Out;
  return nlohmann::json::parse(r.Out, nullptr, false);
}

// One timer goes through add, list, run and remove. Each step is a separate child process, and
// they share only the files in the configuration folder.
TEST(TimersCli, ATimerOnTheDemoMultiplexIsRecordedByRun) {
  ASSERT_TRUE(fs::exists(kDemo)) << "the build makes the demo multiplex";
  ASSERT_TRUE(test::HaveProgram("ffmpeg")) << "ffmpeg checks the recording";
  TTimersRun run;
  TCliRun r = run.Run({"list"});
  EXPECT_EQ(r.Exit, 1) << "nothing to list";
  const std::time_t now = std::time(nullptr);
  // The name holds a ";" and a line break. The later list shows both taken out, since ";" divides
  // the fields of a timer line.
  r = run.Run({"add", "--channel", "orvane two", "--start", When(now), "--end", When(now + 600), "--name",
               "Late;\nnews"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  // The first timer of an empty file gets id 0.
  EXPECT_EQ(r.Out, "0\n");
  r = run.Run({"list", "--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  auto j = Json(r);
  ASSERT_EQ(j["timers"].size(), 1u);
  EXPECT_EQ(j["timers"][0]["name"], "Latenews");  // ";" and line breaks removed
  EXPECT_EQ(j["timers"][0]["channel"], "Orvane Two");
  EXPECT_EQ(j["timers"][0]["planned"], true);

  // The timer starts within the current minute, so this run records it.
  r = run.Run({"run", "--for", "3", "--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err << r.Out;
  j = Json(r);
  ASSERT_EQ(j["recordings"].size(), 1u) << r.Out;
  const auto& rec = j["recordings"][0];
  EXPECT_EQ(rec["id"], 0);
  EXPECT_EQ(rec["channel"], "Orvane Two");
  EXPECT_EQ(rec["result"], "done");
  EXPECT_EQ(rec["start"], When(now));
  const std::string file = rec["file"];
  // Recordings go to a "Capture" folder inside the configuration folder.
  EXPECT_EQ(fs::path(file).parent_path(), run.Config / "Capture");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_GT(fs::file_size(file), 0u);
  // The file holds whole 188-byte packets only.
  EXPECT_EQ(fs::file_size(file) % 188, 0u);
  std::string errors;
  EXPECT_EQ(test::RunShell("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1", &errors), 0);
  EXPECT_EQ(errors, "");

  // Stopped before its end: kept, and not started again by the next run.
  r = run.Run({"list", "--json"});
  j = Json(r);
  ASSERT_EQ(j["timers"].size(), 1u);
  // The run stopped the recording before its end, and the stored timer is now disabled. That is
  // why the second run records nothing and exits with 1.
  EXPECT_EQ(j["timers"][0]["enabled"], false);
  r = run.Run({"run", "--for", "1", "--json"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(Json(r)["recordings"].size(), 0u);

  r = run.Run({"remove", "0"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(run.Run({"list"}).Exit, 1);
  // The save made by remove keeps the file as it was before under ".bak".
  EXPECT_TRUE(fs::exists(run.Config / "recordings.ini.bak"));
}

// Exit code 2 stands for arguments that cannot be used. These are an unknown command, a missing or
// non-numeric id, an option that does not belong, an end before its start, an hour of 25, an event
// without ":", an event together with a channel, and a negative --for. Exit code 1 stands for
// well-formed requests that fail. These are an unknown channel, a time already past, an event not
// found and an id that does not exist.
TEST(TimersCli, WrongArgumentsAndFailures) {
  TTimersRun run;
  const std::time_t now = std::time(nullptr);
  struct {
    std::vector<std::string> Args;
    int Exit;
  } cases[] = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"remove"}, 2},
      {{"remove", "x"}, 2},
      {{"list", "--for", "3"}, 2},
      {{"add", "--channel", "orvane two"}, 2},
      {{"add", "--channel", "orvane two", "--start", "2027-01-01 20:00", "--end", "2027-01-01 19:00"}, 2},
      {{"add", "--channel", "orvane two", "--start", "2027-01-01 25:00", "--end", "2027-01-01 26:00"}, 2},
      {{"add", "--event", "12"}, 2},
      {{"add", "--event", "12:34", "--channel", "x"}, 2},
      {{"run", "--for", "-1"}, 2},
      {{"add", "--channel", "no such", "--start", When(now + 60), "--end", When(now + 120)}, 1},
      {{"add", "--channel", "orvane two", "--start", When(now - 7200), "--end", When(now - 3600)}, 1},
      {{"add", "--event", "12:34"}, 1},
      {{"remove", "7"}, 1},
  };
  for (const auto& c : cases) {
    const TCliRun r = run.Run(c.Args);
    std::string args;
    for (const auto& a : c.Args) args += a + " ";
    EXPECT_EQ(r.Exit, c.Exit) << args << r.Err;
    // Stderr must pass the helper's check for CLI messages only.
    EXPECT_TRUE(test::OnlyCliMessages(r.Err)) << args << r.Err;
  }
}

}  // namespace
}  // namespace orvane
