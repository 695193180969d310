// The guide store at scale: load and save of an "epg.dat" with 3 million
// events (1,500 services of 2,000 events), AddEvent into a full store,
// now/next over 1,500 services, and resident memory per million events.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "epg/epg_buffer.h"

namespace {

using namespace orvane;

constexpr int kServices = 1500;
constexpr int kPerService = 2000;
constexpr time_t kNow = 1797163200;  // the clock of every store here

TEPGClass Make(uint16_t sid, uint32_t id, double start) {
  TEPGClass e;
  e.Key.SID = sid;
  e.Key.TID = 1;
  e.Key.NID = 0x85;
  e.Key.TypePlusOne = 2;
  e.EventId = id;
  e.Start = start;
  e.Duration = 5 / 1440.0;
  e.TextMarker = 255;
  e.AddTitle("deu", "Programm " + std::to_string(id));
  e.AddShortText("deu", "Eine kurze Beschreibung der Sendung");
  e.AddDescription("deu", std::string(200, 'x'));
  e.Content = 0x10;
  e.AddRating(9, "DEU");
  return e;
}

long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

const TManualClock& Clock() {
  static const TManualClock clock(0, kNow);
  return clock;
}

// The full store, built once; its resident size is measured while it grows.
struct TBig {
  TEPGBuffer Store{&Clock()};
  std::vector<uint8_t> File;
  double BytesPerMillion = 0;
  TBig() {
    const long before = ResidentBytes();
    const double day = UnixToDays(kNow - kNow % 86400);
    for (int s = 0; s < kServices; ++s)
      for (int i = 0; i < kPerService; ++i) Store.AddEvent(Make(uint16_t(s + 1), uint32_t(i), day + i * 5 / 1440.0));
    BytesPerMillion = double(ResidentBytes() - before) / (double(Store.EventCount()) / 1e6);
    File = Store.SaveToBytes();
  }
};
TBig& Big() {
  static TBig big;
  return big;
}

void BM_Save3M(benchmark::State& state) {
  TBig& big = Big();
  for (auto _ : state) benchmark::DoNotOptimize(big.Store.SaveToBytes());
  state.counters["events"] = double(big.Store.EventCount());
  state.counters["file_MB"] = double(big.File.size()) / 1e6;
  state.counters["resident_MB_per_million_events"] = big.BytesPerMillion / 1e6;
}
BENCHMARK(BM_Save3M)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Load3M(benchmark::State& state) {
  TBig& big = Big();
  for (auto _ : state) {
    auto store = std::make_unique<TEPGBuffer>(&Clock());
    store->LoadFromBytes(big.File);
    if (store->EventCount() != big.Store.EventCount()) state.SkipWithError("load lost events");
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Load3M)->Unit(benchmark::kMillisecond)->Iterations(2);

// New events (a schedule arriving) into the full store, round-robin over the
// services; each iteration is one AddEvent.
void BM_AddEvent(benchmark::State& state) {
  TBig& big = Big();
  const double start = UnixToDays(kNow - kNow % 86400) + kPerService * 5 / 1440.0;
  std::vector<TEPGClass> events;
  events.reserve(size_t(state.max_iterations));
  for (uint32_t n = 0; n < state.max_iterations; ++n) {
    const uint32_t i = n / kServices;
    events.push_back(Make(uint16_t(n % kServices + 1), uint32_t(kPerService) + i, start + i * 5 / 1440.0));
  }
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(big.Store.AddEvent(events[n++]));
}
BENCHMARK(BM_AddEvent)->Iterations(300000);

// Now and next for every service; items = services.
void BM_NowNext1500(benchmark::State& state) {
  TBig& big = Big();
  const double now = UnixToDays(kNow);
  std::vector<TServiceKey> keys;
  for (const TEventList* l : big.Store.Lists()) keys.push_back(l->Key());
  for (auto _ : state) {
    auto lock = big.Store.Lock();
    for (const TServiceKey& k : keys) {
      benchmark::DoNotOptimize(big.Store.NowAndNext(k, now));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}
BENCHMARK(BM_NowNext1500);

}  // namespace

BENCHMARK_MAIN();
