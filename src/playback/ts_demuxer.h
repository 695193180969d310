#pragma once
// TTSDemuxer: turns the bytes a source pushes into the stream source into
// three queues of pool buffers: one video elementary stream, one audio
// elementary stream and one stream of raw transport packets (everything else).
// It assembles PES packets, corrects timestamps and the programme clock,
// examines stream formats, applies flow control (drop and report in live
// playback, block the producer in file playback) and reports stream errors.
// Input forms: MPEG-2 transport stream (framed by TTsFramer), MPEG program
// stream (TProgramStreamInput), bare audio elementary stream
// (TAudioElementaryInput). The output streams are in demux_streams.h, the
// timestamp rules in TTimestampCorrector.
//
// Threads and locks:
//  - one producer calls Receive; it waits for queue space first, then holds
//    the demultiplexer lock (lock_) while demultiplexing;
//  - each pin thread calls NextBuffer (queue lock only) and ReleaseBuffer
//    (pool lock only);
//  - Setup, Start, Run, Stop, Statistics, SetGates, SetRawCallbacks, Rates,
//    CurrentTime and SetNotify take lock_. Lock order: lock_, then a queue or
//    pool lock; no queue lock is held while waiting.
//  - state_ and the detection time are atomics, read without lock_.
// Buffers handed out by NextBuffer stay valid until released, across Reset,
// Stop and the destruction of the demultiplexer.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/main_queue.h"
#include "playback/audio_es_input.h"
#include "playback/demux_streams.h"
#include "playback/program_stream_input.h"
#include "playback/stream_buffer.h"
#include "playback/timestamp_corrector.h"
#include "si/format/format_info.h"
#include "si/timestamps.h"

namespace orvane {

class TTsFramer;

// COM-style status values of the stream source interface.
inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusFalse = 1;
inline constexpr int32_t kStatusFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kStatusOutOfMemory = static_cast<int32_t>(0x8007000Eu);

// Error codes reported by the demultiplexer (and posted to the notify window).
inline constexpr int kDemuxErrorNone = 0;
inline constexpr int kDemuxErrorBufferOverflow = 1;
inline constexpr int kDemuxErrorGap = 3;
inline constexpr int kDemuxErrorGraphTooLate = 4;
inline constexpr int kDemuxErrorCodes = 8;
// "None", "Buffer overflow", "PCR/PTS Gap", "Graph too late"; "" for other codes.
const char* DemuxErrorText(int code);

inline constexpr uint16_t kNoPid = 0xFFFF;
inline constexpr uint16_t kDemuxInterfaceVersion = 0x0308;

// Flags of the setup record.
inline constexpr uint32_t kSetupProgramStream = 0x04;
inline constexpr uint32_t kSetupAudioElementary = 0x08;
inline constexpr uint32_t kSetupBlockingMask = 0x0E;
inline constexpr uint32_t kSetupWaitForeverOnAudio = 0x100;

// The 24-byte stream setup record (little-endian fields).
struct TDemuxSetup {
  uint16_t Video = kNoPid;  // low 13 bits PID, top 3 bits coding (0 MPEG-2, 0x4000 HEVC, 0x8000 H.264)
  uint8_t VideoPriority = 0;
  uint8_t VideoExtraHeader = 0;
  uint16_t Audio = kNoPid;  // low 13 bits PID (program stream: stream id), top 3 bits coding
  uint8_t AudioPriority = 0;  // program stream: AC-3 sub-stream to select (0 first, 255 none)
  uint8_t AudioExtraHeader = 0;
  uint16_t Pcr = kNoPid;
  uint32_t MaxEntries = 0;  // 0 -> 1000
  uint32_t BufferSize = 0;  // 0 -> 8192
  uint32_t Flags = 0;

