#pragma once
// The MPEG-2 CRC-32 of PSI/SI sections (ISO/IEC 13818-1 annex A): polynomial
// 0x04C11DB7, most significant bit first, no reflection, no final inversion.
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane {

// CRC over len bytes, continuing from crc (0xFFFFFFFF to start). For len 0 the
// result is crc itself. A whole section including its CRC_32 field yields 0.
uint32_t MpegCrc32(const uint8_t* data, size_t len, uint32_t crc = 0xFFFFFFFF);
inline uint32_t MpegCrc32(std::span<const uint8_t> bytes, uint32_t crc = 0xFFFFFFFF) {
  return MpegCrc32(bytes.data(), bytes.size(), crc);
}
// The same CRC under the name the section code uses.
inline uint32_t Crc32Mpeg(const uint8_t* data, size_t len) { return MpegCrc32(data, len); }

// True when the last four bytes of a section (read big-endian) equal the CRC
// over the bytes before them. False when totalLength - 4 is 0 or less.
bool SectionCrcOk(const uint8_t* section, int totalLength);
inline bool SectionCrcOk(std::span<const uint8_t> section) {
  return section.size() <= 0x7FFFFFFF && SectionCrcOk(section.data(), static_cast<int>(section.size()));
}

}  // namespace orvane
