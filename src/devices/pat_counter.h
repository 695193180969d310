#pragma once
// Counts new complete PATs on PID 0: a device proves that it receives a
// transponder by the PATs that arrive after a tune.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

class TPatCounter {
 public:
  // Feeds one PID 0 packet (188 bytes, sync byte checked by the caller).
  // True when it completed a PAT section 0 that differs from the last one seen.
  bool Feed(const uint8_t* packet);
  // Forgets the last PAT, so the next complete one counts as new.
  void Reset();
  uint64_t BadSections() const { return bad_; }

 private:
  bool Complete();
  std::vector<uint8_t> section_;  // section being assembled
  size_t need_ = 0;               // total section length once known
  bool collecting_ = false;
  int lastCc_ = -1;
  std::vector<uint8_t> last_;     // last complete PAT section 0
  uint64_t bad_ = 0;
};

}  // namespace orvane
