#pragma once
// The switching core's collaborators over the real subsystems: the device
// pool and its devices (TDVBDevice, TDVBHardware) for the main window's
// live-view owner, the live renderer (TDVBSourceRenderer) and the media file
// renderer with their pictures going to the setup's frame callback (the
// window's video source, a headless counter) and their sound to the system
// audio sink, and the PMT follower (TPMTParser).
//
// Threads: main thread; the renderers' packet callbacks run on the device
// data thread and their frame callbacks on the video sink's thread.
#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/channel_switcher.h"
#include "common/settings.h"
#include "devices/dvb_device.h"
#include "playback/live_renderer.h"
#include "playback/media_file_renderer.h"
#include "si/pmt_parser.h"
#include "subtitles/sub_types.h"
#include "teletext/tele_parser.h"

namespace orvane {

// The audio sink of the program: $ORVANE_AUDIO_SINK when set (tests use
// "fakesink"), else "autoaudiosink". A floating element, or null.
GstElement* MakeAudioOutput();
std::string AudioOutputName();

class THardwareDevice : public ILiveDevice {
 public:
  explicit THardwareDevice(TDVBHardware& hw) : hw_(hw) {}
  bool Tune(const TTuningRecord& record) override { return hw_.SetTuner(record, false); }
  void Lock() override { hw_.BeginFilterUpdate(); }
  void Unlock() override { hw_.EndFilterUpdate(); }
  bool AddPid(uint16_t pid, TPidCallback cb, void* ctx) override { return hw_.AddPIDFilter(pid, 0, cb, ctx); }
  bool RemovePid(uint16_t pid, TPidCallback cb, void* ctx) override { return hw_.RemovePIDFilter(pid, cb, ctx); }
  void RemoveReceiver(TPidCallback cb, void* ctx) override { hw_.RemovePIDFilter(kAllPids, cb, ctx); }
  bool Receives(const TTuningRecord& record) const override { return TDVBDevice::CanShare(hw_, record); }
  int SignalLevel() override { return hw_.SignalLevel(); }
  TDVBHardware& Hardware() { return hw_; }

 private:
  TDVBHardware& hw_;
};

// The pool seen from one owner.
class TDevicePoolParts : public IDevicePool {
 public:
  TDevicePoolParts(TDVBDevice& pool, TDeviceOwner& owner) : pool_(pool), owner_(owner) {}
  ILiveDevice* Allocate(const TTuningRecord& record) override;
  void Release(ILiveDevice* device) override;
  bool CanServe(const TTuningRecord& record) const override;

 private:
  TDVBDevice& pool_;
  TDeviceOwner& owner_;
  std::map<TDVBHardware*, std::unique_ptr<THardwareDevice>> devices_;
};

struct TPlaybackSetup {
  IMainQueue* Queue = nullptr;
  ReceiverId Window = kNoReceiver;  // gets 45762, 1335, 1801, 1802
  // Called on the video sink's thread with each decoded picture.
  std::function<void(std::shared_ptr<const TVideoFrame>)> Video;
  // Called on the video sink's thread with each picture's renderer generation.
  std::function<void(uint64_t generation)> OnPicture;
  // Live renderer options as they are, in place of the ones made from the
  // program's settings with the Video sink and the system audio output
  // (headless fronts bring their own sinks).
  std::optional<TLiveRendererOptions> LiveOptions;
  // Whether a live renderer runs as soon as its graph is complete.
  bool RunWhenReady = true;
  // Main thread: a live renderer's graph is complete (ok) or could not be built.
  std::function<void(uint64_t generation, bool ok)> OnReady;
  // Device data thread: the first packet reached a live renderer.
  std::function<void(uint64_t generation)> OnFirstPacket;
  // Main thread: the subtitle canvas to lay over the picture whenever it
  // changes; null hides it. Without it (or without a queue) live playback
  // decodes no subtitles.
  std::function<void(std::shared_ptr<const TSubBitmap>)> Subtitle;
  // Gets the live channel's teletext packets: the process-wide parser, none when null.
  ITeletextSink* Teletext = &teletext::TeleParser();
};

// Empties the process-wide teletext parser (TSwitcherParts::ResetTeletext).
void ResetTeletextParser();

// [Subtitles] Show: a live channel shows its subtitles as soon as the PMT
// lists them; [Subtitles] Language: the preferred language (ISO 639, empty:
// the first track).
inline constexpr TBoolSetting kShowSubtitles{"Subtitles", "Show", true};
inline constexpr TTextSetting kSubtitleLanguage{"Subtitles", "Language", ""};

// Makes live and media file renderers; each new one gets a new generation.
class TPlaybackFactory : public IPlaybackFactory {
 public:
  explicit TPlaybackFactory(TPlaybackSetup setup) : setup_(std::move(setup)) {}
  std::unique_ptr<IPlayback> CreateLive(const TBaseChannel& channel, ILiveDevice& device) override;
  std::unique_ptr<IPlayback> CreateFile(const std::string& path) override;
  // The generation of the renderer made last.
  uint64_t Generation() const { return generation_.load(); }
  // Pictures of a replaced renderer that arrived after its successor was made.
  uint64_t StaleFramesDropped() const { return stale_->load(); }

 private:
  // The setup a renderer of this generation gets; it becomes the current one.
  TPlaybackSetup ForGeneration(uint64_t generation);
  TPlaybackSetup setup_;
  std::atomic<uint64_t> generation_{0};
  // Shared with the video callbacks, which may run after the factory is gone.
  std::shared_ptr<std::atomic<uint64_t>> current_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> stale_ = std::make_shared<std::atomic<uint64_t>>(0);
};

// The live renderer inside a renderer that CreateLive made; null for any
// other (a media file renderer, none).
TDVBSourceRenderer* LiveRendererOf(IPlayback* playback);
// The device a live renderer of CreateLive was made for.
TDVBHardware* HardwareOf(ILiveDevice* device);

class TPmtFollowerParts : public IPmtFollower {
 public:
  // followSdt: the follower also reads the SDT (for the original network id).
  TPmtFollowerParts(IMainQueue* queue, ReceiverId window, bool followSdt = false)
      : parser_(queue, window), followSdt_(followSdt) {}
  void Reset() override {
    parser_.Reset();
    parser_.Acknowledge();
  }
  void Start(const TBaseChannel& channel) override { StartPmtFollower(parser_, channel.Rec, channel.Name()); }
  TPidCallback Callback() const override { return &Packet; }
  void* Context() override { return &parser_; }
  int64_t Id() const override { return parser_.Id(); }
  uint16_t PmtPid() const override { return parser_.Info().PmtPid; }
  uint32_t ApplyToChannel(TBaseChannel*& channel) override { return ApplyPmtToChannel(parser_, channel); }
  void Acknowledge() override { parser_.Acknowledge(); }
  bool FollowsSdt() const override { return followSdt_; }
  TPMTParser& Parser() { return parser_; }
  const TPMTParser& Parser() const { return parser_; }

 private:
  static void Packet(void* ctx, const uint8_t* packet) { static_cast<TPMTParser*>(ctx)->PushPacket(packet); }
  TPMTParser parser_;
  bool followSdt_;
};

}  // namespace orvane
