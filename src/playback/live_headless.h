#pragma once
// Headless sinks for live playback without a window (orvane-cli, tests,
// benchmarks): video frames and audio buffers are counted, and the moment a
// decoded frame first reaches the video sink (before it waits for its
// presentation time) is kept on the steady millisecond clock.
//
// Threads: the counters are written on the graph's streaming threads and
// read anywhere (atomics).
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "playback/graph_builder.h"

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
  // Steady ms of the first decoded frame / audio buffer since the last Mark; -1 none yet.
  int64_t FirstFrameMs() const { return state_->FirstFrame.load(); }
  int64_t FirstAudioMs() const { return state_->FirstAudio.load(); }
  // Forgets the first-frame and first-audio times (the next ones are kept).
  void Mark();

 private:
  struct TState {
    std::atomic<uint64_t> Frames{0}, Audio{0}, Decoded{0};
    std::atomic<int64_t> FirstFrame{-1}, FirstAudio{-1};
  };
  static GstPadProbeReturn OnDecoded(GstPad* pad, GstPadProbeInfo* info, gpointer data);
  std::shared_ptr<TState> state_;  // shared with sinks that may outlive this object
  bool sync_;
};

}  // namespace orvane
