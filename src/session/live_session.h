#pragma once
// TLiveSession: one channel played live, wired the way the main window does
// it for a channel switch. Start allocates a device from the pool for a live
// view owner, tunes it with the channel's record, creates the live renderer,
// registers the renderer's packet callback for the channel's PIDs and the PMT
// follower for PID 0, the PMT PID and the SDT, and runs the renderer once its
// graph is complete. Stop undoes it in reverse order.
//
// When the follower reports a PMT that changes the channel's PIDs or stream
// types, the updated channel is played again on the same device (a new
// renderer); changes of the audio list only are passed on. When the pool
// takes the device for a more important owner the session stops.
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
#include <vector>

#include "common/clock.h"
#include "common/main_queue.h"
#include "channels/base_channel.h"
#include "channels/pmt_apply.h"
#include "devices/dvb_device.h"
#include "playback/live_renderer.h"
#include "si/pmt_parser.h"
#include "teletext/tele_parser.h"

namespace orvane {

struct TLiveSessionOptions {
  TLiveRendererOptions Renderer;
  // Receives the renderer's messages (0xB2C2 with 1336 state and 1335 audio
  // tracks, 1335 source status, graph events); kNoReceiver for none.
  ReceiverId NotifyWindow = kNoReceiver;
  std::string OwnerName = "Live view";
  bool RunWhenReady = true;  // run the renderer as soon as its graph is complete
  // Gets the channel's teletext packets and is reset at each Start; the
  // process-wide parser by default, none when null.
  teletext::TTeleParser* Teletext = &teletext::TeleParser();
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
  bool Active() const { return device_ != nullptr; }

  void SetOnPmt(TOnPmt cb) { onPmt_ = std::move(cb); }
  void SetOnLost(TOnLost cb) { onLost_ = std::move(cb); }

  TDVBSourceRenderer* Renderer() const { return renderer_.get(); }
  TDVBHardware* Device() const { return device_; }
  // The channel as playing now (updated from the PMT); null when stopped.
  const TBaseChannel* Channel() const { return current_; }
  const TPMTParser& Follower() const { return follower_; }
  TDeviceOwner& Owner() { return owner_; }

  // Steady milliseconds of the first packet after the last tune, -1 before.
  int64_t FirstPacketMs() const { return firstPacketMs_.load(); }
  // How often the channel was played again after a PMT change.
  int Restarts() const { return restarts_; }
  const std::string& LastError() const { return lastError_; }

 private:
  bool StartRenderer();
  void StopRenderer();
  bool Route(uint16_t pid, bool on);
  void FollowPid(uint16_t pid, bool on);
  void OnMessage(const TMessage& m);
  void HandlePmt();
  void Lost();
  static void OnDevicePacket(void* self, const uint8_t* packet);
  static void OnFollowerPacket(void* self, const uint8_t* packet);

  TDVBDevice& pool_;
  IMainQueue* queue_;
  TLiveSessionOptions options_;
  TQueueReceiver receiver_;
  TDeviceOwner owner_;
  TDVBHardware* device_ = nullptr;
  std::unique_ptr<TBaseChannel> channel_;  // our copy, with its tracks
  TBaseChannel* current_ = nullptr;        // the playing track of channel_
  std::unique_ptr<TDVBSourceRenderer> renderer_;
  // PIDs registered for OnDevicePacket, once per use (the PCR PID is often
  // the video or audio PID); the device sees each PID once.
  std::vector<uint16_t> rendererPids_;
  std::vector<uint16_t> followerPids_;     // registered for OnFollowerPacket
  std::atomic<TDVBSourceRenderer*> live_{nullptr};  // what the data thread feeds
  TPMTParser follower_;
  TOnReady onReady_;
  TOnPmt onPmt_;
  TOnLost onLost_;
  std::atomic<int64_t> firstPacketMs_{-1};
  uint64_t generation_ = 0;  // renderer generation; stale completions are dropped
  int restarts_ = 0;
  std::string lastError_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvane
