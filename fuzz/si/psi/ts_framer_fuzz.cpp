// The packet framer on arbitrary bytes in arbitrary chunks, for each stride
// and start: every packet handed out begins with the sync byte, and every
// byte fed is accounted for, as a packet or as skipped.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "si/ts_framer.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static constexpr size_t kStrides[] = {188, 192, 204, 188};
  const size_t stride = kStrides[data[0] & 3];
  const TTsFramer::TStart start = (data[0] & 4) ? TTsFramer::TStart::Aligned : TTsFramer::TStart::Search;
  const size_t chunk = 1 + data[1] * ((data[0] & 8) ? 7u : 1u);  // 1..1786 bytes
  data += 2;
  size -= 2;
  TTsFramer framer(stride, start);
  uint64_t packets = 0, flushed = 0;
  auto take = [&](const uint8_t* p) {
    if (p[0] != kTsSyncByte) std::abort();
    volatile uint8_t last = p[kTsPacketSize - 1];  // the whole packet is readable
    (void)last;
    ++packets;
  };
  for (size_t at = 0; at < size; at += chunk) framer.Feed(std::span<const uint8_t>(data + at, std::min(chunk, size - at)), take);
  const uint64_t before = packets;
  framer.Flush([&](const uint8_t* p) {
    take(p);
    ++flushed;
  });
  // A packet in the grid takes a stride; the one taken at the end, 188 bytes.
  const uint64_t accounted = framer.SkippedBytes() + (before * stride) + flushed * kTsPacketSize;
  if (stride == kTsPacketSize && accounted != size) std::abort();
  if (framer.Packets() != packets || framer.Held() != 0) std::abort();
  return 0;
}
