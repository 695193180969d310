#pragma once
// TChannelSwitcher: the one live-playing path. It holds the playback state
// and the operations on it that do not depend on the window system: the
// channel switch in its fixed order of steps, stepping through the list and
// the favourites, the last channel, stopping, opening media files, the
// notifications of the PMT follower and the renderer, volume and mute, and
// the close query.
//
// It talks to its collaborators through the narrow interfaces below; the
// program implements them over the device pool, the live and file renderers,
// the PMT follower (session/playback_parts.h) and the application display
// (the main window); headless users (orvane-cli, TLiveSession) over the same
// parts with a display that shows nothing; tests over recording fakes.
//
// Threads: main thread only. Background threads reach it through messages
// that the main window hands to HandleNotification and friends.
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/main_queue.h"
#include "si/ts_packet.h"
#include "channels/base_channel.h"
#include "channels/pmt_apply.h"
#include "devices/dvb_hardware.h"
#include "recording/capture_file_name.h"

namespace orvane {

class TChannelList;
class TFavourites;
class TLog;

// Message numbers and codes the main window handles.
inline constexpr uint32_t kMsgNotify = 0xB2C2;  // 45762; wParam = code
inline constexpr uint64_t kCodeGuideData = 1331;
inline constexpr uint64_t kCodePmtDecoded = 1332;
inline constexpr uint64_t kCodeStreamChanged = 1335;  // PMT PID changed, audio tracks known, media opened
inline constexpr uint64_t kCodeRendererState = 1336;
inline constexpr uint64_t kCodeSkinAction = 8708;
inline constexpr uint64_t kCodeShowCamMenu = 8709;
inline constexpr uint64_t kCodeShowRecorder = 8710;
inline constexpr uint32_t kMsgSourceStatus = 1335;  // from the stream source; wParam = status code
inline constexpr uint32_t kMsgGraphEvents = 1801;   // wParam 777
inline constexpr uint32_t kMsgMediaTagsChanged = 1802;
inline constexpr uint32_t kMsgSceneReset = 1351;

// Texts shown by the switch and the close query.
inline constexpr const char* kRecordingBusyText =
    "A record is in progress.|Please cancel the record to switch to another channel.";
inline constexpr const char* kNoDeviceText = "All capable DVB Adapters are busy.|No free Device has been found!";

// Channel groups of the display's channel list.
enum : int { kGroupFavourites = 0, kGroupRadio = 1, kGroupNetwork = 2, kGroupTV = 3 };

// A tuner device held for the live view.
class ILiveDevice {
 public:
  virtual ~ILiveDevice() = default;
  // Tunes to the record (the device's SetTuner); false when it could not.
  virtual bool Tune(const TTuningRecord& record) = 0;
  // The device lock around PID receiver changes (the filter-update bracket).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual bool AddPid(uint16_t pid, TPidCallback callback, void* context) = 0;
  virtual bool RemovePid(uint16_t pid, TPidCallback callback, void* context) = 0;
  // Removes every PID of a receiver.
  virtual void RemoveReceiver(TPidCallback callback, void* context) = 0;
  // True when the device delivers the record's service without retuning.
  virtual bool Receives(const TTuningRecord& record) const = 0;
  // 0..100.
  virtual int SignalLevel() = 0;
};

// The device pool, seen from the main window's live-view owner.
class IDevicePool {
 public:
  virtual ~IDevicePool() = default;
  // A device able to receive the record for the live view, or null.
  virtual ILiveDevice* Allocate(const TTuningRecord& record) = 0;
  virtual void Release(ILiveDevice* device) = 0;
  // True when Allocate would find a device for the record (nothing is taken).
  virtual bool CanServe(const TTuningRecord& record) const = 0;
};

// A renderer: the live renderer of a channel or a media file renderer.
class IPlayback {
 public:
  virtual ~IPlayback() = default;
  virtual bool IsLive() const = 0;
  // 0 stopped, 1 paused, 2 running.
  virtual int State() const = 0;
  virtual void Run() = 0;
  virtual void Stop() = 0;
  // 0..1.
  virtual void SetVolume(double fraction) = 0;
  // Whether the video renderer can carry the display overlay.
  virtual bool CarriesOverlay() const { return true; }
  // Message 1801: drains the graph's events; true when playback completed.
  virtual bool HandleGraphEvents() { return false; }
  // Title, artist, album of a media file.
  virtual std::array<std::string, 3> Tags() const { return {}; }
  // Whether the renderer itself records (timeshift or a recording).
  virtual bool Recording() const { return false; }
  virtual int AudioCount() const { return 0; }
  // No data for more than a second while running; the service is scrambled.
  virtual bool NoData() const { return false; }
  virtual bool Scrambled() const { return false; }
  // Removes the renderer's PID receivers from its device (device lock held).
  virtual void DetachFromDevice() {}
  // Returns to the live point when playing from the timeshift file; false
  // when it was not.
  virtual bool LeaveTimeshift() { return false; }
  // Subtitle streams of live playback: how many, the one shown (-1 none),
  // and choosing one (-1 turns subtitles off; false when it cannot be shown).
  virtual int SubtitleCount() const { return 0; }
  virtual int CurrentSubtitle() const { return -1; }
  virtual bool SelectSubtitle(int index) { return false; }
};

// Makes renderers. CreateLive registers the renderer's PID receivers on the
// device and starts it; null when the renderer could not be built.
class IPlaybackFactory {
 public:
  virtual ~IPlaybackFactory() = default;
  virtual std::unique_ptr<IPlayback> CreateLive(const TBaseChannel& channel, ILiveDevice& device) = 0;
  virtual std::unique_ptr<IPlayback> CreateFile(const std::string& path) = 0;
};

// The PMT follower of the current service (one for the window's lifetime).
class IPmtFollower {
 public:
  virtual ~IPmtFollower() = default;
  virtual void Reset() = 0;
  virtual void Start(const TBaseChannel& channel) = 0;
  virtual TPidCallback Callback() const = 0;
  virtual void* Context() = 0;
  // The value notifications carry as lParam.
  virtual int64_t Id() const = 0;
  // The PMT PID the follower follows now (after a PMT PID change).
  virtual uint16_t PmtPid() const = 0;
  // Applies the last PMT to a channel of the list; kPmtChange* bits.
  virtual uint32_t ApplyToChannel(TBaseChannel*& channel) = 0;
  virtual void Acknowledge() = 0;
  // Whether the follower also wants the SDT (PID 0x11), for the original
  // network id; the main window's follower does not.
  virtual bool FollowsSdt() const { return false; }
};

// What the switcher shows.
class ISwitchDisplay {
 public:
  virtual ~ISwitchDisplay() = default;
  // "|" in the text is a line break.
  virtual void ShowMessage(const std::string& text, int milliseconds) = 0;
  virtual void SetNoDevice(bool noDevice) = 0;
  // The channel name (and logo) in the display, with the channel-change effect.
  virtual void ShowChannel(const TBaseChannel& channel) = 0;
  virtual void ShowVolume(double value, bool muted) = 0;
  virtual void SetOverlayAllowed(bool allowed) = 0;
  // Driven drawing while a renderer runs, idle otherwise.
  virtual void SetDriven(bool driven) = 0;
  // Lay out; caption and menus follow the state.
  virtual void Layout() = 0;
  // The audio track choice must be read again.
  virtual void AudioTracksChanged() = 0;
  virtual void ApplyShader() = 0;
  virtual void PlaybackChanged(bool playing) = 0;
};

struct TSwitcherParts {
  TChannelList* List = nullptr;
  TFavourites* Favourites = nullptr;
  IDevicePool* Pool = nullptr;
  IPlaybackFactory* Playback = nullptr;
  IPmtFollower* Pmt = nullptr;
  ISwitchDisplay* Display = nullptr;
  // Resets the process-wide teletext parser; none: no teletext.
  std::function<void()> ResetTeletext;
  // Whether the scheduler runs a recording; none: never.
  std::function<bool()> SchedulerRecording;
  // Saves the channel list after a stored entry changed.
  std::function<void()> SaveChannelList;
  // Shows the CAM menu (8709) or the recorder window (8710); true when shown.
  std::function<bool()> ShowCamMenu, ShowRecorder;
  // True when the channel-list search box has the focus (8709/8710 wait).
  std::function<bool()> SearchHasFocus;
  // Carries out a skin action (8708).
  std::function<void(int action)> SkinAction;
  // The window's own queue receiver (OpenMedia posts to it).
  IMainQueue* Queue = nullptr;
  ReceiverId Self = kNoReceiver;
  TLog* Log = nullptr;  // null: the process log
  // Steady milliseconds; none: the steady clock.
  std::function<int64_t()> NowMs;
  // The follower's PMT was applied to the channel (kPmtChange* bits) and
  // whether the channel is played again because of it; none: nobody asks.
  std::function<void(uint32_t changes, bool switchedAgain)> PmtApplied;
};

// A renderer is restarted for a source status only after it ran this long
// since its start or its last restart.
inline constexpr int64_t kRestartSettleMs = 5000;

class TChannelSwitcher {
 public:
  explicit TChannelSwitcher(TSwitcherParts parts);
  ~TChannelSwitcher();
  TChannelSwitcher(const TChannelSwitcher&) = delete;
  TChannelSwitcher& operator=(const TChannelSwitcher&) = delete;

