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
  state->FirstFrame.compare_exchange_strong(none, SteadyMs());
  return GST_PAD_PROBE_OK;
}

void TLiveHeadlessSinks::Mark() {
  state_->FirstFrame = -1;
  state_->FirstAudio = -1;
}

void TLiveHeadlessSinks::Configure(TGraphBuilder& builder) {
  std::shared_ptr<TState> state = state_;
  const bool sync = sync_;
  builder.MakeVideoSink = [state, sync]() -> GstElement* {
    GstElement* sink = CreateVideoFrameSink(
        [state](std::shared_ptr<const TVideoFrame> f) {
          if (f) ++state->Frames;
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
      if (!sample) return GST_FLOW_EOS;
      auto* st = static_cast<std::shared_ptr<TState>*>(data)->get();
      ++st->Audio;
      int64_t none = -1;
      st->FirstAudio.compare_exchange_strong(none, SteadyMs());
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, new std::shared_ptr<TState>(state),
                               [](gpointer d) { delete static_cast<std::shared_ptr<TState>*>(d); });
    return sink;
  };
}

}  // namespace orvane
