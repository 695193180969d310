// orvane-cli subs on streams of ffmpeg's DVB subtitle encoder: the display
// sets as they would be shown (times on the file's own clock, where and what
// they paint), the PNG pictures, and the exit codes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "subtitles/sub_peers.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

int Cli(const std::string& args, std::string* out = nullptr) {
  return test::RunShell(test::BuiltProgram("orvane-cli") + " subs " + args + " 2>/dev/null", out);
}

TEST(CliSubs, DisplaySetsAppearAndClearWhereAndWhenTheStreamSays) {
  ASSERT_TRUE(test::HaveProgram("ffmpeg")) << "ffmpeg is needed";
  ASSERT_TRUE(test::HaveProgram("spumux")) << "spumux (dvdauthor) is needed";
  const fs::path ts = test::SpumuxDvbFixture();
  ASSERT_FALSE(ts.empty());
  test::TTempDir dir;
  std::string out;
  ASSERT_EQ(Cli(ts.string() + " --json --png-dir " + (dir / "png").string(), &out), 0);
  const auto j = nlohmann::json::parse(out);
  ASSERT_EQ(j["tracks"].size(), 1u);
  EXPECT_EQ(j["tracks"][0]["composition_page"], 1);
  const auto& sets = j["display_sets"];
  // The pictures as spumux placed them (x, y, size inside the 4-pixel margin).
  struct TWant {
    double Start, End;
    int X, Y, W, H;
  };
  const TWant want[] = {{0.6, 1.6, 104, 424, 192, 36}, {2.0, 3.0, 384, 64, 142, 28}};
  std::vector<nlohmann::json> shown;
  for (const auto& s : sets)
    if (!s["bbox"].is_null()) shown.push_back(s);
  ASSERT_EQ(shown.size(), 2u) << out;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(shown[i]["start_s"].get<double>(), want[i].Start, 0.02) << i;
    EXPECT_NEAR(shown[i]["end_s"].get<double>(), want[i].End, 0.02) << i;
    EXPECT_EQ(shown[i]["bbox"]["x"], want[i].X) << i;
    EXPECT_EQ(shown[i]["bbox"]["y"], want[i].Y) << i;
    EXPECT_EQ(shown[i]["bbox"]["w"], want[i].W) << i;
    EXPECT_EQ(shown[i]["bbox"]["h"], want[i].H) << i;
    EXPECT_EQ(shown[i]["pixels"], want[i].W * want[i].H) << i;
    EXPECT_EQ(shown[i]["regions"].size(), 1u);
    EXPECT_EQ(shown[i]["dominant_rgba"].get<std::string>().size(), 9u);
    // ffmpeg reads the picture back at the canvas size.
    std::string size;
    ASSERT_EQ(test::RunShell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                 shown[i]["png"].get<std::string>(),
                             &size),
              0);
    EXPECT_EQ(size, "720,576\n");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "png"), fs::directory_iterator()), 2);

  std::string text;
  EXPECT_EQ(Cli(ts.string(), &text), 0);
  EXPECT_NE(text.find("192x36 at 104,424"), std::string::npos) << text;
}

// The demo multiplex carries a subtitle track on "Orvane Eins" out of the
// box: a line every four seconds, shown for three, cleared by an empty page.
TEST(CliSubs, TheDemoMultiplexShowsItsSubtitleLines) {
  const fs::path demo = fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts";
  ASSERT_TRUE(fs::exists(demo)) << "the build makes the demo multiplex";
  std::string out;
  ASSERT_EQ(Cli(demo.string() + " --json", &out), 0);
  const auto j = nlohmann::json::parse(out);
  ASSERT_EQ(j["tracks"].size(), 1u);
  EXPECT_EQ(j["tracks"][0]["pid"], 0x105);
  EXPECT_EQ(j["tracks"][0]["language"], "deu");
  const auto& sets = j["display_sets"];
  ASSERT_GE(sets.size(), 4u) << out;
  for (size_t i = 0; i + 1 < sets.size(); ++i) {
    SCOPED_TRACE(i);
    const bool line = i % 2 == 0;
    EXPECT_EQ(sets[i]["bbox"].is_null(), !line);
    EXPECT_NEAR(sets[i]["end_s"].get<double>() - sets[i]["start_s"].get<double>(), line ? 3.0 : 1.0, 0.02);
    if (line) EXPECT_EQ(sets[i]["pixels"], sets[i]["bbox"]["w"].get<int>() * sets[i]["bbox"]["h"].get<int>());
  }
}

TEST(CliSubs, ExitCodesForNoTrackUnreadableInputAndWrongArguments) {
  ASSERT_TRUE(test::HaveProgram("ffmpeg")) << "ffmpeg is needed";
  const fs::path plain = test::FfmpegFixture("subtitles-no-subs-v1.ts", "-f lavfi -i testsrc=d=1 -c:v mpeg2video -f mpegts");
  ASSERT_FALSE(plain.empty());
  const fs::path subs = test::TranscodedFixture(4);
  ASSERT_FALSE(subs.empty());
  test::TTempDir dir;
  // A file cut in the middle of a PES still lists what it holds.
  const std::vector<uint8_t> bytes = test::ReadBytes(subs);
  test::WriteFile(dir / "cut.ts", std::string(bytes.begin(), bytes.begin() + long(bytes.size() / 2 + 77)));
  struct TCase {
    std::string Args;
    int Exit;
  };
  const TCase cases[] = {
      {plain.string() + " --json", 1},
      {(dir / "missing.ts").string(), 1},
      {subs.string() + " --pid 8191", 2},
      {subs.string() + " --pid 0x30", 1},
      {subs.string() + " --bogus", 2},
      {"", 2},
      {(dir / "cut.ts").string() + " --json", 0},
      {subs.string() + " --pid 0x100 --json", 0},
  };
  for (const TCase& c : cases) {
    std::string out;
    EXPECT_EQ(Cli(c.Args, &out), c.Exit) << c.Args;
    if (c.Args.find("--json") != std::string::npos && c.Exit != 2)
      EXPECT_NO_THROW((void)nlohmann::json::parse(out)) << c.Args;
  }
}

}  // namespace
}  // namespace orvane
