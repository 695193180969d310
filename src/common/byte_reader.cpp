/*
 * The out-of-line parts of TByteReader and TByteWriter. A double travels as its 64-bit
 * little-endian bit pattern. The writer's Put, Fill and PatchU16 either write into the fixed span
 * or append to the vector, and set the sticky failure flag instead of writing past the span's end.
 */
#include "common/byte_reader.h"

#include <algorithm>
#include <cstring>

namespace orvane {

double TByteReader::F64Le() {
  const uint64_t bits = U64Le();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void TByteWriter::F64Le(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  U64Le(bits);
}

void TByteWriter::Put(const uint8_t* p, size_t n) {
  if (failed_ || n == 0) return;
  if (isFixed_) {
    // Comparing n with the room left avoids computing pos_ + n, which could overflow.
    if (n > fixed_.size() - pos_) {
      failed_ = true;
      return;
    }
    std::memcpy(fixed_.data() + pos_, p, n);
    pos_ += n;
    return;
  }
  out_->insert(out_->end(), p, p + n);
}

void TByteWriter::Fill(uint8_t v, size_t n) {
  if (failed_) return;
  if (isFixed_) {
    if (n > fixed_.size() - pos_) {
      failed_ = true;
      return;
    }
    std::memset(fixed_.data() + pos_, v, n);
    pos_ += n;
    return;
  }
  out_->insert(out_->end(), n, v);
}

void TByteWriter::PatchU16(size_t at, uint16_t v) {
  if (failed_) return;
  // at > Size() is tested first so that Size() - at cannot wrap. With Size() 5, at 4 leaves one
  // byte, so the patch fails.
  if (at > Size() || Size() - at < 2) {
    failed_ = true;
    return;
  }
  uint8_t* p = isFixed_ ? fixed_.data() + at : out_->data() + at;
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace orvane
