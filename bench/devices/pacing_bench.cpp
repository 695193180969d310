// Pacing accuracy of the file device over a 60 s stream (ORVANE_PACING_SECONDS
// overrides the length): the mean rate error (wall-clock span against PCR
// span) and the lateness of PCR packets against their ideal arrival time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/file_device.h"
#include "tswriter/ts_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A stream of seconds length at about 2 Mbit/s with a PCR every 20 ms.
void WriteStream(const fs::path& path, int seconds) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // 27 packets × 188 bytes × 8 bits per 0.02 s is 2,030,400 bit/s.
  const int perPcr = 27;  // packets per 20 ms at ~2 Mbit/s
  uint8_t cc = 0;
  // The bound is inclusive, so 60 s gives 3001 groups, with PCRs 0 to 60000 ms.
  for (int64_t ms = 0; ms <= seconds * 1000; ms += 20) {
    for (int k = 0; k < perPcr; ++k) {
      uint8_t p[188];
      std::fill(p, p + 188, 0xFF);
      p[0] = 0x47;
      p[1] = 0x01;
      p[2] = 0x00;
      // The first packet of each group carries the PCR. The base runs at 90 kHz, so ms = 20 gives
      // 1800.
      if (k == 0) {
        const int64_t base = ms * 90;
        // 0x30 marks an adaptation field followed by payload. The field is 7 bytes long with the
        // PCR flag 0x10 set. Bytes 6–10 hold the 33-bit base, whose lowest bit is the top bit of
        // byte 10; the rest of byte 10 and byte 11 hold 0x7E and a zero extension.
        p[3] = static_cast<uint8_t>(0x30 | cc);
        p[4] = 7;
        p[5] = 0x10;
        p[6] = static_cast<uint8_t>(base >> 25);
        p[7] = static_cast<uint8_t>(base >> 17);
        p[8] = static_cast<uint8_t>(base >> 9);
        p[9] = static_cast<uint8_t>(base >> 1);
        p[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E);
        p[11] = 0;
      } else {
        p[3] = static_cast<uint8_t>(0x10 | cc);
      }
      // All packets share PID 0x100, so the continuity counter runs 0–15 across the whole file.
      cc = (cc + 1) & 0x0F;
      out.write(reinterpret_cast<const char*>(p), 188);
    }
  }
}

// Each PCR is recorded with its arrival time under a mutex. The benchmark reads the list only
// after Close, under the same lock.
struct TArrivals {
  std::mutex Lock;
  std::vector<std::pair<Clock::time_point, int64_t>> Pcrs;  // arrival, PCR in ms
  static void On(void* ctx, const uint8_t* p) {
    // Packets without an adaptation field, with a field shorter than 7 bytes, or without the PCR
    // flag are skipped. The base is rebuilt and divided by 90 to give milliseconds.
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) return;
    const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) | (int64_t(p[9]) << 1) |
                         (p[10] >> 7);
    auto* a = static_cast<TArrivals*>(ctx);
    std::lock_guard<std::mutex> g(a->Lock);
    a->Pcrs.emplace_back(Clock::now(), base / 90);
  }
};

void BM_PacingAccuracy(benchmark::State& state) {
  const char* env = std::getenv("ORVANE_PACING_SECONDS");
  // The override has a floor of 2 s; a value atoi reads as 0 also becomes 2.
  const int seconds = env ? std::max(2, std::atoi(env)) : 60;
  const fs::path dir = fs::temp_directory_path() / ("orvane-pacing-" + std::to_string(getpid()));
  fs::create_directories(dir);
  WriteStream(dir / "paced.ts", seconds);
  // The tuning below uses Frequency 100, the number at the start of this line.
  std::ofstream(dir / "Filedevice.dat") << "100;paced.ts\n";
  orvane::TPumpedMainQueue queue;
  double rateError = 0, p99 = 0, mean = 0, worst = 0;
  for (auto _ : state) {
    orvane::TDeviceEntry entry;
    orvane::DVBStreamClass().InitEntry(entry);
    orvane::TDVBStream dev(entry, &queue, (dir / "Filedevice.dat").string());
    TArrivals arrivals;
    dev.Open();
    dev.AddPIDFilter(0x100, 0, TArrivals::On, &arrivals);
    orvane::TTuningRecord r;
    r.TunerType = 1;
    r.Frequency = 100;
    dev.SetTuner(r, true);
    while (dev.Loops() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dev.Close();
    std::lock_guard<std::mutex> g(arrivals.Lock);
    auto& v = arrivals.Pcrs;
    // Only the first pass (the loop starts over at PCR 0).
    auto end = std::adjacent_find(v.begin(), v.end(), [](auto& a, auto& b) { return b.second < a.second; });
    // adjacent_find points at the last PCR before the drop back to 0; stepping past it keeps that
    // PCR in the first pass.
    if (end != v.end()) ++end;
    std::vector<std::pair<Clock::time_point, int64_t>> pass(v.begin(), end);
    const auto t0 = pass.front().first;
    const int64_t pcr0 = pass.front().second;
    const double wallSpan = std::chrono::duration<double, std::milli>(pass.back().first - t0).count();
    const double pcrSpan = static_cast<double>(pass.back().second - pcr0);
    // For example, a wall span of 60012 ms against a PCR span of 60000 ms gives 0.0002, which is
    // reported as 200 ppm.
    rateError = (wallSpan - pcrSpan) / pcrSpan;
    std::vector<double> late;
    // Lateness is the wall-clock offset from the first PCR minus its PCR offset; an early arrival
    // gives a negative value.
    for (auto& [t, pcr] : pass) late.push_back(std::chrono::duration<double, std::milli>(t - t0).count() - double(pcr - pcr0));
    std::sort(late.begin(), late.end());
    // With 3001 samples the index is 3001 × 99 / 100 = 2970.
    p99 = late[late.size() * 99 / 100];
    worst = late.back();
    double sum = 0;
    for (double l : late) sum += l;
    mean = sum / static_cast<double>(late.size());
  }
  state.counters["rate_error_ppm"] = rateError * 1e6;
  state.counters["lateness_mean_ms"] = mean;
  state.counters["lateness_p99_ms"] = p99;
  state.counters["lateness_max_ms"] = worst;
  fs::remove_all(dir);
}
BENCHMARK(BM_PacingAccuracy)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
