/*
 * Bit-field decoders for clock and date fields. The pointer forms read a fixed number of bytes
 * without any check, so callers that are unsure of the length use the span forms, which return
 * NoTime for short input.
 */
#include "si/timestamps.h"

namespace orvane {

int64_t DecodePesTimestamp(const uint8_t* p) {
  // Byte 0 holds timestamp bits 32..30 in its bits 3..1, so masking with 0x0E and shifting by 29
  // puts them in place; each later byte pair adds 15 bits and drops its marker.
  if ((p[0] & 0xC0) != 0 || !(p[0] & 1) || !(p[2] & 1) || !(p[4] & 1)) return NoTime;
  return (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) |
         (int64_t(p[3]) << 7) | (int64_t(p[4]) >> 1);
}

int64_t DecodePesTimestamp(std::span<const uint8_t> f) {
  return f.size() < 5 ? NoTime : DecodePesTimestamp(f.data());
}

int64_t DecodePcr(const uint8_t* p) {
  int64_t base = (int64_t(p[0]) << 25) | (int64_t(p[1]) << 17) | (int64_t(p[2]) << 9) |
                 (int64_t(p[3]) << 1) | (p[4] >> 7);
  int64_t ext = (int64_t(p[4] & 1) << 8) | p[5];
  // The base counts 90 kHz ticks, so times 300 gives 27 MHz, and the 9-bit extension adds the
  // rest. Example: base 1 and ext 5 give 305.
  return base * 300 + ext;
}

int64_t DecodePcr(std::span<const uint8_t> f) { return f.size() < 6 ? NoTime : DecodePcr(f.data()); }

int64_t DecodeScr(const uint8_t* p) {
  // '01' base[32..30] m base[29..15] m base[14..0] m ext[8..0] m
  int64_t base = (int64_t((p[0] >> 3) & 0x07) << 30) | (int64_t(p[0] & 0x03) << 28) |
                 (int64_t(p[1]) << 20) | (int64_t((p[2] >> 3) & 0x1F) << 15) |
                 (int64_t(p[2] & 0x03) << 13) | (int64_t(p[3]) << 5) | (p[4] >> 3);
  int64_t ext = (int64_t(p[4] & 0x03) << 7) | (p[5] >> 1);
  return base * 300 + ext;
}

int64_t DecodeScr(std::span<const uint8_t> f) { return f.size() < 6 ? NoTime : DecodeScr(f.data()); }

int DecodeBcdSeconds(uint8_t hh, uint8_t mm, uint8_t ss) {
  int h = (hh >> 4) * 10 + (hh & 0x0F);
  int m = (mm >> 4) * 10 + (mm & 0x0F);
  int s = (ss >> 4) * 10 + (ss & 0x0F);
  // An out-of-range field yields 0, the same result as a real midnight.
  if (h >= 24 || m >= 60 || s >= 60) return 0;
  return h * 3600 + m * 60 + s;
}

TDateValue DecodeBcdTime(uint8_t hh, uint8_t mm, uint8_t ss) {
  return DecodeBcdSeconds(hh, mm, ss) / 86400.0;
}

// MJD 15018 is 1899-12-30, so that date maps to day 0.
TDateValue DecodeMjdDate(uint16_t mjd) { return static_cast<double>(int(mjd) - 15018); }

TDateValue DecodeGpsSeconds(uint32_t seconds) {
  constexpr double kGpsEpoch = 29226.0;  // 1980-01-06 as a day count since 1899-12-30
  return kGpsEpoch + seconds / 86400.0;
}

}  // namespace orvane
