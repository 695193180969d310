/*
 * Implements the bit reader declared in bit_reader.h. LoadByte moves one source byte into cur_,
 * and when emulation prevention is on it drops a 0x03 that follows two zero bytes. Each read takes
 * bits from cur_ most significant first and loads the next byte once bitPos_ reaches 0. Running
 * out of data or breaking a range goes through Failure, and every read checks failed_ first.
 */
#include "si/format/bit_reader.h"

namespace orvane {

bool TBitReader::LoadByte() {
  while (pos_ < data_.size()) {
    uint8_t b = data_[pos_++];
    if (epb_) {
      // The 0x03 is skipped and the zero count restarts, so the source bytes 00 00 03 00 are read
      // as 00 00 00.
      if (zeros_ >= 2 && b == 0x03) {
        zeros_ = 0;
        continue;  // emulation prevention byte
      }
      zeros_ = b == 0 ? zeros_ + 1 : 0;
    }
    cur_ = b;
    bitPos_ = 8;
    return true;
  }
  return false;
}

bool TBitReader::AtEnd() {
  if (bitPos_ > 0) return false;
  return !LoadByte();
}

uint32_t TBitReader::ReadBit() {
  if (failed_) return 0;
  if (bitPos_ == 0 && !LoadByte()) return Failure();
  --bitPos_;
  return (cur_ >> bitPos_) & 1u;
}

uint32_t TBitReader::ReadBits(int n) {
  if (failed_) return 0;
  if (n < 0 || n > 32) return Failure();
  uint32_t v = 0;
  while (n > 0) {
    if (bitPos_ == 0 && !LoadByte()) return Failure();
    int take = n < bitPos_ ? n : bitPos_;
    // take never exceeds the bits left in cur_, at most 8, so 1u << take stays well defined.
    uint32_t part = (cur_ >> (bitPos_ - take)) & ((1u << take) - 1u);
    v = take == 32 ? part : (v << take) | part;
    bitPos_ -= take;
    n -= take;
  }
  return v;
}

void TBitReader::SkipBits(size_t n) {
  while (n >= 32 && !failed_) {
    ReadBits(32);
    n -= 32;
  }
  ReadBits(static_cast<int>(n % 32));
}

uint32_t TBitReader::ReadUE() {
  int zeros = 0;
  while (ReadBit() == 0) {
    if (failed_ || ++zeros > 31) return Failure();
  }
  if (zeros == 0) return 0;
  // For 3 leading zeros and suffix bits 010 the value is 7 + 2 = 9. The 64-bit sum lets a 31-zero
  // code be checked against 0xFFFFFFFE before it is narrowed.
  uint64_t v = (uint64_t{1} << zeros) - 1 + ReadBits(zeros);
  if (failed_ || v > 0xFFFFFFFEu) return Failure();
  return static_cast<uint32_t>(v);
}

uint32_t TBitReader::ReadUE(uint32_t max) {
  uint32_t v = ReadUE();
  return v > max ? Failure() : v;
}

int32_t TBitReader::ReadSE() {
  uint32_t k = ReadUE();
  // k odd -> positive (k+1)/2, even -> -(k/2); k <= 2^32-2 keeps it in range.
  int64_t v = (k & 1u) ? (int64_t{k} + 1) / 2 : -(int64_t{k} / 2);
  return static_cast<int32_t>(v);
}

uint32_t TBitReader::ReadLatmValue() {
  uint32_t bytes = ReadBits(2) + 1;
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes && !failed_; ++i) v = (v << 8) | ReadBits(8);
  return failed_ ? 0 : v;
}

void TBitReader::SkipLatmValue() { ReadLatmValue(); }

}  // namespace orvane
