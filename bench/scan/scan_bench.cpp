/*
 * Times loading the transponder lists for one tuner type per Arg, DVB-S and DVB-T, from the path
 * /nonexistent and kDvbv5Folder, and reports how many lists the last iteration loaded.
 */
#include <benchmark/benchmark.h>

#include "channels/tuning_record.h"
#include "scan/transponder_list.h"

namespace {

void BM_LoadDvbv5Lists(benchmark::State& state) {
  const uint8_t type = static_cast<uint8_t>(state.range(0));
  size_t lists = 0;
  for (auto _ : state) {
    orvane::TSatList l;
    l.Load(type, "/nonexistent", orvane::kDvbv5Folder);
    lists = l.Lists().size();
    benchmark::DoNotOptimize(lists);
  }
  state.counters["lists"] = static_cast<double>(lists);
}
BENCHMARK(BM_LoadDvbv5Lists)->Arg(orvane::kTunerDVBS)->Arg(orvane::kTunerDVBT)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
