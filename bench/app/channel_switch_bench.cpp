// Channel-switch time in the main window on the demo multiplex: from the key
// press (Page Down / Page Up, Channel Up / Down) to the first picture of the
// new service drawn by the video widget. Each iteration is one switch,
// alternating between two TV services; the median over the repetitions is
// the figure to read. Runs under the X display when there is one, else on
// Qt's offscreen platform; audio goes to fakesink.
//
// BM_ChannelSwitchKeyToClockPicture measures, in the same run, the key press
// to the second picture of the new service: the first one presented on the
// clock, which is where the picture appeared before the first one was shown
// at once as a still.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/main_window.h"
#include "common/config_folder.h"
#include "common/settings.h"
#include "channels/channel_list.h"
#include "platform/qt/qt_main_queue.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

TfrmMain* g_window = nullptr;

void BM_ChannelSwitchKeyToPicture(benchmark::State& state) {
  TfrmMain& w = *g_window;
  int direction = 1;
  for (auto _ : state) {
    const uint64_t generation = w.RendererGeneration();
    QKeyEvent press(QEvent::KeyPress, direction > 0 ? Qt::Key_PageDown : Qt::Key_PageUp, Qt::NoModifier);
    const auto start = std::chrono::steady_clock::now();
    QApplication::sendEvent(&w, &press);
    bool ok = WaitFor([&] { return w.RendererGeneration() > generation && w.PictureGeneration() == w.RendererGeneration(); },
                      20000);
    const uint64_t drawn = w.FramesDrawn();
    ok = ok && WaitFor([&] { return w.FramesDrawn() > drawn; }, 5000);
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("no picture of the new service");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    direction = -direction;
    // Let the service run a moment, as a viewer would before the next switch.
    WaitFor([] { return false; }, 300);
  }
}
BENCHMARK(BM_ChannelSwitchKeyToPicture)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(12)
    ->ReportAggregatesOnly(true);

void BM_ChannelSwitchKeyToClockPicture(benchmark::State& state) {
  TfrmMain& w = *g_window;
  int direction = 1;
  for (auto _ : state) {
    const uint64_t generation = w.RendererGeneration();
    QKeyEvent press(QEvent::KeyPress, direction > 0 ? Qt::Key_PageDown : Qt::Key_PageUp, Qt::NoModifier);
    const auto start = std::chrono::steady_clock::now();
    QApplication::sendEvent(&w, &press);
    bool ok = WaitFor([&] { return w.RendererGeneration() > generation && w.PictureGeneration() == w.RendererGeneration(); },
                      20000);
    const uint64_t first = w.PictureCount();
    ok = ok && WaitFor([&] { return w.PictureCount() > first; }, 5000);
    const uint64_t drawn = w.FramesDrawn();
    ok = ok && WaitFor([&] { return w.FramesDrawn() > drawn; }, 5000);
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("no picture of the new service");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    direction = -direction;
    WaitFor([] { return false; }, 300);
  }
}
BENCHMARK(BM_ChannelSwitchKeyToClockPicture)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(12)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("ORVANE_AUDIO_SINK", "fakesink", 1);
  gst_init(nullptr, nullptr);
  QApplication app(argc, argv);
  const fs::path tmp = fs::temp_directory_path() / ("orvane-bench-" + std::to_string(getpid()));
  fs::create_directories(tmp / "user");
  fs::create_directories(tmp / "common");
  TConfigFolderSetup setup;
  setup.ProgramFolder = fs::path(argv[0]).parent_path().string() + "/";
  setup.UserDataFolder = (tmp / "user").string();
  setup.CommonDataFolder = (tmp / "common").string();
  InitConfigFolder(setup);
  if (!fs::exists(setup.ProgramFolder + "orvane-demo.ts")) {
    std::fprintf(stderr, "bench_channel_switch: no demo multiplex next to the program\n");
    return 1;
  }
  int rc = 0;
  {
    TQtMainQueue queue;
    SetMainQueue(&queue);
    {
      TfrmMain window;
      window.show();
      // The first channel plays; start from a running picture.
      if (!WaitFor([&] { return window.PictureCount() > 10; }, 20000)) {
        std::fprintf(stderr, "bench_channel_switch: the first channel shows no picture\n");
        rc = 1;
      } else {
        g_window = &window;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
      }
      window.StopPlayback();
    }
    SetMainQueue(nullptr);
  }
  DestroySettings();
  fs::remove_all(tmp);
  return rc;
}
