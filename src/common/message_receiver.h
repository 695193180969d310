#pragma once
// TCustomMessageReceiver: lets an object that is not a window receive posted
// messages (the tuner hardware object, device helpers). Other threads post to
// its Handle(); the virtual handler runs on the thread that created the
// object - the thread that pumps the queue it was created with - in the order
// each sender posted, and never after the receiver is destroyed.
//
// Threads: create and destroy on the queue's thread. When a derived object may
// be destroyed on another thread while its queue is being pumped, call
// CloseReceiver() first thing in its destructor, so that no handler runs on a
// half-destroyed object.
#include <any>
#include <atomic>
#include <cstdint>
#include <thread>

#include "common/main_queue.h"

namespace orvane {

class TCustomMessageReceiver {
 public:
  // Bound to the process queue (MainQueue()); create it on the main thread.
  TCustomMessageReceiver();
  // Bound to a queue whose thread is the creating thread (IsMainThread() is
  // true there): the main queue, or a queue a worker thread pumps itself.
  explicit TCustomMessageReceiver(IMainQueue& queue);
  virtual ~TCustomMessageReceiver();
  TCustomMessageReceiver(const TCustomMessageReceiver&) = delete;
  TCustomMessageReceiver& operator=(const TCustomMessageReceiver&) = delete;

  // Where other threads post; kNoReceiver once closed.
  ReceiverId Handle() const { return receiver_.Id(); }
  IMainQueue* Queue() const { return receiver_.Queue(); }
  std::thread::id OwnerThread() const { return owner_; }
  // Posts to this receiver from any thread; false once it is closed.
  bool Post(uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0, std::any payload = {}) const {
    return receiver_.Post(msg, wParam, lParam, std::move(payload));
  }
  // Runs the handlers now (a message sent rather than posted); only on the
  // owner thread, false elsewhere. Returns whether the message was handled.
  bool Perform(const TMessage& msg);

  // Messages posted to this receiver and not handled by HandleMessage.
  uint64_t Unhandled() const { return unhandled_; }

  // Stops delivery; waits for a handler running on another thread. After
  // return no handler of this object runs again. Idempotent.
  void CloseReceiver() { receiver_.Reset(); }

 protected:
  // Every message comes here first; return true when it was handled.
  virtual bool HandleMessage(const TMessage& msg) { return false; }
  // What unhandled messages get (nothing by default).
  virtual void DefaultHandler(const TMessage& msg) {}

 private:
  void Dispatch(const TMessage& msg);

  std::thread::id owner_;
  std::atomic<uint64_t> unhandled_{0};
  TQueueReceiver receiver_;  // last: registered once the rest is set up
};

}  // namespace orvane
