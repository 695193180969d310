#pragma once
// Headless sinks for live playback without a window (orvane-cli, tests,
// benchmarks): video frames and audio buffers are counted, and the moment a
// decoded frame first reaches the video sink (before it waits for its
// presentation time) is kept on the steady millisecond clock.
//
// Audio/video offset: each sink notes, for the buffers it presents, how far
// the clock had run past the buffer's running time when it presented it; the
// offset is the difference of the two streams' means over their latest
// buffers (positive: the sound is ahead of the picture).
//
// Threads: the counters are written on the graph's streaming threads and
// read anywhere (atomics; the offset windows under their own lock).
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "playback/graph_builder.h"
#include "playback/video_frame.h"

namespace orvane {

class TLiveHeadlessSinks {
 public:
  // sync: the sinks present on the graph's clock (as a window would).
  explicit TLiveHeadlessSinks(bool sync = true) : state_(std::make_shared<TState>()), sync_(sync) {}

  // Sets the builder's video and audio sink factories.
  void Configure(TGraphBuilder& builder);

  uint64_t Frames() const { return state_->Frames.load(); }
  uint64_t AudioBuffers() const { return state_->Audio.load(); }
  uint64_t DecodedFrames() const { return state_->Decoded.load(); }
  // Pictures handed over ahead of their time (the first of each stream).
  uint64_t Stills() const { return state_->Stills.load(); }
  // Sound ahead of picture in ms over the latest presented buffers; none
  // until both sinks presented a buffer on the clock.
  std::optional<double> AvOffsetMs() const;
  // Steady ms of the first decoded frame / audio buffer since the last Mark; -1 none yet.
  int64_t FirstFrameMs() const { return state_->FirstFrame.load(); }
  int64_t FirstAudioMs() const { return state_->FirstAudio.load(); }
  // Forgets the first-frame and first-audio times (the next ones are kept).
  void Mark();
  // Also gets every picture the video sinks of the next Configure hand over
  // (their streaming thread); each sink keeps the observer it was made with.
  void SetFrameObserver(std::function<void(const TVideoFrame&)> observer) { observer_ = std::move(observer); }

 private:
  // The latest lateness values of one stream (ns), a ring.
  struct TWindow {
    static constexpr size_t kSize = 64;
    int64_t Values[kSize] = {};
    size_t Count = 0, Next = 0;
    void Add(int64_t v) {
      Values[Next] = v;
      Next = (Next + 1) % kSize;
      if (Count < kSize) ++Count;
    }
    std::optional<double> Mean() const;
  };
  struct TState {
    std::atomic<uint64_t> Frames{0}, Audio{0}, Decoded{0}, Stills{0};
    std::atomic<int64_t> FirstFrame{-1}, FirstAudio{-1};
    std::mutex OffsetLock;
    TWindow VideoLate, AudioLate;
  };
  static GstPadProbeReturn OnDecoded(GstPad* pad, GstPadProbeInfo* info, gpointer data);
  std::shared_ptr<TState> state_;  // shared with sinks that may outlive this object
  bool sync_;
  std::function<void(const TVideoFrame&)> observer_;
};

}  // namespace orvane
