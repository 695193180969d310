#pragma once
// Numbered test packets: sync byte, the index in bytes 4..7 and a body derived
// from it, so that a reader can tell a whole, intact packet and its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "playback/async_file_stream.h"

namespace orvane::test {

// Packet i: sync byte, its index in bytes 4..7, a body derived from it.
inline std::vector<uint8_t> Packets(uint32_t first, uint32_t count) {
  std::vector<uint8_t> out(size_t(count) * kStreamPacketSize);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* p = out.data() + size_t(i) * kStreamPacketSize;
    const uint32_t n = first + i;
    p[0] = 0x47;
    std::memcpy(p + 4, &n, 4);
    for (size_t k = 8; k < kStreamPacketSize; ++k) p[k] = uint8_t(n * 31 + k);
  }
  return out;
}

// Checks that `bytes` are whole, intact packets with rising indices; returns
// the indices.
inline std::vector<uint32_t> Indices(const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(bytes.size() % kStreamPacketSize, 0u);
  std::vector<uint32_t> out;
  for (size_t off = 0; off + kStreamPacketSize <= bytes.size(); off += kStreamPacketSize) {
    const uint8_t* p = bytes.data() + off;
    uint32_t n;
    std::memcpy(&n, p + 4, 4);
    EXPECT_EQ(p[0], 0x47) << "offset " << off;
    bool bodyOk = true;
    for (size_t k = 8; k < kStreamPacketSize; ++k) bodyOk = bodyOk && p[k] == uint8_t(n * 31 + k);
    EXPECT_TRUE(bodyOk) << "packet " << n << " at offset " << off << " is not intact";
    if (!out.empty()) {
      EXPECT_GT(n, out.back());
    }
    out.push_back(n);
  }
  return out;
}

}  // namespace orvane::test
