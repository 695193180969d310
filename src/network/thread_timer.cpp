/*
 * Runs a callback periodically on a thread of its own, started in the constructor and joined in
 * the destructor. Every field except the callback is read and written under stateLock_. Each
 * setter bumps generation_ and notifies cv_, so Run drops its current wait and starts a fresh one
 * from the new settings. The callback runs with stateLock_ released but lock_ held, which is how
 * Disable can wait for a running callback.
 */
#include "network/thread_timer.h"

#include <chrono>

#include "platform/sys/thread.h"

namespace orvane {

TThreadTimer::TThreadTimer(std::function<void()> callback, int intervalMs)
    : callback_(std::move(callback)), interval_(intervalMs > 0 ? intervalMs : 1000) {
  // The thread starts in the body, after every member that Run reads has been initialised.
  thread_ = std::thread([this] { Run(); });
}

TThreadTimer::~TThreadTimer() {
  {
    std::lock_guard<std::mutex> g(stateLock_);
    stop_ = true;
    ++generation_;
  }
  cv_.notify_all();
  thread_.join();
}

void TThreadTimer::SetInterval(int ms) {
  {
    std::lock_guard<std::mutex> g(stateLock_);
    interval_ = ms > 0 ? ms : 1000;
    ++generation_;
  }
  cv_.notify_all();
}

int TThreadTimer::Interval() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return interval_;
}

void TThreadTimer::Enable() {
  {
    std::lock_guard<std::mutex> g(stateLock_);
    enabled_ = true;
    ++generation_;
  }
  cv_.notify_all();
}

void TThreadTimer::Disable() {
  {
    std::lock_guard<std::mutex> g(stateLock_);
    enabled_ = false;
    ++generation_;
  }
  cv_.notify_all();
  std::lock_guard<std::mutex> wait(lock_);  // a running callback finishes first
}

bool TThreadTimer::Enabled() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return enabled_;
}

uint64_t TThreadTimer::Calls() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return calls_;
}

void TThreadTimer::Run() {
  sys::SetThreadName("orvane-timer");
  std::unique_lock<std::mutex> g(stateLock_);
  while (!stop_) {
    const uint64_t gen = generation_;
    if (!enabled_) {
      // While disabled, the thread waits with no timeout until a setter bumps the generation or
      // the destructor sets stop_.
      cv_.wait(g, [&] { return stop_ || generation_ != gen; });
      continue;
    }
    // wait_for returns true when the predicate held, meaning something changed or the timer is
    // stopping. It returns false only when the whole interval passed with no change, and that
    // timeout is the only path to the callback.
    if (cv_.wait_for(g, std::chrono::milliseconds(interval_), [&] { return stop_ || generation_ != gen; }))
      continue;  // changed (or stopping): start the wait again
    // stateLock_ is released while the callback runs, so setters and queries never wait on it.
    // enabled_ and stop_ are checked again under lock_, because Disable or the destructor may have
    // run in the gap.
    g.unlock();
    {
      std::lock_guard<std::mutex> run(lock_);
      bool still;
      {
        std::lock_guard<std::mutex> s(stateLock_);
        still = enabled_ && !stop_;
      }
      if (still) {
        callback_();
        std::lock_guard<std::mutex> s(stateLock_);
        ++calls_;
      }
    }
    g.lock();
  }
}

}  // namespace orvane
