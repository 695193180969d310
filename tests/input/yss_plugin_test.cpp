// The YSSIr plug-in, loaded as the player loads it, against a simulated sysfs
// tree and input-event streams fed through pipes (FIFOs named like the
// kernel's event nodes) in the kernel's struct input_event layout: which
// receiver it opens, "Lwext.cfg", the toggle and repeat rules, every key of
// its table. Its parsers are tested directly as well.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin_remote/lwext_config.h"
#include "plugin_remote/scan_decoder.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using orvane::test::TTempDir;
using orvane::test::WriteFile;

// Keys reported by the plug-in, collected from its thread.
std::mutex gLock;
std::condition_variable gCv;
std::vector<std::string> gKeys;

extern "C" void Collect(const char* plugin, const char* key) {
  std::lock_guard lock(gLock);
  gKeys.push_back(std::string(plugin) + ":" + key);
  gCv.notify_all();
}

bool WaitForKeys(size_t n) {
  std::unique_lock lock(gLock);
  return gCv.wait_for(lock, std::chrono::seconds(30), [&] { return gKeys.size() >= n; });
}

std::vector<std::string> Keys() {
  std::lock_guard lock(gLock);
  return gKeys;
}

using TSetCallback = int32_t (*)(uint32_t, void (*)(const char*, const char*));
using TText = const char* (*)();

class YssPlugin {
 public:
  YssPlugin() {
    handle_ = dlopen(YSS_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_) setCallback_ = reinterpret_cast<TSetCallback>(dlsym(handle_, "SetCallback"));
  }
  ~YssPlugin() {
    if (setCallback_) setCallback_(0, nullptr);
    if (handle_) dlclose(handle_);
  }
  bool Loaded() const { return handle_ && setCallback_; }
  int32_t Start() { return setCallback_(0x42, &Collect); }
  int32_t Stop() { return setCallback_(0, nullptr); }
  std::string Text(const char* name) const {
    auto fn = reinterpret_cast<TText>(dlsym(handle_, name));
    return fn ? fn() : "(missing)";
  }
  bool Exports(const char* name) const { return dlsym(handle_, name) != nullptr; }

 private:
  void* handle_ = nullptr;
  TSetCallback setCallback_ = nullptr;
};

// A simulated machine: /sys with rc receivers under USB or PCI parents, /dev
// with their event nodes as FIFOs, and the player's folder for "Lwext.cfg".
class Machine {
 public:
  Machine() {
    fs::create_directories(Sys() / "class" / "rc");
    fs::create_directories(Dev() / "input");
    fs::create_directories(Program());
    setenv("YSSIR_SYSFS_ROOT", Sys().c_str(), 1);
    setenv("YSSIR_DEV_ROOT", Dev().c_str(), 1);
    setenv("YSSIR_CONFIG_DIR", Program().c_str(), 1);
  }
  ~Machine() {
    unsetenv("YSSIR_SYSFS_ROOT");
    unsetenv("YSSIR_DEV_ROOT");
    unsetenv("YSSIR_CONFIG_DIR");
  }
  fs::path Sys() const { return tmp_ / "sys"; }
  fs::path Dev() const { return tmp_ / "dev"; }
  fs::path Program() const { return tmp_ / "program"; }

  // A receiver rcN below a USB device (vid, pid) or a PCI device (ven, dev).
  void AddReceiver(int n, bool usb, const std::string& vendor, const std::string& product) {
    fs::path parent;
    if (usb) {
      parent = Sys() / "devices/pci0000:00/0000:00:14.0/usb1" / ("1-" + std::to_string(n + 1));
      fs::create_directories(parent);
      WriteFile(parent / "idVendor", vendor + "\n");
      WriteFile(parent / "idProduct", product + "\n");
      WriteFile(parent / "bcdDevice", "0100\n");
      parent /= "1-" + std::to_string(n + 1) + ":1.0";
    } else {
      parent = Sys() / "devices/pci0000:00" / ("0000:0" + std::to_string(n + 1) + ":00.0");
      fs::create_directories(parent);
      WriteFile(parent / "vendor", "0x" + vendor + "\n");
      WriteFile(parent / "device", "0x" + product + "\n");
      WriteFile(parent / "subsystem_vendor", "0x0070\n");
      WriteFile(parent / "subsystem_device", "0x6902\n");
    }
    const fs::path rc = parent / "rc" / ("rc" + std::to_string(n));
    const std::string event = "event" + std::to_string(10 + n);
    fs::create_directories(rc / ("input" + std::to_string(20 + n)) / event);
    WriteFile(rc / ("input" + std::to_string(20 + n)) / "name", "IR receiver " + std::to_string(n) + "\n");
    fs::create_directory_symlink(rc, Sys() / "class" / "rc" / ("rc" + std::to_string(n)));
    const fs::path node = Dev() / "input" / event;
    EXPECT_EQ(mkfifo(node.c_str(), 0600), 0);
    // Held open for writing by the test, so that the plug-in reads "nothing
    // yet" rather than the end of the stream.
    writers_.push_back(orvane::sys::TUniqueFd(open(node.c_str(), O_RDWR | O_CLOEXEC)));
  }
  std::string Node(int n) const { return (Dev() / "input" / ("event" + std::to_string(10 + n))).string(); }

