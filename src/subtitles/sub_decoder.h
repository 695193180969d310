#pragma once
// The subtitle decoder: TSubDecoder keeps the PES queue, the display set of
// the stream's kind and the canvas; TSubStreamDecoder assembles the PES
// packets of one PID from transport packets, gives each a due time on the
// playback clock and queues it; the timer's tick decodes what is due.
//
// Threads: PushPacket runs on the device data thread; the queue is guarded by
// the decoder's lock. The tick, the display set, the canvas and OnChanged run
// on the thread that created the decoder (the tick's thread). Destruction
// stops the timer first.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "subtitles/display_set.h"
#include "subtitles/sub_timer.h"
#include "subtitles/sub_types.h"

namespace orvane {

// The playback clock: CurrentTime kinds of the stream source, in 100 ns
// (6 the stream time base, 3 the stream time); nullopt when not available.
class ISubTimeSource {
 public:
  virtual ~ISubTimeSource() = default;
  virtual std::optional<int64_t> CurrentTime(int kind) = 0;
};

// The PTS wrap (2^33 / 90) in milliseconds.
inline constexpr int64_t kPtsWrapMs = 95443718;
inline constexpr int64_t kSubDefaultDelayMs = 1000;
inline constexpr int64_t kSubMaxDelayMs = 10000;
inline constexpr size_t kSubItemsPerTick = 16;

// delay = ptsMs - clockMs brought into [0, wrap) (a PTS that wrapped shortly
// before the clock gives a short delay); above 10 s it is the default delay.
int64_t SubtitleDelay(int64_t ptsMs, int64_t clockMs);

class TSubDecoder {
 public:
  explicit TSubDecoder(std::unique_ptr<ISubTimer> timer);
  virtual ~TSubDecoder();
  TSubDecoder(const TSubDecoder&) = delete;
  TSubDecoder& operator=(const TSubDecoder&) = delete;

  // The same kind: Reset of the display set; another: a new display set
  // (none for kinds without one here).
  void SetKind(TSubKind kind);
  TSubKind Kind() const { return kind_; }
  TDisplaySet* DisplaySet() const { return displaySet_.get(); }
  const TSubBitmap& Bitmap() const { return canvas_.Bitmap; }
  uint32_t BackgroundColor() const { return canvas_.BackgroundColor; }
  ISubTimer& Timer() { return *timer_; }
  // Decoder's thread: the canvas changed.
  std::function<void(TSubDecoder&)> OnChanged;
  // Decoder's thread: an item was decoded (result: the canvas changed).
  std::function<void(const TSubQueueItem& item, bool changed)> OnDecoded;

  // Any thread: queues a complete item; arms the timer when it is the only one.
  void Enqueue(TSubQueueItem item, int64_t delayMs);
  size_t Queued() const;
  // The timer's tick (public for owners that drive a manual timer).
  void Tick();

 protected:
  std::unique_ptr<ISubTimer> timer_;
  TSubCanvas canvas_;
  std::unique_ptr<TDisplaySet> displaySet_;
  TSubKind kind_ = TSubKind::None;
  mutable std::mutex lock_;
  std::deque<TSubQueueItem> queue_;
};

// What the stream decoder passed over, by reason.
struct TSubStreamStats {
  std::atomic<uint64_t> Packets{0};
  std::atomic<uint64_t> Duplicates{0};        // same continuity counter again
  std::atomic<uint64_t> ContinuityErrors{0};  // a gap: the PES in progress is dropped
  std::atomic<uint64_t> NoPayload{0};         // scrambled, or no payload
  std::atomic<uint64_t> BadAdaptation{0};     // adaptation field longer than the packet
  std::atomic<uint64_t> Unsynced{0};          // payload outside a PES we follow
  std::atomic<uint64_t> Abandoned{0};         // an incomplete PES at the next unit start
  std::atomic<uint64_t> PesComplete{0};
  std::atomic<uint64_t> TooShort{0};          // fewer than 9 bytes, or a header longer than the PES
  std::atomic<uint64_t> OtherStreamId{0};
  std::atomic<uint64_t> NoPts{0};             // DVB without a PTS, or a PTS header too short
  std::atomic<uint64_t> BadPts{0};
  std::atomic<uint64_t> Queued{0};
  std::atomic<uint64_t> DefaultDelays{0};     // no clock, or a PTS in the past or > 10 s ahead
  std::atomic<uint64_t> Unsupported{0};       // kinds decoded elsewhere (captions in video)
};

class TSubStreamDecoder : public TSubDecoder {
 public:
  TSubStreamDecoder(TSubKind kind, std::unique_ptr<ISubTimer> timer);
  ~TSubStreamDecoder() override;

  // The track key: composition page low, ancillary page high (-1: any).
  void SetPageFilter(int64_t key);
  // Kept only when it answers kind 6 (the stream time base).
  void SetTimeSource(std::shared_ptr<ISubTimeSource> source);
  uint16_t Pid = 0;

  // Data thread: one 188-byte packet of the decoder's PID.
  void PushPacket(const uint8_t* packet);
  const TSubStreamStats& Stats() const { return stats_; }
  int64_t DefaultDelay = kSubDefaultDelayMs;

 private:
  void Complete();
  bool synced_ = false;
  bool assembling_ = false;
  uint8_t lastCC_ = 255;
  std::vector<uint8_t> buffer_;
  size_t fill_ = 0, expected_ = 0;
  std::mutex sourceLock_;
  std::shared_ptr<ISubTimeSource> source_;
  TSubStreamStats stats_;
};

}  // namespace orvane
