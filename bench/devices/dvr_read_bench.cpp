// Packets per second from the Linux tuner's dvr read loop to the registered
// receivers: the data thread polls and reads the (scripted) dvr as fast as
// it delivers, the device cuts the reads into packets and hands them to
// 20 PIDs with 3 receivers each. Measured on the wall clock over at least
// 200000 packets per iteration; the figure is items_per_second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "devices/bda_devices_db.h"
#include "devices/linuxdvb/bda_device.h"
#include "support/dvbsim/dvb_sim.h"

namespace {

using namespace orvane;

struct TSums {
  std::atomic<uint64_t> Packets{0};
  uint64_t Bytes[3] = {};
};

void Count(void* ctx, const uint8_t* p) {
  auto* s = static_cast<TSums*>(ctx);
  s->Bytes[0] += p[4];
}
void CountLast(void* ctx, const uint8_t* p) {
  auto* s = static_cast<TSums*>(ctx);
  s->Bytes[2] += p[5];
  // One wake-up of the measuring thread per 4096 packets.
  if ((s->Packets.fetch_add(1, std::memory_order_relaxed) & 4095) == 4095) s->Packets.notify_one();
}

std::vector<uint8_t> Stream(size_t packets) {
  std::vector<uint8_t> s(packets * 188, 0xAA);
  for (size_t i = 0; i < packets; ++i) {
    uint8_t* p = &s[i * 188];
    const uint16_t pid = static_cast<uint16_t>(0x100 + i % 20);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8);
    p[2] = pid & 0xFF;
    p[3] = static_cast<uint8_t>(0x10 | (i & 0x0F));
  }
  return s;
}

void BM_DvrReadToReceivers(benchmark::State& state) {
  test::TSimDvbKernel sim;
  sim.SetPaced(false);
  sim.AddFrontend(test::TSimFrontendSpec{});
  sim.SetTransponderData(0, 0, 1178000, Stream(20 * 1000));
  TBDADeviceClass cls(sim);
  const auto entries = MakeDvbEntries(cls.Refresh(), TBDADevicesDb{}, cls);
  TPumpedMainQueue queue;
  TBDADevice dev(entries.front(), &queue, cls);
  TSums sums;
  for (uint16_t pid = 0x100; pid < 0x100 + 20; ++pid) {
    dev.AddPIDFilter(pid, 2, Count, &sums);
    dev.AddPIDFilter(pid, 1, Count, &sums.Bytes[1]);
    dev.AddPIDFilter(pid, 0, CountLast, &sums);
  }
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = 11778;
  r.LNB = 10600;
  r.LNBSelection = 1;
  r.Symbolrate = 27500;
  if (!dev.Open() || !dev.SetTuner(r, true)) {
    state.SkipWithError("the simulated tuner did not start");
    return;
  }
  // Each iteration: the packets counted and the time between the same two
  // observations (the data thread does not wait for the measuring one).
  constexpr uint64_t kPerIteration = 200000;
  uint64_t done = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t c0 = sums.Packets.load();
    uint64_t now = c0;
    while (now < c0 + kPerIteration) {
      sums.Packets.wait(now);
      now = sums.Packets.load();
    }
    const auto t1 = std::chrono::steady_clock::now();
    done += now - c0;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  dev.Close();
  benchmark::DoNotOptimize(sums.Bytes);
  state.SetItemsProcessed(static_cast<int64_t>(done));
  state.counters["overflows"] = static_cast<double>(dev.Tuner().Overflows());
  state.counters["skipped_bytes"] = static_cast<double>(dev.SkippedBytes());
}
BENCHMARK(BM_DvrReadToReceivers)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
