// The program itself on the demo multiplex on an X server of the test's own
// (so that no other test's window covers it): it plays the first channel with
// the services' test-pattern colours on the screen (grabbed by ffmpeg), a
// second start "orvane -c<name>" switches the running one, and after a normal
// end a new start comes back on that channel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TChild;

bool Eventually(const std::function<bool()>& cond, int timeoutMs = 20000) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

// Distinct saturated hues (60-degree sectors) over at least 1 % of an RGB24 image.
int SaturatedColours(const std::vector<uint8_t>& rgb) {
  int counts[6] = {};
  const size_t pixels = rgb.size() / 3;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    if (mx < 128 || mx - mn < mx * 6 / 10) continue;
    double h;
    if (mx == r) h = 60.0 * (g - b) / (mx - mn);
    else if (mx == g) h = 120 + 60.0 * (b - r) / (mx - mn);
    else h = 240 + 60.0 * (r - g) / (mx - mn);
    if (h < 0) h += 360;
    ++counts[int((h + 30) / 60) % 6];
  }
  int n = 0;
  for (int c : counts) n += size_t(c) * 100 >= pixels ? 1 : 0;
  return n;
}

class ProgramWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::BuiltProgram("orvane"))) << "the program is not built";
    ASSERT_TRUE(fs::exists(test::BuiltProgram("orvane-demo.ts"))) << "no demo multiplex (target orvane_demo)";
    ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
    ASSERT_TRUE(server_.Start(1280, 800)) << server_.Error();
    display_ = server_.Display();
    ns_ = "w" + std::to_string(getpid());
    ::mkdir((tmp_ / "run").c_str(), 0700);
    fs::create_directories(tmp_ / "common");
    env_ = {"XDG_RUNTIME_DIR=" + (tmp_ / "run").string(), "ORVANE_INSTANCE_NAMESPACE=" + ns_,
            "ORVANE_COMMON_DATA_DIR=" + (tmp_ / "common").string(), "XDG_CONFIG_HOME=" + (tmp_ / "xdg").string(),
            "ORVANE_AUDIO_SINK=fakesink", "DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"};
  }
  std::string Folder() const { return (tmp_ / "xdg/Jorv/Orvane Player/").string(); }
  std::string LogText() const { return test::ReadFile(Folder() + "Quenmarlo.log"); }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
  // The screen as RGB24, grabbed by ffmpeg from the X display.
  std::vector<uint8_t> Screen(int width, int height) const {
    const auto out = tmp_ / "screen.rgb";
    const std::string cmd = "ffmpeg -y -hide_banner -loglevel error -f x11grab -video_size " + std::to_string(width) +
                            "x" + std::to_string(height) + " -i " + display_ +
                            "+0,0 -frames:v 1 -f rawvideo -pix_fmt rgb24 " + out.string();
    if (test::RunShell(cmd) != 0) return {};
    return test::ReadBytes(out);
  }

  test::TXServer server_;
  test::TTempDir tmp_;
  std::string display_, ns_;
  std::vector<std::string> env_;
};

TEST_F(ProgramWindowTest, PlaysSwitchesFromASecondStartAndComesBackOnTheLastChannel) {
  TChild first;
  ASSERT_TRUE(first.Start({test::BuiltProgram("orvane"), "-debug"}, env_));
  ASSERT_TRUE(Eventually([&] { return Logged("Switched         Orvane Eins"); })) << LogText();
  // The window sits at 0,0 in its design size: the picture shows the test pattern.
  EXPECT_TRUE(Eventually([&] { return SaturatedColours(Screen(720, 400)) >= 4; }, 30000))
      << "no test-pattern colours on the screen";

  TChild second;
  ASSERT_TRUE(second.Start({test::BuiltProgram("orvane"), "-cOrvane Tres"}, env_));
  EXPECT_EQ(second.Wait(20000), 0);
  EXPECT_TRUE(Eventually([&] { return Logged("Switched         Orvane Tres"); })) << LogText();

  first.Kill(SIGTERM);
  ASSERT_EQ(first.Wait(30000), 0) << first.Output();
  const std::string options = test::ReadFile(Folder() + "dvboptions.ini");
  EXPECT_NE(options.find("|Orvane Tres"), std::string::npos) << options;

  // A new start plays the channel shown last.
  fs::remove(Folder() + "Quenmarlo.log");
  TChild again;
  ASSERT_TRUE(again.Start({test::BuiltProgram("orvane"), "-debug"}, env_));
  ASSERT_TRUE(Eventually([&] { return Logged("Switched"); })) << LogText();
  EXPECT_TRUE(Logged("Switched         Orvane Tres")) << LogText();
  EXPECT_FALSE(Logged("Switched         Orvane Eins"));
  again.Kill(SIGTERM);
  EXPECT_EQ(again.Wait(30000), 0) << again.Output();
}

}  // namespace
}  // namespace orvane
