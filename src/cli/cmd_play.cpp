// orvane-cli play FILE [--service SID] [--seconds N] [--json]: plays a service
// of a transport stream file through the real pipeline to headless sinks and
// reports the time to the first picture and sound, counts, formats, the clock
// and every error.
//
// orvane-cli play --live [FILE | ADDRESS] [--service SID | --channel NAME] [--timeshift N]:
// plays live as the program does: the file device, allocated from the device
// pool and tuned, feeds the live renderer. With FILE, that file is the file
// device's transponder; without it, the configuration folder's "channels.dat"
// and "hardware.ini" are used (out of the box the demo multiplex). With
// --timeshift N playback pauses N seconds after the first picture, resumes
// from the timeshift file and plays on. An ADDRESS in place of FILE
// ("udp://[SOURCE@]GROUP:PORT", "rtp://...", "rtsp://HOST[:PORT]/?src=...")
// plays on an IPTV or RTSP device made for the run (--interface NAME: where
// a multicast join goes). At the end, av_offset_ms tells how far the sound
// ran ahead of the picture (negative: behind) over the last buffers both
// sinks presented on the clock (null when one of them presented none).
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/config_folder.h"
#include "channels/channel_list.h"
#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "cli/live_source.h"
#include "cli/cli_network.h"
#include "network/stream_address.h"
#include "devices/dvb_device.h"
#include "devices/file_device.h"
#include "playback/live_headless.h"
#include "session/live_session.h"
#include "playback/play_session.h"
#include "si/ts_probe.h"