  static constexpr size_t kSize = 24;
  static TDemuxSetup Parse(std::span<const uint8_t, kSize> record);
  void Write(std::span<uint8_t, kSize> record) const;
};

// What the stream source tells the demultiplexer about its pins.
class IDemuxOwner {
 public:
  virtual ~IDemuxOwner() = default;
  virtual uint8_t ConnectedOutputs() = 0;  // kOutput* bits
  // The format the pin of a stream (kStreamVideo/kStreamAudio) expects.
  virtual void ExpectedFormat(int stream, TFormatInfo& info) = 0;
  // Setup changed a stream's kind: the pin's new expected media type.
  virtual void ExpectedKindChanged(int stream, uint8_t kind) = 0;
  // A programme clock value (27 MHz) in live playback; NoTime: no time exists.
  virtual void ClockReference(int64_t pcr) = 0;
};

// Values of "DVBSource.ini" that steer the demultiplexer.
struct TDemuxOptions {
  bool CheckTimestamps = true;
  uint32_t MaxLiveQueueMs = 700;
  uint32_t MaxFileQueueMs = 0;
  bool RecheckVideoFormat = false;  // H264Aspect
  bool Mpeg2InDepth = false;
  bool AllMpegAudio = false;
};

// The statistics record of the stream source; the demultiplexer fills what it knows.
struct TSourceStats {
  uint32_t FilterState = 0;
  uint32_t LastError = 0;
  uint32_t ContinuityErrors = 0;
  uint32_t VideoQueued = 0, AudioQueued = 0;
  uint32_t BuffersAllocated = 0;
  int64_t VideoPts = NoTime, AudioPts = NoTime;
  int64_t VideoSampleTime = NoTime, AudioSampleTime = NoTime;
  int64_t LastPcr = NoTime;
  uint32_t Flags = 0;
  uint32_t VideoByteRate = 0, AudioBitrate = 0;
  uint32_t LastErrorCount = 0;
  TFormatInfo VideoFormat, AudioFormat;
  uint32_t ClockCorrection = 0xFFFFFFFFu;
  uint16_t VideoPid = kNoPid, AudioPid = kNoPid;
};
inline constexpr uint32_t kStatsVideoConnected = 0x01, kStatsAudioConnected = 0x02;
inline constexpr uint32_t kStatsVideoGate = 0x100, kStatsAudioGate = 0x200;
inline constexpr uint32_t kStatsVideoData = 0x1000, kStatsAudioData = 0x2000;
inline constexpr uint32_t kStatsVideoDelivering = 0x10000, kStatsAudioDelivering = 0x20000;
inline constexpr uint32_t kStatsVideoFormat = 0x100000, kStatsAudioFormat = 0x200000;

struct TDemuxCounters {
  uint64_t Packets = 0;          // 188-byte packets seen
  uint64_t SyncLossBytes = 0;    // bytes skipped while resynchronising (the framer's count)
  uint64_t TransportErrors = 0;  // packets with transport_error_indicator
  uint64_t Exceptions = 0;
  // Input kept from the key frame on which detection found the video format,
  // fed through again when the demultiplexer started (see Detect).
  uint64_t ReplayedBytes = 0;
  TStreamCounters Stream[3];
};

struct TDemuxRates {
  uint32_t VideoBytesPerSecond = 0;
  uint32_t AudioBitrate = 0;
};

class TTSDemuxer {
 public:
  // Without an owner, Start takes the video and audio outputs as connected (not raw).
  explicit TTSDemuxer(IDemuxOwner* owner = nullptr, IMainQueue* queue = nullptr);
  ~TTSDemuxer();
  TTSDemuxer(const TTSDemuxer&) = delete;
  TTSDemuxer& operator=(const TTSDemuxer&) = delete;

