#pragma once
// Most-significant-bit-first reader over a byte range, with Exp-Golomb codes
// and optional emulation prevention (H.264/HEVC NAL units: a 0x03 byte that
// follows two zero bytes is dropped). Reading past the end, or an Exp-Golomb
// code longer than 32 bits, throws TBitReadError; the header parsers catch it
// and report "no valid header".
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace orvane {

class TBitReadError : public std::runtime_error {
 public:
  TBitReadError() : std::runtime_error("bit reader: malformed data") {}
};

class TBitReader {
 public:
  explicit TBitReader(std::span<const uint8_t> data, bool emulationPrevention = false)
      : data_(data), epb_(emulationPrevention) {}

  uint32_t ReadBit();
  // n in 0..32.
  uint32_t ReadBits(int n);
  uint8_t ReadByte() { return static_cast<uint8_t>(ReadBits(8)); }
  void SkipBits(size_t n);
  // ue(v): at most 31 leading zero bits, so the value fits 32 bits.
  uint32_t ReadUE();
  // se(v).
  int32_t ReadSE();
  // ue(v) that must not exceed max (used for sizes, counts and indexes).
  uint32_t ReadUE(uint32_t max);
  // LATM LatmGetValue: 2 bits k, then (k + 1) bytes.
  void SkipLatmValue();
  uint32_t ReadLatmValue();

  bool ByteAligned() const { return bitPos_ == 0; }
  // Bytes of the source consumed (including a partly read one).
  size_t BytePosition() const { return pos_; }
  // True when no bit is left.
  bool AtEnd();

 private:
  bool LoadByte();
  std::span<const uint8_t> data_;
  bool epb_;
  size_t pos_ = 0;       // next source byte to load
  uint8_t cur_ = 0;      // byte being read
  int bitPos_ = 0;       // bits of cur_ left (0: load the next one)
  int zeros_ = 0;        // consecutive zero bytes loaded (emulation prevention)
};

// Throws TBitReadError unless cond holds; parsers use it for range checks.
inline void Require(bool cond) {
  if (!cond) throw TBitReadError();
}

}  // namespace orvane
