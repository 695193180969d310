// The main window's remote controls in this process: a key from the YSSIr
// plug-in (reading a simulated receiver through a pipe) runs the window's
// action on the main thread; actions are found by their exact name; the
// key-map editor learns keys, and Cancel or Escape puts the map back on disk.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "app/input_editor.h"
#include "app/main_window.h"
#include "app/remote_input.h"
#include "common/config_folder.h"
#include "common/settings.h"
#include "input/input_manager.h"
#include "input/key_map_editor.h"
#include "input/remote_notifier.h"
#include "platform/qt/mpris.h"
#include "platform/qt/qt_main_queue.h"
#include "support/qt_pump.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class RemoteInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("ORVANE_AUDIO_SINK", "fakesink", 1);
    static int argc = 1;
    static char name[] = "test_app_remote";
    static char* argv[] = {name, nullptr};
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    server_ = std::make_unique<test::TXServer>();
    if (server_->Start(1280, 800)) {
      setenv("DISPLAY", server_->Display().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    app_ = std::make_unique<QApplication>(argc, argv).release();  // lives to the end of the process
    dir_ = std::make_unique<test::TTempDir>();
    TConfigFolderSetup setup;
    setup.ProgramFolder = std::string(ORVANE_BINARY_DIR) + "/";
    setup.UserDataFolder = (dir_->Path() / "user").string();
    setup.CommonDataFolder = (dir_->Path() / "common").string();
    fs::create_directories(setup.UserDataFolder);
    fs::create_directories(setup.CommonDataFolder);
    InitConfigFolder(setup);
    queue_ = std::make_unique<TQtMainQueue>();
    SetMainQueue(queue_.get());
  }
  static void TearDownTestSuite() {
    SetMainQueue(nullptr);
    queue_.reset();
    input::DestroyInputManager();
    DestroySettings();
    dir_.reset();
  }
  void SetUp() override { ASSERT_FALSE(server_->Display().empty()) << server_->Error(); }

  static std::unique_ptr<test::TXServer> server_;
  static QApplication* app_;
  static std::unique_ptr<test::TTempDir> dir_;
  static std::unique_ptr<TQtMainQueue> queue_;
};
std::unique_ptr<test::TXServer> RemoteInputTest::server_;
QApplication* RemoteInputTest::app_ = nullptr;
std::unique_ptr<test::TTempDir> RemoteInputTest::dir_;
std::unique_ptr<TQtMainQueue> RemoteInputTest::queue_;

// A receiver of the YSSIr plug-in's built-in list under a simulated /sys, its
// event node a pipe the test writes the kernel's input events into.
class TSimulatedReceiver {
 public:
  TSimulatedReceiver() {
    const fs::path usb = tmp_ / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    const fs::path rc = usb / "1-1:1.0/rc/rc0";
    fs::create_directories(rc / "input5/event5");
    test::WriteFile(usb / "idVendor", "0572\n");
    test::WriteFile(usb / "idProduct", "6831\n");
    test::WriteFile(rc / "input5/name", "IR receiver\n");
    fs::create_directories(tmp_ / "sys/class/rc");
    fs::create_directory_symlink(rc, tmp_ / "sys/class/rc/rc0");
    fs::create_directories(tmp_ / "dev/input");
    const fs::path node = tmp_ / "dev/input/event5";
    mkfifo(node.c_str(), 0600);
    writer_ = sys::TUniqueFd(open(node.c_str(), O_RDWR | O_CLOEXEC));
    setenv("YSSIR_SYSFS_ROOT", (tmp_ / "sys").c_str(), 1);
    setenv("YSSIR_DEV_ROOT", (tmp_ / "dev").c_str(), 1);
    setenv("YSSIR_CONFIG_DIR", tmp_.Path().c_str(), 1);
  }
  ~TSimulatedReceiver() {
    unsetenv("YSSIR_SYSFS_ROOT");
    unsetenv("YSSIR_DEV_ROOT");
    unsetenv("YSSIR_CONFIG_DIR");
  }
  void Press(uint32_t scan) {
    timeUs_ += 1000000;
    for (auto [type, code, value] : {std::tuple<int, int, int>{EV_MSC, MSC_SCAN, int(scan)},
                                     {EV_KEY, KEY_MUTE, 1}, {EV_SYN, SYN_REPORT, 0},
                                     {EV_KEY, KEY_MUTE, 0}, {EV_SYN, SYN_REPORT, 0}}) {
      input_event e{};
      e.input_event_sec = timeUs_ / 1000000;
      e.type = static_cast<uint16_t>(type);
      e.code = static_cast<uint16_t>(code);
      e.value = value;
      ASSERT_EQ(write(writer_.Get(), &e, sizeof e), static_cast<ssize_t>(sizeof e));
    }
  }
  bool Valid() const { return writer_.Valid(); }

 private:
  test::TTempDir tmp_;
  sys::TUniqueFd writer_;
  int64_t timeUs_ = 0;
};