  // Which event node the plug-in holds open (it runs in this process).
  std::optional<int> OpenedReceiver() const {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const fs::path target = fs::read_symlink(e.path(), ec);
      if (ec) continue;
      for (size_t i = 0; i < writers_.size(); ++i)
        if (target == Node(static_cast<int>(i)) && std::stoi(e.path().filename().string()) != writers_[i].Get())
          return static_cast<int>(i);
    }
    return std::nullopt;
  }

  void Event(int n, uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.input_event_sec = static_cast<decltype(e.input_event_sec)>(timeUs_ / 1000000);
    e.input_event_usec = static_cast<decltype(e.input_event_usec)>(timeUs_ % 1000000);
    e.type = type;
    e.code = code;
    e.value = value;
    ASSERT_EQ(write(writers_.at(n).Get(), &e, sizeof e), static_cast<ssize_t>(sizeof e));
  }
  // What rc-core sends: a new press (scan, key down, report), a repeated
  // frame (scan, report), a release (key up, report). Event time advances.
  void Press(int n, uint32_t scan, bool withKey = true) {
    timeUs_ += 500000;
    Event(n, EV_MSC, MSC_SCAN, static_cast<int32_t>(scan));
    if (withKey) Event(n, EV_KEY, KEY_OK, 1);
    Event(n, EV_SYN, SYN_REPORT, 0);
  }
  void Repeat(int n, uint32_t scan, int64_t afterUs = 110000) {
    timeUs_ += afterUs;
    Event(n, EV_MSC, MSC_SCAN, static_cast<int32_t>(scan));
    Event(n, EV_SYN, SYN_REPORT, 0);
  }
  void Release(int n) {
    timeUs_ += 150000;
    Event(n, EV_KEY, KEY_OK, 0);
    Event(n, EV_SYN, SYN_REPORT, 0);
  }

 private:
  TTempDir tmp_;
  std::vector<orvane::sys::TUniqueFd> writers_;
  int64_t timeUs_ = 1000000000;
};

class YssPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(gLock);
    gKeys.clear();
    ASSERT_TRUE(plugin_.Loaded()) << dlerror();
  }
  YssPlugin plugin_;
};

TEST_F(YssPluginTest, ExportsTheInterface) {
  EXPECT_EQ(plugin_.Text("LibTyp"), "Input");
  EXPECT_EQ(plugin_.Text("PluginName"), "YSSIr");
  EXPECT_EQ(plugin_.Text("Version"), "1.0.0.0");
  EXPECT_FALSE(plugin_.Text("Copyright").empty());
  EXPECT_FALSE(plugin_.Exports("ShowSettings"));
}

TEST_F(YssPluginTest, NoReceiverMeansNoStartAndALaterCallTriesAgain) {
  Machine m;
  EXPECT_EQ(plugin_.Start(), 0);
  EXPECT_FALSE(m.OpenedReceiver());
  m.AddReceiver(0, true, "0572", "0331");
  EXPECT_EQ(plugin_.Start(), 0);
  EXPECT_EQ(m.OpenedReceiver(), 0);
  EXPECT_EQ(plugin_.Start(), 1);  // already polling: starts nothing
  EXPECT_EQ(plugin_.Stop(), 0);
  EXPECT_FALSE(m.OpenedReceiver());  // closed after the thread ended
}

TEST_F(YssPluginTest, StartsAndStopsFromTwoThreadsDoNotRace) {
  Machine m;
  m.AddReceiver(0, true, "0572", "0331");
  auto hammer = [&](bool startFirst) {
    for (int i = 0; i < 100; ++i) {
      if ((i % 2 == 0) == startFirst) plugin_.Start();
      else plugin_.Stop();
    }
  };
  std::thread a(hammer, true), b(hammer, false);
  a.join();
  b.join();
  // Whatever the interleaving: one start gives one polling thread that
  // reports, and a stop leaves the receiver closed.
  plugin_.Start();
  EXPECT_EQ(m.OpenedReceiver(), 0);
  m.Press(0, 0x0D);
  ASSERT_TRUE(WaitForKeys(1));
  EXPECT_EQ(Keys(), std::vector<std::string>{"YSSIr:OK"});
  plugin_.Stop();
  EXPECT_FALSE(m.OpenedReceiver());
}

