#pragma once
// The main-thread message queue: the one way background threads reach the
// main thread. A message is (receiver, number, wParam, lParam) plus an
// optional owned payload (for instance the forwarded command text of a second
// start); it never carries a raw pointer to an object that may be gone by the
// time it is handled.
//
// Receivers register a handler and get an id. Posting to an id that has been
// unregistered is harmless: the message is dropped when it comes up. Once
// Unregister returns, the handler is never called again (if Unregister is
// called from inside that very handler, the running call finishes first).
//
// Implementations: TPumpedMainQueue (below; tests and orvane-cli pump it
// themselves) and the Qt queue in src/platform/qt (posted events).

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace orvane {

using ReceiverId = uint64_t;
constexpr ReceiverId kNoReceiver = 0;

struct TMessage {
  ReceiverId Receiver = kNoReceiver;
  uint32_t Msg = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  std::any Payload;  // owned data travelling with the message (text, records)
};

using MessageHandler = std::function<void(const TMessage&)>;

class IMainQueue {
 public:
  virtual ~IMainQueue() = default;
  // Registers a handler; messages for the returned id run on the main thread.
  virtual ReceiverId Register(MessageHandler handler) = 0;
  // After return the handler is never called again (see above).
  virtual void Unregister(ReceiverId id) = 0;
  // Thread-safe; returns false when the queue no longer accepts messages or
  // the receiver is unknown.
  virtual bool Post(ReceiverId to, uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0,
                    std::any payload = {}) = 0;
  // Runs fn on the main thread (after the messages already queued).
  virtual bool PostCall(std::function<void()> fn) = 0;
  virtual bool IsMainThread() const = 0;
};

// Receiver registry and dispatch shared by every implementation; a concrete
// queue only decides how a message travels to the main thread (Enqueue) and
// calls Dispatch there.
class TMainQueueBase : public IMainQueue {
 public:
  ReceiverId Register(MessageHandler handler) override;
  void Unregister(ReceiverId id) override;
  bool Post(ReceiverId to, uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0,
            std::any payload = {}) override;
  bool PostCall(std::function<void()> fn) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == mainThread_; }

  // Makes the calling thread the main thread (the constructor's thread by default).
  void BindToCurrentThread() { mainThread_ = std::this_thread::get_id(); }
  // Stops accepting messages; queued ones are dropped by the implementation.
  void Shutdown() { closed_ = true; }

  // Delivery counters, for statistics and tests. A handler (or call) that
  // throws is counted in Thrown(); its exception goes on to the caller of
  // the dispatch (the program's error handler, or whoever pumps).
  uint64_t Delivered() const { return delivered_; }
  uint64_t Dropped() const { return dropped_; }
  uint64_t Thrown() const { return thrown_; }

  struct TQueued {
    TMessage Message;
    std::function<void()> Call;  // set for PostCall
  };

 protected:
  TMainQueueBase() : mainThread_(std::this_thread::get_id()) {}
  virtual bool Enqueue(TQueued&& item) = 0;
  // Runs one queued item; must be called on the main thread.
  void Dispatch(TQueued& item);

 private:
  struct TEntry {
    MessageHandler Handler;
    std::recursive_mutex CallLock;  // held while the handler runs
    bool Alive = true;
  };
  std::mutex lock_;
  std::unordered_map<ReceiverId, std::shared_ptr<TEntry>> receivers_;
  ReceiverId nextId_ = 1;
  std::thread::id mainThread_;
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> delivered_{0}, dropped_{0}, thrown_{0};
};

// A queue that the owner pumps: tests, orvane-cli and any headless run.
class TPumpedMainQueue : public TMainQueueBase {
 public:
  TPumpedMainQueue() = default;
  // Handles everything queued now (and what handlers queue meanwhile, up to
  // maxItems). Returns the number of items handled.
  size_t Pump(size_t maxItems = SIZE_MAX);
  // Pumps until pred() is true or the timeout passes; true when pred() held.
  bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
  // Pumps for the given time.
  void PumpFor(std::chrono::milliseconds duration);
  size_t Pending() const;

 protected:
  bool Enqueue(TQueued&& item) override;

 private:
  mutable std::mutex qlock_;
  std::condition_variable cv_;
  std::deque<TQueued> items_;
};

// The process's queue, set once at start-up (the Qt queue in the program, a
// pumped queue in orvane-cli). Code that can take the queue as a constructor
// argument should; this accessor serves process-wide services.
IMainQueue* MainQueue();
void SetMainQueue(IMainQueue* queue);

// RAII registration: a member of an object that receives messages. Unregisters
// in its destructor, so no message is handled after the owner is gone.
class TQueueReceiver {
 public:
  TQueueReceiver() = default;
  TQueueReceiver(IMainQueue& queue, MessageHandler handler)
      : queue_(&queue), id_(queue.Register(std::move(handler))) {}
  ~TQueueReceiver() { Reset(); }
  TQueueReceiver(const TQueueReceiver&) = delete;
  TQueueReceiver& operator=(const TQueueReceiver&) = delete;
  TQueueReceiver(TQueueReceiver&& o) noexcept : queue_(o.queue_), id_(o.id_) { o.id_ = kNoReceiver; }
  TQueueReceiver& operator=(TQueueReceiver&& o) noexcept {
    if (this != &o) { Reset(); queue_ = o.queue_; id_ = o.id_; o.id_ = kNoReceiver; }
    return *this;
  }
  void Reset() {
    if (queue_ && id_ != kNoReceiver) queue_->Unregister(id_);
    id_ = kNoReceiver;
  }
  ReceiverId Id() const { return id_; }
  IMainQueue* Queue() const { return queue_; }
  bool Post(uint32_t msg, uint64_t w = 0, int64_t l = 0, std::any payload = {}) const {
    return queue_ && id_ != kNoReceiver && queue_->Post(id_, msg, w, l, std::move(payload));
  }

 private:
  IMainQueue* queue_ = nullptr;
  ReceiverId id_ = kNoReceiver;
};

}  // namespace orvane