  // Applies a 24-byte setup record and writes the interface version into its
  // upper flag bits. kStatusOutOfMemory when the queues or pool cannot be sized.
  int32_t Setup(std::span<uint8_t, TDemuxSetup::kSize> record);
  int32_t Setup(const TDemuxSetup& setup);
  // The producer entry. count 0 flushes the partial buffers (and queues end markers).
  // While stopped the input is refused (kStatusFalse), except between a
  // detection that kept its key frame and Start: then it is kept too (kStatusOk).
  int32_t Receive(const uint8_t* data, size_t count);
  void Start();
  void Run();
  void Stop();
  // mask: 1 video, 2 audio. On return it holds the streams whose format differs
  // from what the pins expect. kStatusFalse when a requested stream was not found.
  // When video was requested and found, the input from the start of the PES
  // in which its format showed (the key frame that carries the sequence header
  // or parameter sets) is kept, together with what arrives until Start, and
  // Start feeds it through again: playback begins with that key frame instead
  // of waiting a whole GOP for the next one.
  int32_t Detect(uint32_t& mask, uint32_t timeoutMs);
  // Detect in two steps, for a caller that feeds the input itself in between
  // (no thread, no waiting): BeginDetect enters detection for the streams of
  // `mask`, EndDetect ends it as Detect does when its time is up.
  void BeginDetect(uint32_t mask);
  int32_t EndDetect(uint32_t& mask);
  void Statistics(TSourceStats& out);
  void SetRawCallbacks(TRawCallback video, TRawCallback audio);
  void SetGates(uint32_t mask);
  TDemuxRates Rates();
  void SetNotify(ReceiverId window, uint32_t messageNumber, uint32_t notifyMask);
  // Kind 0 audio PTS, 1 video PTS, 2 programme clock; in 100 ns units; nullopt when missing.
  std::optional<int64_t> CurrentTime(int kind);
  // For the pins: the next buffer of a stream (waits at most `wait`), or nullptr.
  TStreamBuffer* NextBuffer(int stream, std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
  void ReleaseBuffer(TStreamBuffer* buffer) { ReleaseStreamBuffer(buffer); }
  void SetBlockingMode(bool on);
  void SetOptions(const TDemuxOptions& options);

  uint8_t State() const { return state_.load(std::memory_order_acquire); }
  // Waits until the state is `state` or a later one (kRunning after
  // kPaused), at most `timeout`; false when it was not reached.
  bool WaitForState(uint8_t state, std::chrono::milliseconds timeout);
  bool BlockingMode() const { return blockingMode_; }
  uint8_t VideoKind() const { return videoKind_; }
  uint8_t AudioKind() const { return audioKind_; }
  uint16_t VideoPid() const { return videoPid_; }
  uint16_t AudioPid() const { return audioPid_; }
  uint16_t PcrPid() const { return pcrPid_; }
  uint32_t BufferSize() const { return bufferSize_; }
  TDemuxCounters Counters();
  uint32_t ErrorCount(int code);
  TBufferQueue& Queue(int stream);
  const TAllocator& Pool() const { return *pool_; }

  // Demultiplexer states.
  static constexpr uint8_t kStopped = 0, kDetecting = 1, kPaused = 2, kRunning = 3;

 private:
  friend class TStreamData;
  friend class TPESData;
  friend class TVideoData;
  friend class TAudioData;

  // The program-stream and elementary-stream inputs hand their data here.
  class TInputSink final : public TProgramStreamInput::ISink, public TAudioElementaryInput::ISink {
   public:
    explicit TInputSink(TTSDemuxer& d) : d_(d) {}
    void OnProgramStreamPes(int stream, const uint8_t* data, uint32_t length, bool begins) override;
    void OnSystemClock(int64_t scr) override;
    void OnAudioFrame(const uint8_t* frame, uint32_t length, int64_t duration27) override;

   private:
    TTSDemuxer& d_;
  };

  void ResetLocked();
  int32_t ReceiveLocked(const uint8_t* data, size_t count);
  void ReceiveTs(const uint8_t* data, size_t count);
  bool Packet(const uint8_t* p);
  bool PesIntake(TPESData& s, const uint8_t* p);
  void PesAssemble(TPESData& s, const uint8_t* payload, uint32_t length, bool begins);
  int64_t PesTimestamp(TPESData& s);
  void Append(TStreamData& s, const uint8_t* bytes, uint32_t length, int64_t pts, uint8_t flags);
  void AppendRaw(const uint8_t* packet);
  void Deliver(TStreamData& s);
  void DeliverPes(TPESData& s);
  void ClockUpdate(int64_t value);
  void ReportError(int code);
  void Post(uint64_t wParam, int64_t lParam);
  void Flush();
  void ChoosePacingQueue(bool videoFirst);
  TStreamBuffer* GetBuffer();
  bool Demultiplex(const uint8_t* p);
  void KeepPacket(const uint8_t* p, bool videoStart, int64_t pcrBefore);
  int32_t KeepChunk(const uint8_t* data, size_t count);
  void DropBacklog();
  // Detection moved on (a format was found, the detection time restarted):
  // wakes Detect. Called under lock_.
  void DetectionProgress();
  // The 27 MHz clock as buffers are stamped with it (90 kHz), else the audio
  // stream's last timestamp.
  int64_t BufferClock(bool audioFallback) const;

  IDemuxOwner* ownerFilter_;
  IMainQueue* mainQueue_;

  uint16_t videoPid_ = kNoPid, audioPid_ = kNoPid, pcrPid_ = kNoPid;
  TStreamData raw_;
  TVideoData video_;
  TAudioData audio_;
  std::shared_ptr<TAllocator> pool_;
  uint32_t bufferSize_ = 8192;
  uint32_t maxEntries_ = 1000;
  uint32_t continuityErrors_ = 0;
  TTimestampCorrector timestamps_;  // PES timestamps and the programme clock, corrected
  int64_t lastPcr_ = NoTime;        // 27 MHz, as received
  uint8_t videoKind_ = 0, audioKind_ = 0;
  TAudioElementaryInput::TAacFraming aacFraming_;  // 0 detect, 1 LATM, 2 ADTS
  TDemuxOptions options_;
  uint8_t connectedOutputs_ = 0;
  std::atomic<uint8_t> state_{kStopped};
  uint8_t inputForm_ = 0;  // 0 transport stream, 1 program stream, 2 audio elementary stream
  TInputSink inputSink_{*this};
  std::unique_ptr<TTsFramer> framer_;  // transport stream input
  uint64_t framerSkippedAtReset_ = 0;  // the framer's count when the counters were last reset
  TProgramStreamInput programStream_{inputSink_};
  TAudioElementaryInput audioElementary_{inputSink_};
  std::mutex lock_;
  // With lock_: Detect and WaitForState wait on it; state changes, a format
  // found and a restarted detection time wake it.
  std::condition_variable stateCv_;
  std::atomic<bool> blockingMode_{false};  // read by Receive before it takes lock_
  bool videoKindChanged_ = false, audioKindChanged_ = false;
  bool waitForeverOnAudio_ = false;
  bool audioPriorityPerKind_ = false;
  std::atomic<uint8_t> waitQueue_{0};  // 0 none, 1 video, 2 audio; read by Receive before it takes lock_
  // Notification and error statistics.
  ReceiverId notifyWindow_ = kNoReceiver;
  uint32_t messageNumber_ = 0;
  std::array<uint32_t, kDemuxErrorCodes> errorCount_{};
  std::array<uint32_t, kDemuxErrorCodes> notifyCount_{};
  int lastError_ = 0;
  uint32_t postedMask_ = 0;
  uint32_t notifyMask_ = 0;
  // Steady milliseconds from which the detection time counts: restarted when
  // a stream's first packet arrives (lock_).
  int64_t detectionStartMs_ = 0;
  // Input kept across the end of detection (transport stream input only; lock_).
  // Collecting: detecting; backlog_ begins at the latest video PES start.
  // Anchored: the video format was found in the PES backlog_ begins with.
  // Kept: detection ended; chunks received while stopped are appended, and
  // Start feeds the whole backlog through the demultiplexer.
  enum class TBacklog : uint8_t { Off, Collecting, Anchored, Kept };
  // About 2 s of a 16 Mbit/s service: a start further away than that plays
  // from the next key frame instead.
  static constexpr size_t kBacklogLimit = 4u << 20;
  TBacklog backlogState_ = TBacklog::Off;
  std::atomic<bool> backlogKept_{false};  // read by Receive before it takes lock_
  std::vector<uint8_t> backlog_;
  int64_t backlogPcr_ = NoTime;  // the programme clock (as received) when backlog_ begins
  bool replaying_ = false;       // Start is feeding the backlog through
  TDemuxCounters counters_;
};

}  // namespace orvane