TEST_F(YssPluginTest, TheBuiltInIdentifiersAreTriedInOrder) {
  Machine m;
  m.AddReceiver(0, false, "14f1", "8800");  // the last built-in identifier
  m.AddReceiver(1, true, "0572", "680c");   // the fourth (sysfs writes lower case)
  m.AddReceiver(2, true, "1234", "5678");   // none
  ASSERT_EQ(plugin_.Start(), 0);
  EXPECT_EQ(m.OpenedReceiver(), 1);
}

TEST_F(YssPluginTest, LwextCfgReplacesTheBuiltInIdentifiers) {
  struct TCase {
    const char* Config;
    std::optional<int> Opened;
  };
  const TCase cases[] = {
      {"2 PCI\\VEN_14F1&DEV_8800 USB\\VID_0572&PID_680C", 0},   // the file's order
      {"3\nUSB\\VID_9999&PID_0001\nPCI\\VEN_14F1&DEV_8800\n", 0},  // count 3, two given, first present wins
      {"1 PCI\\VEN_14F1&DEV_8800&SUBSYS_69020070", 0},          // a more specific id matches too
      {"1 usb\\vid_0572&pid_680c", std::nullopt},                // not upper case: never matches
      {"1 USB\\VID_1234&PID_5678", 2},                           // any id, not only the built-in ones
      {"1 USB\\VID_9999&PID_0001", std::nullopt},                // only the file's ids are tried
      {"0 USB\\VID_0572&PID_680C", std::nullopt},                // invalid counts open nothing
      {"256 USB\\VID_0572&PID_680C", std::nullopt},
      {"two USB\\VID_0572&PID_680C", std::nullopt},
      {"", std::nullopt},
  };
  Machine m;
  m.AddReceiver(0, false, "14f1", "8800");
  m.AddReceiver(1, true, "0572", "680c");
  m.AddReceiver(2, true, "1234", "5678");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Config);
    WriteFile(m.Program() / "Lwext.cfg", c.Config);
    plugin_.Start();
    EXPECT_EQ(m.OpenedReceiver(), c.Opened);
    plugin_.Stop();
  }
  fs::remove(m.Program() / "Lwext.cfg");
  plugin_.Start();
  EXPECT_EQ(m.OpenedReceiver(), 1);  // without the file: the built-in order
}

TEST_F(YssPluginTest, EveryKeyOfTheTableIsReportedByName) {
  const std::vector<std::pair<uint8_t, std::string>> table = {
      {0x00, "0"}, {0x01, "1"}, {0x02, "2"}, {0x03, "3"}, {0x04, "4"}, {0x05, "5"}, {0x06, "6"},
      {0x07, "7"}, {0x08, "8"}, {0x09, "9"}, {0x0A, "Mute"}, {0x0B, "Stop"}, {0x0C, "Exit"},
      {0x0D, "OK"}, {0x0E, "Screen shot"}, {0x0F, "PIP"}, {0x10, "Vol+"}, {0x11, "Vol-"},
      {0x12, "ChannelList"}, {0x13, "Info"}, {0x14, "Up"}, {0x15, "Down"}, {0x16, "Pause"},
      {0x17, "Play"}, {0x18, "Left"}, {0x19, "Right"}, {0x1A, "Red"}, {0x1B, "Green"},
      {0x1C, "Yellow"}, {0x1D, "Blue"}, {0x1F, "Record"}, {0x20, "CH+"}, {0x21, "CH-"},
      {0x25, "Power Off"}, {0x26, "Rewind"}, {0x27, "Forward"}, {0x29, "Last channel"},
      {0x2B, "MainOsdMenu"}, {0x2C, "EPG"}, {0x2D, "FullScreen"}, {0x2E, "Subtitiles"},
      {0x2F, "ChangeAudio"}, {0x38, "Teletext"}};
  ASSERT_EQ(table.size(), 43u);
  Machine m;
  m.AddReceiver(0, true, "0572", "0331");
  ASSERT_EQ(plugin_.Start(), 0);
  std::vector<std::string> expected;
  for (const auto& [code, name] : table) {
    // Only the low byte of the scan code is the key code.
    m.Press(0, 0x0800u | code);
    m.Release(0);
    expected.push_back("YSSIr:" + name);
  }
  ASSERT_TRUE(WaitForKeys(expected.size()));
  EXPECT_EQ(Keys(), expected);
}

