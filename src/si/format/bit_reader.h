#pragma once
// Most-significant-bit-first reader over a byte range, with Exp-Golomb codes
// and optional emulation prevention (H.264/HEVC NAL units: a 0x03 byte that
// follows two zero bytes is dropped).
//
// Like TByteReader (common/byte_reader.h) it never throws: reading past the
// end, an Exp-Golomb code longer than 32 bits or a value outside the range a
// parser asked for returns 0 and sets the failure flag, which stays set (every
// later read returns 0 and reads nothing). A header parser reads its fields in
// order and checks Failed() before it uses what it read.
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane {

class TBitReader {
 public:
  explicit TBitReader(std::span<const uint8_t> data, bool emulationPrevention = false)
      : data_(data), epb_(emulationPrevention) {}

  uint32_t ReadBit();
  // n in 0..32; any other n fails.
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

  bool Failed() const { return failed_; }
  bool Ok() const { return !failed_; }
  // Marks the data malformed (a field out of its range, say).
  void Fail() { failed_ = true; }
  // Fails unless cond holds; returns cond.
  bool Require(bool cond) {
    if (!cond) failed_ = true;
    return cond;
  }

  bool ByteAligned() const { return bitPos_ == 0; }
  // Bytes of the source consumed (including a partly read one).
  size_t BytePosition() const { return pos_; }
  // True when no bit is left.
  bool AtEnd();

 private:
  bool LoadByte();
  uint32_t Failure() {
    failed_ = true;
    return 0;
  }
  std::span<const uint8_t> data_;
  bool epb_;
  bool failed_ = false;
  size_t pos_ = 0;       // next source byte to load
  uint8_t cur_ = 0;      // byte being read
  int bitPos_ = 0;       // bits of cur_ left (0: load the next one)
  int zeros_ = 0;        // consecutive zero bytes loaded (emulation prevention)
};

}  // namespace orvane
