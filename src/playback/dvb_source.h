#pragma once
// TBCPushSource ("DVB Source"): the stream source of the playback pipeline, a
// GStreamer element of our own. It owns the demultiplexer (TTSDemuxer) and
// exposes its three queues as the src pads "video", "audio" and "raw"; each
// linked pad runs one delivery task that takes pool buffers from its queue and
// pushes them downstream without copying (the GstBuffer wraps the pool memory
// and gives it back when downstream drops it). It is a live source: it cannot
// cue while paused, and the latency is in the timestamps it writes.
//
// Threads: the producer calls Receive; one GStreamer task per linked pad; the
// application thread changes states and calls the control operations.
// baseLock_ guards the stream time base; the demultiplexer has its own locks.
#include <gst/gst.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "playback/timestamp_corrector.h"
#include "playback/ts_demuxer.h"

namespace orvane {

// The values of "DVBSource.ini" [Params].
struct TSourceParams {
  int32_t Latency = 350;          // udLatency, ms
  int32_t MaxTVRadioMS = 700;     // udMaxTVRadioMS
  int32_t MaxFileMS = 0;          // udMaxFileMS
  bool CheckTimeStamps = true;
  bool H264Aspect = false;
  bool Mpeg2InDepth = false;
  bool AllMpegAudio = false;
  bool IgnoreH264Pts = false;
  int32_t H264Latency = -1;       // udH264Latency, ms; used for H.264 video when >= 0
  int32_t Priority = 0;           // -2 .. 2, other values count as 0
  int32_t PcrDelta = 10;          // s, 0 = no discipline
  bool UseDVBClock = false;

  void Load(const std::string& iniPath);
  bool Save(const std::string& iniPath) const;
  // The thread priority (nice value) of a Priority setting.
  static int NiceValue(int32_t priority);
};

// The GStreamer caps of a stream format (video/audio kinds of the demultiplexer;
// AC-3 vs E-AC-3 and ADTS vs LATM come from the detected format when known).
GstCaps* CapsForFormat(int stream, uint8_t pinKind, const TFormatInfo& detected);
// SampleStart, kPtsWrap100ns and the other latency rules: playback/timestamp_corrector.h.

// Status values of the control interface beyond those of the demultiplexer.
inline constexpr int32_t kStatusInvalidArg = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t kStatusNotConnected = static_cast<int32_t>(0x80040209u);
inline constexpr int32_t kStatusNotStopped = static_cast<int32_t>(0x80040224u);
inline constexpr int32_t kStatusNotPaused = static_cast<int32_t>(0x80040225u);

// Statistics flags of pads that were reconnected (ReconnectPin).
inline constexpr uint32_t kStatsVideoReconnected = 0x10, kStatsAudioReconnected = 0x20;

// The pad a pin position of the control interface addresses: 0 and 4 video,
// 1, 2 and 5 audio, 3 raw; -1 for any other position.
int StreamOfPosition(int position);
// The stream kind (sk*) of caps the video or audio pad can carry; skUnknown otherwise.
uint8_t KindOfCaps(const GstCaps* caps);

// Registers our elements ("orvanedvbsrc", "orvaneaudiofilter") with GStreamer
// as a static plugin; safe to call more than once. gst_init must have run.
bool RegisterOrvaneElements();

class TBCPushSource : public IDemuxOwner {
 public:
  // The element that owns this source (a new floating reference); nullptr
  // when registration failed.
  static GstElement* CreateElement(const char* name = nullptr);
  static TBCPushSource* FromElement(GstElement* element);

  explicit TBCPushSource(GstElement* element);
  ~TBCPushSource() override;
  TBCPushSource(const TBCPushSource&) = delete;
  TBCPushSource& operator=(const TBCPushSource&) = delete;

  // Control operations.
  int32_t Setup(const TDemuxSetup& setup);
  // The 24-byte record form: also writes the interface version (0x0308) into
  // the record's upper 16 flag bits.
  int32_t Setup(std::span<uint8_t, TDemuxSetup::kSize> record);
  // Slot 3: the media type of a pad for the next run (caps the pad can carry;
  // fixed). Only while stopped (kStatusNotStopped); kStatusInvalidArg for a
  // position out of 0..5 or caps the pad cannot carry. The stream the caps
  // name becomes the kind the pad expects.
  int32_t SetPinMediaType(const GstCaps* caps, int position);
  // The media type a pad offers now (a new reference).
  GstCaps* PinMediaType(int stream);
  // Slot 7: the addressed pad's expected format; kStatusFalse while that
  // stream's format is still undetected (format then holds the expected kind).
  int32_t GetPinFormat(int position, TFormatInfo& format);
  // Slot 11: only while stopped; offers the pad's media type to what is
  // linked to it again. When the peer refuses it, the renderer is asked
  // (kRerenderMessage) to build a new chain for it.
  int32_t ReconnectPin(int position);
  // Slot 16: only while paused: the pads are deactivated, the demultiplexer
  // stopped and started again and the pads activated; the stream time of the
  // call is kept as the paused stream time.
  int32_t Restart();
  int32_t Receive(const uint8_t* data, size_t count) { return demux_.Receive(data, count); }
  // Detection, then the detected formats become the pads' media types (video
  // when its kind did not change; audio with its AC-3/E-AC-3 or ADTS/LATM
  // form unless the kind changed or mask bit 0x20 is set), reconnected when
  // linked and stopped.
  int32_t Detect(uint32_t& mask, uint32_t timeoutMs);
  void Statistics(TSourceStats& out);
  void SetRawCallbacks(TRawCallback video, TRawCallback audio) { demux_.SetRawCallbacks(std::move(video), std::move(audio)); }
  void SetGates(uint32_t mask) { demux_.SetGates(mask); }
  TDemuxRates Rates() { return demux_.Rates(); }
  void SetNotify(ReceiverId window, uint32_t message, uint32_t mask) { demux_.SetNotify(window, message, mask); }
  int32_t SetBlockingMode(bool on);
  // Kinds 0-2 as the demultiplexer; 3 stream time, 4 clock time, 5 start
  // (base) time while running, 6 the stream time base. 100 ns; nullopt when missing.
  std::optional<int64_t> CurrentTime(int kind);

