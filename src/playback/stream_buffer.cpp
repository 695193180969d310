/*
 * Implements the pool buffers and the queues that carry them. TEvent is a manual-reset event made
 * of an atomic flag, a mutex and a condition variable; TBufferQueue uses two of them, a data event
 * set while entries exist and a space event set while the queued bytes are within the limit.
 * TBaseQueue keeps the buffer pointers in a ring that grows in steps up to maxEntries_. TAllocator
 * hands out single-block buffers that carry a shared_ptr to their pool while they are out, so
 * Release can still reach the pool, or delete the block, after the producer has gone. Clear
 * releases the buffers it drops only after the queue lock is released.
 */
#include "playback/stream_buffer.h"

#include <new>

namespace orvane {

// ---- TEvent ---------------------------------------------------------------

void TEvent::Set() {
  // The unlocked check lets a Set on an event that is already set skip the lock and the notify.
  // The store is made under lock_ so that a waiter between its predicate check and its sleep
  // cannot miss the notify.
  if (set_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    set_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

void TEvent::Reset() {
  // This is the same fast path for an event that is already clear; the store under lock_ keeps it
  // ordered with the waiters' predicate checks.
  if (!set_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(lock_);
  set_.store(false, std::memory_order_release);
}

bool TEvent::Wait(std::chrono::milliseconds timeout) {
  if (set_.load(std::memory_order_acquire)) return true;
  if (timeout.count() == 0) return false;  // a poll: no trip through the kernel
  std::unique_lock<std::mutex> g(lock_);
  auto isSet = [this] { return set_.load(std::memory_order_acquire); };
  // The predicate covers spurious wakeups and a Set that came before the wait began.
  if (timeout.count() < 0) {
    cv_.wait(g, isSet);
    return true;
  }
  return cv_.wait_for(g, timeout, isSet);
}

// ---- TBaseQueue -----------------------------------------------------------

void TBaseQueue::SetMaxEntries(uint32_t n) {
  std::lock_guard<std::mutex> g(lock_);
  maxEntries_ = n;
}

size_t TBaseQueue::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return count_;
}

bool TBaseQueue::Reserve(size_t entries) {
  // Each call grows the ring by at most kGrowStep, capped at maxEntries_; PushLocked asks for only
  // count_ + 1, so one step is enough. For example, size 128 with a maximum of 200 grows to 200.
  // Entries are copied unwrapped from head_: with head_ 100 and count_ 128, old slot 100 becomes
  // slot 0.
  if (entries <= ring_.size()) return true;
  if (entries > maxEntries_) return false;
  size_t grown = ring_.size() + kGrowStep;
  if (grown > maxEntries_) grown = maxEntries_;
  std::vector<TStreamBuffer*> ring(grown, nullptr);
  for (size_t i = 0; i < count_; ++i) ring[i] = ring_[(head_ + i) % ring_.size()];
  ring_.swap(ring);
  head_ = 0;
  return true;
}

bool TBaseQueue::PushLocked(TStreamBuffer* b) {
  if (count_ == ring_.size() && !Reserve(count_ + 1)) return false;
  // head_ and count_ are each below the ring size here, so a single subtraction is enough to wrap.
  size_t tail = head_ + count_;
  if (tail >= ring_.size()) tail -= ring_.size();
  ring_[tail] = b;
  ++count_;
  return true;
}

TStreamBuffer* TBaseQueue::PopLocked() {
  if (count_ == 0) return nullptr;
  TStreamBuffer* b = ring_[head_];
  ring_[head_] = nullptr;
  if (++head_ == ring_.size()) head_ = 0;
  --count_;
  return b;
}

// ---- TBufferQueue ---------------------------------------------------------

TBufferQueue::~TBufferQueue() { Clear(); }

// The buffer stays queued even when it pushes the bytes over the limit; overLimit only reports
// this. The data event is set after the lock is released.
bool TBufferQueue::Add(TStreamBuffer* b, bool& overLimit) {
  overLimit = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!accepting_.load(std::memory_order_acquire) || !PushLocked(b)) return false;
    queuedBytes_ += b->Length;
    overLimit = queuedBytes_ > byteLimit_;
    UpdateSpaceLocked();
  }
  dataEvent_.Set();
  return true;
}

// Accepting is checked again under the lock because a stop (SetAccepting(false) followed by
// WakeAll) may be what ended the wait. The wait's result is ignored: after a timeout, whatever is
// queued is still popped.
TStreamBuffer* TBufferQueue::Take(std::chrono::milliseconds wait) {
  if (!Accepting()) return nullptr;
  dataEvent_.Wait(wait);
  std::lock_guard<std::mutex> g(lock_);
  if (!Accepting()) return nullptr;
  TStreamBuffer* b = PopLocked();
  if (b) queuedBytes_ -= b->Length;
  // Resetting on empty makes the next Take block again; it also undoes the set that WakeAll leaves
  // on an empty queue.
  if (count_ == 0) dataEvent_.Reset();
  UpdateSpaceLocked();
  return b;
}

void TBufferQueue::Clear() {
  std::vector<TStreamBuffer*> drop;
  {
    std::lock_guard<std::mutex> g(lock_);
    drop.reserve(count_);
    while (TStreamBuffer* b = PopLocked()) drop.push_back(b);
    queuedBytes_ = 0;
    dataEvent_.Reset();
    UpdateSpaceLocked();
  }
  // Released outside the queue lock: the pool lock is never taken under it.
  for (TStreamBuffer* b : drop) ReleaseStreamBuffer(b);
}

// The events are not touched here; WakeAll refreshes the space event after a change.
void TBufferQueue::SetAccepting(bool on) { accepting_.store(on, std::memory_order_release); }

void TBufferQueue::SetByteLimit(uint64_t limit) {
  std::lock_guard<std::mutex> g(lock_);
  byteLimit_ = limit;
  UpdateSpaceLocked();
}

uint64_t TBufferQueue::ByteLimit() const {
  std::lock_guard<std::mutex> g(lock_);
  return byteLimit_;
}

uint64_t TBufferQueue::QueuedBytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return queuedBytes_;
}

