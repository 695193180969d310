// Instance table and command line: the costs a start-up and a device
// allocation pay.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/instance_table.h"
#include "app/param_parser.h"
#include "platform/sys/shared_memory.h"

namespace {

using namespace orvane;

// Eight instances of one namespace in a temporary runtime folder.
struct TEightInstances {
  // The process id is in the namespace, so two runs at the same time do not share one.
  std::string ns = "bench" + std::to_string(getpid());
  std::string run;
  std::vector<std::unique_ptr<TInstanceTable>> tables;
  // Builds eight tables with config folders /cfg/0/ to /cfg/7/. Each registers itself and claims
  // four devices: table i claims device-4i to device-4i+3, so table 2 holds device-8 to device-11,
  // and 32 devices are claimed in all.
  TEightInstances() {
    char tmpl[] = "/tmp/orvane-bench-XXXXXX";
    run = mkdtemp(tmpl);
    for (int i = 0; i < 8; ++i) {
      tables.push_back(Make("/cfg/" + std::to_string(i) + "/"));
      tables.back()->CheckInstance({});
      for (int d = 0; d < 4; ++d) tables.back()->UseDeviceShared("device-" + std::to_string(i * 4 + d), kDeviceClaimMore);
    }
  }
  // The tables are destroyed before their runtime folder is removed.
  ~TEightInstances() {
    tables.clear();
    std::filesystem::remove_all(run);
  }
  // All tables share program path, user name, runtime folder and namespace; only the config folder
  // differs.
  std::unique_ptr<TInstanceTable> Make(const std::string& folder) {
    TInstanceTable::TOptions o;
    o.ConfigFolder = folder;
    o.ProgramPath = "/opt/orvane/orvane";
    o.UserName = "bench";
    o.RuntimeFolder = run;
    o.Namespace = ns;
    return std::make_unique<TInstanceTable>(o);
  }
};

void BM_UseDeviceSharedTestAgainstEightInstances(benchmark::State& state) {
  TEightInstances t;
  TInstanceTable& own = *t.tables[0];
  // No table claims "device-free", so each test checks against all eight instances' claims.
  for (auto _ : state) benchmark::DoNotOptimize(own.UseDeviceShared("device-free", kDeviceTest));
}
BENCHMARK(BM_UseDeviceSharedTestAgainstEightInstances);

void BM_CheckAndRemoveInstance(benchmark::State& state) {
  TEightInstances t;
  // Table 7 is removed once before the loop, so each iteration performs one register and one
  // removal of the same instance.
  t.tables[7]->RemoveInstance();
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.tables[7]->CheckInstance({}));
    t.tables[7]->RemoveInstance();
  }
}
BENCHMARK(BM_CheckAndRemoveInstance);

void BM_ForwardCommandLineToTheRunningInstance(benchmark::State& state) {
  TEightInstances t;
  TPumpedMainQueue queue;
  size_t received = 0;
  TQueueReceiver window(queue, [&](const TMessage&) { ++received; });
  t.tables[0]->SetInstanceWindow(queue, window.Id());
  // The second table uses table 0's config folder /cfg/0/. Each iteration waits up to 5 s for the
  // window's receive count to grow, and the final count is reported as "received".
  auto second = t.Make("/cfg/0/");
  for (auto _ : state) {
    size_t before = received;
    benchmark::DoNotOptimize(second->CheckInstance({"-cNews:1234", "-f"}));
    queue.PumpUntil([&] { return received > before; }, std::chrono::seconds(5));
  }
  state.counters["received"] = static_cast<double>(received);
}
BENCHMARK(BM_ForwardCommandLineToTheRunningInstance)->UseRealTime();

void BM_ParseCommandText(benchmark::State& state) {
  // The options are separated by carriage returns, and "-x14" appears twice.
  const std::string text = "-cDas Erste HD:28106\r-f\r-x14\r-x14\rrtsp://10.0.0.2:554/?src=1&freq=11494&pol=h\r-m";
  for (auto _ : state) {
    TParamParser p(text);
    benchmark::DoNotOptimize(p.ChannelID);
  }
  // The byte count is iterations times the length of the whole text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCommandText);

}  // namespace

BENCHMARK_MAIN();
