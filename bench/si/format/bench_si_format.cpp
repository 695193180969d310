// Throughput of the header searches over data that holds no header (the
// worst case: every byte is looked at) and of the checks on real headers.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "si/format/format_info.h"

namespace {

using namespace orvane;

// The fixed seed of 7 makes every run search the same bytes; each byte is the low 8 bits of one
// generator output.
std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> d(n);
  std::mt19937 rng(7);
  for (auto& b : d) b = static_cast<uint8_t>(rng());
  return d;
}

// The search is a template argument, so each registered name times one function. The 1 MiB buffer
// is made once, outside the timing; the format info is rebuilt each iteration with the
// kFormatAllMpegAudio flags, and bytes processed are iterations times 1,048,576.
template <int (*Search)(TBytes, TFormatInfo&)>
void BM_SearchNoise(benchmark::State& state) {
  auto data = Noise(1 << 20);
  for (auto _ : state) {
    TFormatInfo f;
    f.flags = kFormatAllMpegAudio;
    benchmark::DoNotOptimize(Search(data, f));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_SearchNoise<SearchMpegAudioHeader>)->Name("SearchNoise/MpegAudio");
BENCHMARK(BM_SearchNoise<SearchAc3Header>)->Name("SearchNoise/Ac3");
BENCHMARK(BM_SearchNoise<SearchAdtsHeader>)->Name("SearchNoise/Adts");
BENCHMARK(BM_SearchNoise<SearchLatmHeader>)->Name("SearchNoise/Latm");
BENCHMARK(BM_SearchNoise<SearchMpeg2SequenceHeader>)->Name("SearchNoise/Mpeg2Video");
BENCHMARK(BM_SearchNoise<SearchH264Sps>)->Name("SearchNoise/H264");
BENCHMARK(BM_SearchNoise<SearchHevcSps>)->Name("SearchNoise/Hevc");

// The header begins with the AC-3 sync word 0x0B77; the format info keeps its default flags here.
void BM_CheckAc3(benchmark::State& state) {
  const uint8_t header[] = {0x0B, 0x77, 0x00, 0x00, 0x1E, 0x40, 0xE1, 0x00};
  for (auto _ : state) {
    TFormatInfo f;
    benchmark::DoNotOptimize(CheckAc3Header(header, f));
  }
}
BENCHMARK(BM_CheckAc3);

void BM_CheckMpeg2Sequence(benchmark::State& state) {
  // 720x576, 16:9, 25 fps, 6 Mbit/s, then a Main@Main sequence extension.
  const uint8_t data[] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x0E, 0xA6, 0x23, 0x80,
                          0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
  for (auto _ : state) {
    TFormatInfo f;
    // Unlike in BM_CheckAc3, the check runs with kFormatDetect set in the flags.
    f.flags = kFormatDetect;
    benchmark::DoNotOptimize(CheckMpeg2SequenceHeader(data, f));
  }
}
BENCHMARK(BM_CheckMpeg2Sequence);

}  // namespace

BENCHMARK_MAIN();