  // Tunes and plays a channel. False when the channel is absent, a switch is
  // in progress, no device was found or the switch failed.
  bool SwitchChannel(const TBaseChannel* channel, bool remember);
  // Channel Up (+1) / Channel Down (-1); false when nothing was switched.
  bool StepChannel(int step);
  // Switches to the channel of the last channel key (remember set).
  bool SwitchToLastChannel();
  bool HasLastChannel() const { return !lastChannelKey_.empty(); }
  // Switches to the channel shown last (start-up, resume), else the first one.
  bool SwitchToShownChannel();
  // Stops the renderer and frees the current channel; release gives the
  // device back. The last channel key and the channel shown last stay.
  void StopPlayback(bool release);
  // Stop/Live: a time-shifting live renderer returns to live; otherwise
  // playback stops and the device goes back; after a media file the channel
  // shown last plays again.
  void StopOrLive();
  // Plays a file: ".ini"/".dat" are imported into the channel list and the
  // first imported channel plays; anything else goes to a file renderer.
  bool OpenMedia(const std::string& path);

  // Message 45762 (code, parameter).
  void HandleNotification(uint64_t code, int64_t param);
  // Message 1335 of the stream source (status code).
  void HandleSourceStatus(uint64_t status);
  // Message 1801.
  void HandleGraphEvents();
  // The pool takes the device away.
  void DeviceLost();

