// A run of datagrams through the RTP reorder path. The first byte picks the
// reorder timeout; then each datagram is a 2-byte length, an arrival step in
// ms, and its bytes.
#include <cstdint>
#include <span>

#include "network/rtp_reorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint64_t delivered = 0;
  orvane::TRtpReorder reorder(data[0] % 40, [&](std::span<const uint8_t> p) {
    if (p.empty()) __builtin_trap();
    delivered += p.size();
  });
  size_t pos = 1;
  int64_t now = 0;
  while (size - pos >= 3) {
    const size_t len = static_cast<size_t>(data[pos] << 8 | data[pos + 1]);
    now += data[pos + 2];
    pos += 3;
    const size_t n = len < size - pos ? len : size - pos;
    reorder.Push(std::span<const uint8_t>(data + pos, n), now);
    pos += n;
  }
  reorder.Flush(now + 100000);
  const orvane::TRtpStats& s = reorder.Stats();
  if (s.Bytes != delivered || reorder.Held() > orvane::TRtpReorder::kMaxHeld) __builtin_trap();
  return 0;
}
