#pragma once
// "Audio Filter": a small in-place GStreamer element that lets every audio
// type through and, for two-channel interleaved raw audio of 8, 16, 24 or 32
// bits per sample (integer or float), applies the channel mode: 0 leaves both
// channels, 1 copies the left sample of every frame over the right one, 2 the
// right over the left. The mode is one byte, read and written atomically.
#include <gst/gst.h>

#include <cstddef>
#include <cstdint>

namespace orvane {

enum : uint8_t { kChannelStereo = 0, kChannelLeft = 1, kChannelRight = 2 };

GType AudioFilterType();
// The element's channel mode (0 when the element is not an audio filter).
uint8_t AudioFilterGetChannelMode(GstElement* filter);
void AudioFilterSetChannelMode(GstElement* filter, uint8_t mode);
// Applies a channel mode to interleaved two-channel frames in place; a tail
// shorter than one frame is left alone.
void ApplyChannelMode(uint8_t* data, size_t bytes, int bytesPerSample, uint8_t mode);

}  // namespace orvane
