#include "app/command_line.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/error_handler.h"
#include "support/test_support.h"

namespace orvane {
namespace {

// Records every call as one line.
class TRecordingTarget : public ICommandLineTarget {
 public:
  std::vector<std::string> Calls;
  std::string Logged;
  bool ThrowOnOpen = false;
  int32_t ListSize = 20;

  void LogCommandLine(const std::string& cls, const std::string& title, const std::string& text) override {
    Logged = cls + " " + title + " " + text;
  }
  void ShowAndForeground() override { Calls.push_back("show"); }
  void OpenMedia(const std::string& name) override {
    Calls.push_back("open " + name);
    if (ThrowOnOpen) throw std::runtime_error("cannot open");
  }
  void StopPlayback() override { Calls.push_back("stop"); }
  bool SwitchToChannelByIdString(const std::string& id) override {
    Calls.push_back("channel " + id);
    return true;
  }
  bool SwitchToChannelByIndex(int32_t index) override {
    Calls.push_back("index " + std::to_string(index));
    return index < ListSize;
  }
  bool RunCommand(int32_t n) override {
    Calls.push_back("command " + std::to_string(n));
    return true;
  }
  void EnterFullscreen() override { Calls.push_back("fullscreen"); }
  void PostMinimize() override { Calls.push_back("minimize"); }
};

using Calls = std::vector<std::string>;

struct TApplyCase {
  const char* Text;
  Calls Expected;
};

class ApplyCommandLineCases : public ::testing::TestWithParam<TApplyCase> {};

TEST_P(ApplyCommandLineCases, RunsTheFirstThatApplies) {
  TRecordingTarget t;
  ApplyCommandLine(t, GetParam().Text);
  EXPECT_EQ(t.Calls, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApplyCommandLineCases,
    ::testing::Values(
        TApplyCase{"-cNews:1234", {"show", "channel 1234|News"}},
        TApplyCase{"-c12", {"show", "index 12"}},
        TApplyCase{"-c", {"show", "stop"}},
        TApplyCase{"-x14\r-x14", {"show", "command 14", "command 14"}},
        // Media wins over a channel; commands run only when nothing else applies.
        TApplyCase{"-c3\rfilm.ts\r-x5", {"show", "open film.ts"}},
        TApplyCase{"-cNews\r-f\r-m", {"show", "channel 0|News", "fullscreen", "minimize"}},
        // "-i" first: nothing at all, not even showing the window.
        TApplyCase{"-iSomething\r-c12", {}},
        // The four switches are no media names; a media name next to them still opens.
        TApplyCase{"-osddebug\r/DEBUG\r-nopopup\r-dshow", {"show"}},
        TApplyCase{"film.ts\r-debug", {"show", "open film.ts"}},
        TApplyCase{" ", {"show"}}));

TEST(ApplyCommandLine, CatchesExceptionsOfTheTargetAndLogsThem) {
  test::TTempDir dir;
  const std::string log = (dir / "errors.log").string();
  TErrorHandler handler(log);
  TRecordingTarget t;
  t.ThrowOnOpen = true;
  EXPECT_NO_THROW(ApplyCommandLine(t, "film.ts\r-f"));
  EXPECT_EQ(t.Calls, (Calls{"show", "open film.ts"}));
  EXPECT_NE(test::ReadFile(log).find("runtime_error raised by instanceNon Class Object of class "
                                     "TfrmMain.ApplyCommandLine at 00000000:cannot open"),
            std::string::npos)
      << test::ReadFile(log);
}

TEST(ApplyCommandLine, LogsTheTextWithoutCredentials) {
  TRecordingTarget t;
  ApplyCommandLine(t, "rtsp://admin:secret@10.0.0.2:554/?freq=11494\r-f");
  EXPECT_EQ(t.Logged, "TfrmMain params rtsp://***@10.0.0.2:554/?freq=11494\r-f");
  ASSERT_GE(t.Calls.size(), 2u);
  EXPECT_EQ(t.Calls[1], "open rtsp://admin:secret@10.0.0.2:554/?freq=11494");
}

TEST(HideCredentials, Table) {
  struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"http://user:pw@host/path", "http://***@host/path"},
      {"http://user@host", "http://***@host"},
      {"http://host/a@b", "http://host/a@b"},  // "@" in the path is no user part
      {"udp://@239.1.1.1:1234", "udp://@239.1.1.1:1234"},  // no user part
      {"a\rrtsp://u:p@h/\rhttp://x:y@z", "a\rrtsp://***@h/\rhttp://***@z"},
      {"no address", "no address"},
      {"://", "://"},
  };
  for (auto& c : cases) EXPECT_EQ(HideCredentials(c.In), c.Out) << c.In;
}

TEST(CommandText, JoinsArgumentsWithCarriageReturnsAndTrims) {
  EXPECT_EQ(CommandTextFromArguments({"-c12", "-f"}), "-c12\r-f");
  EXPECT_EQ(CommandTextFromArguments({" ", "-f", ""}), "-f");
  EXPECT_EQ(CommandTextFromArguments({}), "");
}

TEST(ProgramSwitches, AreFoundWithEitherPrefixInAnyCase) {
  SetProgramArguments({"film.ts", "/NoPopup", "-dshow", "debug"});
  EXPECT_TRUE(HasProgramSwitch("nopopup"));
  EXPECT_TRUE(HasProgramSwitch("DShow"));
  EXPECT_FALSE(HasProgramSwitch("debug"));  // no "-" or "/"
  EXPECT_FALSE(HasProgramSwitch("film.ts"));
  EXPECT_FALSE(HasProgramSwitch("nopop"));
  SetProgramArguments({});
  EXPECT_FALSE(HasProgramSwitch("nopopup"));
}

}  // namespace
}  // namespace orvane
