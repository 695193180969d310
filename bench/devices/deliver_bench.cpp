// Packets per second through DeliverData: 20 PIDs with 3 receivers each.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "devices/dvb_hardware.h"

namespace {

// Open, close, stream and tune all report success without touching a device, so only the delivery
// path does work.
class TBenchHardware : public orvane::TDVBHardware {
 public:
  using TDVBHardware::TDVBHardware;
  bool OpenDevice() override { return true; }
  void CloseDevice() override {}
  bool StartStream() override { return true; }
  bool StopStream() override { return true; }
  bool Tune(const orvane::TTuningRecord&, bool) override { return true; }
};

// Adds byte 4 of each packet (0xAA filler here) to the uint64_t passed as ctx.
void Count(void* ctx, const uint8_t* p) { *static_cast<uint64_t*>(ctx) += p[4]; }

// PIDs cycle through 0x100 to 0x113, and byte 3 is the payload flag 0x10 plus a counter i & 0x0F.
// For example, packet 21 has PID 0x101 and byte 3 0x15.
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

// chunk 0: whole 256-packet blocks as a tuner delivers them; otherwise
// chunks of that many bytes, which cut packets apart.
void BM_DeliverData(benchmark::State& state) {
  static orvane::TPumpedMainQueue queue;
  orvane::TDeviceEntry entry;
  TBenchHardware hw(entry, &queue);
  hw.Open();
  uint64_t sums[3] = {};
  for (uint16_t pid = 0x100; pid < 0x100 + 20; ++pid)
    for (auto& s : sums) hw.AddPIDFilter(pid, 0, Count, &s);
  const auto data = Stream(256);
  // The stream is 256 × 188 = 48128 bytes. Arg 1000 makes 49 calls, the last one 128 bytes; Arg 7
  // makes 6876 calls, the last one 3 bytes.
  const size_t chunk = state.range(0) ? static_cast<size_t>(state.range(0)) : data.size();
  for (auto _ : state) {
    for (size_t pos = 0; pos < data.size(); pos += chunk) hw.DeliverData(data.data() + pos, std::min(chunk, data.size() - pos));
    benchmark::DoNotOptimize(sums);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 256);
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 256, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeliverData)->Arg(0)->Arg(1000)->Arg(7);

}  // namespace
