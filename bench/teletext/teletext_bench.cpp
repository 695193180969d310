// Teletext intake: TS packets of the demo service's page cycle through the
// parser (items per second = packets per second); and the cell decisions of
// one page through the text renderer.
#include <benchmark/benchmark.h>

#include "mkdemo/demo_teletext.h"
#include "teletext/tele_parser.h"
#include "teletext/tele_renderer.h"

namespace {

using namespace orvane;
using namespace orvane::teletext;

std::vector<tswriter::TPacket> DemoPackets(int cycles) {
  tswriter::ttx::TTeletextPacketizer pz(0x104);
  std::vector<tswriter::TPacket> out;
  for (int c = 0; c < cycles; ++c) {
    const auto lines = demo::DemoTeletextLines(c, 1767268800 + c);
    for (size_t i = 0; i < lines.size(); i += 16) {
      std::vector<tswriter::ttx::TLine> frame(lines.begin() + static_cast<long>(i),
                                              lines.begin() + static_cast<long>(std::min(lines.size(), i + 16)));
      for (const auto& p : pz.Packetize(frame, 90000)) out.push_back(p);
    }
  }
  return out;
}

void BM_Intake(benchmark::State& state) {
  const auto packets = DemoPackets(30);
  TTeleParser parser;
  for (auto _ : state)
    for (const auto& p : packets) parser.PushPacket(p.data());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packets.size()));
  state.counters["pages"] = static_cast<double>(parser.PageCount());
}
BENCHMARK(BM_Intake);

void BM_TextRender(benchmark::State& state) {
  TTeleParser parser;
  for (const auto& p : DemoPackets(1)) parser.PushPacket(p.data());
  parser.Flush();
  TVTTextRenderer renderer(&parser);
  const uint32_t key = PageKey(1, 0x50);
  for (auto _ : state) benchmark::DoNotOptimize(renderer.RenderPage(key, false));
}
BENCHMARK(BM_TextRender);

}  // namespace
