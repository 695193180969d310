// Bytes per second through the packet framer: a clean stream in device-sized
// chunks, one packet per chunk (a device's per-packet delivery), and a stream
// with a damaged sync byte every 100 packets.
#include <benchmark/benchmark.h>

#include <vector>

#include "si/ts_framer.h"

namespace {

std::vector<uint8_t> Stream(size_t packets, size_t damageEvery) {
  std::vector<uint8_t> b(packets * orvane::kTsPacketSize, 0x11);
  for (size_t i = 0; i < packets; ++i) {
    b[i * orvane::kTsPacketSize] = orvane::kTsSyncByte;
    if (damageEvery && i % damageEvery == damageEvery - 1) b[i * orvane::kTsPacketSize] = 0x46;
  }
  return b;
}

void Run(benchmark::State& state, size_t damageEvery, size_t chunk, orvane::TTsFramer::TStart start) {
  const std::vector<uint8_t> b = Stream(20000, damageEvery);
  uint64_t packets = 0;
  for (auto _ : state) {
    orvane::TTsFramer f(orvane::kTsPacketSize, start);
    for (size_t at = 0; at < b.size(); at += chunk)
      f.Feed(std::span<const uint8_t>(b.data() + at, std::min(chunk, b.size() - at)), [&](const uint8_t*) { ++packets; });
    benchmark::DoNotOptimize(packets);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void BM_FramerClean(benchmark::State& s) { Run(s, 0, 188 * 256, orvane::TTsFramer::TStart::Search); }
void BM_FramerPerPacket(benchmark::State& s) { Run(s, 0, 188, orvane::TTsFramer::TStart::Aligned); }
void BM_FramerDamaged(benchmark::State& s) { Run(s, 100, 188 * 256, orvane::TTsFramer::TStart::Search); }

}  // namespace

BENCHMARK(BM_FramerClean);
BENCHMARK(BM_FramerPerPacket);
BENCHMARK(BM_FramerDamaged);
