// Bytes from a tuner or a file: packet cutting, PID dispatch, the PAT counter
// and the PCR pacer must take any input, and a receiver that throws must be
// counted, never passed on. The first byte splits the input into chunks of
// varying size.
#include <cstddef>
#include <cstdint>

#include "devices/device_log.h"
#include "devices/dvb_hardware.h"
#include "devices/pcr_pacer.h"

namespace {

class TFuzzHardware : public orvane::TDVBHardware {
 public:
  using TDVBHardware::TDVBHardware;
  bool OpenDevice() override { return true; }
  void CloseDevice() override {}
  bool StartStream() override { return true; }
  bool StopStream() override { return true; }
  bool Tune(const orvane::TTuningRecord&, bool) override { return true; }
};

struct TState {
  orvane::TPcrPacer Pacer;
  uint64_t Sum = 0;
  int64_t Now = 0;
};

void Throwing(void*, const uint8_t* p) {
  if (p[4] & 1) throw p[4];
}

void OnBlock(void* ctx, const uint8_t* data, size_t n) {
  auto* s = static_cast<TState*>(ctx);
  if (n) s->Sum += data[n - 1];
}

void OnPacket(void* ctx, const uint8_t* p) {
  auto* s = static_cast<TState*>(ctx);
  s->Sum += p[187];
  s->Now += 1;
  s->Sum += static_cast<uint64_t>(s->Pacer.OnPacket(p, s->Now));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static orvane::TPumpedMainQueue queue;
  // The device's log lines (receiver faults when it goes) stay out of the
  // process log.
  static const bool quiet = [] {
    orvane::SetDeviceLogSink([](int, std::string_view, const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  orvane::TDeviceEntry entry;
  entry.MaxPIDs = 16;
  TFuzzHardware hw(entry, &queue);
  hw.Open();
  TState state;
  for (uint16_t pid : {0, 17, 18, 256, 257, 8191}) hw.AddPIDFilter(pid, 0, OnPacket, &state);
  hw.AddPIDFilter(256, 9, Throwing, nullptr);
  hw.AddBlockReceiver(OnBlock, &state);
  const size_t step = 1 + data[0] * 7;
  for (size_t pos = 1; pos < size; pos += step) hw.DeliverData(data + pos, std::min(step, size - pos));
  hw.NewPATCount();
  (void)(hw.ReceiverFaults() + hw.SkippedBytes() + hw.ErrorPackets());
  hw.Close();
  return 0;
}
