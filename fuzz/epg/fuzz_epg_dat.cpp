// "epg.dat" loading on arbitrary bytes; whatever loads is saved and loaded
// again, and must come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "epg/epg_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  TManualClock clock(0, 1797163200);
  TEPGBuffer store(&clock);
  store.KeepPast = true;
  store.LoadFromBytes(std::span(data, size));
  const auto saved = store.SaveToBytes();
  TEPGBuffer again(&clock);
  again.KeepPast = true;
  if (again.LoadFromBytes(saved) != TEPGLoadResult::Loaded || again.EventCount() != store.EventCount()) std::abort();
  return 0;
}
