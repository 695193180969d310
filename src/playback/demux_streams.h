#pragma once
// The demultiplexer's output streams: the raw-packet stream (TStreamData),
// the PES streams (TPESData) and their video and audio forms, with the
// format examination and delivery rules of each. They belong to one
// TTSDemuxer and run under its lock.
#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "playback/stream_buffer.h"
#include "playback/timestamp_corrector.h"
#include "si/format/format_info.h"
#include "si/timestamps.h"

namespace orvane {

// Output streams and the connectedOutputs bits.
inline constexpr int kStreamVideo = 0;
inline constexpr int kStreamAudio = 1;
inline constexpr int kStreamRaw = 2;
inline constexpr uint8_t kOutputVideo = 0x01;
inline constexpr uint8_t kOutputAudio = 0x02;
inline constexpr uint8_t kOutputRaw = 0x04;

inline constexpr uint32_t kUnboundedPes = 0xFFFFFFFFu;

// Per-stream counters (diagnostics and orvane-cli).
struct TStreamCounters {
  uint64_t Packets = 0;         // packets of the PID taken (after duplicates)
  uint64_t Duplicates = 0;      // packets with a repeated CC
  uint64_t ContinuityErrors = 0;
  uint64_t PesPackets = 0;      // PES headers completed
  uint64_t MalformedPes = 0;    // PES starts without a start code
  uint64_t ScrambledRejected = 0;
  uint64_t Buffers = 0;         // buffers queued
  uint64_t DroppedBytes = 0;    // payload dropped for want of a pool buffer
};

using TRawCallback = std::function<void(const uint8_t* payload, uint32_t length, int64_t pts, int64_t clock)>;

class TTSDemuxer;

// One output stream: its queue and the buffer being filled.
class TStreamData {
 public:
  TStreamData(TTSDemuxer& owner, int index) : owner_(owner), index_(index) {}
  virtual ~TStreamData() = default;
  TStreamData(const TStreamData&) = delete;
  TStreamData& operator=(const TStreamData&) = delete;
  virtual void Reset();

  TBufferQueue queue;
  uint8_t priorityMode = 0;      // 0 all packets, 1 transport_priority set only, 2 clear only
  uint8_t extraHeaderBytes = 0;  // payload bytes to skip after each PES header
  TStreamBuffer* current = nullptr;
  TStreamCounters counters;

 protected:
  friend class TTSDemuxer;
  TTSDemuxer& owner_;
  int index_;
};

// A PES stream. Its timestamps (last PTS, offset) are kept by the
// demultiplexer's timestamp corrector, under the stream's track.
class TPESData : public TStreamData {
 public:
  using TStreamData::TStreamData;
  TTimestampCorrector::TTrack Track() const {
    return index_ == kStreamVideo ? TTimestampCorrector::TTrack::Video : TTimestampCorrector::TTrack::Audio;
  }
  void Reset() override;
  virtual bool ReadyToDeliver(const TStreamBuffer& b) = 0;
  // Called when a PES starts or completes and when the buffer is full; true
  // when the current buffer must be delivered now.
  virtual bool BufferDone() = 0;

  std::array<uint8_t, 14> headerBytes{};
  uint32_t headerCollected = 0;
  bool firstAfterReset = true;
  bool delivering = false;
  bool formatKnown = false;
  bool formatChanged = false;
  uint32_t pesRemaining = kUnboundedPes;
  TRawCallback rawCallback;
  uint8_t gateState = 0;  // 0 open, 1 opening, 2 closed, 3 closing
  uint8_t lastCC = 255;
  bool discontinuityPending = false;
  bool dataSeen = false;
  bool needFormatCheck = true;
  TFormatInfo format;
  TFormatInfo pinFormat;  // what the pin expects (copied from the owner)
  // The PES whose header was just read: its timestamp and flags go with its first payload byte.
  int64_t pendingPts = NoTime;
  uint8_t pendingFlags = 0;
  bool pendingStart = false;
  bool awaitingStart = false;  // a PES start without a start code: skip until the next one
  const TStreamBuffer* gateKeep = nullptr;  // buffer in progress when the gate began closing

 protected:
  // Posts and marks a format change; returns false when the probe found nothing.
  void AcceptFormat(const TFormatInfo& probe, bool video);
  TFormatInfo probe_;  // scratch record, reused so that examination does not allocate
};

class TVideoData : public TPESData {
 public:
  using TPESData::TPESData;
  void Reset() override;
  bool ReadyToDeliver(const TStreamBuffer& b) override;
  bool BufferDone() override;
  void NoteDelivered(const TStreamBuffer& b);
  uint32_t BytesPerSecond() const;

  static constexpr int kWindow = 101;
  std::array<std::pair<uint32_t, int64_t>, kWindow> window{};
  int windowPos = -1;
  uint64_t windowSum = 0;
  bool windowFull = false;

 private:
  void Examine(TStreamBuffer& b);
};

class TAudioData : public TPESData {
 public:
  using TPESData::TPESData;
  bool ReadyToDeliver(const TStreamBuffer& b) override;
  bool BufferDone() override;
  // Examines the buffer's audio format; false when no header was found.
  bool Examine(TStreamBuffer& b);
};

}  // namespace orvane