  // Settings: the ini file, read when the element starts and written when it
  // is shut down; SetParams marks them for use at the next pause or stop.
  void SetSettingsFile(std::string path);
  TSourceParams Params() const;
  void SetParams(const TSourceParams& params);

  GstClock* DvbClock() const { return clock_; }
  TTSDemuxer& Demuxer() { return demux_; }
  GstPad* Pad(int stream) const { return pads_[stream]; }
  uint64_t LateSamples() const { return lateSamples_.load(); }
  // Codec family changes that asked for a new decoder chain.
  uint32_t Rerenders() const { return rerenders_.load(); }
  // True when nothing downstream decodes the stream and its data is dropped.
  bool Discarding(int stream) const { return padState_[stream].discard.load(); }

  // IDemuxOwner
  uint8_t ConnectedOutputs() override;
  void ExpectedFormat(int stream, TFormatInfo& info) override;
  void ExpectedKindChanged(int stream, uint8_t kind) override;
  void ClockReference(int64_t pcr) override;

  // Element plumbing (called from the GObject glue).
  GstStateChangeReturn ChangeState(GstStateChange transition, GstStateChangeReturn (*parent)(GstElement*, GstStateChange));
  gboolean ActivatePad(GstPad* pad, gboolean active);
  void Loop(int stream);
  gboolean PadQuery(GstPad* pad, GstQuery* query);
  GstClock* ProvideClock();

 public:
  // The element-private data of a pad: which source and stream it belongs to.
  struct TPadContext {
    TBCPushSource* source;
    int stream;
  };

 private:
  struct TPadState {
    std::atomic<bool> active{false};
    bool started = false;       // stream-start, caps and segment pushed
    std::atomic<bool> discard{false};  // nothing downstream decodes this stream
    GstCaps* caps = nullptr;    // caps last sent
    int64_t lastStart = NoTime;
    std::atomic<bool> prioritySet{false};
    GstCaps* mediaType = nullptr;  // set by SetPinMediaType or detection (mediaLock_)
    bool reconnected = false;      // ReconnectPin was used (statistics)
    std::atomic<bool> discont{false};  // the next buffer follows a restart
  };
  int64_t StreamTime100ns();
  void SetPlaying(bool on);
  void ApplyParams();
  bool SendHeaders(int stream, bool formatChange, const TStreamBuffer* buffer);
  void ForgetBase();
  bool Stopped() const;
  void SetMediaType(int stream, GstCaps* caps);  // takes caps

  GstElement* element_;
  GstPad* pads_[3] = {nullptr, nullptr, nullptr};
  TPadState padState_[3];
  std::array<std::unique_ptr<TPadContext>, 3> padContexts_;
  TTSDemuxer demux_;
  mutable std::mutex paramsLock_;
  TSourceParams params_;
  bool reloadParams_ = false;
  std::string settingsPath_;
  GstClock* clock_ = nullptr;
  std::atomic<uint8_t> videoKind_{skMpeg2Video};
  std::atomic<uint8_t> audioKind_{skMpegAudio};
  std::atomic<bool> playing_{false};
  // A pad task waits here while the source is paused; woken when it plays or
  // a pad is deactivated.
  std::mutex playLock_;
  std::condition_variable playCv_;
  std::atomic<int64_t> lateSamples_{0};
  std::mutex baseLock_;
  int64_t streamTimeBase_ = NoTime;
  int64_t latency_ = 3500000;
  int64_t h264Latency_ = -1;
  bool ignoreH264Pts_ = false;
  int64_t pausedStreamTime_ = 0;
  std::mutex filterLock_;
  std::mutex mediaLock_;
  bool detected_[2] = {false, false};  // detection found the format (mediaLock_)
  std::atomic<uint32_t> rerenders_{0};
};

// Name of the element message the source posts when a pad's codec family
// changed; the renderer's bus handler re-renders that pad's chain (on the pad's
// own streaming thread) before data flows on. Structure field "pad" (string).
inline constexpr const char* kRerenderMessage = "orvane-rerender";

}  // namespace orvane
