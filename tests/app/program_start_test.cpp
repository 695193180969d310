// The program's own start-up: a second start with the same configuration
// folder hands its command line to the first and ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/instance_table.h"
#include "platform/sys/shared_memory.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TChild;

class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::BuiltProgram("orvane"))) << "the program is not built";
    ns_ = "p" + std::to_string(getpid());
    ::mkdir((tmp_ / "run").c_str(), 0700);
    env_ = {"XDG_RUNTIME_DIR=" + (tmp_ / "run").string(), "ORVANE_INSTANCE_NAMESPACE=" + ns_,
            "ORVANE_COMMON_DATA_DIR=" + (tmp_ / "common").string(), "XDG_CONFIG_HOME=" + (tmp_ / "xdg").string()};
    fs::create_directories(tmp_ / "common");
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) env_.push_back("QT_QPA_PLATFORM=offscreen");
  }
  void TearDown() override {
    if (!table_) return;
    std::string table = table_->TableObjectName(), lock = table_->LockObjectName();
    table_.reset();
    sys::TSharedMemory::Unlink(table);
    sys::TSharedMemory::Unlink(lock);
  }
  std::string LogFile() const { return (tmp_ / "xdg/Jorv/Orvane Player/Quenmarlo.log").string(); }
  // Pumps nothing; polls cond every 50 ms for up to 20 s.
  static bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 400; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
  }

  test::TTempDir tmp_;
  std::unique_ptr<TInstanceTable> table_;  // an observer of the program's table
  std::string ns_;
  std::vector<std::string> env_;
};

TEST_F(ProgramStartTest, ASecondStartHandsItsCommandLineToTheFirst) {
  TChild first;
  ASSERT_TRUE(first.Start({test::BuiltProgram("orvane"), "-debug"}, env_));

  // Watch the table the program uses until its window is up.
  TInstanceTable::TOptions o;
  o.ConfigFolder = "/observer/";
  o.RuntimeFolder = (tmp_ / "run" / ("orvane-" + ns_)).string();
  o.Namespace = ns_;
  table_ = std::make_unique<TInstanceTable>(o);
  TInstanceTable& table = *table_;
  ASSERT_TRUE(Eventually([&] {
    auto r = table.Records();
    return r.size() == 1 && r[0].Window == static_cast<uint32_t>(first.Pid());
  })) << first.Output();
  EXPECT_EQ(table.Records()[0].ConfigFolder, (tmp_ / "xdg/Jorv/Orvane Player/").string());

  TChild second;
  ASSERT_TRUE(second.Start({test::BuiltProgram("orvane"), "-c12"}, env_));
  EXPECT_EQ(second.Wait(20000), 0);
  // The first logs the text it received (it runs with "-debug"), then the switch it asks for.
  EXPECT_TRUE(Eventually([&] { return test::ReadFile(LogFile()).find("SwitchChannel    #12") != std::string::npos; }))
      << test::ReadFile(LogFile());
  EXPECT_NE(test::ReadFile(LogFile()).find("params           -c12"), std::string::npos);
  EXPECT_EQ(table.Records().size(), 1u);  // the second start left no record

  // A normal end removes the record.
  first.Kill(SIGTERM);
  EXPECT_EQ(first.Wait(20000), 0);
  EXPECT_TRUE(table.Records().empty());
}

}  // namespace
}  // namespace orvane
