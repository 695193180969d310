#pragma once
// TTsFramer: cuts a byte stream into transport stream packets, whatever the
// sizes of the chunks it arrives in, with one resynchronisation rule for the
// whole program: a sync byte counts when the next packet's sync byte, one
// stride later, confirms it.
//
//   - Out of sync (at the start, or after sync was lost), the framer skips to
//     the next 0x47 whose successor one stride later is also 0x47 and takes
//     the packet there.
//   - In sync, a packet is taken when its first byte is 0x47 and the next
//     packet's sync byte is in place. When it is not, the grid breaks after
//     this packet: if another confirmed packet starts inside this one, the
//     bytes up to it were damage (a truncated packet, inserted junk that
//     began with 0x47) and are skipped; otherwise the packet is whole and
//     taken, and the damage after it is skipped when the framer gets there.
//     A packet that ends exactly where the chunk ends is taken at once:
//     sources hand over whole packets, and holding it for the next chunk
//     would delay live input.
//   - A packet whose first byte is not 0x47 loses sync.
//   - A decision that needs bytes that have not arrived yet is held until the
//     next chunk; Flush, at the end of the input, takes a held packet whose
//     sync byte is in place.
// Every byte passed over is counted in SkippedBytes().
//
// The stride is the distance between sync bytes: 188 for plain TS, 192 for
// M2TS (a 4-byte prefix before each packet), 204 with Reed-Solomon parity
// after each packet. The callback always gets the 188 bytes from the sync byte.
//
// A framer for a source that hands over whole packets from its first byte
// (a device, a reader that starts at a packet boundary) starts Aligned: the
// first chunk is taken as in step when it begins with a sync byte. Otherwise
// the first packet needs its confirmation like any other after a loss.
//
// Threads: one feeding thread; the counters may be read from any thread.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "si/ts_packet.h"

namespace orvane {

class TTsFramer {
 public:
  enum class TStart : uint8_t {
    Search,   // the first packet needs a confirmed sync byte
    Aligned,  // the input starts at a packet boundary
  };

  explicit TTsFramer(size_t stride = kTsPacketSize, TStart start = TStart::Search)
      : stride_(stride >= static_cast<size_t>(kTsPacketSize) && stride <= kMaxStride ? stride : kTsPacketSize),
        start_(start),
        synced_(start == TStart::Aligned) {}

  // Calls onPacket(const uint8_t* packet) for every packet found in data.
  template <typename F>
  void Feed(std::span<const uint8_t> data, F&& onPacket);
  // End of input: a held packet whose sync byte is in place is taken even
  // though no successor confirms it. The rest of the held bytes are counted
  // as skipped.
  template <typename F>
  void Flush(F&& onPacket);
  // Forgets held bytes and sync (a seek, a retune); the counters stay. The
  // framer starts again as it was made (TStart).
  void Reset() { Reset(start_ == TStart::Aligned); }
  // The same with the start chosen here. synced: the next byte is taken as a
  // packet start when it is 0x47 (a source that hands over whole packets from
  // its first byte, such as a device after it opened); anything else there is
  // searched as usual (and counted as a sync loss).
  void Reset(bool synced) {
    held_ = 0;
    synced_ = synced;
  }

  bool Synced() const { return synced_; }
  size_t Stride() const { return stride_; }
  // Bytes passed over while looking for sync.
  uint64_t SkippedBytes() const { return skipped_.load(std::memory_order_relaxed); }
  // Times sync was lost after it had been found.
  uint64_t SyncLosses() const { return losses_.load(std::memory_order_relaxed); }
  uint64_t Packets() const { return packets_.load(std::memory_order_relaxed); }
  // Bytes held for the next chunk, and the bytes themselves (valid until the
  // next Feed, Flush or Reset).
  size_t Held() const { return held_; }
  std::span<const uint8_t> HeldBytes() const { return {hold_.data(), held_}; }

 private:
  static constexpr size_t kMaxStride = 204;
  static constexpr uint8_t kSync = kTsSyncByte;

  // Frames data[from, size) and returns the offset of the first byte that
  // cannot be decided yet. Packets are started only before `limit`; the scan
  // stops at the first position at or after it.
  template <typename F>
  size_t Scan(const uint8_t* data, size_t size, size_t from, size_t limit, F& onPacket, uint64_t& packets);
  // In sync at pos, the next packet's sync byte missing: the offset of the
  // first confirmed packet start inside the packet at pos, `pos` when there is
  // none, or `size` when a candidate cannot be confirmed with the bytes at hand.
  size_t StartInside(const uint8_t* data, size_t size, size_t pos) const;
  void Skip(size_t n) {
    if (n) skipped_.fetch_add(n, std::memory_order_relaxed);
  }
  void LoseSync() {
    if (synced_) losses_.fetch_add(1, std::memory_order_relaxed);
    synced_ = false;
  }

