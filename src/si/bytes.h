#pragma once
// Big-endian field readers for broadcast structures. The pointer forms read a
// fixed number of bytes; callers check the bounds first (TByteReader in
// common/byte_reader.h is the checked cursor).
#include <cstdint>

namespace orvane {

inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t ReadU24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
inline uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// The count bits after the first skip bits of a byte, counted from the MSB.
inline uint8_t ReadBits8(uint8_t byte, int skip, int count) {
  if (count <= 0 || skip < 0 || skip + count > 8) return 0;
  return static_cast<uint8_t>((byte >> (8 - skip - count)) & ((1u << count) - 1));
}
// The same over a big-endian 16-bit word.
inline uint16_t ReadBits16(const uint8_t* p, int skip, int count) {
  if (count <= 0 || skip < 0 || skip + count > 16) return 0;
  return static_cast<uint16_t>((ReadU16(p) >> (16 - skip - count)) & ((1u << count) - 1));
}

}  // namespace orvane
