#pragma once
// Real-time pacing of a transport stream by its PCR, as a pure state machine:
// given a packet and the current time it says how long to wait before the
// packet is delivered. The file device feeds it from its reader thread.
#include <cstdint>

namespace orvane {

class TPcrPacer {
 public:
  // 2^33 / 90 ms: the span of the 33-bit PCR base.
  static constexpr int64_t kWrapMs = 95443717;
  static constexpr int64_t kJumpMs = 4000;

  // paced false: never wait (packets go as fast as they are read).
  explicit TPcrPacer(bool paced = true) : paced_(paced) {}
  void Reset(bool paced);

  // Milliseconds to wait before delivering this 188-byte packet, given the
  // current time in ms (any monotonic origin). 0 for packets that carry no
  // PCR of the pacing PID.
  int64_t OnPacket(const uint8_t* packet, int64_t nowMs);
  // The same step for a PCR already extracted (27 MHz units) of a PID.
  int64_t OnPcr(uint16_t pid, int64_t pcr27MHz, int64_t nowMs);

  uint16_t PacingPid() const { return pid_; }
  int64_t LastTime() const { return last_; }  // -1 before the first PCR
  int64_t WrapOffset() const { return wrapOffset_; }
  uint64_t Wraps() const { return wraps_; }
  uint64_t Jumps() const { return jumps_; }

 private:
  bool paced_;
  uint16_t pid_ = 0;
  int64_t last_ = -1;
  int64_t wrapOffset_ = 0;
  int64_t baseOffset_ = 0;
  bool haveBase_ = false;
  uint64_t wraps_ = 0, jumps_ = 0;
};

}  // namespace orvane
