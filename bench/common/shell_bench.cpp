// INI documents the size of a large transponder list, the settings store's
// reads under its shared lock, and log lines from one and from eight threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/ini_file.h"
#include "common/log.h"
#include "common/settings.h"

namespace {

// Builds sections Satellite0, Satellite1, … with keys 0 to keys-1 and CRLF line ends. For example,
// key 50 is the line "50=10750,H,22000,56,S2,8PSK".
std::string TransponderList(int sections, int keys) {
  std::string text;
  for (int s = 0; s < sections; ++s) {
    text += "[Satellite" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < keys; ++k)
      text += std::to_string(k) + "=" + std::to_string(10700 + k) + ",H,22000,56,S2,8PSK\r\n";
  }
  return text;
}

std::string TempFolder() {
  char pattern[] = "/tmp/orvane-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  // The result ends in a slash; if mkdtemp fails, "/tmp/" is returned instead. The folder is never
  // removed.
  return made ? std::string(made) + "/" : std::string("/tmp/");
}

void BM_IniParse(benchmark::State& state) {
  // Arg 10 gives 1,000 keys and Arg 100 gives 10,000. A new TIniFile parses the text on every
  // iteration.
  std::string text = TransponderList(static_cast<int>(state.range(0)), 100);
  for (auto _ : state) {
    orvane::TIniFile ini;
    ini.LoadFromString(text);
    benchmark::DoNotOptimize(ini.ReadString("Satellite0", "50"));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_IniParse)->Arg(10)->Arg(100);

void BM_IniWrite(benchmark::State& state) {
  orvane::TIniFile ini;
  // The 100 × 100 document is parsed once, so the loop times only ToString.
  ini.LoadFromString(TransponderList(100, 100));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = ini.ToString();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_IniWrite);

void BM_SettingsRead(benchmark::State& state) {
  // Function-local statics are initialised once, even with eight threads entering together, and
  // are never deleted. The log and the settings therefore persist across the one- and eight-thread
  // runs.
  static orvane::TLog* log = new orvane::TLog(TempFolder(), {});
  static orvane::TSettings* settings = [] {
    std::string folder = TempFolder();
    orvane::TSettings::TOptions o;
    o.SaveOnDestroy = false;
    o.Log = log;
    auto* s = new orvane::TSettings(folder + "dvboptions.ini", o);
    // Fifty integer keys are written before any read, and the settings are not saved on destroy.
    for (int i = 0; i < 50; ++i) s->WriteInteger("General", "Key" + std::to_string(i), i);
    return s;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(settings->ReadInteger("general", "key25", 0));
}
BENCHMARK(BM_SettingsRead)->Threads(1)->Threads(8);

void BM_LogLine(benchmark::State& state) {
  static orvane::TLog* log = new orvane::TLog(TempFolder(), {});
  // Every thread writes to the same log; real time is used, so the time spent waiting on other
  // threads counts.
  for (auto _ : state) log->Log(0, "SetTuner", "frequency 11494000 symbol rate 22000 polarisation H");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
