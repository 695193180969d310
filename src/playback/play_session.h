#pragma once
// TPlaySession: plays one service of a transport stream file through the real
// pipeline — file reader (paced by PCR like the file device, or as fast as the
// pipeline takes it) → demultiplexer → DVB Source → parsers and decoders chosen
// by the graph builder → headless sinks — and reports what it saw. orvane-cli
// play and the pipeline tests run on it.
#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "playback/graph_builder.h"
#include "playback/video_frame.h"

namespace orvane {

struct TPlayOptions {
  uint16_t ServiceId = 0;   // 0: the first service with video or audio
  double Seconds = 0;       // 0: to the end of the file
  bool Paced = true;        // real time by PCR; false: blocking demultiplexer, sinks unsynchronised
  bool UseDvbClock = false; // the pipeline runs on the DVB clock
  bool Video = true, Audio = true;
  std::vector<std::string> Blacklist;  // decoder factory names never used
  std::vector<std::pair<std::string, std::string>> Preferred;  // media type group caps → preferred decoder
  std::function<void(std::shared_ptr<const TVideoFrame>)> OnFrame;  // streaming thread
  std::function<void(GstSample*)> OnAudio;                          // streaming thread
  std::string AudioCaps;  // caps the audio sink asks for (converted to); empty = as decoded
  bool MultichannelAudio = false;  // more than two channels go to the "Default WaveOut Device"
};

struct TPlayReport {
  int64_t FirstVideoMs = -1;
  int64_t FirstAudioMs = -1;
  uint64_t VideoFrames = 0;
  uint64_t AudioBuffers = 0;
  std::string VideoFormat, AudioFormat;
  std::string Clock;
  std::vector<std::string> Errors;
  std::vector<std::string> Log;       // graph builder log
  std::vector<std::string> Elements;  // factory names in the graph at the end
  std::vector<std::string> ElementNames;  // and the elements' own names
  uint64_t LateSamples = 0;
  uint64_t Rerenders = 0;
  uint64_t SkippedBytes = 0;  // bytes of the file the reader passed over while resynchronising
};

// Returns false when the file could not be played at all (the reason is in Errors).
bool PlayTsFile(const std::string& path, const TPlayOptions& options, TPlayReport& report);

}  // namespace orvane
