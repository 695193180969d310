#pragma once
// TLiveSession: one channel played live without a window, on the program's
// own path: a TChannelSwitcher with the real parts (the device pool for a
// live view owner, the live renderer, the PMT follower) and a display that
// shows nothing. Start switches to the channel the way the main window does
// (allocate, leave the previous channel, tune, create the live renderer,
// register the PMT follower on PAT, PMT and SDT, ...); the renderer runs once
// its graph is complete. Stop gives the device back.
//
// When the follower reports a PMT that changes the channel's PIDs or stream
// types, the updated channel is played again on the same device (a new
// renderer, no new tune); changes of the audio list only are passed on.
// When the pool takes the device for a more important owner the session
// stops.
//
// Threads: everything runs on the thread that pumps `queue` (the main
// thread), which must also be the thread the pool's devices were made on.
// Packets reach the renderer on the device data thread; FirstPacketMs is set
// there (atomic).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/main_queue.h"
#include "channels/base_channel.h"
#include "channels/channel_list.h"
#include "channels/pmt_apply.h"
#include "devices/dvb_device.h"
#include "playback/live_renderer.h"
#include "session/channel_switcher.h"
#include "session/playback_parts.h"
#include "si/pmt_parser.h"
#include "teletext/tele_parser.h"

namespace orvane {

struct TLiveSessionOptions {
  TLiveRendererOptions Renderer;
  // Also receives the renderer's messages (0xB2C2 with 1336 state and 1335
  // audio tracks, 1335 source status, graph events), after the session has
  // handled them; kNoReceiver for none.
  ReceiverId NotifyWindow = kNoReceiver;
  std::string OwnerName = "Live view";
  bool RunWhenReady = true;  // run the renderer as soon as its graph is complete
  // Gets the channel's teletext packets and is emptied at each switch; the
  // process-wide parser by default, none when null.
  teletext::TTeleParser* Teletext = &teletext::TeleParser();
  // The picture consumer the program's video would feed: told (with null)
  // when a channel without video starts, so it shows no stale picture. The
  // renderer's own sinks come from Renderer.ConfigureBuilder.
  std::function<void(std::shared_ptr<const TVideoFrame>)> Video;
  // Main thread: the subtitle canvas of the chosen track whenever it changes
  // (null: hidden). Without it the session decodes no subtitles.
  std::function<void(std::shared_ptr<const TSubBitmap>)> Subtitle;
};

class TLiveSession {
 public:
  // ok: the graph is complete (and running with RunWhenReady).
  using TOnReady = std::function<void(bool ok)>;
  // The follower's PMT was applied to the channel: kPmtChange* bits and
  // whether the channel is being played again because of them.
  using TOnPmt = std::function<void(uint32_t changes, bool restarted)>;
  // The session ended by itself (the pool took its device).
  using TOnLost = std::function<void()>;

  TLiveSession(TDVBDevice& pool, IMainQueue* queue, TLiveSessionOptions options);
  ~TLiveSession();  // Stop
  TLiveSession(const TLiveSession&) = delete;
  TLiveSession& operator=(const TLiveSession&) = delete;

  // False (with LastError) when no device could be had or tuned, or the
  // renderer could not be created; nothing is left allocated then. The graph
  // completes later on the queue's thread: onReady tells.
  bool Start(const TBaseChannel& channel, TOnReady onReady = {});
  void Stop();
  bool Active() const { return switcher_->Device() != nullptr; }

  void SetOnPmt(TOnPmt cb) { onPmt_ = std::move(cb); }
  void SetOnLost(TOnLost cb) { onLost_ = std::move(cb); }

  TDVBSourceRenderer* Renderer() const { return LiveRendererOf(switcher_->Renderer()); }
  TDVBHardware* Device() const { return HardwareOf(switcher_->Device()); }
  // The channel as playing now (updated from the PMT); null when stopped.
  const TBaseChannel* Channel() const { return switcher_->Channel(); }
  const TPMTParser& Follower() const { return follower_.Parser(); }
  TDeviceOwner& Owner() { return owner_; }
  // The switching core the session runs on.
  TChannelSwitcher& Switcher() { return *switcher_; }

  // Steady milliseconds of the first packet after the last tune, -1 before.
  int64_t FirstPacketMs() const { return firstPacketMs_.load(); }
  // How often the channel was played again after a PMT change.
  int Restarts() const { return restarts_; }
  const std::string& LastError() const { return lastError_; }

 private:
  // Shows nothing; remembers whether the last switch found no device.
  class THeadlessDisplay : public ISwitchDisplay {
   public:
    void ShowMessage(const std::string&, int) override {}
    void SetNoDevice(bool noDevice) override { NoDevice = noDevice; }
    void ShowChannel(const TBaseChannel&) override {}
    void ShowVolume(double, bool) override {}
    void SetOverlayAllowed(bool) override {}
    void SetDriven(bool) override {}
    void Layout() override {}
    void AudioTracksChanged() override {}
    void ApplyShader() override {}
    void PlaybackChanged(bool) override {}
    bool NoDevice = false;
  };

  void OnMessage(const TMessage& m);
  void Lost();
  // The session's own entry for a channel (a copy of its main channel with
  // the tracks); the switcher applies the PMT to it.
  const TBaseChannel* Adopt(const TBaseChannel& channel);

  TDVBDevice& pool_;
  IMainQueue* queue_;
  TLiveSessionOptions options_;
  TQueueReceiver receiver_;
  TDeviceOwner owner_;
  TPmtFollowerParts follower_;
  TDevicePoolParts devices_;
  std::unique_ptr<TPlaybackFactory> factory_;
  THeadlessDisplay display_;
  TChannelList list_;
  std::unique_ptr<TChannelSwitcher> switcher_;
  TOnReady onReady_;
  TOnPmt onPmt_;
  TOnLost onLost_;
  std::atomic<int64_t> firstPacketMs_{-1};
  // The generation of the renderer made for the last Start or PMT change;
  // completions of older ones are dropped. Written on the main thread, read
  // on the data thread.
  std::atomic<uint64_t> generation_{0};
  int restarts_ = 0;
  std::string lastError_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvane
