/*
 * Defines an in-place GStreamer transform that can copy one channel of stereo audio over the
 * other. set_caps records the sample width for two-channel interleaved formats. transform_ip maps
 * each buffer and calls ApplyChannelMode with the current mode. The getter and setter reach that
 * mode through a heap-allocated atomic, which another thread may change while buffers flow.
 */
#include "playback/audio_filter.h"

#include <gst/audio/audio.h>
#include <gst/base/gstbasetransform.h>

#include <atomic>
#include <cstring>

namespace orvane {

// Example: 16-bit samples give 4-byte frames, so 10 bytes mean two frames processed and a 2-byte
// tail left unchanged. Other modes, and widths outside 1 to 4 bytes, return without touching the
// data.
void ApplyChannelMode(uint8_t* data, size_t bytes, int bytesPerSample, uint8_t mode) {
  if (mode != kChannelLeft && mode != kChannelRight) return;
  if (bytesPerSample < 1 || bytesPerSample > 4) return;
  const size_t frame = size_t(bytesPerSample) * 2;
  for (size_t off = 0; off + frame <= bytes; off += frame) {
    uint8_t* left = data + off;
    uint8_t* right = left + bytesPerSample;
    if (mode == kChannelLeft)
      std::memcpy(right, left, size_t(bytesPerSample));
    else
      std::memcpy(left, right, size_t(bytesPerSample));
  }
}

}  // namespace orvane

extern "C" {

typedef struct _OrvaneAudioFilter {
  GstBaseTransform parent;
  // Allocated with new in init and deleted in finalize, because GObject allocates the instance
  // without running C++ constructors.
  std::atomic<uint8_t>* mode;
  int bytesPerSample;  // 0: this format is passed through untouched
} OrvaneAudioFilter;

typedef struct _OrvaneAudioFilterClass {
  GstBaseTransformClass parent_class;
} OrvaneAudioFilterClass;

GType orvane_audio_filter_get_type(void);
G_DEFINE_TYPE(OrvaneAudioFilter, orvane_audio_filter, GST_TYPE_BASE_TRANSFORM)

static GstStaticPadTemplate af_sink = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate af_src = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static gboolean orvane_audio_filter_set_caps(GstBaseTransform* trans, GstCaps* incaps, GstCaps*) {
  auto* self = reinterpret_cast<OrvaneAudioFilter*>(trans);
  self->bytesPerSample = 0;
  GstAudioInfo info;
  if (gst_audio_info_from_caps(&info, incaps) && GST_AUDIO_INFO_CHANNELS(&info) == 2 &&
      GST_AUDIO_INFO_LAYOUT(&info) == GST_AUDIO_LAYOUT_INTERLEAVED) {
    const int width = GST_AUDIO_INFO_WIDTH(&info);
    // A width of 24 means 3 bytes per sample. Any other width leaves bytesPerSample at 0, so
    // buffers pass unchanged.
    if (width == 8 || width == 16 || width == 24 || width == 32) self->bytesPerSample = width / 8;
  }
  return TRUE;
}

static GstFlowReturn orvane_audio_filter_transform_ip(GstBaseTransform* trans, GstBuffer* buf) {
  auto* self = reinterpret_cast<OrvaneAudioFilter*>(trans);
  // The mode is read once per buffer, so a change made during a buffer applies from the next one.
  const uint8_t mode = self->mode->load(std::memory_order_relaxed);
  if (self->bytesPerSample == 0 || mode == orvane::kChannelStereo) return GST_FLOW_OK;
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_READWRITE)) return GST_FLOW_ERROR;
  orvane::ApplyChannelMode(map.data, map.size, self->bytesPerSample, mode);
  gst_buffer_unmap(buf, &map);
  return GST_FLOW_OK;
}

static void orvane_audio_filter_finalize(GObject* object) {
  delete reinterpret_cast<OrvaneAudioFilter*>(object)->mode;
  G_OBJECT_CLASS(orvane_audio_filter_parent_class)->finalize(object);
}

static void orvane_audio_filter_class_init(OrvaneAudioFilterClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orvane_audio_filter_finalize;
  GstElementClass* ec = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(ec, &af_sink);
  gst_element_class_add_static_pad_template(ec, &af_src);
  gst_element_class_set_static_metadata(ec, "Audio Filter", "Filter/Audio", "Channel modes for stereo audio",
                                        "Orvane");
  GstBaseTransformClass* bt = GST_BASE_TRANSFORM_CLASS(klass);
  bt->set_caps = orvane_audio_filter_set_caps;
  bt->transform_ip = orvane_audio_filter_transform_ip;
  // Input and output caps are always equal here, so without this the base class would pass buffers
  // through and never call transform_ip.
  bt->passthrough_on_same_caps = FALSE;
}

static void orvane_audio_filter_init(OrvaneAudioFilter* self) {
  self->mode = new std::atomic<uint8_t>(0);
  self->bytesPerSample = 0;
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}

}  // extern "C"

namespace orvane {

GType AudioFilterType() { return orvane_audio_filter_get_type(); }

uint8_t AudioFilterGetChannelMode(GstElement* filter) {
  // Returns 0, the stereo value, for null or for an element of another type.
  if (!filter || !G_TYPE_CHECK_INSTANCE_TYPE(filter, orvane_audio_filter_get_type())) return 0;
  return reinterpret_cast<OrvaneAudioFilter*>(filter)->mode->load();
}

void AudioFilterSetChannelMode(GstElement* filter, uint8_t mode) {
  if (!filter || !G_TYPE_CHECK_INSTANCE_TYPE(filter, orvane_audio_filter_get_type())) return;
  // Out-of-range modes fall back to stereo: 7 is stored as 0.
  if (mode > kChannelRight) mode = kChannelStereo;
  reinterpret_cast<OrvaneAudioFilter*>(filter)->mode->store(mode);
}

}  // namespace orvane
