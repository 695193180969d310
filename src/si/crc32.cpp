/*
 * Computes the MPEG-2 CRC-32 byte by byte from a 256-entry table built at compile time, and checks
 * a section's trailing four-byte CRC against the CRC of the bytes before it.
 */
#include "si/crc32.h"

#include <array>

namespace orvane {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t MpegCrc32(const uint8_t* data, size_t len, uint32_t crc) {
  // The top CRC byte XOR the data byte picks the table entry, which is XORed into the CRC shifted
  // left by eight.
  for (size_t i = 0; i < len; ++i) crc = (crc << 8) ^ kTable[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

bool SectionCrcOk(const uint8_t* section, int totalLength) {
  if (section == nullptr || totalLength - 4 <= 0) return false;
  const uint8_t* c = section + totalLength - 4;
  uint32_t stored = (uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | c[3];
  return MpegCrc32(section, static_cast<size_t>(totalLength - 4)) == stored;
}

}  // namespace orvane