TEST_F(RemoteInputTest, AKeyFromTheRemoteRunsTheWindowsActionOnTheMainThread) {
  TSimulatedReceiver receiver;
  ASSERT_TRUE(receiver.Valid());
  Settings().WriteBool("Input", "YSSIr", true);
  auto w = std::make_unique<TfrmMain>();
  TRemoteInput* remote = w->RemoteInput();
  ASSERT_NE(remote, nullptr);
  const int yss = remote->Notifier().Find("YSSIr");
  ASSERT_GE(yss, 0) << "the plug-in is built next to the program (Plugins/)";
  EXPECT_TRUE(remote->Notifier().Plugin(yss).Enabled);
  w->show();
  ASSERT_TRUE(test::PumpUntil([&] { return w->Activated(); }, 30000));
  ASSERT_TRUE(remote->Notifier().Plugin(yss).Started);

  // "Mute" (code 0x0A) has no section: the default assignment runs actMute.
  const bool muted = w->Switcher().Muted();
  receiver.Press(0x0A);
  ASSERT_TRUE(test::PumpUntil([&] { return w->Switcher().Muted() != muted; }, 30000));
  // The user's key map takes over: "Mute" now means nothing, "OK" mutes.
  input::InputManager().WriteAssignment("YSSIr", "actMute", "OK");
  receiver.Press(0x0D);
  ASSERT_TRUE(test::PumpUntil([&] { return w->Switcher().Muted() == muted; }, 30000));
  const uint64_t delivered = remote->Notifier().KeysDelivered();
  receiver.Press(0x0A);
  receiver.Press(0x0D);  // shows that the "Mute" before it was handled
  ASSERT_TRUE(test::PumpUntil([&] { return remote->Notifier().KeysDelivered() == delivered + 2; }, 30000));
  EXPECT_NE(w->Switcher().Muted(), muted);  // only "OK" toggled
  input::InputManager().ReplaceSection("YSSIr", {});

  // Actions by their exact name.
  EXPECT_TRUE(remote->RunAction("actMute"));
  EXPECT_FALSE(remote->RunAction("actmute"));
  EXPECT_FALSE(remote->RunAction("actPipMoveWindow"));

  // The media keys find the window's state.
  remote->UpdateMediaState();
  if (remote->Mpris() && w->Switcher().Channel()) {
    EXPECT_EQ(remote->Mpris()->State().Channel, w->Switcher().Channel()->Name());
  }
  w->close();
  w.reset();  // the plug-ins stop before the window goes; no key arrives later
  EXPECT_EQ(input::TRemoteNotifier::KeysWithoutListener(), 0u);
}

TEST_F(RemoteInputTest, TheEditorLearnsKeysAndCancelPutsTheMapBackOnDisk) {
  test::TTempDir tmp;
  const fs::path path = tmp / "Database.remote";
  const std::string original = "[YSSIr]\nactMute=Mute\nactExit=Exit\n";
  test::WriteFile(path, original);
  input::TInputManager m(path.string());
  int ran = 0;
  m.SetActionRunner([&](const std::string&) { return ++ran, true; });
  const std::vector<std::pair<std::string, std::string>> actions(RemoteActions().begin(), RemoteActions().end());
  const auto row = [&](const char* name) {
    for (size_t i = 0; i < actions.size(); ++i)
      if (actions[i].first == name) return static_cast<int>(i);
    return -1;
  };
  ASSERT_EQ(actions.size(), 43u);
  {
    TfrmInput editor(m, "YSSIr", actions, nullptr);
    editor.show();
    EXPECT_EQ(editor.windowTitle().toStdString(), "Input Editor [YSSIr]");
    EXPECT_EQ(editor.List()->topLevelItem(row("actExit"))->text(0).toStdString(), "Exit");  // "&" removed
    EXPECT_EQ(editor.List()->topLevelItem(row("actMute"))->text(1).toStdString(), "Mute");
    editor.List()->setCurrentItem(editor.List()->topLevelItem(row("actRemoteOK")));
    EXPECT_FALSE(m.HandleKey("YSSIr", "Mute"));  // to the editor, not to an action
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(editor.List()->topLevelItem(row("actRemoteOK"))->text(1).toStdString(), "Mute");
    EXPECT_EQ(editor.List()->topLevelItem(row("actMute"))->text(1).toStdString(), "");
    // Keyboard keys are swallowed while "Learn" is down: Escape does not close.
    editor.LearnButton()->setChecked(true);
    QTest::keyClick(editor.List(), Qt::Key_Escape);
    EXPECT_TRUE(editor.isVisible());
    editor.LearnButton()->setChecked(false);
    QTest::keyClick(&editor, Qt::Key_Escape);  // Cancel
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(editor.result(), QDialog::Rejected);
    EXPECT_EQ(test::ReadFile(path), original);
  }
  EXPECT_EQ(m.FindAction("YSSIr", "Mute"), "actMute");
  EXPECT_TRUE(m.HandleKey("YSSIr", "Mute"));  // the editor is closed: actions run again
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace orvane
