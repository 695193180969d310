// One RTCP compound datagram with a SAT>IP report.
#include <cstdint>
#include <span>

#include "network/rtcp_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = orvane::ParseRtcpReport(std::span<const uint8_t>(data, size));
  if (r && (r->Text.size() > 1024 || orvane::RtcpLevelPercent(r->Level) > 100)) __builtin_trap();
  return 0;
}
