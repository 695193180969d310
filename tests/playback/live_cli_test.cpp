// orvane-cli play --live as a child process: out of the box (the default
// channel list and hardware of the build play the demo multiplex through the
// file device), with timeshift, and with a FILE as the file device's
// transponder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int Exit = -1;
  std::string Output;
  std::map<std::string, long long> Numbers;  // the JSON's number fields
};

TRun RunCli(const std::vector<std::string>& args, const fs::path& config) {
  TRun run;
  test::TChild child;
  std::vector<std::string> argv = {test::BuiltProgram("orvane-cli"), "play"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!child.Start(argv, {"XDG_CONFIG_HOME=" + config.string(),
                          "ORVANE_COMMON_DATA_DIR=" + (config / "common").string()}))
    return run;
  run.Exit = child.Wait(90000);
  run.Output = child.Output();
  static const std::regex number("\"([a-z_]+)\": (-?[0-9]+)");
  for (std::sregex_iterator it(run.Output.begin(), run.Output.end(), number), end; it != end; ++it)
    run.Numbers[(*it)[1]] = std::stoll((*it)[2]);
  return run;
}

bool HaveDemo() {
  return fs::exists(fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts") &&
         fs::exists(fs::path(ORVANE_BINARY_DIR) / "channels.dat") &&
         fs::exists(fs::path(ORVANE_BINARY_DIR) / "hardware.ini");
}

TEST(LiveCli, PlaysTheConfiguredDemoChannelOutOfTheBox) {
  ASSERT_TRUE(HaveDemo()) << "the build makes the demo multiplex and its configuration";
  test::TTempDir config;
  const TRun r = RunCli({"--live", "--channel", "orvane two", "--seconds", "2", "--json"}, config.Path());
  ASSERT_EQ(r.Exit, 0) << r.Output;
  EXPECT_NE(r.Output.find("\"channel\": \"Orvane Two\""), std::string::npos) << r.Output;
  EXPECT_GE(r.Numbers.at("zap_ms"), 0);
  EXPECT_GE(r.Numbers.at("first_audio_ms"), 0);
  EXPECT_GT(r.Numbers.at("video_frames"), 0);
  EXPECT_GT(r.Numbers.at("audio_buffers"), 0);
  EXPECT_EQ(r.Numbers.at("audio_tracks"), 2);
  EXPECT_EQ(r.Numbers.at("timeshift_delay_ms"), -1);
  EXPECT_EQ(r.Numbers.at("dropped_packets"), 0);
  // The first picture went out at once, and sound and picture were measured
  // against each other from the sinks' timestamps.
  EXPECT_EQ(r.Numbers.at("still_frames"), 1);
  EXPECT_TRUE(r.Numbers.count("av_offset_ms")) << r.Output;
  EXPECT_LE(r.Numbers.at("detect_ms"), r.Numbers.at("graph_ms"));
  EXPECT_NE(r.Output.find("\"errors\": []"), std::string::npos) << r.Output;
}

TEST(LiveCli, TimeshiftPausesResumesAndPlaysOnBehindLive) {
  ASSERT_TRUE(HaveDemo());
  test::TTempDir config;
  const TRun r =
      RunCli({"--live", "--channel", "Orvane Eins", "--timeshift", "1", "--seconds", "2", "--json"}, config.Path());
  ASSERT_EQ(r.Exit, 0) << r.Output;
  EXPECT_GE(r.Numbers.at("zap_ms"), 0);
  // Playing resumed with what arrived at the pause: at least the pause behind.
  EXPECT_GE(r.Numbers.at("timeshift_delay_ms"), 1000) << r.Output;
  EXPECT_EQ(r.Numbers.at("dropped_packets"), 0);
  EXPECT_NE(r.Output.find("\"errors\": []"), std::string::npos) << r.Output;
}

TEST(LiveCli, FileAsTransponderAndItsErrors) {
  ASSERT_TRUE(HaveDemo());
  test::TTempDir config;
  const std::string demo = (fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts").string();
  // The radio service of the file: sound, no pictures.
  const TRun radio = RunCli({"--live", demo, "--service", "104", "--seconds", "1", "--json"}, config.Path());
  ASSERT_EQ(radio.Exit, 0) << radio.Output;
  EXPECT_EQ(radio.Numbers.at("service_id"), 104);
  EXPECT_EQ(radio.Numbers.at("zap_ms"), -1);
  EXPECT_EQ(radio.Numbers.at("video_frames"), 0);
  EXPECT_NE(radio.Output.find("\"av_offset_ms\": null"), std::string::npos) << radio.Output;
  EXPECT_GT(radio.Numbers.at("audio_buffers"), 0);

  struct TCase {
    std::vector<std::string> Args;
    int Exit;
  } cases[] = {
      {{"--live", demo, "--service", "999"}, 1},                     // no such service
      {{"--live", "--channel", "No Such Channel"}, 1},               // not in the list
      {{"--live", (config.Path() / "missing.ts").string()}, 1},      // no file
      {{"--live", demo, "--channel", "Orvane Two"}, 2},              // a file has services, not channels
      {{"--live", "--timeshift", "-1"}, 2},
      {{"--live", "--channel", "Orvane Two", "--service", "102"}, 2},
      {{demo, "--timeshift", "2"}, 2},                               // timeshift is live only
  };
  for (const TCase& c : cases) {
    const TRun r = RunCli(c.Args, config.Path());
    EXPECT_EQ(r.Exit, c.Exit) << c.Args[1] << "\n" << r.Output;
  }
}

}  // namespace
}  // namespace orvane
