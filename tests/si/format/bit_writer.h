/*
 * Bits go into a byte vector most significant first: Bit starts a new zero byte whenever fill_
 * wraps to zero, so a partly written last byte in Data ends in zero bits. The other writers all
 * feed Bits and Bit, while NalUnit works on a finished payload.
 */
#pragma once
// Builds bit-exact headers for the parser tests: fields MSB first, Exp-Golomb
// codes, and H.264/HEVC emulation prevention on the finished payload.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace orvane::test {

class TBitWriter {
 public:
  TBitWriter& Bits(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
    return *this;
  }
  TBitWriter& Bit(unsigned b) {
    if (fill_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> fill_);
    fill_ = (fill_ + 1) & 7;
    return *this;
  }
  // The code is v + 1 written with len leading zeros, len being its top bit's index: v = 3 gives x
  // = 4, len 2, so 00 then 100.
  TBitWriter& UE(uint64_t v) {
    uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    Bits(0, len);
    return Bits(x, len + 1);
  }
  TBitWriter& SE(int64_t v) { return UE(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
  TBitWriter& Bytes(std::initializer_list<uint8_t> b) {
    for (uint8_t x : b) Bits(x, 8);
    return *this;
  }
  // rbsp_trailing_bits
  TBitWriter& Trailing() {
    Bit(1);
    while (fill_) Bit(0);
    return *this;
  }
  const std::vector<uint8_t>& Data() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int fill_ = 0;
};

// NAL unit: 00 00 00 01, header bytes, payload with emulation prevention.
inline std::vector<uint8_t> NalUnit(std::initializer_list<uint8_t> header, const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out;
  out.reserve(8 + header.size() + rbsp.size() * 3 / 2);
  for (uint8_t b : {0, 0, 0, 1}) out.push_back(b);
  for (uint8_t b : header) out.push_back(b);
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // After two zero bytes, any byte of 3 or less gets a 03 before it, and the zero count
    // restarts.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace orvane::test
