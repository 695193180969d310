// Per-frame cost of the application display with every panel it has shown
// over a playing picture: building the draw list (what the scene does each
// frame before the back end) and rasterising it on the CPU back end.
#include <benchmark/benchmark.h>

#include "osd/app_display.h"
#include "osd/app_display_lists.h"
#include "osd/osd_demo.h"
#include "osd/osd_software_renderer.h"

namespace orvane {
namespace {

// Members are constructed in declaration order, so clock, fonts and textures exist before display
// takes their addresses; moving display above them would hand it pointers to objects not yet
// built. The test picture stays 720 x 576 whatever display size a benchmark asks for.
struct TBusyDisplay {
  TManualOSDClock clock{0};
  TFontManager fonts;
  TOSDTextureManager textures;
  TApplicationDisplay display{&fonts, &textures, &clock};
  std::shared_ptr<TOSDVideoSource> video = std::make_shared<TOSDVideoSource>();
  TTestPicture picture{720, 576};

  // Every overlay the display has is turned on while the clock still reads 0; only the Set at the
  // end moves it, so they all start from the same instant.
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

// Times DrawFrame alone into one reused list; the quad and batch counters are read after the loop,
// so they describe the last frame built. The two Args are the width and then the height of the
// display.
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

// Builds and rasterises in every iteration, so its time includes what BuildFrame measures; the
// same QImage is handed to the renderer each frame.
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

// The guide grid (20 channels, a programme every 25 minutes over 12 hours)
// and the channel list (200 channels) open over the playing picture.
struct TGuideDisplay : TBusyDisplay {
  TGuideDisplay(int w, int h) : TBusyDisplay(w, h) {
    display.HideStatusMessage();
    std::vector<TGuideRow> rows;
    const int64_t start = 1767268800;
    for (int c = 0; c < 20; ++c) {
      TGuideRow row{"Channel " + std::to_string(c + 1), c + 1, {}};
      // t runs from 6 h before start while below 6 h after it, in 1,500 s steps: 43,200 / 1,500 =
      // 28.8, so each row gets 29 cells, the last one ending 300 s past the window, 580 cells over
      // the 20 rows.
      for (int64_t t = start - 6 * 3600; t < start + 6 * 3600; t += 1500)
        row.Cells.push_back({t, t + 1500, "Programme at " + std::to_string(t % 86400 / 60), "News", "Today"});
      rows.push_back(std::move(row));
    }
    display.SetGuideRows(std::move(rows), start, start + 600);
    display.ShowPanel(TAppPanel::Guide, true);
    for (int i = 0; i < 200; ++i)
      display.AddListItem(TAppPanel::Channels, std::to_string(i + 1) + "  Channel " + std::to_string(i + 1), {}, i, 0,
                          i == 0);
    display.ShowPanel(TAppPanel::Channels, true);
    // Moves the clock on 4,000 ms past the ShowPanel calls, which were made while it read 1,000.
    clock.Set(5000);
  }
};

void GuideAndChannelsFrameCPU(benchmark::State& state) {
  TGuideDisplay busy(int(state.range(0)), int(state.range(1)));
  TOSDDrawList list;
  TOSDSoftwareRenderer renderer;
  QImage target;
  for (auto _ : state) {
    busy.display.DrawFrame(list);
    renderer.Render(list, target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["quads"] = double(list.quads.size());
}
BENCHMARK(GuideAndChannelsFrameCPU)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

void GuideAndChannelsBuildFrame(benchmark::State& state) {
  TGuideDisplay busy(int(state.range(0)), int(state.range(1)));
  TOSDDrawList list;
  for (auto _ : state) {
    busy.display.DrawFrame(list);
    benchmark::DoNotOptimize(list.quads.data());
  }
  state.counters["quads"] = double(list.quads.size());
}
BENCHMARK(GuideAndChannelsBuildFrame)->Args({1280, 720})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace orvane