namespace orvane::cli {

extern const TCommand kPlayCommand;

namespace {

using namespace std::chrono_literals;

constexpr TOption kOptions[] = {
    {"--service", TOptionKind::Value}, {"--seconds", TOptionKind::Value},  {"--json", TOptionKind::Flag},
    {"--dvb-clock", TOptionKind::Flag}, {"--live", TOptionKind::Flag},      {"--channel", TOptionKind::Value},
    {"--timeshift", TOptionKind::Value}, {"--interface", TOptionKind::Value}, kConfigDirOption,
};
const TSyntax kSyntax{kOptions, 0, 1, "FILE"};
namespace fs = std::filesystem;

struct TLiveArgs {
  std::string File;  // or a stream address
  std::string Interface;
  uint16_t ServiceId = 0;
  std::string Channel;
  double Seconds = 5;
  double Timeshift = 0;
  bool Json = false;
  bool DvbClock = false;
};

struct TLiveReport {
  std::string Channel;
  uint16_t ServiceId = 0;
  int64_t ZapMs = -1;
  int64_t DetectMs = -1;  // first packet to the end of stream detection (the first key frame)
  int64_t GraphMs = -1;   // first packet to the graph complete (detection done, pins rendered)
  int64_t FirstAudioMs = -1;
  int64_t TimeshiftDelayMs = -1;
  std::optional<double> AvOffsetMs;
  uint64_t Frames = 0, AudioBuffers = 0, Stills = 0;
  uint64_t DroppedPackets = 0;
  int AudioTracks = 0;
  int Restarts = 0;
  std::vector<std::string> Errors;
};

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

int RunLive(const TLiveArgs& a) {
  gst_init(nullptr, nullptr);
  TLiveReport rep;
  TPumpedMainQueue queue;
  TLiveSource source(queue);
  std::string error;
  if (!source.Open(a.File, a.ServiceId, a.Channel, "play", error, a.Interface)) return Failure("play", error);
  const TBaseChannel* channel = source.Channel();
  TDVBDevice& pool = source.Pool();
  rep.Channel = channel->Name();
  rep.ServiceId = channel->Rec.SID;

  TLiveHeadlessSinks sinks(true);
  TLiveSessionOptions options;
  options.Renderer.TimeshiftFolder =
      source.ScratchPath().empty() ? fs::temp_directory_path().string() : source.ScratchPath();
  options.Renderer.UseDvbClock = a.DvbClock;
  options.Renderer.ConfigureBuilder = [&sinks](TGraphBuilder& b) { sinks.Configure(b); };
  TLiveSession session(pool, &queue, options);
  int ready = -1;
  bool lost = false;
  session.SetOnLost([&] { lost = true; });
  int64_t readyAt = -1;
  const bool started = session.Start(*channel, [&](bool ok) {
    ready = ok ? 1 : 0;
    readyAt = SteadyMs();
  });
  const bool hasVideo = IsValidPID(channel->Rec.VPID);
  auto firstOutput = [&] { return hasVideo ? sinks.FirstFrameMs() : sinks.FirstAudioMs(); };

  if (!started) {
    rep.Errors.push_back(session.LastError());
  } else {
    queue.PumpUntil([&] { return ready != -1 || lost; }, 15s);
    if (ready != 1) rep.Errors.push_back(ready == 0 ? session.LastError() : "the graph was not complete in time");
  }
  if (ready == 1) {
    queue.PumpUntil([&] { return firstOutput() >= 0 || lost; }, 15s);
    // From the first packet after tuning to the first decoded picture (and sound).
    auto takeFirsts = [&] {
      const int64_t firstPacket = session.FirstPacketMs();
      if (firstPacket < 0) return;
      if (rep.ZapMs < 0 && sinks.FirstFrameMs() >= 0) rep.ZapMs = sinks.FirstFrameMs() - firstPacket;
      if (rep.GraphMs < 0 && readyAt >= 0) rep.GraphMs = std::max<int64_t>(0, readyAt - firstPacket);
      const TDVBSourceRenderer* r = session.Renderer();
      if (rep.DetectMs < 0 && r && r->DetectedMs() >= 0) rep.DetectMs = std::max<int64_t>(0, r->DetectedMs() - firstPacket);
      if (rep.FirstAudioMs < 0 && sinks.FirstAudioMs() >= 0) rep.FirstAudioMs = sinks.FirstAudioMs() - firstPacket;
    };
    takeFirsts();
    if (firstOutput() < 0) rep.Errors.push_back(hasVideo ? "no video frame was decoded" : "no audio was decoded");
    const auto playFor = std::chrono::duration<double>(a.Seconds);
    if (a.Timeshift > 0 && firstOutput() >= 0) {
      // Play a little live, pause, resume from the file and play on.
      const auto live = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min(std::chrono::duration<double>(1.0), playFor / 2));
      queue.PumpFor(live);
      takeFirsts();
      TDVBSourceRenderer* r = session.Renderer();
      const int64_t pausedAt = SteadyMs();
      if (!r || !r->Pause()) rep.Errors.push_back("pause failed");
      queue.PumpFor(std::chrono::milliseconds(static_cast<int64_t>(a.Timeshift * 1000)));
      sinks.Mark();
      if (r && session.Renderer() == r) {
        if (!r->Run()) rep.Errors.push_back("resume failed");
        queue.PumpUntil([&] { return firstOutput() >= 0 || lost; }, 15s);
        if (firstOutput() >= 0) rep.TimeshiftDelayMs = firstOutput() - pausedAt;
        else rep.Errors.push_back("nothing was played after resuming from the timeshift file");
        if (r->Transport().TimeshiftError() != 0)
          rep.Errors.push_back("timeshift file: error " + std::to_string(r->Transport().TimeshiftError()));
      }
      queue.PumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(playFor - live));
    } else {
      queue.PumpUntil([&] { return lost; }, std::chrono::duration_cast<std::chrono::milliseconds>(playFor));
      takeFirsts();
    }
    if (lost) rep.Errors.push_back("the device was taken away");
  }
  const TJson network = NetworkStatistics(session.Device());
  if (TDVBSourceRenderer* r = session.Renderer()) {
    rep.DroppedPackets = r->Transport().DroppedPackets();
    rep.AudioTracks = r->AudioCount();
    for (const std::string& e : r->Errors()) rep.Errors.push_back(e);
  }
  rep.Restarts = session.Restarts();
  rep.Frames = sinks.Frames();
  rep.Stills = sinks.Stills();
  rep.AudioBuffers = sinks.AudioBuffers();
  // Sound against picture over the last buffers both sinks presented.
  rep.AvOffsetMs = sinks.AvOffsetMs();
  // A picture decoded but never shown, and no sound, is nothing played.
  if (ready == 1 && firstOutput() >= 0 && rep.Frames == 0 && rep.AudioBuffers == 0)
    rep.Errors.push_back("nothing was presented in " + SecondsText(a.Seconds) + " s (" +
                         std::to_string(sinks.DecodedFrames()) + " pictures decoded)");
  session.Stop();

