/*
 * Ticks come from two deadlines, an armed time and a heartbeat, whichever is earlier. TSubTimer's
 * worker sleeps until that time and posts kSubTimerMessage, so OnTimer runs on the queue thread;
 * TManualSubTimer applies the same rule to time its owner moves.
 */
#include "subtitles/sub_timer.h"

#include <algorithm>
#include <chrono>

namespace orvane {

namespace {
std::optional<int64_t> Earliest(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}
}  // namespace

TSubTimer::TSubTimer(IMainQueue& queue, const IClock* clock)
    : clock_(clock ? clock : &system_),
      origin_(clock_->NowMs()),
      receiver_(queue,
                [this](const TMessage& m) {
                  if (m.Msg == kSubTimerMessage && OnTimer) OnTimer();
                }),
      worker_([this] { Run(); }) {}

// The worker is joined before Reset, so it cannot post after the receiver is reset.
TSubTimer::~TSubTimer() {
  {
    std::lock_guard<std::mutex> g(lock_);
    terminate_ = true;
  }
  wake_.notify_all();
  worker_.join();
  receiver_.Reset();
}

uint32_t TSubTimer::Elapsed() const { return uint32_t(clock_->NowMs() - origin_); }

uint64_t TSubTimer::Posted() const {
  std::lock_guard<std::mutex> g(lock_);
  return posted_;
}

void TSubTimer::Arm(int64_t delayMs) {
  // This posts at once and leaves both deadlines and the Posted count as they were.
  if (delayMs <= 0) {
    receiver_.Post(kSubTimerMessage);
    return;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    const int64_t at = SteadyMs() + delayMs;
    armed_ = armed_ ? std::min(*armed_, at) : at;
  }
  wake_.notify_all();
}

void TSubTimer::Run() {
  std::unique_lock<std::mutex> lk(lock_);
  while (!terminate_) {
    const std::optional<int64_t> next = Earliest(armed_, heartbeat_);
    if (!next) {
      wake_.wait(lk);
      continue;
    }
    const auto until = std::chrono::steady_clock::time_point(std::chrono::milliseconds(*next));
    // A notify means Arm changed a deadline, so the loop waits again on the new earliest one; a
    // spurious or early wakeup is caught by the check below.
    if (wake_.wait_until(lk, until) != std::cv_status::timeout) continue;  // re-read the deadlines
    const int64_t now = SteadyMs();
    if (now < *Earliest(armed_, heartbeat_)) continue;
    if (armed_ && *armed_ <= now) armed_.reset();
    heartbeat_ = now + kSubHeartbeatMs;
    ++posted_;
    // The lock is released while posting, so Arm on another thread does not wait for the post.
    lk.unlock();
    receiver_.Post(kSubTimerMessage);
    lk.lock();
  }
}

void TManualSubTimer::Arm(int64_t delayMs) {
  const int64_t at = now_ + std::max<int64_t>(delayMs, 0);
  armed_ = armed_ ? std::min(*armed_, at) : at;
}

std::optional<int64_t> TManualSubTimer::Next() const { return Earliest(armed_, heartbeat_); }

int TManualSubTimer::AdvanceTo(int64_t nowMs) {
  int ticks = 0;
  // Next is read again after each tick, because OnTimer may call Arm. Example: Arm(300) at 0
  // followed by AdvanceTo(2500) ticks at 300, 1300 and 2300 and returns 3.
  for (std::optional<int64_t> next = Next(); next && *next <= nowMs; next = Next()) {
    now_ = std::max(now_, *next);
    if (armed_ && *armed_ <= now_) armed_.reset();
    heartbeat_ = now_ + kSubHeartbeatMs;
    ++ticks;
    if (OnTimer) OnTimer();
  }
  // Time never moves back: an nowMs earlier than now_ leaves now_ unchanged.
  now_ = std::max(now_, nowMs);
  return ticks;
}

}  // namespace orvane
