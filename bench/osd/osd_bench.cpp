// On-screen display benchmarks: building the draw list of a busy screen
// (about 2,000 glyph quads), rasterising it with each back end, and the frame
// rate of a playing 25 fps picture with a panel fading in and out.
#include <benchmark/benchmark.h>

#include "osd/osd_demo.h"
#include "osd/osd_gl_renderer.h"
#include "osd/osd_software_renderer.h"

namespace orvane {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

void BuildBusyFrame(benchmark::State& state) {
  TOSDDemo demo(kWidth, kHeight);
  demo.ShowPicture(0);
  demo.AddBusyPanel(40, 50);  // 2,000 letters
  TOSDDrawList list;
  for (auto _ : state) {
    demo.Display().DrawFrame(list);
    benchmark::DoNotOptimize(list.quads.data());
  }
  state.counters["quads"] = double(list.quads.size());
  state.counters["batches"] = double(list.batches.size());
}
BENCHMARK(BuildBusyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void RenderBusyFrameCPU(benchmark::State& state) {
  TOSDDemo demo(kWidth, kHeight);
  demo.ShowPicture(0);
  demo.AddBusyPanel(40, 50);
  TOSDDrawList list;
  demo.Display().DrawFrame(list);
  TOSDSoftwareRenderer cpu;
  QImage target;
  for (auto _ : state) cpu.Render(list, target);
  state.SetItemsProcessed(state.iterations());
  state.counters["quads"] = double(list.quads.size());
}
BENCHMARK(RenderBusyFrameCPU)->Unit(benchmark::kMillisecond)->UseRealTime();

void RenderBusyFrameGL(benchmark::State& state) {
  TOSDGLOffscreen gl;
  if (!gl.IsValid()) {
    state.SkipWithError(gl.Error().toStdString().c_str());
    return;
  }
  TOSDDemo demo(kWidth, kHeight);
  demo.ShowPicture(0);
  demo.AddBusyPanel(40, 50);
  TOSDDrawList list;
  demo.Display().DrawFrame(list);
  gl.RenderOnly(list);  // the first draw compiles the shader variants
  for (auto _ : state) gl.RenderOnly(list);
  state.SetItemsProcessed(state.iterations());
  state.counters["quads"] = double(list.quads.size());
  state.SetLabel(gl.RendererName().toStdString());
}
BENCHMARK(RenderBusyFrameGL)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame per new picture, a panel always fading (in, then out, 400 ms
// each), as the driven scene does while playback runs. items/s = frames/s.
template <bool GL>
void PlaybackWithFadingPanel(benchmark::State& state) {
  std::unique_ptr<TOSDGLOffscreen> gl;
  if (GL) {
    gl = std::make_unique<TOSDGLOffscreen>();
    if (!gl->IsValid()) {
      state.SkipWithError(gl->Error().toStdString().c_str());
      return;
    }
  }
  TManualOSDClock clock;
  TOSDDemo demo(kWidth, kHeight, &clock);
  demo.infoPanel->Show();
  demo.listPanel->Show();
  TOSDDrawList list;
  TOSDSoftwareRenderer cpu;
  QImage target;
  std::vector<std::shared_ptr<const TVideoFrame>> pictures;
  for (int n = 0; n < 50; ++n) pictures.push_back(demo.Picture().Frame(n));
  int64_t n = 0;
  for (auto _ : state) {
    clock.Advance(40);
    if (demo.messagePanel->State() == TOSDPanel::Hidden) demo.messagePanel->Show();
    if (demo.messagePanel->State() == TOSDPanel::Shown) demo.messagePanel->Hide();
    demo.Video()->Push(pictures[size_t(n++ % 50)]);
    demo.Display().DrawFrame(list);
    if (GL) gl->RenderOnly(list);
    else cpu.Render(list, target);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PlaybackWithFadingPanel<true>)->Name("PlaybackWithFadingPanelGL")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlaybackWithFadingPanel<false>)->Name("PlaybackWithFadingPanelCPU")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane
namespace orvane {
// The video picture alone (YUV conversion in the shader), for comparison.
void VideoPictureGL(benchmark::State& state) {
  TOSDGLOffscreen gl;
  if (!gl.IsValid()) return state.SkipWithError("no GL");
  TOSDDemo demo(kWidth, kHeight);
  demo.ShowPicture(0);
  TOSDDrawList list;
  demo.Display().DrawFrame(list);
  gl.RenderOnly(list);  // the first draw compiles the shader variants
  for (auto _ : state) gl.RenderOnly(list);
}
BENCHMARK(VideoPictureGL)->Unit(benchmark::kMillisecond)->UseRealTime();
}