  if (a.Json) {
    TJson j;
    j["channel"] = ValidUtf8(rep.Channel);
    j["service_id"] = rep.ServiceId;
    j["zap_ms"] = rep.ZapMs;
    j["detect_ms"] = rep.DetectMs;
    j["graph_ms"] = rep.GraphMs;
    j["first_audio_ms"] = rep.FirstAudioMs;
    j["timeshift_delay_ms"] = rep.TimeshiftDelayMs;
    j["video_frames"] = rep.Frames;
    j["still_frames"] = rep.Stills;
    j["audio_buffers"] = rep.AudioBuffers;
    j["av_offset_ms"] = rep.AvOffsetMs ? TJson(std::lround(*rep.AvOffsetMs)) : TJson(nullptr);
    j["audio_tracks"] = rep.AudioTracks;
    j["dropped_packets"] = rep.DroppedPackets;
    j["restarts"] = rep.Restarts;
    j["errors"] = TJson::array();
    for (const std::string& e : rep.Errors) j["errors"].push_back(ValidUtf8(e));
    if (!network.is_null()) j["network"] = network;
    PrintJson(j, TJsonStyle::Spaced);
  } else {
    auto ms = [](int64_t v) { return v < 0 ? std::string("none") : std::to_string(v) + " ms"; };
    std::printf("channel: %s (service %u)\n", ValidUtf8(rep.Channel).c_str(), unsigned(rep.ServiceId));
    std::printf("zap time: %s\n", ms(rep.ZapMs).c_str());
    std::printf("first audio: %s\n", ms(rep.FirstAudioMs).c_str());
    if (a.Timeshift > 0) std::printf("timeshift delay: %s\n", ms(rep.TimeshiftDelayMs).c_str());
    std::printf("video frames: %llu\n", static_cast<unsigned long long>(rep.Frames));
    std::printf("audio buffers: %llu\n", static_cast<unsigned long long>(rep.AudioBuffers));
    if (rep.AvOffsetMs) std::printf("audio/video offset: %.0f ms\n", *rep.AvOffsetMs);
    std::printf("audio tracks: %d\n", rep.AudioTracks);
    std::printf("dropped packets: %llu\n", static_cast<unsigned long long>(rep.DroppedPackets));
    if (!network.is_null())
      std::printf("network: %llu datagrams, %llu lost, %llu late, %llu reordered\n",
                  network["datagrams"].get<unsigned long long>(), network["lost"].get<unsigned long long>(),
                  network["late"].get<unsigned long long>(), network["reordered"].get<unsigned long long>());
    for (const std::string& e : rep.Errors) std::printf("error: %s\n", ValidUtf8(e).c_str());
  }
  if (!rep.Errors.empty()) return Failure("play", ValidUtf8(rep.Errors.front()));
  return kExitDone;
}

}  // namespace

