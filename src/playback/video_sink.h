#pragma once
// The video renderers of the pipeline: a bin around appsink that hands every
// decoded picture to a callback as a TVideoFrame (I420 or NV12; other formats
// are converted), for the video widget; and the headless form, which presents
// on the clock the same way and only counts (orvane-cli, tests).
//
// Fast start: a live stream's pictures are presented the source's latency
// plus the stream's own PCR-to-PTS distance after they arrive (about a
// second). A sink that presents on the clock therefore hands the first
// picture of each new stream (a new channel, a file, playback restarted
// after leaving timeshift) over at once, marked as a still, and the
// following ones on the clock exactly as before; the picture it shows early
// is not handed over a second time when its presentation time comes.
//
// Threads: the frame callback runs on the sink's streaming thread.
#include <gst/gst.h>

#include <functional>
#include <memory>

#include "playback/video_frame.h"

namespace orvane {

// Called with each frame, and once with nullptr when the stream ended (EOS).
using TFrameCallback = std::function<void(std::shared_ptr<const TVideoFrame>)>;

// A floating bin with a "sink" ghost pad. sync: present on the clock;
// fastStart (with sync): the first picture of each stream goes out at once.
GstElement* CreateVideoFrameSink(TFrameCallback callback, bool sync = true, bool fastStart = true);

// Turns a mapped sample into a frame that keeps the sample alive; nullptr when
// the sample is not I420/NV12 or its sizes do not add up.
std::shared_ptr<const TVideoFrame> FrameFromSample(GstSample* sample);

}  // namespace orvane
