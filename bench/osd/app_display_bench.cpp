// Per-frame cost of the application display with every panel it has shown
// over a playing picture: building the draw list (what the scene does each
// frame before the back end) and rasterising it on the CPU back end.
#include <benchmark/benchmark.h>

#include "osd/app_display.h"
#include "osd/osd_demo.h"
#include "osd/osd_software_renderer.h"

namespace orvane {
namespace {

struct TBusyDisplay {
  TManualOSDClock clock{0};
  TFontManager fonts;
  TOSDTextureManager textures;
  TApplicationDisplay display{&fonts, &textures, &clock};
  std::shared_ptr<TOSDVideoSource> video = std::make_shared<TOSDVideoSource>();
  TTestPicture picture{720, 576};

  TBusyDisplay(int w, int h) {
    display.SetDisplaySize(float(w), float(h));
    display.SetVideoSource(video);
    video->Push(picture.Frame(0));
    display.SetChannel("Das Erste HD");
    display.SetProgramInfo("20:00 Tagesschau", "20:15 Tatort: Borowski und der Schatten des Mondes", 0.4);
    display.SetInfoIcons(true, true, true);
    display.SetTopBarsAllowed(true);
    display.ShowChannelChange();
    display.ShowStatusMessage("A record is in progress.\nPlease cancel the record to switch to another channel.", 0);
    display.ShowVolume(70, false);
    display.SetRecordIndicator(1, 0);
    display.SetScrambled(true);
    display.SetMutedIcon(true);
    display.SetNoData(true);
    clock.Set(1000);  // every fade finished
  }
};

void BuildFrame(benchmark::State& state) {
  TBusyDisplay busy(int(state.range(0)), int(state.range(1)));
  TOSDDrawList list;
  for (auto _ : state) {
    busy.display.DrawFrame(list);
    benchmark::DoNotOptimize(list.quads.data());
  }
  state.counters["quads"] = double(list.quads.size());
  state.counters["batches"] = double(list.batches.size());
}
BENCHMARK(BuildFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->UseRealTime();

void RenderFrameCPU(benchmark::State& state) {
  TBusyDisplay busy(int(state.range(0)), int(state.range(1)));
  TOSDDrawList list;
  TOSDSoftwareRenderer renderer;
  QImage target;
  for (auto _ : state) {
    busy.display.DrawFrame(list);
    renderer.Render(list, target);
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(RenderFrameCPU)->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane
