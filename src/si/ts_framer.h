#pragma once
// TTsFramer: cuts a byte stream into transport stream packets, whatever the
// sizes of the chunks it arrives in, with one resynchronisation rule for the
// whole program:
//
//   - In sync, a packet is taken when its first byte is the sync byte 0x47.
//   - Out of sync (at the start, or when a packet's first byte is not 0x47),
//     the framer skips to the next 0x47 whose successor one stride later is
//     also 0x47, and takes the packet there. Every byte passed over is counted
//     in SkippedBytes().
//   - A candidate that cannot be confirmed yet (its successor has not
//     arrived) is held until the next chunk; Flush, at the end of the input,
//     takes a held packet whose sync byte is in place.
//
// The stride is the distance between sync bytes: 188 for plain TS, 192 for
// M2TS (a 4-byte prefix before each packet), 204 with Reed-Solomon parity
// after each packet. The callback always gets the 188 bytes from the sync byte.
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
  explicit TTsFramer(size_t stride = kTsPacketSize)
      : stride_(stride >= static_cast<size_t>(kTsPacketSize) && stride <= kMaxStride ? stride : kTsPacketSize) {}

  // Calls onPacket(const uint8_t* packet) for every packet found in data.
  template <typename F>
  void Feed(std::span<const uint8_t> data, F&& onPacket);
  // End of input: a held packet whose sync byte is in place is taken even
  // though no successor confirms it. The rest of the held bytes are counted
  // as skipped.
  template <typename F>
  void Flush(F&& onPacket);
  // Forgets held bytes and sync (a seek, a retune); the counters stay.
  // synced: the next byte is taken as a packet start when it is 0x47, without
  // waiting for its successor (a source that hands over whole packets from
  // its first byte, such as a device after it opened); anything else there is
  // searched as usual (and counted as a sync loss).
  void Reset(bool synced = false) {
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
  // Bytes held for the next chunk.
  size_t Held() const { return held_; }

 private:
  static constexpr size_t kMaxStride = 204;
  static constexpr uint8_t kSync = kTsSyncByte;

  // Frames data[from, size) and returns the offset of the first byte that
  // cannot be decided yet (fewer than one stride follow it). Packets are
  // started only before `limit`; the scan stops at the first position at or
  // after it.
  template <typename F>
  size_t Scan(const uint8_t* data, size_t size, size_t from, size_t limit, F& onPacket, uint64_t& packets);
  void Skip(size_t n) {
    if (n) skipped_.fetch_add(n, std::memory_order_relaxed);
  }
  void LoseSync() {
    if (synced_) losses_.fetch_add(1, std::memory_order_relaxed);
    synced_ = false;
  }

  size_t stride_;
  bool synced_ = false;
  // Undecided bytes from the last chunk: always fewer than two strides.
  std::array<uint8_t, 2 * kMaxStride> hold_{};
  size_t held_ = 0;
  std::atomic<uint64_t> skipped_{0};
  std::atomic<uint64_t> losses_{0};
  std::atomic<uint64_t> packets_{0};
};

template <typename F>
size_t TTsFramer::Scan(const uint8_t* data, size_t size, size_t from, size_t limit, F& onPacket, uint64_t& packets) {
  const size_t s = stride_;
  size_t pos = from;
  while (pos < limit && pos < size) {
    const size_t left = size - pos;
    if (synced_) {
      if (data[pos] == kSync) {
        if (left < s) return pos;  // the whole stride has not arrived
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
      // than a stride and is all in the scratch: keep waiting.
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
