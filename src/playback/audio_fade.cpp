/*
 * Builds a converter bin that forces interleaved native-endian float between two audioconvert
 * elements, and fades in the first milliseconds of each stream. A probe on the capsfilter's source
 * pad sees both events and buffers. Stream-start and flush-stop rewind the fade position, and caps
 * set the rate and channel count from which the ramp length follows. Each buffer then has its
 * leading frames scaled by a rising gain. The TFade state is owned by the probe.
 */
#include "playback/audio_fade.h"

#include <gst/audio/audio.h>

#include <algorithm>
#include <memory>

namespace orvane {

namespace {

// Used on the streaming thread of the converter's source pad only.
struct TFade {
  uint32_t fadeMs = kAudioFadeInMs;
  int rate = 0;
  int channels = 0;
  uint64_t rampFrames = 0;  // frames of the fade at the current rate
  uint64_t done = 0;        // frames of the current stream already through
};

// Gain rises linearly as done / rampFrames. Example: at 48000 Hz and 20 ms, rampFrames is 960, so
// a first buffer of 1024 frames has frames 0 to 959 scaled by f/960 and the last 64 untouched.
void ApplyRamp(TFade& fade, GstPadProbeInfo* info) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || fade.channels <= 0 || fade.rampFrames == 0) return;
  const gsize bytes = gst_buffer_get_size(buffer);
  // Each frame holds one 4-byte float per channel, so 7680 bytes of stereo are 960 frames.
  const uint64_t frames = bytes / (sizeof(float) * size_t(fade.channels));
  if (fade.done >= fade.rampFrames) {
    fade.done += frames;
    return;
  }
  // The buffer may be shared, so a writable one is obtained and stored back into the probe info,
  // and downstream receives the scaled buffer.
  buffer = gst_buffer_make_writable(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) return;
  auto* samples = reinterpret_cast<float*>(map.data);
  const uint64_t ramp = std::min<uint64_t>(frames, fade.rampFrames - fade.done);
  for (uint64_t f = 0; f < ramp; ++f) {
    const float gain = float(fade.done + f) / float(fade.rampFrames);
    for (int c = 0; c < fade.channels; ++c) samples[f * size_t(fade.channels) + size_t(c)] *= gain;
  }
  gst_buffer_unmap(buffer, &map);
  fade.done += frames;
}

GstPadProbeReturn OnFadePad(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* fade = static_cast<TFade*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    switch (GST_EVENT_TYPE(event)) {
      case GST_EVENT_STREAM_START:
      case GST_EVENT_FLUSH_STOP:
        fade->done = 0;
        break;
      case GST_EVENT_CAPS: {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        GstAudioInfo audio;
        if (caps && gst_audio_info_from_caps(&audio, caps) && GST_AUDIO_INFO_FORMAT(&audio) == GST_AUDIO_FORMAT_F32 &&
            GST_AUDIO_INFO_RATE(&audio) > 0 && GST_AUDIO_INFO_CHANNELS(&audio) > 0) {
          fade->rate = GST_AUDIO_INFO_RATE(&audio);
          fade->channels = GST_AUDIO_INFO_CHANNELS(&audio);
          fade->rampFrames = uint64_t(fade->rate) * fade->fadeMs / 1000;
        } else {
          // With channels at 0, ApplyRamp returns at once and buffers pass unscaled.
          fade->channels = 0;  // not ours to scale
        }
        break;
      }
      default:
        break;
    }
    return GST_PAD_PROBE_OK;
  }
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) ApplyRamp(*fade, info);
  return GST_PAD_PROBE_OK;
}

}  // namespace

GstElement* CreateFadeInConverter(uint32_t fadeMs) {
  GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  // Back to whatever the sink takes (a sound card without float samples).
  GstElement* back = gst_element_factory_make("audioconvert", nullptr);
  // Each element that was created is still floating; ref_sink followed by unref disposes of it.
  if (!convert || !filter || !back) {
    for (GstElement* e : {convert, filter, back})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return nullptr;
  }
  GstCaps* caps = gst_caps_from_string("audio/x-raw, format=(string)" GST_AUDIO_NE(F32) ", layout=(string)interleaved");
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  GstElement* bin = gst_bin_new(nullptr);
  gst_bin_add_many(GST_BIN(bin), convert, filter, back, nullptr);
  gst_element_link_many(convert, filter, back, nullptr);
  auto fade = std::make_unique<TFade>();
  fade->fadeMs = fadeMs;
  GstPad* out = gst_element_get_static_pad(filter, "src");
  // The probe takes ownership of the TFade, and the destroy callback deletes it when the probe
  // goes away.
  gst_pad_add_probe(out, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), OnFadePad,
                    fade.release(), [](gpointer d) { delete static_cast<TFade*>(d); });
  gst_object_unref(out);
  GstPad* in = gst_element_get_static_pad(convert, "sink");
  GstPad* last = gst_element_get_static_pad(back, "src");
  // The bin's ghost pads expose the first converter's sink and the last converter's source.
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
  gst_element_add_pad(bin, gst_ghost_pad_new("src", last));
  gst_object_unref(in);
  gst_object_unref(last);
  return bin;
}

}  // namespace orvane
