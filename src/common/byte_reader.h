#pragma once
// The bounds-checked reader and writer behind every binary structure the
// program reads from outside (sections, descriptors, PES headers, files of
// its own layout) and writes back.
//
// TByteReader is a cursor over a span. A read past the end returns 0 (or an
// empty span), reads nothing and sets the failure flag, which stays set: a
// parser reads all its fields in order and checks Failed() once at the end.
// A length-prefixed loop takes a sub-reader scoped to the bytes its length
// field declares (Sub), so a wrong inner length can never run into the
// structure that follows; a short outer structure fails both. A structure is
// valid only when nothing failed and, where the format says so, every byte
// was consumed (Complete).
//
// TByteWriter appends big- or little-endian fields to a byte vector, or fills
// a fixed span and fails (sticky) instead of writing past its end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class TByteReader {
 public:
  TByteReader() = default;
  explicit TByteReader(std::span<const uint8_t> data) : data_(data) {}
  TByteReader(const uint8_t* data, size_t size) : data_(data, size) {}

  // Big-endian (network and broadcast order).
  uint8_t U8() { return Have(1) ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Be(2)); }
  uint32_t U24() { return static_cast<uint32_t>(Be(3)); }
  uint32_t U32() { return static_cast<uint32_t>(Be(4)); }
  uint64_t U40() { return Be(5); }
  uint64_t U48() { return Be(6); }
  uint64_t U64() { return Be(8); }
  // Little-endian (the program's own file layouts).
  uint16_t U16Le() { return static_cast<uint16_t>(Le(2)); }
  uint32_t U32Le() { return static_cast<uint32_t>(Le(4)); }
  uint64_t U64Le() { return Le(8); }
  int32_t I32Le() { return static_cast<int32_t>(U32Le()); }
  int64_t I64Le() { return static_cast<int64_t>(U64Le()); }
  double F64Le();

  // The next n bytes; empty (and failed) when fewer are left.
  std::span<const uint8_t> Bytes(size_t n) {
    if (!Have(n)) return {};
    std::span<const uint8_t> s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // The next n bytes as text (bytes kept as they are).
  std::string Text(size_t n) {
    std::span<const uint8_t> s = Bytes(n);
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
  }
  // All that is left.
  std::span<const uint8_t> Rest() { return Bytes(Remaining()); }
  void Skip(size_t n) { Bytes(n); }

  // A reader over the next n bytes, which this reader steps over. When fewer
  // are left both fail, and the sub-reader is empty.
  TByteReader Sub(size_t n) {
    TByteReader sub(Bytes(n));
    if (failed_) sub.failed_ = true;
    return sub;
  }
  // A reader over the rest of the bytes, for a structure whose loop runs
  // to the end of its container (this reader is then at its end).
  TByteReader SubRest() { return Sub(Remaining()); }

  // Peeks without moving; 0 (no failure) past the end.
  uint8_t PeekU8(size_t ahead = 0) const { return ahead < Remaining() ? data_[pos_ + ahead] : 0; }

  size_t Position() const { return pos_; }
  size_t Size() const { return data_.size(); }
  size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }
  bool Failed() const { return failed_; }
  bool Ok() const { return !failed_; }
  // Nothing failed and every byte was read.
  bool Complete() const { return !failed_ && AtEnd(); }
  // Marks the structure malformed (a field out of its range, say).
  void Fail() { failed_ = true; }
  // Fails unless cond holds; returns cond.
  bool Require(bool cond) {
    if (!cond) failed_ = true;
    return cond;
  }
  std::span<const uint8_t> Data() const { return data_; }

 private:
  bool Have(size_t n) {
    if (failed_ || n > Remaining()) {
      failed_ = true;
      return false;
    }
    return true;
  }
  uint64_t Be(size_t n) {
    if (!Have(n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + i];
    pos_ += n;
    return v;
  }
  uint64_t Le(size_t n) {
    if (!Have(n)) return 0;
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | data_[pos_ + i];
    pos_ += n;
    return v;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

class TByteWriter {
 public:
  // Appends to a vector of its own (Take, Data).
  TByteWriter() : out_(&own_) {}
  // Appends to the caller's vector.
  explicit TByteWriter(std::vector<uint8_t>& out) : out_(&out) {}
  // Fills a fixed span from its start; writing past its end fails.
  explicit TByteWriter(std::span<uint8_t> fixed) : fixed_(fixed), isFixed_(true) {}
  TByteWriter(const TByteWriter&) = delete;
  TByteWriter& operator=(const TByteWriter&) = delete;

  void U8(uint8_t v) { Put(&v, 1); }
  void U16(uint16_t v) { Be(v, 2); }
  void U24(uint32_t v) { Be(v, 3); }
  void U32(uint32_t v) { Be(v, 4); }
  void U64(uint64_t v) { Be(v, 8); }
  void U16Le(uint16_t v) { Le(v, 2); }
  void U32Le(uint32_t v) { Le(v, 4); }
  void U64Le(uint64_t v) { Le(v, 8); }
  void I32Le(int32_t v) { Le(static_cast<uint32_t>(v), 4); }
  void I64Le(int64_t v) { Le(static_cast<uint64_t>(v), 8); }
  void F64Le(double v);
  void Bytes(std::span<const uint8_t> b) { Put(b.data(), b.size()); }
  void Text(std::string_view s) { Put(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // n copies of a byte.
  void Fill(uint8_t v, size_t n);
  // Overwrites a big-endian 16-bit field written earlier (a length known only
  // after its body); fails when `at` is not inside what was written.
  void PatchU16(size_t at, uint16_t v);

  size_t Size() const { return isFixed_ ? pos_ : out_->size(); }
  bool Failed() const { return failed_; }
  const std::vector<uint8_t>& Data() const { return *out_; }
  std::vector<uint8_t> Take() { return std::move(*out_); }

 private:
  void Put(const uint8_t* p, size_t n);
  void Be(uint64_t v, size_t n) {
    uint8_t b[8];
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    Put(b, n);
  }
  void Le(uint64_t v, size_t n) {
    uint8_t b[8];
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    Put(b, n);
  }

  std::vector<uint8_t> own_;
  std::vector<uint8_t>* out_ = nullptr;
  std::span<uint8_t> fixed_;
  size_t pos_ = 0;
  bool isFixed_ = false;
  bool failed_ = false;
};

}  // namespace orvane
