// Bytes from a tuner or a file: packet cutting, PID dispatch, the PAT counter
// and the PCR pacer must take any input. The first byte splits the input into
// chunks of varying size.
#include <cstddef>
#include <cstdint>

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

void OnPacket(void* ctx, const uint8_t* p) {
  auto* s = static_cast<TState*>(ctx);
  s->Sum += p[187];
  s->Now += 1;
  s->Sum += static_cast<uint64_t>(s->Pacer.OnPacket(p, s->Now));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static orvane::TPumpedMainQueue queue;
  if (size == 0) return 0;
  orvane::TDeviceEntry entry;
  entry.MaxPIDs = 16;
  TFuzzHardware hw(entry, &queue);
  hw.Open();
  TState state;
  for (uint16_t pid : {0, 17, 18, 256, 257, 8191}) hw.AddPIDFilter(pid, 0, OnPacket, &state);
  const size_t step = 1 + data[0] * 7;
  for (size_t pos = 1; pos < size; pos += step) hw.DeliverData(data + pos, std::min(step, size - pos));
  hw.NewPATCount();
  hw.Close();
  return 0;
}
