// The real program under a display (Xvfb from `make test`, else Qt's offscreen
// platform): a termination signal ends it like a normal quit, and its
// settings are written to "dvboptions.ini" on the way out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/ini_file.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TChild;
using test::TTempDir;
using test::WriteFile;

// True once the process catches sig (its handler is installed).
bool Catches(int pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

TEST(ProgramSignals, ATerminationSignalQuitsNormallyAndSavesTheSettings) {
  const std::string program = test::BuiltProgram("orvane");
  ASSERT_TRUE(fs::exists(program)) << program;
  // Where the program will keep its configuration, by "UserMode.ini" next to it.
  TIniFile userMode;
  const std::string programFolder = fs::path(program).parent_path().string();
  if (userMode.LoadFromFile(programFolder + "/UserMode.ini") == TIniFile::TLoadResult::Missing)
    userMode.LoadFromFile(fs::path(programFolder).parent_path().string() + "/UserMode.ini");
  const int mode = userMode.ReadInteger("Mode", "UserMode", 2);
  std::string root = userMode.ReadString("Mode", "Root", "Jorv\\Orvane Player");
  for (char& c : root)
    if (c == '\\') c = '/';
  // The program ships the per-user mode; a configuration in the program
  // folder (mode 0) would have the test write into the build folder.
  ASSERT_TRUE((mode == 1 || mode == 2) && !root.empty())
      << "the build's UserMode.ini keeps the configuration in the program folder (mode " << mode << ")";

  struct {
    int signal;
    const char* seed;  // dvboptions.ini before the start (nullptr: none)
  } cases[] = {
      {SIGTERM, nullptr},
      {SIGTERM, "[General]\r\nLastAudio=42\r\nMyOwnKey=  kept  \r\n"},
      {SIGINT, "[General]\r\nLanguage=English\r\n"},
      {SIGHUP, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.signal);
    TTempDir dir;
    const fs::path home = dir / "home";
    const fs::path base = mode == 1 ? home / ".config" : dir / "common";
    const fs::path config = base / root;
    fs::create_directories(config);
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    if (c.seed) WriteFile(config / "dvboptions.ini", c.seed);

    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                    "ORVANE_COMMON_DATA_DIR=" + (dir / "common").string(),
                                    "XDG_RUNTIME_DIR=" + (dir / "run").string()};
    if (!std::getenv("DISPLAY")) env.push_back("QT_QPA_PLATFORM=offscreen");
    TChild child;
    ASSERT_TRUE(child.Start({program}, env));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Catches(child.Pid(), c.signal) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Catches(child.Pid(), c.signal)) << "the program never set up its signal handling";
    child.Kill(c.signal);
    EXPECT_EQ(child.Wait(30000), 0) << "a signal must end the program like a normal quit";

    const fs::path saved = config / "dvboptions.ini";
    ASSERT_TRUE(fs::exists(saved)) << "no settings written in " << config;
    TIniFile ini;
    ASSERT_EQ(ini.LoadFromFile(saved.string()), TIniFile::TLoadResult::Ok);
    if (c.seed && std::string(c.seed).find("MyOwnKey") != std::string::npos) {
      EXPECT_EQ(ini.ReadString("General", "MyOwnKey"), "kept");
      EXPECT_EQ(ini.ReadInteger("General", "LastAudio", 0), 42);
      EXPECT_EQ(ReadFile(saved).find('\r'), std::string::npos) << "the file was not written again";
    }
    for (auto& e : fs::directory_iterator(config))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace orvane