  // Volume 0..100; while muted a change only unmutes.
  void SetVolume(double value);
  void StepVolume(double delta) { SetVolume(volume_ + delta); }
  void ToggleMute();
  void SetMuted(bool muted);
  double Volume() const { return volume_; }
  bool Muted() const { return muted_; }
  // Start-up value (no display, no renderer).
  void InitVolume(double value) { volume_ = value < 0 ? 0 : value > 100 ? 100 : value; }

  // False (with the message for 1500 ms) while recording or switching.
  bool CloseQuery();
  // The scheduler runs a recording.
  bool Recording() const;
  // Record indicator: 2 the renderer records (timeshift), 1 the scheduler, 0 none.
  int RecordIndicator() const;

  // State.
  const TBaseChannel* Channel() const { return channel_.get(); }
  ILiveDevice* Device() const { return device_; }
  IPlayback* Renderer() const { return renderer_.get(); }
  bool Switching() const { return switching_; }
  // Whether the device took the last switch's tune (or kept its tuning for
  // a PMT change); false after a failed tune, which leaves the renderer
  // waiting for data.
  bool Tuned() const { return tuned_; }
  bool Remember() const { return remember_; }
  const std::string& LastChannelKey() const { return lastChannelKey_; }
  void SetLastChannelKey(std::string key) { lastChannelKey_ = std::move(key); }
  // The channel shown last ("General"/"LastChannel").
  const std::string& ShownChannelKey() const { return shownKey_; }
  void SetShownChannelKey(std::string key) { shownKey_ = std::move(key); }
  int ChannelGroup() const { return group_; }
  void SetChannelGroup(int group) { group_ = group; }
  void SetPipShown(bool shown) { pipShown_ = shown; }
  int TeletextPage() const { return teletextPage_; }
  const std::array<std::string, 3>& MediaTags() const { return tags_; }
  void UpdateMediaTags();
  // Removes every PID receiver of the renderer and the follower from the device.
  void ClearPids();

 private:
  // Why a channel is switched to: a request (user, command line, scheduler)
  // or a PMT that changed the channel's streams, which plays the updated
  // channel again and keeps the channel the user came from.
  enum class TSwitchReason { Request, PmtChange };
  bool Switch(const TBaseChannel* channel, bool remember, TSwitchReason reason);
  void DoSwitch(const TBaseChannel& channel, ILiveDevice* device, bool remember, TSwitchReason reason);
  void LeaveCurrent();
  int PositionOf(const TBaseChannel& channel) const;
  void ApplyVolume();
  int64_t Now() const;
  void Log(int level, std::string_view title, std::string_view text);

  TSwitcherParts p_;
  std::unique_ptr<TBaseChannel> channel_;  // our own copy of the channel shown
  ILiveDevice* device_ = nullptr;
  std::unique_ptr<IPlayback> renderer_;
  bool remember_ = false;
  bool switching_ = false;
  bool tuned_ = false;
  bool pipShown_ = false;
  int64_t rendererStartMs_ = 0;
  std::string lastChannelKey_;  // the channel the user came from
  std::string shownKey_;        // the channel shown last
  double volume_ = 100;
  bool muted_ = false;
  int group_ = kGroupTV;
  int teletextPage_ = 100, teletextSubPage_ = 0, previousTeletextPage_ = 100;
  std::string teletextEntry_ = "100";
  std::array<std::string, 3> tags_;
};

}  // namespace orvane
