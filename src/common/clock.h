#pragma once
// Time for the layers below the user interface: one steady millisecond count
// (what timeouts, pacing and latency figures are measured in) and the clock
// interface that classes with time rules take, so tests can inject a clock
// that only moves when told.
#include <chrono>
#include <cstdint>
#include <ctime>

namespace orvane {

// Milliseconds on the steady clock (monotonic, never set back).
inline int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class IClock {
 public:
  virtual ~IClock() = default;
  // Steady milliseconds: intervals and timeouts.
  virtual int64_t NowMs() const = 0;
  // Wall-clock seconds since 1970 (UTC): dates of timers and guide events.
  virtual std::time_t WallTime() const = 0;
};

// The real clocks.
class TSystemClock final : public IClock {
 public:
  int64_t NowMs() const override { return SteadyMs(); }
  std::time_t WallTime() const override { return std::time(nullptr); }
};

// A clock that moves only when the test says so.
class TManualClock final : public IClock {
 public:
  explicit TManualClock(int64_t nowMs = 0, std::time_t wall = 0) : now_(nowMs), wall_(wall) {}
  int64_t NowMs() const override { return now_; }
  std::time_t WallTime() const override { return wall_; }
  void Advance(int64_t ms) {
    now_ += ms;
    wall_ += static_cast<std::time_t>(ms / 1000);
  }
  void SetWallTime(std::time_t t) { wall_ = t; }

 private:
  int64_t now_;
  std::time_t wall_;
};

}  // namespace orvane
