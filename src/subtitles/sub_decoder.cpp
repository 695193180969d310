/*
 * Turns the transport packets of one PID into timed subtitle items and decodes them on a timer.
 * PushPacket checks continuity and gathers one PES in buffer_. Complete turns the PTS into a delay
 * against the time source and calls Enqueue. Tick takes due items off the queue under lock_, which
 * it shares with the data thread, passes them to the display set, erases on the page time-out and
 * re-arms the timer.
 */
#include "subtitles/sub_decoder.h"

#include <algorithm>
#include <cstring>

#include "si/timestamps.h"
#include "subtitles/dvb_display_set.h"

namespace orvane {

int64_t SubtitleDelay(int64_t ptsMs, int64_t clockMs) {
  int64_t delay = ptsMs - clockMs;
  // Example with the wrap W = 95443718: a PTS of 100 ms against a clock of 95443700 ms gives
  // -95443600, which is brought up to 118 ms. A PTS 500 ms in the past becomes 95443218 and so
  // falls back to the default delay.
  if (delay < 0) delay = ((delay % kPtsWrapMs) + kPtsWrapMs) % kPtsWrapMs;
  return delay > kSubMaxDelayMs ? kSubDefaultDelayMs : delay;
}

TSubDecoder::TSubDecoder(std::unique_ptr<ISubTimer> timer) : timer_(std::move(timer)) {
  timer_->OnTimer = [this] { Tick(); };
}

// The timer, whose callback captures this, is released before the queue and the display set are
// destroyed.
TSubDecoder::~TSubDecoder() { timer_.reset(); }

void TSubDecoder::SetKind(TSubKind kind) {
  // Only Dvb gets a display set. For other kinds displaySet_ stays null, and Tick decodes nothing.
  if (kind == kind_ && displaySet_) {
    displaySet_->Reset();
    return;
  }
  displaySet_.reset();
  kind_ = kind;
  if (kind == TSubKind::Dvb) displaySet_ = std::make_unique<TDVBDisplaySet>(canvas_);
}

void TSubDecoder::Enqueue(TSubQueueItem item, int64_t delayMs) {
  bool only;
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(std::move(item));
    only = queue_.size() == 1;
  }
  // Arming only for the first item relies on Tick to re-arm for the items behind it.
  if (only) timer_->Arm(delayMs);
}

size_t TSubDecoder::Queued() const {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size();
}

void TSubDecoder::Tick() {
  const uint32_t now = timer_->Elapsed();
  std::vector<TSubQueueItem> taken;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Caption items are re-sorted by due time, keeping arrival order among equal ones. Other kinds
    // are taken in arrival order.
    if (kind_ == TSubKind::AtscCc)
      std::stable_sort(queue_.begin(), queue_.end(),
                       [](const TSubQueueItem& a, const TSubQueueItem& b) { return a.Due < b.Due; });
    while (!queue_.empty() && taken.size() < kSubItemsPerTick && queue_.front().Due <= now) {
      taken.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    // When more than 16 items were due, the next one is already due and gets a zero or negative
    // delay.
    if (!queue_.empty()) timer_->Arm(int64_t(queue_.front().Due) - int64_t(now));
  }
  if (!taken.empty()) taken.back().Flags |= kSubItemLastOfTick;
  bool changed = false;
  for (const TSubQueueItem& item : taken) {
    const bool c = displaySet_ && displaySet_->DecodeItem(item);
    if (OnDecoded) OnDecoded(item, c);
    changed = c || changed;
  }
  if (!changed && displaySet_ && now >= displaySet_->EraseTime()) changed = displaySet_->Erase();
  if (changed && OnChanged) OnChanged(*this);
  // The page's time-out ticks on time rather than with the next heartbeat.
  if (displaySet_ && displaySet_->EraseTime() != TDisplaySet::kNoErase && displaySet_->EraseTime() > now)
    timer_->Arm(int64_t(displaySet_->EraseTime()) - int64_t(now));
}

TSubStreamDecoder::TSubStreamDecoder(TSubKind kind, std::unique_ptr<ISubTimer> timer)
    : TSubDecoder(std::move(timer)), buffer_(8192) {
  SetKind(kind);
}

TSubStreamDecoder::~TSubStreamDecoder() { timer_.reset(); }

void TSubStreamDecoder::SetPageFilter(int64_t key) {
  if (displaySet_) displaySet_->SetPageFilter(key);
}

void TSubStreamDecoder::SetTimeSource(std::shared_ptr<ISubTimeSource> source) {
  std::lock_guard<std::mutex> g(sourceLock_);
  source_.reset();
  if (source && source->CurrentTime(6)) source_ = std::move(source);
}

