// An RTSP response as a server might send it.
#include <cstdint>
#include <string>

#include "network/rtsp_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvane::TMemoryRtspInput in(std::string_view(reinterpret_cast<const char*>(data), size));
  orvane::TRtspResponse r;
  std::string error;
  // Read responses until the input is used up, as a client would on one connection.
  for (int i = 0; i < 16 && orvane::ReadRtspResponse(in, r, error); ++i) {
    if (r.Body.size() > static_cast<size_t>(orvane::TRtspLimits::kMaxBody)) __builtin_trap();
    if (r.Headers.size() > static_cast<size_t>(orvane::TRtspLimits::kMaxHeaders)) __builtin_trap();
  }
  return 0;
}
