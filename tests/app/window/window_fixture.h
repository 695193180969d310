#pragma once
// The main window on the demo multiplex, on an X server of its own: the
// fixture of the window tests. Audio goes to fakesink.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/main_window.h"
#include "common/config_folder.h"
#include "common/settings.h"
#include "channels/channel_list.h"
#include "platform/qt/qt_main_queue.h"
#include "support/test_support.h"

namespace orvane {

namespace fs = std::filesystem;

// Processes events until cond() holds or the time is up.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return cond();
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Distinct saturated hues (in 60-degree sectors) covering at least 1 % of the picture.
inline int SaturatedColours(const QImage& image) {
  if (image.isNull()) return 0;
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  int counts[6] = {};
  int total = 0;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) {
      const QColor c = QColor::fromRgb(img.pixel(x, y));
      ++total;
      if (c.hsvSaturationF() > 0.6 && c.valueF() > 0.5 && c.hsvHueF() >= 0)
        ++counts[std::min(5, int((c.hsvHueF() * 360 + 30) / 60) % 6)];
    }
  int n = 0;
  for (int k : counts) n += k * 100 >= total ? 1 : 0;
  return n;
}

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("ORVANE_AUDIO_SINK", "fakesink", 1);
    static int argc = 1;
    static char name[] = "test_app_window";
    static char* argv[] = {name, nullptr};
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    server_ = std::make_unique<test::TXServer>();
    if (server_->Start(1280, 800)) {
      setenv("DISPLAY", server_->Display().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    app_ = new QApplication(argc, argv);
    dir_ = new test::TTempDir;
    TConfigFolderSetup setup;
    setup.ProgramFolder = std::string(ORVANE_BINARY_DIR) + "/";
    setup.UserDataFolder = (dir_->Path() / "user").string();
    setup.CommonDataFolder = (dir_->Path() / "common").string();
    fs::create_directories(setup.UserDataFolder);
    fs::create_directories(setup.CommonDataFolder);
    InitConfigFolder(setup);
    queue_ = new TQtMainQueue;
    SetMainQueue(queue_);
  }
  static void TearDownTestSuite() {
    SetMainQueue(nullptr);
    delete queue_;
    DestroySettings();
    delete dir_;
  }
  void SetUp() override {
    ASSERT_FALSE(server_->Display().empty()) << server_->Error();
    ASSERT_TRUE(fs::exists(fs::path(ORVANE_BINARY_DIR) / "orvane-demo.ts")) << "no demo multiplex (target orvane_demo)";
  }

  std::unique_ptr<TfrmMain> Open() {
    auto w = std::make_unique<TfrmMain>();
    w->show();
    EXPECT_TRUE(WaitFor([&] { return w->Activated(); }, 10000));
    return w;
  }
  // Pictures of the renderer started last are on the screen.
  static bool NewPictures(TfrmMain& w, uint64_t generation, uint64_t count) {
    const uint64_t start = w.PictureCount();
    return WaitFor([&] {
      return w.RendererGeneration() >= generation && w.PictureGeneration() == w.RendererGeneration() &&
             w.PictureCount() >= start + count;
    }, 20000);
  }
  static std::string Current(TfrmMain& w) {
    return w.Switcher().Channel() ? w.Switcher().Channel()->Name() : std::string("-");
  }

  // The server outlives the application, which is never destroyed: it goes
  // at the end of the process, after the last event was handled.
  static inline std::unique_ptr<test::TXServer> server_;
  static inline QApplication* app_ = nullptr;
  static inline test::TTempDir* dir_ = nullptr;
  static inline TQtMainQueue* queue_ = nullptr;
};


}  // namespace orvane
