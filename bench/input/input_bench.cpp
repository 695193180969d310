// What a remote key costs: the look-up in "Database.remote" (a plug-in's own
// section, or the built-in defaults searched by substring), and the host
// callback copying the texts and posting them to the main thread, which
// hands them on.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "common/main_queue.h"
#include "input/input_manager.h"
#include "input/remote_notifier.h"

namespace {

using namespace orvane;
using namespace orvane::input;

std::string MissingPath() {
  return (std::filesystem::temp_directory_path() / "orvane-bench-none" / "Database.remote").string();
}

void BM_LookupDefaults(benchmark::State& state) {
  TInputManager m(MissingPath());
  const char* keys[] = {"Vol+", "Forward", "Teletext", "Last channel", "9"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.FindAction("YSSIr", keys[i++ % 5]));
}
BENCHMARK(BM_LookupDefaults);

void BM_LookupSection(benchmark::State& state) {
  TInputManager m(MissingPath());
  for (int a = 0; a < 43; ++a) m.WriteAssignment("YSSIr", "action" + std::to_string(a), "key" + std::to_string(a));
  size_t i = 0;
  const std::string keys[] = {"key0", "key21", "key42", "none"};
  for (auto _ : state) benchmark::DoNotOptimize(m.FindAction("YSSIr", keys[i++ % 4]));
}
BENCHMARK(BM_LookupSection);

void BM_KeyToMainThread(benchmark::State& state) {
  TPumpedMainQueue queue;
  TRemoteNotifier::TOptions o;
  o.Folder = MissingPath();  // no plug-ins: the keys are counted as dropped on the main thread
  o.Queue = &queue;
  TRemoteNotifier n(o, {});
  for (auto _ : state) {
    TRemoteNotifier::HostKeyCallback("YSSIr", "Vol+");
    queue.Pump();
  }
  state.counters["dropped"] = static_cast<double>(n.KeysDropped());
}
BENCHMARK(BM_KeyToMainThread);

}  // namespace

BENCHMARK_MAIN();
