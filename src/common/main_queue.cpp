/*
 * Receiver registry and dispatch shared by every queue, plus a queue its owner pumps. Each
 * receiver lives in a shared entry, so a dispatch can keep it alive after Unregister has removed
 * it from the map. The entry's recursive CallLock and Alive flag let Unregister wait for a running
 * handler and stop any later call. Post checks the receiver when a message is posted and Dispatch
 * checks again when it comes up, dropping the message either time. TPumpedMainQueue drains a deque
 * on the thread that pumps it and waits on a condition variable between rounds.
 */
#include "common/main_queue.h"

namespace orvane {

ReceiverId TMainQueueBase::Register(MessageHandler handler) {
  auto entry = std::make_shared<TEntry>();
  entry->Handler = std::move(handler);
  std::lock_guard g(lock_);
  // Ids start at 1 and only increase, so kNoReceiver (0) is never handed out and an unregistered
  // id is not given to a new receiver.
  ReceiverId id = nextId_++;
  receivers_.emplace(id, std::move(entry));
  return id;
}

void TMainQueueBase::Unregister(ReceiverId id) {
  std::shared_ptr<TEntry> entry;
  {
    std::lock_guard g(lock_);
    auto it = receivers_.find(id);
    if (it == receivers_.end()) return;
    entry = std::move(it->second);
    receivers_.erase(it);
  }
  // Waits for a call running on another thread; re-entrant for a handler
  // unregistering itself.
  std::lock_guard call(entry->CallLock);
  // Cleared under CallLock, so a Dispatch that fetched the entry before the erase sees false and
  // drops its message.
  entry->Alive = false;
}

bool TMainQueueBase::Post(ReceiverId to, uint32_t msg, uint64_t wParam, int64_t lParam,
                          std::any payload) {
  if (closed_) return false;
  {
    std::lock_guard g(lock_);
    // A receiver unregistered after this check is caught again in Dispatch.
    if (!receivers_.count(to)) {
      ++dropped_;
      return false;
    }
  }
  TQueued item;
  item.Message = TMessage{to, msg, wParam, lParam, std::move(payload)};
  return Enqueue(std::move(item));
}

bool TMainQueueBase::PostCall(std::function<void()> fn) {
  if (closed_) return false;
  TQueued item;
  item.Call = std::move(fn);
  return Enqueue(std::move(item));
}

void TMainQueueBase::Dispatch(TQueued& item) {
  // Calls belong to no receiver, so they bypass the registry and CallLock.
  if (item.Call) {
    try {
      item.Call();
    } catch (...) {
      ++thrown_;
      // Rethrown after counting, so a throwing item is never counted as delivered.
      throw;
    }
    ++delivered_;
    return;
  }
  std::shared_ptr<TEntry> entry;
  {
    std::lock_guard g(lock_);
    auto it = receivers_.find(item.Message.Receiver);
    // The entry is copied under lock_ and lock_ is released before the handler runs, so handlers
    // may Register, Post or Unregister without deadlock.
    if (it != receivers_.end()) entry = it->second;
  }
  if (!entry) {
    ++dropped_;
    return;
  }
  // Recursive, so a handler that unregisters its own id on this thread locks again instead of
  // deadlocking.
  std::lock_guard call(entry->CallLock);
  if (!entry->Alive) {
    ++dropped_;
    return;
  }
  try {
    entry->Handler(item.Message);
  } catch (...) {
    ++thrown_;
    throw;
  }
  ++delivered_;
}

bool TPumpedMainQueue::Enqueue(TQueued&& item) {
  {
    std::lock_guard g(qlock_);
    items_.push_back(std::move(item));
  }
  // Notified after qlock_ is released; this wakes a PumpUntil waiting for new items.
  cv_.notify_all();
  return true;
}

size_t TPumpedMainQueue::Pump(size_t maxItems) {
  size_t n = 0;
  while (n < maxItems) {
    TQueued item;
    {
      std::lock_guard g(qlock_);
      // Each item is popped under qlock_ and dispatched without it, so items that handlers post
      // are picked up in the same call, up to maxItems.
      if (items_.empty()) break;
      item = std::move(items_.front());
      items_.pop_front();
    }
    Dispatch(item);
    ++n;
  }
  return n;
}

bool TPumpedMainQueue::PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Pump();
    if (pred()) return true;
    std::unique_lock g(qlock_);
    // Checked after a full pump, so pred gets one last evaluation at the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    // Wake on a new item, or re-check the predicate every few milliseconds
    // because it may depend on state that other threads change without posting.
    cv_.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                   [&] { return !items_.empty(); });
  }
}

void TPumpedMainQueue::PumpFor(std::chrono::milliseconds duration) {
  // The predicate is never true, so this returns only when the duration has passed.
  PumpUntil([] { return false; }, duration);
}

size_t TPumpedMainQueue::Pending() const {
  std::lock_guard g(qlock_);
  return items_.size();
}

namespace {
std::atomic<IMainQueue*> g_mainQueue{nullptr};
}

IMainQueue* MainQueue() { return g_mainQueue.load(); }
void SetMainQueue(IMainQueue* queue) { g_mainQueue.store(queue); }

}  // namespace orvane