void TSubStreamDecoder::PushPacket(const uint8_t* p) {
  ++stats_.Packets;
  // A repeated continuity counter is dropped as a duplicate. A gap unsyncs the PID and counts as
  // an error only when it broke a PES being assembled.
  const uint8_t cc = p[3] & 0x0F;
  if (cc == lastCC_) {
    ++stats_.Duplicates;
    return;
  }
  if (lastCC_ != 255 && cc != ((lastCC_ + 1) & 0x0F)) {
    if (synced_ && assembling_) ++stats_.ContinuityErrors;
    synced_ = false;
  }
  lastCC_ = cc;
  size_t start;
  // Only payload-only and adaptation-plus-payload packets with clear scrambling bits pass. 182 is
  // the largest adaptation length that still leaves one payload byte: 4 + 1 + 182 = 187.
  if ((p[3] & 0xF0) == 0x10) {
    start = 4;
  } else if ((p[3] & 0xF0) == 0x30) {
    if (p[4] > 182) {
      ++stats_.BadAdaptation;
      synced_ = false;
      return;
    }
    start = size_t(p[4]) + 5;
  } else {
    ++stats_.NoPayload;
    return;
  }
  const uint8_t* payload = p + start;
  const size_t size = 188 - start;
  if (p[1] & 0x40) {
    if (assembling_ && fill_ > 0) ++stats_.Abandoned;
    synced_ = size > 5 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
    assembling_ = synced_;
    fill_ = 0;
    if (synced_) {
      // Adds the 6 bytes before PES_packet_length to that length. The buffer grows in 8192-byte
      // steps, so 9000 expected bytes give a buffer of 16384.
      expected_ = size_t(payload[4] << 8 | payload[5]) + 6;
      if (buffer_.size() < expected_) buffer_.assign((expected_ / 8192) * 8192 + 8192, 0);
    }
  }
  if (!synced_ || !assembling_) {
    ++stats_.Unsynced;
    return;
  }
  if (kind_ == TSubKind::AtscCc) {
    ++stats_.Unsupported;
    return;
  }
  const size_t take = std::min(size, expected_ - fill_);
  std::memcpy(buffer_.data() + fill_, payload, take);
  fill_ += take;
  if (fill_ >= expected_) {
    ++stats_.PesComplete;
    Complete();
    fill_ = 0;
    assembling_ = false;
  }
}

void TSubStreamDecoder::Complete() {
  const uint8_t* pes = buffer_.data();
  const size_t size = fill_;
  if (size < 9) {
    ++stats_.TooShort;
    return;
  }
  const uint8_t streamId = pes[3];
  size_t dataStart;
  int64_t delay = DefaultDelay;
  int64_t pts = NoTime;
  // For 0xBD and video stream ids, byte 8 holds the header length and bit 0x80 of byte 7 flags a
  // PTS. For 0xBF, the data starts right after the 6-byte prefix.
  if (streamId == 0xBD || (streamId >= 0xE0 && streamId <= 0xEF)) {
    const size_t headerLength = pes[8];
    dataStart = 9 + headerLength;
    if (dataStart > size) {
      ++stats_.TooShort;
      return;
    }
    if (pes[7] & 0x80) {
      if (headerLength < 5) {
        ++stats_.NoPts;
        return;
      }
      pts = DecodePesTimestamp(pes + 9);
      if (pts == NoTime) {
        ++stats_.BadPts;
        return;
      }
      // Converts 90 kHz ticks to milliseconds, rounded: 90045 ticks give 1001 ms.
      const int64_t ptsMs = (pts + 45) / 90;
      std::optional<int64_t> base, now;
      {
        std::lock_guard<std::mutex> g(sourceLock_);
        if (source_) {
          base = source_->CurrentTime(6);
          if (base) now = source_->CurrentTime(3);
        }
      }
      if (base && now) {
        // Both times are in 100 ns units; they are summed and rounded to milliseconds.
        const int64_t clockMs = (*base + *now + 5000) / 10000;
        delay = SubtitleDelay(ptsMs, clockMs);
        // A PTS exactly 1000 ms ahead also yields the default delay, but it is not counted as a
        // default.
        if (delay == kSubDefaultDelayMs && ptsMs - clockMs != kSubDefaultDelayMs) ++stats_.DefaultDelays;
      } else {
        ++stats_.DefaultDelays;
      }
    } else if (kind_ == TSubKind::Dvb) {
      ++stats_.NoPts;
      return;
    }
  } else if (streamId == 0xBF) {
    dataStart = 6;
  } else {
    ++stats_.OtherStreamId;
    return;
  }
  TSubQueueItem item;
  item.Data.assign(pes + dataStart, pes + size);
  item.StreamId = streamId;
  item.Pts = pts;
  item.Due = timer_->Elapsed() + uint32_t(delay);
  ++stats_.Queued;
  Enqueue(std::move(item), delay);
}

}  // namespace orvane
