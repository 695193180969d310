#include "app/error_handler.h"

#include "common/config_folder.h"
#include "common/log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "support/test_support.h"

namespace orvane {
namespace {

using test::ReadFile;

struct TCustomError : std::runtime_error {
  using std::runtime_error::runtime_error;
};


TEST(ErrorHandler, LineLayout) {
  TErrorHandler::TSender named{true, "frmMain", "TfrmMain"};
  TErrorHandler::TSender unnamed{true, "", "QWidget"};
  TErrorHandler::TSender none{false, "", "std::terminate"};
  auto when = std::chrono::system_clock::now();
  std::string ts = TErrorHandler::TimeStamp(when);
  EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d\d\d)"))) << ts;
  EXPECT_EQ(TErrorHandler::FormatLine(when, "TCustomError", named, "boom"),
            ts + " TCustomError raised by instance frmMain of class TfrmMain at 00000000:boom");
  EXPECT_EQ(TErrorHandler::FormatLine(when, "bad_alloc", unnamed, "x"),
            ts + " bad_alloc raised by instance of class QWidget at 00000000:x");
  EXPECT_EQ(TErrorHandler::FormatLine(when, "E", none, ""),
            ts + " E raised by instanceNon Class Object of class std::terminate at 00000000:");
}

TEST(ErrorHandler, AppendsOneLinePerExceptionAndCreatesTheFile) {
  test::TTempDir tmp;
  std::string path = (tmp / "Quenmarlo.log").string();
  TErrorHandler h(path);
  EXPECT_EQ(TErrorHandler::Current(), &h);
  h.HandleException(std::make_exception_ptr(TCustomError("first")), {true, "frmMain", "TfrmMain"});
  h.HandleException(std::make_exception_ptr(42), {false, "", "TTimer"});
  std::string log = ReadFile(path);
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\S+ \S+ TCustomError raised by instance frmMain of class TfrmMain at 00000000:first\r\n)")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\r\n\S+ \S+ int raised by instanceNon Class Object of class TTimer at 00000000:\r\n$)")))
      << log;
}

// The program's handler (default path) shares "Quenmarlo.log" with the
// process log: the line goes through its lock and counts towards rotation.
TEST(ErrorHandler, TheDefaultFileIsWrittenThroughTheProcessLog) {
  test::TTempDir tmp;
  TConfigFolderSetup setup;
  setup.ProgramFolder = (tmp / "prog").string() + "/";
  setup.UserDataFolder = (tmp / "user").string() + "/";
  setup.CommonDataFolder = (tmp / "common").string() + "/";
  std::filesystem::create_directories(setup.ProgramFolder);
  InitConfigFolder(setup);
  DestroyLog();
  {
    TErrorHandler h;
    ASSERT_EQ(h.LogPath(), Log().FilePath(TLog::kMainFile));
    Log().Log(0, "before", "text");
    uint64_t before = Log().ByteCount(TLog::kMainFile);
    h.HandleException(std::make_exception_ptr(TCustomError("boom")), {true, "frmMain", "TfrmMain"});
    std::string log = ReadFile(h.LogPath());
    EXPECT_EQ(Log().ByteCount(TLog::kMainFile), log.size());
    EXPECT_GT(log.size(), before);
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\r\n\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d\d\d TCustomError raised by instance frmMain of class TfrmMain at 00000000:boom\r\n$)")))
        << log;
  }
  DestroyLog();
  InitConfigFolder();
}

TEST(ErrorHandler, AFileThatCannotBeWrittenDropsTheLine) {
  test::TTempDir tmp;
  TErrorHandler h((tmp / "missing-folder" / "Quenmarlo.log").string());
  EXPECT_NO_THROW(h.HandleException(std::make_exception_ptr(std::runtime_error("x")), {}));
  EXPECT_FALSE(std::filesystem::exists(tmp / "missing-folder"));
}

TEST(ErrorHandler, TheNewestHandlerServesUntilItIsDestroyed) {
  test::TTempDir tmp;
  TErrorHandler outer((tmp / "a.log").string());
  {
    TErrorHandler inner((tmp / "b.log").string());
    EXPECT_EQ(TErrorHandler::Current(), &inner);
  }
  EXPECT_EQ(TErrorHandler::Current(), &outer);
}

TEST(ErrorHandler, AnExceptionNobodyCatchesIsLoggedBeforeTheProcessEnds) {
  test::TTempDir tmp;
  std::string path = (tmp / "Quenmarlo.log").string();
  test::TChild child;
  ASSERT_TRUE(child.Start({test::BuiltProgram("instance_helper"), "--terminate", path}));
  EXPECT_EQ(child.Wait(20000), 128 + SIGABRT);
  EXPECT_NE(ReadFile(path).find(" runtime_error raised by instanceNon Class Object of class std::terminate at 00000000:uncaught\r\n"),
            std::string::npos)
      << ReadFile(path);
}

}  // namespace
}  // namespace orvane