  size_t stride_;
  TStart start_;
  bool synced_;
  // Undecided bytes from the last chunk: always fewer than two strides.
  std::array<uint8_t, 2 * kMaxStride> hold_{};
  size_t held_ = 0;
  std::atomic<uint64_t> skipped_{0};
  std::atomic<uint64_t> losses_{0};
  std::atomic<uint64_t> packets_{0};
};

inline size_t TTsFramer::StartInside(const uint8_t* data, size_t size, size_t pos) const {
  const size_t s = stride_;
  for (size_t q = pos + 1; q < pos + s;) {
    const void* hit = std::memchr(data + q, kSync, pos + s - q);
    if (!hit) break;
    q = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (q + s >= size) return size;  // its successor has not arrived
    if (data[q + s] == kSync) return q;
    ++q;
  }
  return pos;
}

template <typename F>
size_t TTsFramer::Scan(const uint8_t* data, size_t size, size_t from, size_t limit, F& onPacket, uint64_t& packets) {
  const size_t s = stride_;
  size_t pos = from;
  while (pos < limit && pos < size) {
    const size_t left = size - pos;
    if (synced_) {
      if (data[pos] == kSync) {
        if (left < s) return pos;  // the whole stride has not arrived
        if (left > s && data[pos + s] != kSync) {
          const size_t inside = StartInside(data, size, pos);
          if (inside == size) return pos;  // decided when more bytes arrive
          if (inside != pos) {
            // A packet starts inside this one: what lies before it is damage.
            losses_.fetch_add(1, std::memory_order_relaxed);
            Skip(inside - pos);
            pos = inside;
            continue;
          }
        }
        onPacket(data + pos);
        ++packets;
        pos += s;
        continue;
      }
      LoseSync();
    }
    // Out of sync: the first 0x47 confirmed by another one a stride later.
    size_t q = pos;
    for (;;) {
      const void* hit = std::memchr(data + q, kSync, size - q);
      if (!hit) {
        Skip(size - pos);
        return size;
      }
      q = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
      if (size - q <= s) {  // cannot be confirmed before more bytes arrive
        Skip(q - pos);
        return q;
      }
      if (data[q + s] == kSync) break;
      ++q;
    }
    Skip(q - pos);
    pos = q;
    synced_ = true;
  }
  return pos;
}

template <typename F>
void TTsFramer::Feed(std::span<const uint8_t> data, F&& onPacket) {
  uint64_t packets = 0;
  size_t from = 0;
  if (held_ > 0) {
    // Decide the held bytes together with the start of the new ones.
    std::array<uint8_t, 4 * kMaxStride> scratch;
    const size_t take = std::min(data.size(), 2 * stride_);
    std::memcpy(scratch.data(), hold_.data(), held_);
    if (take) std::memcpy(scratch.data() + held_, data.data(), take);
    const size_t have = held_ + take;
    const size_t stop = Scan(scratch.data(), have, 0, held_, onPacket, packets);
    if (stop < held_) {
      // Still undecided, which only happens when the new chunk was shorter
      // than two strides and is all in the scratch: keep waiting.
      held_ = have - stop;
      std::memmove(hold_.data(), scratch.data() + stop, held_);
      packets_.fetch_add(packets, std::memory_order_relaxed);
      return;
    }
    from = stop - held_;
    held_ = 0;
  }
  const size_t stop = Scan(data.data(), data.size(), from, data.size(), onPacket, packets);
  held_ = data.size() - stop;
  if (held_) std::memcpy(hold_.data(), data.data() + stop, held_);
  packets_.fetch_add(packets, std::memory_order_relaxed);
}

template <typename F>
void TTsFramer::Flush(F&& onPacket) {
  if (held_ >= static_cast<size_t>(kTsPacketSize) && hold_[0] == kSync) {
    onPacket(hold_.data());
    packets_.fetch_add(1, std::memory_order_relaxed);
    Skip(held_ - kTsPacketSize);
  } else {
    Skip(held_);
  }
  held_ = 0;
}

}  // namespace orvane