void TBufferQueue::EnableSpaceEvent(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  hasSpaceEvent_ = on;
  UpdateSpaceLocked();
}

// The event is set when no space event is in use (so WaitSpace returns at once), when the bytes
// fit, or when the queue is stopped (so a producer is not held). For example, a limit of 1000 with
// 1200 queued while accepting resets it.
void TBufferQueue::UpdateSpaceLocked() {
  if (!hasSpaceEvent_ || queuedBytes_ <= byteLimit_ || !accepting_.load(std::memory_order_acquire))
    spaceEvent_.Set();
  else
    spaceEvent_.Reset();
}

bool TBufferQueue::WaitSpace(std::chrono::milliseconds timeout) { return spaceEvent_.Wait(timeout); }

// Both events are set even on an empty queue, so a blocked Take returns and then finds nothing or
// a stopped queue.
void TBufferQueue::WakeAll() {
  {
    std::lock_guard<std::mutex> g(lock_);
    UpdateSpaceLocked();
  }
  dataEvent_.Set();
  spaceEvent_.Set();
}

// ---- TAllocator -----------------------------------------------------------

TAllocator::TAllocator(TKey, uint32_t bufferSize, uint32_t maxBuffers)
    : bufferSize_(bufferSize), maxBuffers_(maxBuffers) {
  // Because of this reservation, the push_back in Release never allocates.
  free_.reserve(maxBuffers);
}

// TKey is private, so only Create can build a pool; Get relies on shared ownership for
// shared_from_this.
std::shared_ptr<TAllocator> TAllocator::Create(uint32_t bufferSize, uint32_t maxBuffers) {
  return std::make_shared<TAllocator>(TKey{}, bufferSize, maxBuffers);
}

TAllocator::~TAllocator() {
  for (TStreamBuffer* b : free_) DeleteBuffer(b);
}

// The nothrow form gives nullptr on failure instead of throwing. Payload is this + 1, and the
// static_assert in the header keeps it 8-byte aligned.
TStreamBuffer* TAllocator::NewBuffer(uint32_t capacity) {
  // One block: the header, then its payload (which follows the header in
  // memory). Built in place, freed by DeleteBuffer.
  void* mem = ::operator new(sizeof(TStreamBuffer) + capacity, std::nothrow);
  if (!mem) return nullptr;
  auto* b = new (mem) TStreamBuffer();
  b->Capacity = capacity;
  return b;
}

