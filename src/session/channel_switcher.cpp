/*
 * Carries out the live channel switch and the playback state around it, over the pool, renderer,
 * PMT follower and display interfaces given in the parts. Switch allocates a device, and DoSwitch
 * leaves the old channel, releases the old device, tunes, keeps its own copy of the channel,
 * builds the live renderer and registers the follower's PIDs under the device lock before updating
 * the display and volume. A TFlagGuard sets switching_ for each switch and each media open, and
 * other calls that arrive meanwhile return early. Notifications from the PMT follower can play the
 * channel again with TSwitchReason::PmtChange, or move the PMT PID and write it back to the list.
 * Volume and mute live here and are applied to whichever renderer exists.
 */
#include "session/channel_switcher.h"

#include "common/clock.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>

#include "common/config_folder.h"
#include "common/log.h"
#include "common/notifier.h"
#include "common/settings.h"
#include "channels/channel_list.h"
#include "si/pmt_parser.h"

namespace orvane {

namespace {

// Class name passed with every log entry written through Log.
constexpr const char* kClass = "TfrmMain";

// Sets a flag for a scope and clears it on every way out.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  // Runs on exceptions too, so switching_ cannot stay true after a failed switch or media open.
  ~TFlagGuard() { flag_ = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& flag_;
};

// Returns the extension with its dot, lowercased, or empty when the last path component has no
// dot: "Movie.TS" gives ".ts", and "/a.b/file" gives empty because the dot comes before the last
// slash.
std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

TChannelSwitcher::TChannelSwitcher(TSwitcherParts parts) : p_(std::move(parts)) {}

// Also releases the device, so the pool gets it back when the switcher goes away.
TChannelSwitcher::~TChannelSwitcher() { StopPlayback(true); }

// An injected clock in the parts takes precedence, so restart timing can be driven without the
// steady clock.
int64_t TChannelSwitcher::Now() const {
  if (p_.NowMs) return p_.NowMs();
  return SteadyMs();
}

void TChannelSwitcher::Log(int level, std::string_view title, std::string_view text) {
  (p_.Log ? *p_.Log : orvane::Log()).Log(level, kClass, title, text);
}

bool TChannelSwitcher::Recording() const { return p_.SchedulerRecording && p_.SchedulerRecording(); }

int TChannelSwitcher::RecordIndicator() const {
  // The renderer's own recording (timeshift) outranks a scheduler recording.
  if (renderer_ && renderer_->Recording()) return 2;
  return Recording() ? 1 : 0;
}

void TChannelSwitcher::StopOrLive() {
  if (switching_) return;
  // A live renderer that left the timeshift stays playing; nothing is stopped.
  if (renderer_ && renderer_->IsLive() && renderer_->LeaveTimeshift()) return;
  // Read before StopPlayback, which frees the renderer this depends on.
  const bool file = renderer_ && !renderer_->IsLive();
  StopPlayback(true);
  if (file) SwitchToShownChannel();
}

bool TChannelSwitcher::SwitchChannel(const TBaseChannel* channel, bool remember) {
  return Switch(channel, remember, TSwitchReason::Request);
}

bool TChannelSwitcher::Switch(const TBaseChannel* channel, bool remember, TSwitchReason reason) {
  // Calls that arrive while a switch is running (for example from display callbacks) fail instead
  // of nesting.
  if (!channel || switching_) return false;
  // The channel may be an entry of the list that the switch itself changes
  // (a PMT update); work on a copy.
  const TBaseChannel target(*channel);
  TFlagGuard guard(switching_);
  bool ok = false;
  try {
    // The pool may return the device already in use, which DoSwitch then keeps instead of
    // releasing.
    ILiveDevice* device = p_.Pool->Allocate(target.Rec);
    p_.Display->SetNoDevice(device == nullptr);
    if (!device) {
      const bool recording = p_.SchedulerRecording && p_.SchedulerRecording();
      p_.Display->ShowMessage(recording ? kRecordingBusyText : kNoDeviceText, 7000);
      Log(0, "SwitchChannel", "no device for " + target.Name());
    } else {
      DoSwitch(target, device, remember, reason);
      // Success only needs a built renderer; a failed tune still counts, with Tuned() reporting
      // it.
      ok = renderer_ != nullptr;
      Log(2, "Switched", target.Name());
    }
  } catch (const std::exception& e) {
    Log(0, "SwitchChannel", std::string("failed: ") + e.what());
    ok = false;
  } catch (...) {
    Log(0, "SwitchChannel", "failed");
    ok = false;
  }
  // Runs after success, failure and exceptions alike.
  p_.Display->ApplyShader();
  return ok;
}

void TChannelSwitcher::LeaveCurrent() {
  // Only when something plays: the receivers of the renderer and follower go under one lock
  // bracket, then teletext and the follower restart empty.
  if (device_ && channel_) {
    device_->Lock();
    ClearPids();
    device_->Unlock();
    if (p_.ResetTeletext) p_.ResetTeletext();
    p_.Pmt->Reset();
  }
}

void TChannelSwitcher::ClearPids() {
  if (!device_) return;
  if (renderer_) renderer_->DetachFromDevice();
  device_->RemoveReceiver(p_.Pmt->Callback(), p_.Pmt->Context());
}

void TChannelSwitcher::DoSwitch(const TBaseChannel& channel, ILiveDevice* device, bool remember,
                                TSwitchReason reason) {
  const bool pmtChange = reason == TSwitchReason::PmtChange;
  // A PMT change plays the updated channel again on the device that already
  // delivers its transponder: tuning again would only interrupt the stream
  // (a file device would even start its file over, back to the old PMT).
  const bool keepTuning = pmtChange && device == device_ && device_ && device_->Receives(channel.Rec);
  // The current device leaves the current channel.
  LeaveCurrent();
  // Device back to the pool (unless the pool gave the same one again),
  // renderer freed.
  if (device_ && device_ != device) p_.Pool->Release(device_);
  // The old renderer is destroyed here, after LeaveCurrent detached it from the device.
  device_ = nullptr;
  renderer_.reset();
  // New device, tuned.
  device_ = device;
  // When the tuning is kept, Tune is never called and tuned_ is true.
  tuned_ = keepTuning || device_->Tune(channel.Rec);
  if (!tuned_) Log(0, "SwitchChannel", "tuning failed for " + channel.Name());
  // Remember flag and the channel being left.
  remember_ = remember;
  // After a stop channel_ is gone but shownKey_ remains, so the channel shown last still becomes
  // the last channel.
  const std::string leaving = channel_ ? channel_->ChannelIDString() : shownKey_;
  // A PMT change and a switch to the same channel leave lastChannelKey_ as it was.
  if (remember && !pmtChange && !leaving.empty() && leaving != channel.ChannelIDString())
    lastChannelKey_ = leaving;
  // Our own copy.
  channel_ = std::make_unique<TBaseChannel>(channel);
  shownKey_ = channel_->ChannelIDString();
  tags_ = {};
  // Live renderer.
  renderer_ = p_.Playback->CreateLive(*channel_, *device_);
  rendererStartMs_ = Now();
  if (renderer_) {
    p_.Display->SetOverlayAllowed(renderer_->CarriesOverlay());
  } else {
    Log(0, "SwitchChannel", "the renderer could not be built for " + channel_->Name());
  }
  // Teletext back to page 100.
  if (p_.ResetTeletext) p_.ResetTeletext();
  // The page number before the reset is kept as the previous page.
  previousTeletextPage_ = teletextPage_;
  teletextPage_ = 100;
  teletextSubPage_ = 0;
  teletextEntry_ = "100";
  // Lay out; the PMT follower on PAT and the stored PMT PID.
  p_.Display->Layout();
  // PAT (PID 0) is always added; the stored PMT PID only when valid, and the SDT only when the
  // follower asks for it.
  device_->Lock();
  p_.Pmt->Start(*channel_);
  device_->AddPid(0, p_.Pmt->Callback(), p_.Pmt->Context());
  if (IsValidPID(channel_->Rec.PMTPID)) device_->AddPid(channel_->Rec.PMTPID, p_.Pmt->Callback(), p_.Pmt->Context());
  if (p_.Pmt->FollowsSdt()) device_->AddPid(kSdtPid, p_.Pmt->Callback(), p_.Pmt->Context());
  device_->Unlock();
  // Menus and caption, logo and name.
  p_.Display->AudioTracksChanged();
  p_.Display->ShowChannel(*channel_);
  p_.Display->PlaybackChanged(renderer_ != nullptr);
  // Volume.
  ApplyVolume();
}

// Tries the stored Number first (the channel itself or one of its sub-channels at that index),
// then the list entry FindSame gives, mapped to its parent's index, and finally the stored Number
// if it is in range. Example: Number 5, but index 5 now holds another channel and FindSame finds
// the same channel at 8, so the result is 8.
int TChannelSwitcher::PositionOf(const TBaseChannel& channel) const {
  const int count = p_.List->Count();
  if (channel.Number >= 0 && channel.Number < count) {
    const TBaseChannel* at = p_.List->Get(channel.Number);
    if (at && at->ChannelIDString() == channel.ChannelIDString()) return channel.Number;
    if (at && at->SubChannelCount() > 0)
      for (int i = 0; i < at->SubChannelCount(); ++i)
        if (at->SubChannel(i)->ChannelIDString() == channel.ChannelIDString()) return channel.Number;
  }
  if (const TBaseChannel* same = p_.List->FindSame(channel)) {
    const TBaseChannel* main = same->Parent ? same->Parent : same;
    const int i = p_.List->IndexOf(main);
    if (i >= 0) return i;
  }
  return channel.Number >= 0 && channel.Number < count ? channel.Number : -1;
}

bool TChannelSwitcher::StepChannel(int step) {
  if (!channel_ || switching_ || step == 0) return false;
  const int count = p_.List->Count();
  if (count == 0) return false;
  const int start = PositionOf(*channel_);
  // Keeps positions in 0..count-1, also for negative steps: count 10, pos -1 gives 9.
  auto wrap = [count](int pos) { return ((pos % count) + count) % count; };
  int target = -1;
  // While recording, walk from the next position round to the start and take the first channel
  // that the current device or a free one can receive. With a single channel the loop never runs,
  // so nothing switches.
  if (p_.SchedulerRecording && p_.SchedulerRecording()) {
    // Only channels that need no other device, or that a free one serves.
    if (start < 0) return false;
    for (int pos = wrap(start + step); pos != start; pos = wrap(pos + step)) {
      const TBaseChannel* ch = p_.List->Get(pos);
      if (!ch) continue;
      if ((device_ && device_->Receives(ch->Rec)) || p_.Pool->CanServe(ch->Rec)) {
        target = pos;
        break;
      }
    }
    if (target < 0) return false;  // none can be received: stay
  } else if (group_ == kGroupFavourites && p_.Favourites && p_.Favourites->Count() > 0) {
    const int n = p_.Favourites->Count();
    const std::string key = channel_->ChannelIDString();
    int index = -1;
    for (int i = 0; i < n; ++i)
      if (p_.Favourites->Line(i) == key) {
        index = i;
        break;
      }
    // A channel that is not a favourite starts at the first favourite.
    if (index < 0) {
      index = 0;
    } else {
      index += step;
      // The ends jump to the other end rather than wrapping by modulo: any step past the last line
      // lands on 0.
      if (index < 0) index = n - 1;
      if (index >= n) index = 0;
    }
    const TBaseChannel* fav = p_.Favourites->Channel(index);
    if (!fav) return false;
    const TBaseChannel* main = fav->Parent ? fav->Parent : fav;
    target = p_.List->IndexOf(main);
    // When the parent is not in the list, the favourite's stored Number is used.
    if (target < 0) target = fav->Number;
  } else {
    // A channel that cannot be placed steps to the first channel.
    target = start < 0 ? 0 : wrap(start + step);
  }
  // Get may return null for a bad target, and SwitchChannel then returns false.
  return SwitchChannel(p_.List->Get(target), remember_);
}

bool TChannelSwitcher::SwitchToLastChannel() {
  if (lastChannelKey_.empty()) return false;
  // Remember is set, so the channel left becomes the last channel and repeated calls toggle
  // between two channels.
  return SwitchChannel(p_.List->FindByIDString(lastChannelKey_), true);
}

bool TChannelSwitcher::SwitchToShownChannel() {
  const TBaseChannel* ch = nullptr;
  if (!shownKey_.empty()) ch = p_.List->FindByIDString(shownKey_);
  else if (p_.List->Count() > 0) ch = p_.List->FindByIDString(p_.List->Get(0)->ChannelIDString());
  return SwitchChannel(ch, true);
}

void TChannelSwitcher::StopPlayback(bool release) {
  // Receivers come off the device before the renderer stops; the follower is reset after the lock.
  if (device_) {
    device_->Lock();
    ClearPids();
    device_->Unlock();
    p_.Pmt->Reset();
  }
  if (renderer_) renderer_->Stop();
  renderer_.reset();
  channel_.reset();
  tuned_ = false;
  // Without release the device stays held in device_ for the next switch.
  if (release && device_) {
    p_.Pool->Release(device_);
    device_ = nullptr;
  }
  if (p_.Display) {
    // Drawing stays driven while picture-in-picture is shown.
    p_.Display->SetDriven(pipShown_);
    p_.Display->PlaybackChanged(false);
  }
}

void TChannelSwitcher::DeviceLost() {
  Log(0, "DeviceLost", channel_ ? channel_->Name() : std::string());
  StopPlayback(true);
}

bool TChannelSwitcher::OpenMedia(const std::string& path) {
  if (switching_ || path.empty()) return false;
  const std::string ext = LowerExtension(path);
  // Channel files are imported instead of played; success means the list grew, and the entry at
  // the old count is played.
  if (ext == ".ini" || ext == ".dat") {
    const int before = p_.List->Count();
    p_.List->ImportFile(path);
    // Imports that add no channel leave the list unsaved and playback unchanged.
    if (p_.List->Count() <= before) {
      Log(0, "OpenMedia", "nothing imported from " + path);
      return false;
    }
    if (p_.SaveChannelList) p_.SaveChannelList();
    Notifier().Send(notify::kChannelList, notify::kAnyKey);
    // Outside the guard, because SwitchChannel sets switching_ itself.
    return SwitchChannel(p_.List->Get(before), true);
  }
  TFlagGuard guard(switching_);
  bool ok = false;
  try {
    // The guard is already set, so StopPlayback's display updates cannot start a switch.
    StopPlayback(true);
    renderer_ = p_.Playback->CreateFile(path);
    rendererStartMs_ = Now();
    if (renderer_) {
      renderer_->Run();
      tags_ = renderer_->Tags();
      p_.Display->SetOverlayAllowed(renderer_->CarriesOverlay());
      // Param 0 routes through HandleNotification as "audio tracks known", not as a PMT PID
      // change.
      if (p_.Queue && p_.Self != kNoReceiver) p_.Queue->Post(p_.Self, kMsgNotify, kCodeStreamChanged, 0);
      p_.Display->Layout();
      p_.Display->PlaybackChanged(true);
      ApplyVolume();
      ok = true;
    } else {
      p_.Display->ShowMessage(kNoDeviceText, 7000);
      Log(0, "OpenMedia", "cannot play " + path);
    }
  } catch (const std::exception& e) {
    Log(0, "OpenMedia", std::string("failed: ") + e.what());
    // Only standard exceptions are caught here.
    renderer_.reset();
  }
  return ok;
}

void TChannelSwitcher::UpdateMediaTags() {
  if (renderer_ && !renderer_->IsLive()) tags_ = renderer_->Tags();
}

void TChannelSwitcher::HandleNotification(uint64_t code, int64_t param) {
  switch (code) {
    case kCodePmtDecoded: {
      // Each follower's notifications carry its Id; others belong to another owner.
      if (param != p_.Pmt->Id()) return;  // a follower of another owner
      if (switching_ || !channel_ || !device_) {
        // Ignored PMTs are acknowledged as well, so the follower goes on.
        p_.Pmt->Acknowledge();
        return;
      }
      TBaseChannel* entry = p_.List->FindSame(*channel_);
      if (!entry) {
        p_.Pmt->Acknowledge();
        return;
      }
      TBaseChannel* current = entry;
      // ApplyToChannel may repoint current; later steps use whatever it leaves.
      const uint32_t changes = p_.Pmt->ApplyToChannel(current);
      p_.Pmt->Acknowledge();
      const bool restart = (changes & kPmtChangesRestart) != 0;
      // Stream changes play the list entry again on the same device without tuning, and keep the
      // last channel.
      if (restart) {
        Log(2, "PMT", "changed streams, switching again to " + current->Name());
        // The channel shown stays the same: the channel the user came from stays.
        Switch(current, true, TSwitchReason::PmtChange);
        Notifier().Send(notify::kChannelData, notify::kKeyChannelDataChanged);
      } else if (changes != 0) {
        // Track names and languages: keep our copy in step with the list.
        channel_ = std::make_unique<TBaseChannel>(*current);
        p_.Display->AudioTracksChanged();
      }
      if (p_.PmtApplied) p_.PmtApplied(changes, restart);
      return;
    }
    case kCodeStreamChanged: {
      // From the PMT follower (its id in param): the PMT PID moved. From the
      // renderer or OpenMedia (param 0): the audio tracks are known.
      if (param != 0 && param == p_.Pmt->Id()) {
        // Read only while the follower holds still for this notification:
        // otherwise its data thread may be decoding the next PMT.
        const uint16_t newPid = p_.Pmt->PmtPid();
        // Only a valid PMT PID that differs from the stored one, and only while a channel plays
        // and no switch runs.
        const bool applies = !switching_ && channel_ && device_ && IsValidPID(newPid) &&
                             newPid != channel_->Rec.PMTPID;
        if (applies) {
          const uint16_t oldPid = channel_->Rec.PMTPID;
          device_->Lock();
          if (IsValidPID(oldPid)) device_->RemovePid(oldPid, p_.Pmt->Callback(), p_.Pmt->Context());
          device_->AddPid(newPid, p_.Pmt->Callback(), p_.Pmt->Context());
          device_->Unlock();
          TBaseChannel* entry = p_.List->FindSame(*channel_);
          // Both our copy and the list's main entry take the new PID, and only the list change is
          // saved.
          channel_->Rec.PMTPID = newPid;
          channel_->UpdateSubChannels();
          if (entry) {
            TBaseChannel* main = entry->Parent ? entry->Parent : entry;
            main->Rec.PMTPID = newPid;
            main->UpdateSubChannels();
            p_.List->SetModified();
            if (p_.SaveChannelList) p_.SaveChannelList();
          }
          Log(2, "PMT", "PMT PID " + std::to_string(oldPid) + " -> " + std::to_string(newPid));
        }
        p_.Pmt->Acknowledge();
        return;
      }
      p_.Display->AudioTracksChanged();
      return;
    }
    case kCodeRendererState:
      // 2 is the running state of IPlayback::State.
      p_.Display->SetDriven(param == 2 || pipShown_);
      return;
    case kCodeSkinAction:
      if (p_.SkinAction) p_.SkinAction(int(param));
      return;
    case kCodeShowCamMenu:
    case kCodeShowRecorder: {
      // Ignored while switching or while the channel-list search box has the focus.
      if (switching_ || (p_.SearchHasFocus && p_.SearchHasFocus())) return;
      const auto& show = code == kCodeShowCamMenu ? p_.ShowCamMenu : p_.ShowRecorder;
      if (show) show();
      return;
    }
    default:
      return;
  }
}

void TChannelSwitcher::HandleSourceStatus(uint64_t status) {
  // Only a running renderer is restarted, and only for status 1, 3 or 4.
  if (!renderer_ || renderer_->State() != 2) return;
  if (status != 1 && status != 3 && status != 4) return;
  // A renderer that just started (or restarted) fills its queues while the
  // graph prerolls and reports that as "too late"; restarting it then only
  // starts the same again, and no picture ever comes.
  const int64_t now = Now();
  // Example: started at 10000 ms, a status at 13000 is ignored (3000 < 5000); one at 16000
  // restarts it and the settle time begins again.
  if (now - rendererStartMs_ < kRestartSettleMs) return;
  Log(0, "WMDVBSOURCE", status == 1 ? "Run" : "erPTSAbove, erPTSBelow");
  renderer_->Stop();
  renderer_->Run();
  rendererStartMs_ = Now();
}

void TChannelSwitcher::HandleGraphEvents() {
  if (!renderer_) return;
  // Only a finished media file makes the display show playback stopped.
  if (renderer_->HandleGraphEvents() && !renderer_->IsLive()) p_.Display->PlaybackChanged(false);
}

void TChannelSwitcher::ApplyVolume() {
  // 0..100 maps to 0..1, so 75 gives 0.75; muted gives 0.
  if (renderer_) renderer_->SetVolume(muted_ ? 0.0 : volume_ / 100.0);
}

void TChannelSwitcher::SetVolume(double value) {
  // While muted the new value is dropped; the call only unmutes.
  if (muted_) {
    SetMuted(false);
    return;
  }
  volume_ = std::clamp(value, 0.0, 100.0);
  p_.Display->ShowVolume(volume_, false);
  ApplyVolume();
}

void TChannelSwitcher::ToggleMute() { SetMuted(!muted_); }

void TChannelSwitcher::SetMuted(bool muted) {
  muted_ = muted;
  ApplyVolume();
  p_.Display->ShowVolume(volume_, muted_);
}

bool TChannelSwitcher::CloseQuery() {
  // Closing is refused during a scheduler recording or a running switch.
  if (Recording() || switching_) {
    p_.Display->ShowMessage(kRecordingBusyText, 1500);
    return false;
  }
  return true;
}

}  // namespace orvane
