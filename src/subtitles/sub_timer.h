#pragma once
// The decoder's timer: a millisecond count since its creation (Elapsed) and
// ticks. After each Arm(delay) a tick comes when the delay has passed, then
// one every second (the heartbeat that erases a page whose time ran out)
// until the timer is armed again. Arming while an earlier tick is pending
// keeps the earlier one.
//
// TSubTimer runs a worker thread that only waits and posts message 1109 to
// its own receiver on the main queue; the tick (OnTimer) then runs on the
// queue's thread, the thread that created the decoder. TManualSubTimer has
// no thread: its owner moves its time (tests, orvane-cli on a file's clock).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "common/main_queue.h"

namespace orvane {

inline constexpr uint32_t kSubTimerMessage = 1109;
inline constexpr int64_t kSubHeartbeatMs = 1000;

class ISubTimer {
 public:
  virtual ~ISubTimer() = default;
  // Milliseconds since the timer was made (wraps at 32 bits).
  virtual uint32_t Elapsed() const = 0;
  // Any thread. delay <= 0 ticks as soon as the tick's thread gets to it.
  virtual void Arm(int64_t delayMs) = 0;
  // The tick, on the decoder's thread.
  std::function<void()> OnTimer;
};

class TSubTimer final : public ISubTimer {
 public:
  // clock: where Elapsed is read (null: the steady clock); the worker waits
  // on the steady clock.
  explicit TSubTimer(IMainQueue& queue, const IClock* clock = nullptr);
  ~TSubTimer() override;  // stops and joins the worker first
  uint32_t Elapsed() const override;
  void Arm(int64_t delayMs) override;
  uint64_t Posted() const;

 private:
  void Run();
  const IClock* clock_;
  TSystemClock system_;
  int64_t origin_;
  TQueueReceiver receiver_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::optional<int64_t> armed_;      // steady ms of the next armed tick
  std::optional<int64_t> heartbeat_;  // steady ms of the next heartbeat
  bool terminate_ = false;
  uint64_t posted_ = 0;
  std::thread worker_;
};

class TManualSubTimer final : public ISubTimer {
 public:
  explicit TManualSubTimer(int64_t startMs = 0) : now_(startMs), origin_(startMs) {}
  uint32_t Elapsed() const override { return uint32_t(now_ - origin_); }
  void Arm(int64_t delayMs) override;
  // Moves the time forward to `nowMs`, running each tick due on the way at
  // its own time. Returns the number of ticks run.
  int AdvanceTo(int64_t nowMs);
  int64_t Now() const { return now_; }
  // The time of the next tick, if any.
  std::optional<int64_t> Next() const;

 private:
  int64_t now_, origin_;
  std::optional<int64_t> armed_, heartbeat_;
};

}  // namespace orvane
