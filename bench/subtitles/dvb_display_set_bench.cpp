// One display set of two lines of text decoded and painted onto the canvas:
// SD (720 x 576, 4-bit regions, no display definition) and HD (1920 x 1080
// display definition, 8-bit regions). Each iteration decodes a new version of
// the page, so every segment is parsed and painted again. libavcodec's DVB
// subtitle decoder, laid onto a canvas the same way, runs beside it.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "subtitles/dvb_display_set.h"
#include "subtitles/sub_peers.h"
#include "tswriter/dvbsub_writer.h"

namespace orvane {
namespace {

using tswriter::TSubDisplaySet;
using tswriter::TSubRegion;

std::vector<uint32_t> Palette(int entries) {
  std::vector<uint32_t> p(size_t(entries), 0x80202020u);
  p[0] = 0;
  p[1] = 0xFFFFFFFFu;
  p[2] = 0xFF000000u;
  for (int i = 3; i < entries; ++i) p[size_t(i)] = 0xFF000000u | uint32_t(i * 0x010307) | 0x80u << 24;
  return p;
}

// Two centred lines at the bottom of a display of the given size.
std::vector<uint8_t> Set(bool hd, uint8_t version) {
  TSubDisplaySet set;
  set.Version = version;
  set.PageState = 1;  // acquisition point: the whole page each time
  const int w = hd ? 1920 : 720, h = hd ? 1080 : 576;
  if (hd) set.DisplayWidth = w, set.DisplayHeight = h;
  const char* lines[] = {"WHERE HAVE YOU BEEN ALL THIS TIME", "I WAS WAITING AT THE STATION"};
  int y = h - (hd ? 60 : 40);
  for (int i = 1; i >= 0; --i) {
    TSubRegion r = tswriter::TextRegion(lines[i], hd ? 5 : 3, 1, 2, Palette(hd ? 256 : 16));
    r.Depth = hd ? 8 : 4;
    r.ExtraWidth = 2;  // libavcodec stops at a line that fills its region; keep both on the same work
    std::replace(r.Codes.begin(), r.Codes.end(), uint8_t(0), uint8_t(3));  // a plate behind the text
    r.X = (w - r.Width) / 2;
    y -= r.Height + 8;
    r.Y = y;
    set.Regions.insert(set.Regions.begin(), std::move(r));
  }
  return tswriter::EncodeDvbSubtitles(set);
}

void DecodeOurs(benchmark::State& state, bool hd) {
  const std::vector<uint8_t> sets[2] = {Set(hd, 0), Set(hd, 1)};
  TSubCanvas canvas;
  TDVBDisplaySet display(canvas);
  TSubQueueItem items[2];
  for (int i = 0; i < 2; ++i) items[i].Data = sets[i];
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(display.DecodeItem(items[n++ & 1]));
    benchmark::DoNotOptimize(canvas.Bitmap.Row(0));
  }
  if (display.Stats().Presented != n) state.SkipWithError("a display set was not presented");
  state.counters["bytes"] = double(sets[0].size());
}

void DecodeLibav(benchmark::State& state, bool hd) {
  const std::vector<uint8_t> sets[2] = {Set(hd, 0), Set(hd, 1)};
  test::TLibavDvbSub libav;
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(libav.Decode(sets[n & 1], int64_t(n) * 90000));
    ++n;
  }
  state.counters["bytes"] = double(sets[0].size());
}

void BM_DvbSubSD(benchmark::State& s) { DecodeOurs(s, false); }
void BM_DvbSubHD(benchmark::State& s) { DecodeOurs(s, true); }
void BM_LibavDvbSubSD(benchmark::State& s) { DecodeLibav(s, false); }
void BM_LibavDvbSubHD(benchmark::State& s) { DecodeLibav(s, true); }
BENCHMARK(BM_DvbSubSD)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibavDvbSubSD)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DvbSubHD)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibavDvbSubHD)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
