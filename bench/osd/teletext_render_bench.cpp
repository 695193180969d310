// One teletext page drawn into the window's 720 x 576 bitmap: the demo's
// colours-and-mosaics page (double height, mosaics, text) and its index page.
#include <benchmark/benchmark.h>

#include "mkdemo/demo_teletext.h"
#include "osd/gdi_teletext.h"
#include "teletext/tele_parser.h"

namespace {

using namespace orvane;
using namespace orvane::teletext;

void Render(benchmark::State& state, int page) {
  TTeleParser parser;
  tswriter::ttx::TTeletextPacketizer pz(0x104);
  const auto lines = demo::DemoTeletextLines(0, 1767268800);
  for (const auto& p : pz.Packetize(lines, 90000)) parser.PushPacket(p.data());
  parser.Flush();
  TGDITeletext target(720, 576, QStringLiteral("Lucida Console"));
  TVTImageRenderer renderer(&parser, target);
  const uint32_t key = *KeyOfPageNumber(page);
  for (auto _ : state) benchmark::DoNotOptimize(renderer.RenderPage(key, false));
}

void BM_TeletextRender150(benchmark::State& state) { Render(state, 150); }
void BM_TeletextRender100(benchmark::State& state) { Render(state, 100); }
BENCHMARK(BM_TeletextRender150)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TeletextRender100)->Unit(benchmark::kMicrosecond);

}  // namespace
