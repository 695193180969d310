#pragma once
// Pool buffers and the queues that carry them from the demultiplexer to the
// stream source's pins.
//
// A TStreamBuffer is one block: header fields followed by `Capacity` payload
// bytes. Buffers come from a TAllocator and go back to it; a buffer that is
// outside the pool's free list holds a reference to its pool, so a buffer that
// downstream still holds stays valid (and can still be released) after the
// demultiplexer reset, stopped or even went away.
//
// Threads: the producer (Receive) adds to queues and takes from the pool under
// the demultiplexer lock; each pin thread takes from its queue (queue lock only)
// and releases buffers (pool lock only). No lock here is held while waiting.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "si/timestamps.h"

namespace orvane {

// Buffer flags.
inline constexpr uint8_t kBufferDiscontinuity = 0x01;  // discontinuity before this buffer
inline constexpr uint8_t kBufferPesStart = 0x02;       // begins with the start of a PES packet (or audio frame)
inline constexpr uint8_t kBufferFormatChange = 0x08;   // the stream format changed at this buffer
inline constexpr uint8_t kBufferAligned = 0x10;        // data_alignment_indicator was set
inline constexpr uint8_t kBufferEndOfStream = 0x80;    // end marker queued by a flush (Receive with count 0)

class TAllocator;

struct TStreamBuffer {
  uint32_t Capacity = 0;
  uint32_t Length = 0;
  int64_t Pts = NoTime;    // 90 kHz: first PES starting in this buffer
  int64_t Clock = NoTime;  // 90 kHz: programme clock when the buffer was started
  uint8_t Flags = 0;

  uint8_t* Payload() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Payload() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint32_t Free() const { return Capacity - Length; }
  void Recycle() {
    Length = 0;
    Pts = NoTime;
    Clock = NoTime;
    Flags = 0;
  }

 private:
  friend class TAllocator;
  std::shared_ptr<TAllocator> pool_;  // set while the buffer is out of the free list
};
static_assert(sizeof(TStreamBuffer) % 8 == 0, "payload must stay 8-byte aligned");

// Returns a buffer to the pool it came from (or frees it when that pool no
// longer takes it). Safe from any thread, after the demultiplexer is gone.
void ReleaseStreamBuffer(TStreamBuffer* buffer);

// A manual-reset event.
class TEvent {
 public:
  explicit TEvent(bool initial = false) : set_(initial) {}
  void Set();
  void Reset();
  bool IsSet() const { return set_.load(std::memory_order_acquire); }
  // Waits until set; a negative timeout waits without limit. True when set.
  bool Wait(std::chrono::milliseconds timeout);

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::atomic<bool> set_;
};

// An ordered ring of buffer pointers with a maximum entry count; the ring
// grows in steps of 128 entries up to that maximum.
class TBaseQueue {
 public:
  static constexpr uint32_t kGrowStep = 128;
  explicit TBaseQueue(uint32_t maxEntries = 1000) : maxEntries_(maxEntries) {}
  virtual ~TBaseQueue() = default;
  TBaseQueue(const TBaseQueue&) = delete;
  TBaseQueue& operator=(const TBaseQueue&) = delete;

  void SetMaxEntries(uint32_t n);
  uint32_t MaxEntries() const { return maxEntries_; }
  size_t Count() const;

 protected:
  // Callers hold lock_.
  bool PushLocked(TStreamBuffer* b);
  TStreamBuffer* PopLocked();
  bool Reserve(size_t entries);  // allocation outside the steady state only

  mutable std::mutex lock_;
  std::vector<TStreamBuffer*> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  uint32_t maxEntries_;
};

// The queue of one output stream. The data event is set while entries exist;
// the optional space event while the queued bytes are within the byte limit.
class TBufferQueue : public TBaseQueue {
 public:
  using TBaseQueue::TBaseQueue;
  ~TBufferQueue() override;

  // Adds a buffer. Returns false when the queue does not accept (the caller
  // keeps the buffer). overLimit tells whether the queued bytes now exceed the limit.
  bool Add(TStreamBuffer* b, bool& overLimit);
  // Takes the head, waiting at most `wait` for data; nullptr when none or not accepting.
  TStreamBuffer* Take(std::chrono::milliseconds wait);
  // Releases every queued buffer.
  void Clear();

  void SetAccepting(bool on);
  bool Accepting() const { return accepting_.load(std::memory_order_acquire); }
  void SetByteLimit(uint64_t limit);
  uint64_t ByteLimit() const;
  uint64_t QueuedBytes() const;
  void EnableSpaceEvent(bool on);
  bool HasSpaceEvent() const { return hasSpaceEvent_; }
  // Waits for queue space (only with a space event); negative = no limit.
  bool WaitSpace(std::chrono::milliseconds timeout);
  // Wakes every thread waiting on this queue (stop).
  void WakeAll();

 private:
  void UpdateSpaceLocked();
  std::atomic<bool> accepting_{false};
  TEvent dataEvent_;
  TEvent spaceEvent_{true};
  bool hasSpaceEvent_ = false;
  uint64_t queuedBytes_ = 0;
  uint64_t byteLimit_ = UINT64_MAX;
};

// The buffer pool: free buffers, the buffer size and the number of buffers in
// existence (free, in the streams, queued or held downstream). In blocking mode
// its event is set whenever a buffer comes back.
class TAllocator : public std::enable_shared_from_this<TAllocator> {
  struct TKey {
    explicit TKey() = default;
  };

 public:
  // Pools live in a shared_ptr (buffers downstream keep theirs alive): made by Create only.
  static std::shared_ptr<TAllocator> Create(uint32_t bufferSize, uint32_t maxBuffers);
  TAllocator(TKey, uint32_t bufferSize, uint32_t maxBuffers);
  ~TAllocator();
  TAllocator(const TAllocator&) = delete;
  TAllocator& operator=(const TAllocator&) = delete;

  // Changes the size of buffers made from now on; free buffers of another size
  // are dropped, handed-out ones are freed when they come back.
  void Configure(uint32_t bufferSize, uint32_t maxBuffers);
  // A free buffer, else a new one below the maximum, else (when wait > 0) a
  // buffer returned within wait; nullptr when none.
  TStreamBuffer* Get(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Frees the free buffers (handed-out ones stay valid).
  void Empty();
  void EnableEvent(bool on);
  void Wake();  // stop: wakes a producer waiting for a buffer

  uint32_t BufferSize() const;
  uint32_t MaxBuffers() const;
  uint32_t AllocatedCount() const;
  uint32_t FreeCount() const;

  static void Release(TStreamBuffer* b);

 private:
  static TStreamBuffer* NewBuffer(uint32_t capacity);
  static void DeleteBuffer(TStreamBuffer* b);
  TStreamBuffer* TryGetLocked();

  mutable std::mutex lock_;
  std::vector<TStreamBuffer*> free_;  // reserved to maxBuffers: no growth in steady state
  uint32_t bufferSize_;
  uint32_t maxBuffers_;
  uint32_t allocated_ = 0;
  bool hasEvent_ = false;
  std::condition_variable returned_;  // signalled when a buffer comes back (blocking mode)
  uint64_t wakeups_ = 0;
};

}  // namespace orvane
