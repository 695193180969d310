#pragma once
// Key words from the receiver's input events. rc-core reports every infrared
// frame as an EV_MSC/MSC_SCAN event with the scan code, a new press also as
// EV_KEY value 1, and the release as EV_KEY value 0; a held key repeats the
// scan report without a new key-down. The decoder keeps a toggle value that
// flips for every new press and stays for a repeated report, so that the key
// word (low byte of the scan code | toggle << 8) is the same for a held key
// and changes when the key is pressed again.
//
// A scan report is a repeat when it has the scan code of the previous one, no
// key-down or release came between them, and it follows within
// kRepeatGapUs of event time (scan codes the kernel's key map does not know
// come without EV_KEY events; the gap tells their presses apart).
#include <linux/input.h>

#include <cstdint>
#include <vector>

namespace yss {

inline constexpr int64_t kRepeatGapUs = 250000;

class TScanDecoder {
 public:
  // Takes one event; at the end of a report (SYN_REPORT) with a scan code,
  // appends the key word to `words`.
  void Feed(const input_event& e, std::vector<uint16_t>& words);
  uint8_t Toggle() const { return toggle_; }

 private:
  bool havePending_ = false;
  uint32_t pendingScan_ = 0;
  int64_t pendingTime_ = 0;
  bool keyDown_ = false;    // in the current report
  bool released_ = false;   // since the last scan report
  bool haveLast_ = false;
  uint32_t lastScan_ = 0;
  int64_t lastTime_ = 0;
  uint8_t toggle_ = 0;
};

}  // namespace yss
