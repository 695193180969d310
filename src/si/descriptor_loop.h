#pragma once
// Walks a descriptor loop (tag, length, body ...) through the bounds-checked
// reader: the one loop the table decoders share.
#include <cstdint>
#include <span>

#include "common/byte_reader.h"

namespace orvane {

// Calls fn(tag, whole, body) for each descriptor, `whole` being the bytes
// from its tag to the end of its body. False, after the descriptors before
// it, when a descriptor runs past the end of the loop.
template <typename Fn>
bool ForEachDescriptor(std::span<const uint8_t> loop, Fn&& fn) {
  TByteReader r(loop);
  while (!r.AtEnd()) {
    const size_t start = r.Position();
    const uint8_t tag = r.U8();
    const std::span<const uint8_t> body = r.Bytes(r.U8());
    if (r.Failed()) return false;
    fn(tag, loop.subspan(start, body.size() + 2), body);
  }
  return true;
}

}  // namespace orvane
