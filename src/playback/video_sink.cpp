#include "playback/video_sink.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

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

struct TSinkContext {
  TFrameCallback callback;
};

GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  auto frame = FrameFromSample(sample);
  gst_sample_unref(sample);
  auto* ctx = static_cast<TSinkContext*>(data);
  if (frame && ctx->callback) ctx->callback(std::move(frame));
  return GST_FLOW_OK;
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

GstElement* CreateVideoFrameSink(TFrameCallback callback, bool sync) {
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
  auto* ctx = new TSinkContext{std::move(callback)};
  GstAppSinkCallbacks cbs{};
  cbs.new_sample = OnSample;
  cbs.eos = [](GstAppSink*, gpointer data) {
    auto* ctx = static_cast<TSinkContext*>(data);
    if (ctx->callback) ctx->callback(nullptr);
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, ctx, [](gpointer d) { delete static_cast<TSinkContext*>(d); });
  gst_bin_add_many(GST_BIN(bin), convert, sink, nullptr);
  gst_element_link(convert, sink);
  GstPad* in = gst_element_get_static_pad(convert, "sink");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
  gst_object_unref(in);
  return bin;
}

}  // namespace orvane
