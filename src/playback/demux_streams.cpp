/*
 * Resets the demultiplexer's streams, examines their formats and decides when they deliver. On a
 * PES start, BufferDone runs Examine, which probes into the scratch record probe_. A match goes to
 * AcceptFormat, which compares it with the known or expected format, posts change notices to the
 * owner and stores it. The video stream keeps a 101-entry window of delivered sizes and clocks for
 * BytesPerSecond. The owner's state, options, kinds and AAC framing are read directly.
 */
#include "playback/demux_streams.h"

#include <algorithm>

#include "playback/ts_demuxer.h"

namespace orvane {

void TStreamData::Reset() {
  // The buffer being filled goes to ReleaseStreamBuffer before the queue is cleared.
  if (current) {
    ReleaseStreamBuffer(current);
    current = nullptr;
  }
  queue.Clear();
  counters = TStreamCounters{};
}

void TPESData::Reset() {
  TStreamData::Reset();
  headerCollected = 0;
  firstAfterReset = true;
  delivering = false;
  formatKnown = false;
  formatChanged = false;
  pesRemaining = kUnboundedPes;
  // A gate that was closing counts as closed; the open and opening states stay as they are.
  if (gateState == 3) gateState = 2;
  // 255 lies outside the 4-bit continuity counter range, so the first packet can never count as a
  // repeat.
  lastCC = 255;
  discontinuityPending = false;
  dataSeen = false;
  needFormatCheck = true;
  pendingPts = NoTime;
  pendingFlags = 0;
  pendingStart = false;
  awaitingStart = false;
  gateKeep = nullptr;
}

void TPESData::AcceptFormat(const TFormatInfo& found, bool video) {
  // Before any format is known, the probe is compared with what the pin expects. A first match
  // equal to it is stored without being marked as a change.
  const TFormatInfo& previous = formatKnown ? format : pinFormat;
  uint32_t changes = video ? VideoChanges(previous, found) : AudioChanges(previous, found);
  if (formatKnown && changes == 0) {
    // Same format: keep the record (and its set-up data) as it is.
    needFormatCheck = false;
    return;
  }
  if (changes) {
    formatChanged = true;
    uint8_t st = owner_.State();
    uint32_t markMask = video ? 0x05u : 0x130u;
    // Only change bits inside the mask, and only in state kPaused or above, mark the buffer and
    // post to the owner; other changes just set formatChanged.
    if (st >= TTSDemuxer::kPaused && (changes & markMask)) {
      if (current) current->Flags |= kBufferFormatChange;
      owner_.Post(video ? 128 : 129, static_cast<int64_t>(changes));
    }
  }
  // The stream's own flags survive the replacement of the record.
  uint8_t keepFlags = format.flags;
  format = found;
  format.flags = keepFlags;
  formatKnown = true;
  needFormatCheck = false;
  owner_.DetectionProgress();
}

void TVideoData::Reset() {
  TPESData::Reset();
  windowPos = -1;
  windowSum = 0;
  windowFull = false;
}

bool TVideoData::ReadyToDeliver(const TStreamBuffer& b) {
  if (owner_.State() < TTSDemuxer::kPaused) return false;
  if (delivering) return true;
  // Delivery starts at the first buffer with a clock that either is a PES start or comes once the
  // format is known. From then on it stays on until Reset.
  if (b.Clock != NoTime && ((b.Flags & kBufferPesStart) || formatKnown)) delivering = true;
  return delivering;
}

void TVideoData::Examine(TStreamBuffer& b) {
  uint8_t kind = owner_.videoKind_;
  // H.264 and HEVC are examined until their format is known, and after that only when
  // RecheckVideoFormat is set.
  if (formatKnown && (kind == skH264Video || kind == skHevcVideo) && !owner_.options_.RecheckVideoFormat) return;
  std::span<const uint8_t> data(b.Payload(), b.Length);
  ClearFormatInfo(probe_, needFormatCheck ? kFormatDetect : 0);
  bool found = false;
  if (kind == skMpeg2Video) {
    // The sequence header leads the PES; look further only when asked to.
    size_t limit = owner_.options_.Mpeg2InDepth ? data.size() : std::min<size_t>(16, data.size());
    for (size_t i = 0; i < limit && i + 4 <= data.size() && !found; ++i) {
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3)
        found = CheckMpeg2SequenceHeader(data.subspan(i), probe_);
    }
  } else if (kind == skH264Video || kind == skHevcVideo) {
    found = SearchVideoFormat(kind, data, probe_) >= 0;
  }
  if (found) AcceptFormat(probe_, true);
}

