/*
 * Turns the receiver's input events into key words: a scan report is held until SYN_REPORT, then
 * compared with the previous report to decide whether the toggle flips, and SYN_DROPPED forgets
 * both.
 */
#include "scan_decoder.h"

namespace yss {

void TScanDecoder::Feed(const input_event& e, std::vector<uint16_t>& words) {
  const int64_t t = static_cast<int64_t>(e.input_event_sec) * 1000000 + e.input_event_usec;
  switch (e.type) {
    case EV_MSC:
      if (e.code == MSC_SCAN) {
        havePending_ = true;
        pendingScan_ = static_cast<uint32_t>(e.value);
        pendingTime_ = t;
      }
      return;
    case EV_KEY:
      if (e.value == 1) keyDown_ = true;
      else if (e.value == 0) released_ = true;
      return;
    case EV_SYN:
      if (e.code == SYN_DROPPED) {
        // The kernel's buffer overflowed: whatever comes next is a new press.
        haveLast_ = false;
        havePending_ = false;
        keyDown_ = false;
        return;
      }
      if (e.code != SYN_REPORT) return;
      if (havePending_) {
        // The time check also needs pendingTime_ >= lastTime_, so event time that steps backwards
        // counts as a new press.
        const bool repeat = haveLast_ && pendingScan_ == lastScan_ && !keyDown_ && !released_ &&
                            pendingTime_ >= lastTime_ && pendingTime_ - lastTime_ <= kRepeatGapUs;
        if (!repeat) toggle_ ^= 1;
        // Only the low byte of the scan code is kept: scan 0x1A2B with toggle 1 gives 0x12B.
        words.push_back(static_cast<uint16_t>((pendingScan_ & 0xFF) | (toggle_ << 8)));
        haveLast_ = true;
        lastScan_ = pendingScan_;
        lastTime_ = pendingTime_;
        released_ = false;
      }
      havePending_ = false;
      keyDown_ = false;
      return;
    default:
      return;
  }
}

}  // namespace yss
