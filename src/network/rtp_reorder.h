#pragma once
// The datagram path of a network device: a datagram is either plain
// transport stream (a whole number of packets starting with 0x47) or RTP
// carrying transport stream; RTP datagrams are put back in sequence order
// within the reorder timeout before their payload is delivered.
//
// Every datagram that is not delivered is counted under the reason it was
// dropped, and every sequence number that never arrived is counted as lost.
//
// Not thread-safe: one receiver thread owns it.
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace orvane {

struct TRtpStats {
  uint64_t Datagrams = 0;      // datagrams pushed
  uint64_t PlainTs = 0;        // delivered as plain transport stream
  uint64_t Rtp = 0;            // RTP datagrams whose payload was delivered
  uint64_t Bytes = 0;          // payload bytes delivered
  uint64_t Reordered = 0;      // RTP datagrams held and delivered in order later
  uint64_t Lost = 0;           // sequence numbers skipped (never arrived in time)
  uint64_t Late = 0;           // arrived after their place was given up: dropped
  uint64_t Duplicates = 0;     // a sequence number already held: dropped
  uint64_t Resets = 0;         // sequence jumps that restarted the order
  uint64_t ResetDrops = 0;     // held datagrams dropped by such a restart
  uint64_t BadPadding = 0;     // padding longer than the payload: dropped
  uint64_t TooShort = 0;       // shorter than an RTP header: dropped
  uint64_t Overflow = 0;       // held datagrams dropped because the hold was full
  uint64_t Truncated = 0;      // larger than the receive buffer (counted by the receiver)
  uint64_t Idle = 0;           // received while nobody took the stream (not tuned or stopped)
};

class TRtpReorder {
 public:
  using TDeliver = std::function<void(std::span<const uint8_t> payload)>;
  // Most datagrams held at once (the window is also bounded by the timeout).
  static constexpr size_t kMaxHeld = 2048;

  // reorderTimeoutMs 0: no reordering; every out-of-order datagram restarts
  // the order and is delivered at once.
  TRtpReorder(int reorderTimeoutMs, TDeliver deliver);

  // One datagram received at nowMs.
  void Push(std::span<const uint8_t> datagram, int64_t nowMs);
  // Delivers held datagrams whose wait is over (no datagram arrived).
  void Flush(int64_t nowMs);
  // When Flush has something to do next; -1 when nothing is held.
  int64_t NextDeadline() const;
  // Forgets the order and everything held (a new stream starts).
  void Reset();

  int ReorderTimeout() const { return timeout_; }
  const TRtpStats& Stats() const { return stats_; }
  TRtpStats& MutableStats() { return stats_; }
  size_t Held() const { return held_.size(); }

  // Splits an RTP datagram into sequence number and payload; false (with the
  // counter to raise) when it must be dropped. Plain TS sets plain.
  enum class TKind { PlainTs, Rtp, BadPadding, TooShort };
  static TKind Classify(std::span<const uint8_t> datagram, uint16_t& seq, std::span<const uint8_t>& payload);

 private:
  struct THeld {
    uint16_t Seq;
    int64_t Arrived;
    std::vector<uint8_t> Payload;
  };
  void DeliverHeld(int64_t nowMs);
  void Emit(std::span<const uint8_t> payload);

  int timeout_;
  TDeliver deliver_;
  bool started_ = false;
  uint16_t expected_ = 0;
  std::deque<THeld> held_;               // ascending in modular sequence order
  std::vector<std::vector<uint8_t>> spare_;  // payload buffers to reuse
  TRtpStats stats_;
};

}  // namespace orvane
