#pragma once
// TThreadTimer: a periodic timer on a thread of its own (the RTSP session
// keep-alive). It waits on a condition variable with the interval as timeout
// while enabled, forever while disabled, and calls its callback under its
// lock; Disable takes that lock, so it returns only after a running callback
// has finished.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane {

class TThreadTimer {
 public:
  explicit TThreadTimer(std::function<void()> callback, int intervalMs = 1000);
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  void SetInterval(int ms);
  int Interval() const;
  void Enable();
  // Returns after a running callback has finished.
  void Disable();
  bool Enabled() const;
  uint64_t Calls() const;

 private:
  void Run();

  std::function<void()> callback_;
  mutable std::mutex lock_;     // held while the callback runs
  mutable std::mutex stateLock_;  // guards the fields below
  std::condition_variable cv_;
  int interval_;
  bool enabled_ = false;
  bool stop_ = false;
  uint64_t generation_ = 0;  // bumped by every change, restarts the wait
  uint64_t calls_ = 0;
  std::thread thread_;
};

}  // namespace orvane
