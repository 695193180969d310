#include "session/live_session.h"

#include <algorithm>
#include <chrono>

namespace orvane {

namespace {

constexpr uint16_t kPatPid = 0;
constexpr uint16_t kSdtPid = 0x11;

}  // namespace

TLiveSession::TLiveSession(TDVBDevice& pool, IMainQueue* queue, TLiveSessionOptions options)
    : pool_(pool),
      queue_(queue ? queue : MainQueue()),
      options_(std::move(options)),
      receiver_(*queue_, [this](const TMessage& m) { OnMessage(m); }),
      follower_(queue_, receiver_.Id()) {
  owner_.Kind = kOwnerLiveView;
  owner_.Name = options_.OwnerName;
  owner_.GetChannel = [this]() -> const TBaseChannel* { return current_; };
  owner_.OnNotify = [this](int) {
    Lost();
    return true;
  };
}

TLiveSession::~TLiveSession() {
  alive_.reset();
  Stop();
}

bool TLiveSession::Start(const TBaseChannel& channel, TOnReady onReady) {
  Stop();
  lastError_.clear();
  onReady_ = std::move(onReady);
  if (options_.Teletext) {
    options_.Teletext->Clear();
    options_.Teletext->ResetBuffers();
  }
  // Keep the whole channel with its audio tracks: the PMT may move the
  // playing track to another one.
  const TBaseChannel* main = channel.Parent ? channel.Parent : &channel;
  channel_ = std::make_unique<TBaseChannel>(*main);
  current_ = channel_.get();
  if (main != &channel) {
    const int i = channel_->FindSubChannelByAPID(channel.Rec.APID);
    if (TBaseChannel* track = i >= 0 ? channel_->SubChannel(i) : nullptr) current_ = track;
  }
  const TTuningRecord rec = current_->Rec;
  device_ = pool_.Allocate(rec, &owner_);
  if (!device_) {
    lastError_ = "no device can receive " + current_->Name();
    channel_.reset();
    current_ = nullptr;
    return false;
  }
  firstPacketMs_ = -1;
  if (!device_->SetTuner(rec, false)) {
    lastError_ = "the device " + device_->Name() + " could not tune to " + current_->Name();
    Stop();
    return false;
  }
  StartPmtFollower(follower_, rec, current_->Name());
  // One filter update for the follower's and the renderer's PIDs.
  device_->BeginFilterUpdate();
  FollowPid(kPatPid, true);
  if (IsValidPID(rec.PMTPID)) FollowPid(rec.PMTPID, true);
  FollowPid(kSdtPid, true);
  const bool started = StartRenderer();
  device_->EndFilterUpdate();
  if (!started) {
    Stop();
    return false;
  }
  return true;
}

bool TLiveSession::StartRenderer() {
  const uint64_t generation = ++generation_;
  const TTuningRecord rec = current_->Rec;
  renderer_ = std::make_unique<TDVBSourceRenderer>(rec, queue_, options_.NotifyWindow, options_.Renderer);
  renderer_->SetPidRouting([this](uint16_t pid, bool on) { return Route(pid, on); });
  if (options_.Teletext) renderer_->Path().SetTeletextSink(options_.Teletext);
  const bool created = renderer_->Create([this, generation](bool ok) {
    if (generation != generation_ || !renderer_) return;
    if (!ok) lastError_ = "the graph for " + (current_ ? current_->Name() : std::string()) + " could not be built";
    if (ok && options_.RunWhenReady) ok = renderer_->Run();
    if (onReady_) onReady_(ok);
  });
  if (!created) {
    lastError_ = "the stream source could not be set up for " + current_->Name();
    renderer_.reset();
    return false;
  }
  live_ = renderer_.get();
  // Detection inside Create waits for these packets.
  for (uint16_t pid : {rec.VPID, rec.APID, rec.PCRPID, rec.PMTPID, kPatPid, rec.TelePID})
    if (pid == kPatPid || IsValidPID(pid)) Route(pid, true);
  return true;
}

void TLiveSession::StopRenderer() {
  if (device_) {
    std::vector<uint16_t> pids = rendererPids_;
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    // Applied at once: once removed the data thread no longer calls us.
    device_->BeginFilterUpdate();
    for (uint16_t pid : pids) device_->RemovePIDFilter(pid, &TLiveSession::OnDevicePacket, this);
    device_->EndFilterUpdate();
  }
  rendererPids_.clear();
  live_ = nullptr;
  if (renderer_) {
    renderer_->Stop();
    renderer_.reset();
  }
}

void TLiveSession::Stop() {
  StopRenderer();
  if (device_) {
    for (uint16_t pid : followerPids_) device_->RemovePIDFilter(pid, &TLiveSession::OnFollowerPacket, this);
    pool_.Release(device_, &owner_);
  }
  followerPids_.clear();
  follower_.Reset();
  follower_.Acknowledge();
  channel_.reset();
  current_ = nullptr;
}

bool TLiveSession::Route(uint16_t pid, bool on) {
  if (!device_ || pid > 8191) return false;
  const auto count = std::count(rendererPids_.begin(), rendererPids_.end(), pid);
  if (on) {
    if (count == 0 && !device_->AddPIDFilter(pid, 0, &TLiveSession::OnDevicePacket, this)) return false;
    rendererPids_.push_back(pid);
    return true;
  }
  if (count == 0) return false;
  rendererPids_.erase(std::find(rendererPids_.begin(), rendererPids_.end(), pid));
  if (count == 1) device_->RemovePIDFilter(pid, &TLiveSession::OnDevicePacket, this);
  return true;
}

void TLiveSession::FollowPid(uint16_t pid, bool on) {
  if (!device_) return;
  const auto it = std::find(followerPids_.begin(), followerPids_.end(), pid);
  if (on && it == followerPids_.end()) {
    if (device_->AddPIDFilter(pid, 0, &TLiveSession::OnFollowerPacket, this)) followerPids_.push_back(pid);
  } else if (!on && it != followerPids_.end()) {
    device_->RemovePIDFilter(pid, &TLiveSession::OnFollowerPacket, this);
    followerPids_.erase(it);
  }
}

void TLiveSession::OnDevicePacket(void* self, const uint8_t* packet) {
  auto* s = static_cast<TLiveSession*>(self);
  int64_t none = -1;
  if (s->firstPacketMs_.load(std::memory_order_relaxed) == -1)
    s->firstPacketMs_.compare_exchange_strong(none, SteadyMs());
  if (TDVBSourceRenderer* r = s->live_.load(std::memory_order_acquire)) r->OnPacket(packet);
}

void TLiveSession::OnFollowerPacket(void* self, const uint8_t* packet) {
  static_cast<TLiveSession*>(self)->follower_.PushPacket(packet);
}

void TLiveSession::OnMessage(const TMessage& m) {
  if (m.Msg != kNotifyMessage || m.LParam != follower_.Id()) return;
  // A notification posted before the follower was restarted (a zap) is stale:
  // the follower is not waiting for it.
  if (!follower_.Waiting()) return;
  if (device_ && current_) {
    if (m.WParam == kNotifyPmtPidChanged) {
      // The PAT moved the service's PMT: follow it there. The renderer is
      // played again when the PMT itself arrives (its PMT PID changed).
      const uint16_t now = follower_.PmtFilter().Pid();
      for (uint16_t pid : std::vector<uint16_t>(followerPids_))
        if (pid != kPatPid && pid != kSdtPid && pid != now) FollowPid(pid, false);
      if (IsValidPID(now)) FollowPid(now, true);
    } else if (m.WParam == kNotifyPmtDecoded) {
      HandlePmt();
    }
  }
  follower_.Acknowledge();
}

void TLiveSession::HandlePmt() {
  TBaseChannel* current = current_;
  const uint32_t changes = ApplyPmtToChannel(follower_, current);
  if (current) current_ = current;
  const bool restart = (changes & kPmtChangesRestart) != 0;
  if (restart) {
    // New PIDs or stream types: play the updated channel again on the same
    // device, as a channel switch would.
    ++restarts_;
    device_->BeginFilterUpdate();
    StopRenderer();
    const bool started = StartRenderer();
    device_->EndFilterUpdate();
    if (!started && onReady_) onReady_(false);
  }
  if (onPmt_) onPmt_(changes, restart);
}

void TLiveSession::Lost() {
  // Called by the pool while it hands the device to a more important owner.
  Stop();
  std::weak_ptr<int> alive = alive_;
  queue_->PostCall([this, alive] {
    if (alive.lock() && onLost_) onLost_();
  });
}

}  // namespace orvane
