#pragma once
// The audio output's converter: audioconvert to interleaved 32-bit float, a
// short fade-in at the start of each new stream (a new channel, a file,
// playback restarted after leaving timeshift), and audioconvert again to
// whatever the sink takes. Sound that starts in the middle of a waveform
// clicks; starting from silence over a few ms does not.
// The sound still starts at its own presentation time: only its first
// samples are scaled, none are added or dropped.
//
// Threads: the fade runs on the streaming thread of the converter's pad.
#include <gst/gst.h>

#include <cstdint>

namespace orvane {

inline constexpr uint32_t kAudioFadeInMs = 20;

// A floating bin with "sink" and "src" ghost pads; null when GStreamer lacks
// audioconvert.
GstElement* CreateFadeInConverter(uint32_t fadeMs = kAudioFadeInMs);

}  // namespace orvane