TEST_F(YssPluginTest, HeldKeysAndRepeatedReportsGiveOneKeyAndANewPressAnother) {
  Machine m;
  m.AddReceiver(0, true, "0572", "0331");
  ASSERT_EQ(plugin_.Start(), 0);
  m.Press(0, 0x0A);        // Mute
  m.Repeat(0, 0x0A);       // held: the same word
  m.Repeat(0, 0x0A);
  m.Release(0);
  m.Press(0, 0x0A);        // pressed again: the toggle changes
  m.Release(0);
  m.Press(0, 0x1E);        // not in the table
  m.Release(0);
  m.Press(0, 0x30);
  m.Release(0);
  m.Press(0, 0xFF);        // the "no key" code
  m.Release(0);
  // Scan codes the kernel's key map does not know come without key events:
  // a report within the repeat gap is a repeat, a later one a new press.
  m.Press(0, 0x10, false);
  m.Repeat(0, 0x10, 100000);
  m.Repeat(0, 0x10, 600000);
  m.Press(0, 0x0D);        // the last key shows everything before it was handled
  ASSERT_TRUE(WaitForKeys(5));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"YSSIr:Mute", "YSSIr:Mute", "YSSIr:Vol+", "YSSIr:Vol+", "YSSIr:OK"}));
}

TEST_F(YssPluginTest, WritesItsDebugLines) {
  Machine m;
  m.AddReceiver(0, true, "0572", "0331");
  TTempDir tmp;
  const fs::path log = tmp / "stderr.txt";
  setenv("YSSIR_DEBUG_STDERR", "1", 1);
  fflush(stderr);
  const int saved = dup(2);
  {
    orvane::sys::TUniqueFd out(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    dup2(out.Get(), 2);
  }
  plugin_.Start();
  m.Press(0, 0x0D);
  const bool got = WaitForKeys(1);
  plugin_.Stop();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  unsetenv("YSSIR_DEBUG_STDERR");
  ASSERT_TRUE(got);
  const std::string text = orvane::test::ReadFile(log);
  for (const char* line : {"Handle - 42  -", "Try to StartRC.", "Fail to open the config file.", "Start RC.",
                           "key - d  -OK", "Try to StopRC.", "Stop RC.", "TimerRcProc: terminate."})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

TEST(LwextConfig, Parse) {
  using yss::ParseLwextConfig;
  EXPECT_EQ(ParseLwextConfig("2 A B C"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ParseLwextConfig("  3\r\n\tA\n"), (std::vector<std::string>{"A"}));
  EXPECT_EQ(ParseLwextConfig("255 A"), (std::vector<std::string>{"A"}));
  EXPECT_EQ(ParseLwextConfig("1 " + std::string(300, 'X'))->at(0).size(), 255u);
  for (const char* bad : {"", "0 A", "256 A", "-1 A", "1x A", "0001 A", "A 1"})
    EXPECT_FALSE(ParseLwextConfig(bad)) << bad;
}

TEST(ScanDecoder, TheToggleFlipsForEveryNewPress) {
  yss::TScanDecoder d;
  std::vector<uint16_t> words;
  auto ev = [&](int64_t us, uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.input_event_sec = us / 1000000;
    e.input_event_usec = us % 1000000;
    e.type = type;
    e.code = code;
    e.value = value;
    d.Feed(e, words);
  };
  ev(0, EV_MSC, MSC_SCAN, 0x1234);
  ev(0, EV_KEY, KEY_1, 1);
  ev(0, EV_SYN, SYN_REPORT, 0);
  ev(110000, EV_MSC, MSC_SCAN, 0x1234);
  ev(110000, EV_SYN, SYN_REPORT, 0);
  ev(120000, EV_KEY, KEY_1, 2);  // the input layer's own auto-repeat: no scan report
  ev(120000, EV_SYN, SYN_REPORT, 0);
  ev(300000, EV_KEY, KEY_1, 0);
  ev(300000, EV_SYN, SYN_REPORT, 0);
  ev(350000, EV_MSC, MSC_SCAN, 0x1234);  // within the gap, but after a release
  ev(350000, EV_KEY, KEY_1, 1);
  ev(350000, EV_SYN, SYN_REPORT, 0);
  ev(360000, EV_SYN, SYN_DROPPED, 0);     // lost events: the next report is a new press
  ev(400000, EV_MSC, MSC_SCAN, 0x1234);
  ev(400000, EV_SYN, SYN_REPORT, 0);
  EXPECT_EQ(words, (std::vector<uint16_t>{0x134, 0x134, 0x034, 0x134}));
}

}  // namespace
