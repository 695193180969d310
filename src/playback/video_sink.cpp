#include "playback/video_sink.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <memory>

namespace orvane {

namespace {

struct TMappedFrame {
  GstVideoFrame frame;
  GstSample* sample;
  ~TMappedFrame() {
    gst_video_frame_unmap(&frame);
    gst_sample_unref(sample);
  }
};

// Members are used on the appsink's streaming thread only (its buffers,
// serialized events and rendering all run there).
struct TSinkContext {
  TFrameCallback callback;
  GstElement* sink = nullptr;    // the appsink that owns this context
  bool fastStart = false;
  bool stillDue = true;          // the next picture opens a new stream
  bool stillShown = false;       // ... and was handed over as a still
  GstClockTime stillPts = GST_CLOCK_TIME_NONE;
};

// The running time of the sink's clock now, in 100 ns; INT64_MIN without one.
int64_t ClockRunningTime(GstElement* sink) {
  GstClock* clock = gst_element_get_clock(sink);
  if (!clock) return INT64_MIN;
  const GstClockTime now = gst_clock_get_time(clock);
  const GstClockTime base = gst_element_get_base_time(sink);
  gst_object_unref(clock);
  if (!GST_CLOCK_TIME_IS_VALID(now) || !GST_CLOCK_TIME_IS_VALID(base)) return INT64_MIN;
  return (int64_t(now) - int64_t(base)) / 100;
}

GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  auto* ctx = static_cast<TSinkContext*>(data);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  const GstClockTime pts = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
  // The still's own presentation: the widget already shows this picture.
  const bool shownAlready = ctx->stillShown && pts == ctx->stillPts;
  ctx->stillShown = false;
  if (shownAlready) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  auto frame = FrameFromSample(sample);
  gst_sample_unref(sample);
  if (frame && ctx->callback) {
    std::const_pointer_cast<TVideoFrame>(frame)->clockTime = ClockRunningTime(GST_ELEMENT(sink));
    ctx->callback(std::move(frame));
  }
  return GST_FLOW_OK;
}

// Whether the outermost bin holding `element` is (going) to playing.
bool GraphGoesToPlay(GstObject* element) {
  GstObject* top = GST_OBJECT(gst_object_ref(element));
  while (GstObject* parent = gst_object_get_parent(top)) {
    gst_object_unref(top);
    top = parent;
  }
  bool playing = false;
  if (GST_IS_ELEMENT(top)) {
    GST_OBJECT_LOCK(top);
    playing = GST_STATE_TARGET(top) == GST_STATE_PLAYING;
    GST_OBJECT_UNLOCK(top);
  }
  gst_object_unref(top);
  return playing;
}

// On the appsink's sink pad, before the sink waits for the clock.
GstPadProbeReturn OnArrival(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* ctx = static_cast<TSinkContext*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    const GstEventType type = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info));
    if (type == GST_EVENT_STREAM_START || type == GST_EVENT_FLUSH_STOP) {
      ctx->stillDue = true;
      ctx->stillShown = false;
    }
    return GST_PAD_PROBE_OK;
  }
  if (!ctx->stillDue || !(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)) return GST_PAD_PROBE_OK;
  // A picture that arrives while the graph is only being cued (a file
  // renderer prerolling before it runs, perhaps before a seek) is not shown:
  // when the graph runs, the sink presents its preroll picture at once anyway.
  // The graph's own target tells: the sink itself may still be committing
  // its preroll state on the way to playing.
  if (!GraphGoesToPlay(GST_OBJECT(ctx->sink))) {
    ctx->stillDue = false;
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!buffer || !caps) {
    if (caps) gst_caps_unref(caps);
    return GST_PAD_PROBE_OK;
  }
  ctx->stillDue = false;
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_caps_unref(caps);
  auto frame = FrameFromSample(sample);
  gst_sample_unref(sample);
  if (frame && ctx->callback) {
    auto still = std::const_pointer_cast<TVideoFrame>(frame);
    still->still = true;
    still->clockTime = ClockRunningTime(ctx->sink);
    ctx->stillShown = true;
    ctx->stillPts = GST_BUFFER_PTS(buffer);
    ctx->callback(std::move(frame));
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::shared_ptr<const TVideoFrame> FrameFromSample(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return nullptr;
  const GstVideoFormat fmt = GST_VIDEO_INFO_FORMAT(&info);
  if (fmt != GST_VIDEO_FORMAT_I420 && fmt != GST_VIDEO_FORMAT_NV12) return nullptr;
  auto mapped = std::make_shared<TMappedFrame>();
  if (!gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ)) return nullptr;
  mapped->sample = gst_sample_ref(sample);
  auto out = std::make_shared<TVideoFrame>();
  out->format = fmt == GST_VIDEO_FORMAT_I420 ? TVideoPixelFormat::I420 : TVideoPixelFormat::NV12;
  out->width = GST_VIDEO_INFO_WIDTH(&info);
  out->height = GST_VIDEO_INFO_HEIGHT(&info);
  out->parNum = GST_VIDEO_INFO_PAR_N(&info) > 0 ? GST_VIDEO_INFO_PAR_N(&info) : 1;
  out->parDen = GST_VIDEO_INFO_PAR_D(&info) > 0 ? GST_VIDEO_INFO_PAR_D(&info) : 1;
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  out->timestamp = GST_CLOCK_TIME_IS_VALID(pts) ? int64_t(pts / 100) : INT64_MIN;
  const int planes = fmt == GST_VIDEO_FORMAT_I420 ? 3 : 2;
  for (int i = 0; i < planes; ++i) {
    out->planes[i].data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, i));
    out->planes[i].stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, i);
  }
  out->owner = mapped;
  if (!out->IsValid()) return nullptr;
  return out;
}

GstElement* CreateVideoFrameSink(TFrameCallback callback, bool sync, bool fastStart) {
  GstElement* bin = gst_bin_new(nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!bin || !convert || !sink) {
    if (bin) gst_object_unref(gst_object_ref_sink(bin));
    if (convert) gst_object_unref(gst_object_ref_sink(convert));
    if (sink) gst_object_unref(gst_object_ref_sink(sink));
    return nullptr;
  }
  GstCaps* caps = gst_caps_from_string("video/x-raw, format=(string){ I420, NV12 }");
  g_object_set(sink, "caps", caps, "sync", sync ? TRUE : FALSE, "max-buffers", 4u, "drop", FALSE, nullptr);
  gst_caps_unref(caps);
  auto owned = std::make_unique<TSinkContext>();
  owned->callback = std::move(callback);
  owned->sink = sink;
  owned->fastStart = sync && fastStart;
  TSinkContext* ctx = owned.release();  // the appsink frees it with its callbacks
  GstAppSinkCallbacks cbs{};
  cbs.new_sample = OnSample;
  cbs.eos = [](GstAppSink*, gpointer data) {
    auto* ctx = static_cast<TSinkContext*>(data);
    if (ctx->callback) ctx->callback(nullptr);
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, ctx, [](gpointer d) { delete static_cast<TSinkContext*>(d); });
  if (ctx->fastStart) {
    // The probe lives as long as the pad, which the appsink (owner of the
    // context) outlives.
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      OnArrival, ctx, nullptr);
    gst_object_unref(pad);
  }
  gst_bin_add_many(GST_BIN(bin), convert, sink, nullptr);
  gst_element_link(convert, sink);
  GstPad* in = gst_element_get_static_pad(convert, "sink");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
  gst_object_unref(in);
  return bin;
}

}  // namespace orvane