static int RunPlay(const TParsedArgs& args) {
  const bool live = args.Has("--live");
  const bool haveFile = !args.Positional().empty();
  const bool haveChannel = args.Has("--channel");
  if (!live && !haveFile) return UsageError(kPlayCommand, "missing FILE (or --live)");
  if (!live && (haveChannel || args.Has("--timeshift")))
    return UsageError(kPlayCommand, "--channel and --timeshift go with --live");
  if (haveChannel && (args.Has("--service") || haveFile))
    return UsageError(kPlayCommand, "--channel names a channel of the list; a FILE has services (--service)");
  if (haveFile && args.Positional()[0].empty()) return UsageError(kPlayCommand, "FILE is empty");
  const bool address = haveFile && IsStreamAddress(args.Positional()[0]);
  if (address && !live) return UsageError(kPlayCommand, "an address plays with --live");
  if (std::string why; address && !ParseStreamAddress(args.Positional()[0], &why)) return UsageError(kPlayCommand, why);
  if (args.Has("--interface") && !address)
    return UsageError(kPlayCommand, "--interface goes with a udp:// or rtp:// address");
  TPlayOptions options;
  options.UseDvbClock = args.Has("--dvb-clock");
  if (auto sid = args.Value("--service")) {
    uint16_t v = 0;
    if (!ParsePid(*sid, v, 1, 65535)) return UsageError(kPlayCommand, "a service id is a number from 1 to 65535");
    options.ServiceId = v;
  }
  const auto secondsText = args.Value("--seconds");
  if (secondsText && !ParseSeconds(*secondsText, 86400, options.Seconds))
    return UsageError(kPlayCommand, "--seconds takes a number of seconds above 0");
  const bool json = args.Has("--json");
  if (live) {
    TLiveArgs la;
    if (haveFile) la.File = args.Positional()[0];
    la.Interface = args.Value("--interface").value_or("");
    la.ServiceId = options.ServiceId;
    la.Channel = args.Value("--channel").value_or("");
    if (secondsText) la.Seconds = options.Seconds;
    if (auto ts = args.Value("--timeshift"); ts && !ParseSeconds(*ts, 3600, la.Timeshift))
      return UsageError(kPlayCommand, "--timeshift takes a number of seconds above 0");
    la.Json = json;
    la.DvbClock = options.UseDvbClock;
    return RunLive(la);
  }
  const std::string& file = args.Positional()[0];
  TPlayReport report;
  std::string error;
  bool ok = false;
  if (!CheckInputFile(file, error)) {
    report.Errors.push_back(error);
  } else {
    gst_init(nullptr, nullptr);
    ok = PlayTsFile(file, options, report);
    // Nothing decoded in the time given is a failure, whatever else went right.
    if (ok && report.Errors.empty() && report.VideoFrames == 0 && report.AudioBuffers == 0)
      report.Errors.push_back(options.Seconds > 0 ? "nothing was decoded in " + SecondsText(options.Seconds) + " s"
                                                  : "nothing was decoded");
  }
  if (json) {
    TJson j;
    j["first_video_ms"] = report.FirstVideoMs;
    j["first_audio_ms"] = report.FirstAudioMs;
    j["video_frames"] = report.VideoFrames;
    j["audio_buffers"] = report.AudioBuffers;
    j["video_format"] = ValidUtf8(report.VideoFormat);
    j["audio_format"] = ValidUtf8(report.AudioFormat);
    j["clock"] = ValidUtf8(report.Clock);
    j["errors"] = TJson::array();
    for (const std::string& e : report.Errors) j["errors"].push_back(ValidUtf8(e));
    PrintJson(j, TJsonStyle::Spaced);
  } else {
    auto ms = [](int64_t v) { return v < 0 ? std::string("none") : std::to_string(v) + " ms"; };
    auto text = [](const std::string& t) { return t.empty() ? std::string("none") : ValidUtf8(t); };
    std::printf("first video frame: %s\n", ms(report.FirstVideoMs).c_str());
    std::printf("first audio buffer: %s\n", ms(report.FirstAudioMs).c_str());
    std::printf("video frames: %llu\n", static_cast<unsigned long long>(report.VideoFrames));
    std::printf("audio buffers: %llu\n", static_cast<unsigned long long>(report.AudioBuffers));
    std::printf("video format: %s\n", text(report.VideoFormat).c_str());
    std::printf("audio format: %s\n", text(report.AudioFormat).c_str());
    std::printf("clock: %s\n", text(report.Clock).c_str());
    for (const std::string& e : report.Errors) std::printf("error: %s\n", ValidUtf8(e).c_str());
  }
  if (!report.Errors.empty()) return Failure("play", ValidUtf8(report.Errors.front()));
  if (!ok) return Failure("play", "cannot play " + file);
  return kExitDone;
}

extern const TCommand kPlayCommand = {
    "play",
    "FILE [--service SID] [--seconds N] [--json] [--dvb-clock] | --live [FILE | ADDRESS] [--service SID | --channel "
    "NAME] [--interface NAME] [--timeshift N] [--seconds N] [--json] [--dvb-clock]",
    "plays a service of a TS file, or live through a device (the file device, or a udp://, rtp:// or rtsp:// "
    "address), to headless sinks and reports it", &kSyntax, true,
    RunPlay};

}  // namespace orvane::cli