bool TVideoData::BufferDone() {
  if (!current) return false;
  if (current->Flags & kBufferPesStart) Examine(*current);
  return true;
}

void TVideoData::NoteDelivered(const TStreamBuffer& b) {
  if (b.Clock == NoTime || b.Length == 0) return;
  windowPos = (windowPos + 1) % kWindow;
  // After 101 entries, windowFull stays set and windowSum covers the last 101 sizes.
  if (windowPos == kWindow - 1) windowFull = true;
  windowSum -= window[windowPos].first;
  window[windowPos] = {b.Length, b.Clock};
  windowSum += b.Length;
}

uint32_t TVideoData::BytesPerSecond() const {
  if (windowPos < 0) return 0;
  int oldest = windowFull ? (windowPos + 1) % kWindow : 0;
  // Example: oldest clock 0, newest 45000, and 200000 bytes after the oldest give 200000 × 90000 /
  // 45000 = 400000 bytes per second.
  int64_t span = window[windowPos].second - window[oldest].second;
  if (span <= 0) return 0;
  uint64_t bytes = windowSum - window[oldest].first;  // bytes that arrived after the oldest entry
  return static_cast<uint32_t>(bytes * 90000 / static_cast<uint64_t>(span));
}

bool TAudioData::ReadyToDeliver(const TStreamBuffer& b) {
  if (owner_.State() < TTSDemuxer::kPaused) return false;
  // Audio starts only at a PES start once the format is known.
  if (!delivering && formatKnown && (b.Flags & kBufferPesStart)) delivering = true;
  return delivering;
}

bool TAudioData::Examine(TStreamBuffer& b) {
  TTSDemuxer& d = owner_;
  std::span<const uint8_t> data(b.Payload(), b.Length);
  uint8_t flags = needFormatCheck ? kFormatDetect : 0;
  if (d.options_.AllMpegAudio) flags |= kFormatAllMpegAudio;
  if (d.inputForm_ == 2) flags |= kFormatElementaryInput;
  uint8_t kind = d.audioKind_;
  int pos = -1;
  if (formatKnown) {
    // A PES of a known stream starts with a frame: one header check, seeded
    // with the known record (LATM frames may reuse the previous configuration).
    probe_ = format;  // reuses probe_'s capacity: no allocation in the steady state
    probe_.flags = flags;
    if (CheckAudioFormat(kind, d.aacFraming_.Current, data, probe_)) pos = 0;
  }
  if (pos < 0) {
    // Search with a confirming second header; AAC framing is found once and kept.
    ClearFormatInfo(probe_, flags);
    if (kind == skAacAudio) {
      // ADTS is tried unless LATM is current, and LATM unless ADTS is. The framing found becomes
      // both Current and Detected.
      if (d.aacFraming_.Current != 1) {
        pos = SearchAdtsHeader(data, probe_);
        if (pos >= 0) d.aacFraming_.Current = 2;
      }
      if (pos < 0 && d.aacFraming_.Current != 2) {
        ClearFormatInfo(probe_, flags);
        pos = SearchLatmHeader(data, probe_);
        if (pos >= 0) d.aacFraming_.Current = 1;
      }
      if (pos >= 0) d.aacFraming_.Detected = d.aacFraming_.Current;
    } else {
      pos = SearchAudioFormat(kind, data, probe_);
    }
  }
  if (pos < 0) return false;
  // -1 makes the first known rate always differ, so the queue limit is set at least once.
  int32_t oldRate = formatKnown ? format.ByteRate() : -1;
  AcceptFormat(probe_, false);
  if (format.ByteRate() > 0 && format.ByteRate() != oldRate) {
    uint64_t rate = static_cast<uint64_t>(format.ByteRate());
    // Example: 24000 bytes per second with MaxFileQueueMs 2000 limits the queue to 48000 bytes.
    if (d.blockingMode_)
      queue.SetByteLimit(rate * d.options_.MaxFileQueueMs / 1000);
    else if (d.options_.MaxLiveQueueMs > 0)
      queue.SetByteLimit(rate * d.options_.MaxLiveQueueMs / 1000);
  }
  return true;
}

bool TAudioData::BufferDone() {
  if (!current) return false;
  // Only PES starts are examined; continuation buffers are delivered as they are.
  if (!(current->Flags & kBufferPesStart)) return true;
  // Once the track has a PTS, a PES start without one is delivered without examination.
  if (owner_.timestamps_.LastPts(Track()) != NoTime && current->Pts == NoTime) return true;
  // False when no header is found, so the buffer is not delivered now.
  return Examine(*current);
}

}  // namespace orvane
