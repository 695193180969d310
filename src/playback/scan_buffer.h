#pragma once
// TScanBuffer: the work buffer of the demultiplexer's byte-stream inputs
// (program stream, bare audio). Chunks of any size are appended in pieces,
// never beyond its capacity; after each piece the input's scan says how many
// bytes it used, and those leave the front. A full buffer the scan cannot
// use at all is dropped rather than stalling the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace orvane {

class TScanBuffer {
 public:
  static constexpr uint32_t kSize = 8192;

  // scan(uint8_t* data, size_t fill) returns the number of bytes it used.
  template <typename Scan>
  void Append(const uint8_t* data, size_t count, Scan&& scan) {
    if (!work_) work_ = std::make_unique<uint8_t[]>(kSize);  // on first use
    while (count > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, kSize - fill_));
      std::memcpy(work_.get() + fill_, data, n);
      fill_ += n;
      data += n;
      count -= n;
      size_t used = std::min<size_t>(scan(work_.get(), size_t(fill_)), fill_);
      if (used == 0 && fill_ == kSize) used = fill_;  // never stall on bytes nothing can use
      std::memmove(work_.get(), work_.get() + used, fill_ - used);
      fill_ -= static_cast<uint32_t>(used);
    }
  }
  // Scans what is held once more (the end of the input).
  template <typename Scan>
  void ScanHeld(Scan&& scan) {
    if (work_) scan(work_.get(), size_t(fill_));
  }
  void Clear() { fill_ = 0; }

 private:
  std::unique_ptr<uint8_t[]> work_;
  uint32_t fill_ = 0;
};

}  // namespace orvane
