/*
 * Supplies the sink factories for headless playback and collects their measurements in a shared
 * TState. Configure installs lambdas on the builder. Each sink made later holds its own heap-held
 * shared_ptr copy, released by GStreamer's destroy notify. Video frames feed Frames, Stills and
 * VideoLate, and a buffer probe on the video sink's pad counts decoded buffers. The audio appsink
 * callback counts buffers and feeds AudioLate.
 */
#include "playback/live_headless.h"

#include <gst/app/gstappsink.h>

#include "common/clock.h"
#include "playback/video_sink.h"

namespace orvane {

GstPadProbeReturn TLiveHeadlessSinks::OnDecoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
  if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)) return GST_PAD_PROBE_OK;
  TState* state = static_cast<std::shared_ptr<TState>*>(data)->get();
  ++state->Decoded;
  int64_t none = -1;
  // The exchange only succeeds while FirstFrame is -1, so only the first buffer after construction
  // or Mark is stamped.
  state->FirstFrame.compare_exchange_strong(none, SteadyMs());
  return GST_PAD_PROBE_OK;
}

std::optional<double> TLiveHeadlessSinks::TWindow::Mean() const {
  if (Count == 0) return std::nullopt;
  double sum = 0;
  // Only the filled slots are averaged, so before 64 values arrive the zero-initialised slots do
  // not pull the mean down.
  for (size_t i = 0; i < Count; ++i) sum += double(Values[i]);
  return sum / double(Count);
}

std::optional<double> TLiveHeadlessSinks::AvOffsetMs() const {
  std::lock_guard<std::mutex> g(state_->OffsetLock);
  const auto video = state_->VideoLate.Mean();
  const auto audio = state_->AudioLate.Mean();
  if (!video || !audio) return std::nullopt;
  // Both means are in ns, so dividing by 1e6 gives ms. Example: video 40,000,000 and audio
  // 10,000,000 give 30 ms.
  return (*video - *audio) / 1e6;
}

void TLiveHeadlessSinks::Mark() {
  // Resetting to -1 re-arms the compare_exchange in both streams' first-buffer stamps.
  state_->FirstFrame = -1;
  state_->FirstAudio = -1;
}

void TLiveHeadlessSinks::Configure(TGraphBuilder& builder) {
  std::shared_ptr<TState> state = state_;
  // Copying the state and flag keeps the lambdas independent of this object's lifetime.
  const bool sync = sync_;
  builder.MakeVideoSink = [state, sync, observer = observer_]() -> GstElement* {
    GstElement* sink = CreateVideoFrameSink(
        [state, observer](std::shared_ptr<const TVideoFrame> f) {
          if (!f) return;
          ++state->Frames;
          if (f->still) ++state->Stills;
          if (observer) observer(*f);
          // Stills and frames without a clock time or timestamp (INT64_MIN) are counted but kept
          // out of the offset window.
          if (f->still || f->clockTime == INT64_MIN || f->timestamp == INT64_MIN) return;
          std::lock_guard<std::mutex> g(state->OffsetLock);
          state->VideoLate.Add((f->clockTime - f->timestamp) * 100);
        },
        sync);
    if (!sink) return nullptr;
    if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
      // The state lives as long as the probe: the sink may outlive us.
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &TLiveHeadlessSinks::OnDecoded,
                        new std::shared_ptr<TState>(state),
                        [](gpointer d) { delete static_cast<std::shared_ptr<TState>*>(d); });
      gst_object_unref(pad);
    }
    return sink;
  };
  builder.MakeAudioSink = [state, sync]() -> GstElement* {
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!sink) return nullptr;
    g_object_set(sink, "sync", sync ? TRUE : FALSE, "max-buffers", 8u, nullptr);
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = [](GstAppSink* s, gpointer data) -> GstFlowReturn {
      GstSample* sample = gst_app_sink_pull_sample(s);
      // A null sample ends the stream for this sink.
      if (!sample) return GST_FLOW_EOS;
      auto* st = static_cast<std::shared_ptr<TState>*>(data)->get();
      ++st->Audio;
      int64_t none = -1;
      st->FirstAudio.compare_exchange_strong(none, SteadyMs());
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      const GstSegment* segment = gst_sample_get_segment(sample);
      GstClock* clock = gst_element_get_clock(GST_ELEMENT(s));
      if (buffer && segment && clock && GST_BUFFER_PTS_IS_VALID(buffer)) {
        const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(s));
        if (GST_CLOCK_TIME_IS_VALID(running) && GST_CLOCK_TIME_IS_VALID(now) && GST_CLOCK_TIME_IS_VALID(base)) {
          std::lock_guard<std::mutex> g(st->OffsetLock);
          // Lateness is the clock's running time minus the buffer's. Example: now 5.02 s, base 1
          // s, running 4 s gives 20,000,000 ns.
          st->AudioLate.Add(int64_t(now) - int64_t(base) - int64_t(running));
        }
      }
      // gst_element_get_clock returns a new reference or null (no clock yet), so it is released
      // only when set.
      if (clock) gst_object_unref(clock);
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    // The struct is copied by GStreamer, so the stack-local cbs may go out of scope.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, new std::shared_ptr<TState>(state),
                               [](gpointer d) { delete static_cast<std::shared_ptr<TState>*>(d); });
    return sink;
  };
}

}  // namespace orvane
