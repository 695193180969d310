// orvane-cli play FILE [--service SID] [--seconds N] [--json]: plays a service
// of a transport stream file through the real pipeline to headless sinks and
// reports the time to the first picture and sound, counts, formats, the clock
// and every error.
#include <gst/gst.h>

#include <charconv>
#include <cstdio>
#include <string>

#include "cli/cli_commands.h"
#include "playback/play_session.h"

namespace orvane::cli {

static int RunPlay(const Args& argsIn) {
  Args args = argsIn;
  std::string sidText, secondsText;
  const bool haveSid = TakeOption(args, "--service", sidText);
  const bool haveSeconds = TakeOption(args, "--seconds", secondsText);
  const bool json = TakeFlag(args, "--json");
  const bool dvbClock = TakeFlag(args, "--dvb-clock");
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fprintf(stderr, "usage: orvane-cli play FILE [--service SID] [--seconds N] [--json] [--dvb-clock]\n");
    return 2;
  }
  TPlayOptions options;
  options.UseDvbClock = dvbClock;
  if (haveSid) {
    unsigned v = 0;
    auto r = std::from_chars(sidText.data(), sidText.data() + sidText.size(), v);
    if (r.ec != std::errc() || r.ptr != sidText.data() + sidText.size() || v < 1 || v > 65535) {
      std::fprintf(stderr, "orvane-cli play: a service id is a number from 1 to 65535\n");
      return 2;
    }
    options.ServiceId = static_cast<uint16_t>(v);
  }
  if (haveSeconds) {
    double s = 0;
    auto r = std::from_chars(secondsText.data(), secondsText.data() + secondsText.size(), s);
    if (r.ec != std::errc() || r.ptr != secondsText.data() + secondsText.size() || !(s > 0) || s > 86400) {
      std::fprintf(stderr, "orvane-cli play: --seconds takes a number of seconds above 0\n");
      return 2;
    }
    options.Seconds = s;
  }
  gst_init(nullptr, nullptr);
  TPlayReport report;
  const bool ok = PlayTsFile(args[0], options, report);
  if (json) {
    std::printf("{\"first_video_ms\": %lld, \"first_audio_ms\": %lld, \"video_frames\": %llu, "
                "\"audio_buffers\": %llu, \"video_format\": \"%s\", \"audio_format\": \"%s\", "
                "\"clock\": \"%s\", \"errors\": [",
                static_cast<long long>(report.FirstVideoMs), static_cast<long long>(report.FirstAudioMs),
                static_cast<unsigned long long>(report.VideoFrames),
                static_cast<unsigned long long>(report.AudioBuffers), JsonEscape(report.VideoFormat).c_str(),
                JsonEscape(report.AudioFormat).c_str(), JsonEscape(report.Clock).c_str());
    for (size_t i = 0; i < report.Errors.size(); ++i)
      std::printf("%s\"%s\"", i ? ", " : "", JsonEscape(report.Errors[i]).c_str());
    std::printf("]}\n");
  } else {
    auto ms = [](int64_t v) { return v < 0 ? std::string("none") : std::to_string(v) + " ms"; };
    std::printf("first video frame: %s\n", ms(report.FirstVideoMs).c_str());
    std::printf("first audio buffer: %s\n", ms(report.FirstAudioMs).c_str());
    std::printf("video frames: %llu\n", static_cast<unsigned long long>(report.VideoFrames));
    std::printf("audio buffers: %llu\n", static_cast<unsigned long long>(report.AudioBuffers));
    std::printf("video format: %s\n", report.VideoFormat.empty() ? "none" : report.VideoFormat.c_str());
    std::printf("audio format: %s\n", report.AudioFormat.empty() ? "none" : report.AudioFormat.c_str());
    std::printf("clock: %s\n", report.Clock.empty() ? "none" : report.Clock.c_str());
    for (const std::string& e : report.Errors) std::printf("error: %s\n", e.c_str());
  }
  return ok && report.Errors.empty() ? 0 : 1;
}

extern const TCommand kPlayCommand = {"play", "FILE [--service SID] [--seconds N] [--json]",
                                      "plays a service of a TS file to headless sinks and reports it", RunPlay};

}  // namespace orvane::cli