void TAllocator::DeleteBuffer(TStreamBuffer* b) {
  b->~TStreamBuffer();
  ::operator delete(static_cast<void*>(b));
}

// Free buffers are dropped only when the size changes, and allocated_ falls by their number.
// Handed-out buffers of the old size fail the capacity check in Release and are deleted there.
// With a lowered maximum, allocated_ may stay above it until buffers come back.
void TAllocator::Configure(uint32_t bufferSize, uint32_t maxBuffers) {
  std::vector<TStreamBuffer*> drop;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (bufferSize != bufferSize_) {
      drop.swap(free_);
      allocated_ -= static_cast<uint32_t>(drop.size());
    }
    bufferSize_ = bufferSize;
    maxBuffers_ = maxBuffers;
    free_.reserve(maxBuffers);
  }
  for (TStreamBuffer* b : drop) DeleteBuffer(b);
}

// A free buffer is reused first. A new one is made only while allocated_ is below the maximum, and
// a failed allocation is not counted.
TStreamBuffer* TAllocator::TryGetLocked() {
  if (!free_.empty()) {
    TStreamBuffer* b = free_.back();
    free_.pop_back();
    return b;
  }
  if (allocated_ >= maxBuffers_) return nullptr;
  TStreamBuffer* b = NewBuffer(bufferSize_);
  if (b) ++allocated_;
  return b;
}

// Waiting happens only with a positive wait and blocking mode on. The predicate retries taking a
// buffer on every wake, and a change of wakeups_ (from Wake) ends the wait with nullptr. pool_ is
// set after unlocking.
TStreamBuffer* TAllocator::Get(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> g(lock_);
  TStreamBuffer* b = TryGetLocked();
  if (!b && wait.count() > 0 && hasEvent_) {
    uint64_t wake = wakeups_;
    returned_.wait_for(g, wait, [&] {
      b = TryGetLocked();
      return b != nullptr || wakeups_ != wake;
    });
  }
  g.unlock();
  if (b) b->pool_ = shared_from_this();
  return b;
}

void TAllocator::Release(TStreamBuffer* b) {
  if (!b) return;
  // Moving the pointer out clears the buffer's reference, while the local copy keeps the pool
  // alive through this call.
  std::shared_ptr<TAllocator> pool = std::move(b->pool_);
  if (!pool) {  // not from a live pool: nothing else refers to it
    DeleteBuffer(b);
    return;
  }
  bool keep = false, notify = false;
  {
    std::lock_guard<std::mutex> g(pool->lock_);
    // A buffer is kept only when it has the current size and the free list is below the maximum;
    // any other buffer is deleted and uncounted.
    if (b->Capacity == pool->bufferSize_ && pool->free_.size() < pool->maxBuffers_) {
      b->Recycle();
      pool->free_.push_back(b);  // reserved: no allocation
      keep = true;
      notify = pool->hasEvent_;
    } else {
      --pool->allocated_;
    }
  }
  if (!keep) DeleteBuffer(b);
  else if (notify) pool->returned_.notify_all();
  // `pool` may drop the last reference here, outside the pool lock.
}

// Only the free buffers are freed and uncounted; handed-out buffers still count in allocated_
// until they are released.
void TAllocator::Empty() {
  std::vector<TStreamBuffer*> drop;
  {
    std::lock_guard<std::mutex> g(lock_);
    drop.swap(free_);
    free_.reserve(maxBuffers_);
    allocated_ -= static_cast<uint32_t>(drop.size());
  }
  for (TStreamBuffer* b : drop) DeleteBuffer(b);
}

void TAllocator::EnableEvent(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  hasEvent_ = on;
}

void TAllocator::Wake() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // The counter is bumped under the lock, so a waiter's predicate sees the change when it is
    // notified.
    ++wakeups_;
  }
  returned_.notify_all();
}

uint32_t TAllocator::BufferSize() const {
  std::lock_guard<std::mutex> g(lock_);
  return bufferSize_;
}
uint32_t TAllocator::MaxBuffers() const {
  std::lock_guard<std::mutex> g(lock_);
  return maxBuffers_;
}
uint32_t TAllocator::AllocatedCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return allocated_;
}
uint32_t TAllocator::FreeCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<uint32_t>(free_.size());
}

void ReleaseStreamBuffer(TStreamBuffer* buffer) { TAllocator::Release(buffer); }

}  // namespace orvane
