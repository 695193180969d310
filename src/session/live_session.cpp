#include "session/live_session.h"

namespace orvane {

TLiveSession::TLiveSession(TDVBDevice& pool, IMainQueue* queue, TLiveSessionOptions options)
    : pool_(pool),
      queue_(queue ? queue : MainQueue()),
      options_(std::move(options)),
      receiver_(*queue_, [this](const TMessage& m) { OnMessage(m); }),
      follower_(queue_, receiver_.Id(), true),
      devices_(pool_, owner_) {
  owner_.Kind = kOwnerLiveView;
  owner_.Name = options_.OwnerName;
  owner_.GetChannel = [this]() -> const TBaseChannel* { return switcher_ ? switcher_->Channel() : nullptr; };
  owner_.OnNotify = [this](int) {
    Lost();
    return true;
  };

  TPlaybackSetup setup;
  setup.Queue = queue_;
  setup.Window = receiver_.Id();
  setup.LiveOptions = options_.Renderer;
  setup.RunWhenReady = options_.RunWhenReady;
  setup.Teletext = options_.Teletext;
  setup.Video = options_.Video;
  setup.Subtitle = options_.Subtitle;
  setup.OnReady = [this](uint64_t generation, bool ok) {
    // A renderer replaced meanwhile (a zap, a PMT change) no longer counts.
    if (generation != generation_.load()) return;
    if (!ok) lastError_ = "the graph for " + (Channel() ? Channel()->Name() : std::string()) + " could not be built";
    if (onReady_) onReady_(ok);
  };
  setup.OnFirstPacket = [this](uint64_t generation) {
    int64_t none = -1;
    if (generation >= generation_.load()) firstPacketMs_.compare_exchange_strong(none, SteadyMs());
  };
  factory_ = std::make_unique<TPlaybackFactory>(std::move(setup));

  TSwitcherParts parts;
  parts.List = &list_;
  parts.Pool = &devices_;
  parts.Playback = factory_.get();
  parts.Pmt = &follower_;
  parts.Display = &display_;
  parts.Queue = queue_;
  parts.Self = receiver_.Id();
  if (options_.Teletext) {
    parts.ResetTeletext = [parser = options_.Teletext] {
      parser->Clear();
      parser->ResetBuffers();
    };
  }
  parts.PmtApplied = [this](uint32_t changes, bool restarted) {
    if (restarted) {
      ++restarts_;
      generation_.store(factory_->Generation());
      if (!switcher_->Renderer() && onReady_) onReady_(false);
    }
    if (onPmt_) onPmt_(changes, restarted);
  };
  switcher_ = std::make_unique<TChannelSwitcher>(std::move(parts));
}

TLiveSession::~TLiveSession() {
  alive_.reset();
  Stop();
  switcher_.reset();
  receiver_.Reset();
}

const TBaseChannel* TLiveSession::Adopt(const TBaseChannel& channel) {
  // Keep the whole channel with its audio tracks: the PMT may move the
  // playing track to another one. The switcher keeps its own copy of what it
  // plays and looks entries up when it needs them, so the list holds just
  // the channel of the last Start.
  const TBaseChannel* main = channel.Parent ? channel.Parent : &channel;
  auto copy = std::make_unique<TBaseChannel>(*main);
  copy->Number = 0;
  list_.Clear();
  TBaseChannel* entry = list_.Get(list_.Add(std::move(copy)));
  if (!entry) return nullptr;
  if (main != &channel) {
    const int i = entry->FindSubChannelByAPID(channel.Rec.APID);
    if (const TBaseChannel* track = i >= 0 ? entry->SubChannel(i) : nullptr) return track;
  }
  return entry;
}

bool TLiveSession::Start(const TBaseChannel& channel, TOnReady onReady) {
  lastError_.clear();
  display_.NoDevice = false;
  onReady_ = std::move(onReady);
  const TBaseChannel* target = Adopt(channel);
  if (!target) {
    lastError_ = "the channel " + channel.Name() + " cannot be played";
    return false;
  }
  firstPacketMs_ = -1;
  generation_.store(factory_->Generation() + 1);
  const bool switched = switcher_->SwitchChannel(target, true);
  TDVBHardware* device = Device();
  if (display_.NoDevice) {
    lastError_ = "no device can receive " + target->Name();
  } else if (!device) {
    lastError_ = "the switch to " + target->Name() + " failed";
  } else if (!switcher_->Tuned()) {
    lastError_ = "the device " + device->Name() + " could not tune to " + target->Name();
  } else if (!switched || !Renderer()) {
    lastError_ = "the stream source could not be set up for " + target->Name();
  } else {
    return true;
  }
  // Nothing stays allocated after a failed start.
  Stop();
  return false;
}

void TLiveSession::Stop() {
  if (switcher_) switcher_->StopPlayback(true);
}

void TLiveSession::OnMessage(const TMessage& m) {
  // The follower's own notifications carry its id; the renderer's carry a
  // state or 0.
  const bool fromFollower = m.Msg == kMsgNotify && (m.WParam == kCodePmtDecoded || m.WParam == kCodeStreamChanged) &&
                            m.LParam == follower_.Id();
  switch (m.Msg) {
    case kMsgNotify:
      switcher_->HandleNotification(m.WParam, m.LParam);
      break;
    case kMsgSourceStatus:
      switcher_->HandleSourceStatus(m.WParam);
      break;
    case kMsgGraphEvents:
      switcher_->HandleGraphEvents();
      break;
    default:
      break;
  }
  // The renderer's messages go on to the caller's window; the follower's are ours.
  if (!fromFollower && options_.NotifyWindow != kNoReceiver)
    queue_->Post(options_.NotifyWindow, m.Msg, m.WParam, m.LParam, m.Payload);
}

void TLiveSession::Lost() {
  // Called by the pool while it hands the device to a more important owner.
  switcher_->DeviceLost();
  std::weak_ptr<int> alive = alive_;
  queue_->PostCall([this, alive] {
    if (alive.lock() && onLost_) onLost_();
  });
}

}  // namespace orvane
