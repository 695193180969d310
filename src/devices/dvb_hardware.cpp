#include "devices/dvb_hardware.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sys/thread.h"
#include "devices/device_log.h"

namespace orvane {

namespace {
std::atomic<bool> g_dispatchSuspended{false};
std::mutex g_guideLock;
TGuideParserFactory g_guideFactory;

bool IsSat(const TTuningRecord& r) { return r.TunerType == kTunerDVBS; }
}  // namespace

void SetDispatchSuspended(bool s) { g_dispatchSuspended.store(s, std::memory_order_relaxed); }
bool DispatchSuspended() { return g_dispatchSuspended.load(std::memory_order_relaxed); }

void SetGuideParserFactory(TGuideParserFactory factory) {
  std::lock_guard<std::mutex> g(g_guideLock);
  g_guideFactory = std::move(factory);
}

namespace {
IMainQueue& QueueFor(IMainQueue* q) {
  static TPumpedMainQueue unpumped;  // no process queue: posts go nowhere useful
  if (q) return *q;
  if (IMainQueue* m = MainQueue()) return *m;
  return unpumped;
}
}  // namespace

// DiSEqC through the device's own SendDiSEqC and DiSEqCWait.
class TDVBHardware::TSender final : public IDiSEqCSender {
 public:
  explicit TSender(TDVBHardware& device) : device_(device) {}
  bool SendDiSEqC(const TDiSEqCMessage& message) override {
    const auto block = message.ToBytes();
    try {
      return device_.SendDiSEqC(block);
    } catch (const std::exception& ex) {
      DeviceLog(-1, "SendDiSEqC", ex.what());
      return false;
    }
  }
  void Wait(int ms) override { device_.DiSEqCWait(ms); }

 private:
  TDVBHardware& device_;
};

TDVBHardware::TDVBHardware(const TDeviceEntry& e, IMainQueue* queue)
    : TCustomMessageReceiver(QueueFor(queue)),
      name_(e.Name),
      instId_(e.InstID),
      deviceType_(e.DeviceType),
      tunerType_(e.TunerType),
      deviceNr_(e.DeviceNr),
      options_(e.Options),
      priority_(std::clamp(e.Priority, -2, 2)),
      tag_(e.Tag),
      groups_(e.Groups),
      retune_(e.Retune),
      skipComponents_(e.SkipComponents),
      maxCIChannels_(e.MaxCIChannels),
      diseqcCount_(e.DiSEqCCount),
      slotFrequency_(e.SlotFrequency),
      slot_(e.Slot),
      unicablePin_(e.UnicablePIN),
      maxPids_(e.MaxPIDs > 0 && e.MaxPIDs <= 8192 ? e.MaxPIDs : 8192),
      vendor_(e.Vendor),
      diseqc_(DiSEqCSettingsOf(e)),
      buffer_(kDeliverBufferSize) {
  // The single-cable values as the control kept them (each to its range).
  diseqcCount_ = diseqc_.Device().Count;
  slotFrequency_ = diseqc_.Device().Unicable.SlotFrequency;
  slot_ = static_cast<uint8_t>(diseqc_.Device().Unicable.Slot);
  unicablePin_ = static_cast<uint8_t>(diseqc_.Device().Unicable.Pin);
}

TDVBHardware::~TDVBHardware() {
  // Stop message delivery first; derived classes have closed the device.
  CloseReceiver();
}

// ---------------------------------------------------------------- lifecycle

bool TDVBHardware::Open() {
  if (open_) return true;
  bool ok = false;
  try {
    ok = OpenDevice() && AfterOpen();
  } catch (const std::exception& ex) {
    DeviceLog(-1, "OpenDevice", name_ + " " + ex.what());
  }
  if (ok) {
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      held_ = 0;
    }
    if (!HasOption(THardwareOption::StopStream)) {
      sessionStarted_ = false;
      ok = StartStream();
      streaming_ = ok;
    }
    openedAt_ = std::chrono::steady_clock::now();
  }
  if (!ok) {
    try {
      CloseDevice();
    } catch (...) {
    }
    return false;
  }
  open_ = true;
  return true;
}

void TDVBHardware::Close() {
  if (!open_) return;
  updateDepth_ = 0;
  changedInUpdate_ = false;
  if (guide_) {
    RemovePIDFilter(kAllPids, GuideTrampoline, guide_.get());
    guide_.reset();
  }
  ClearFilters();
  try {
    BeforeClose();
  } catch (const std::exception& ex) {
    DeviceLog(-1, "Close", std::string("BeforeClose ") + ex.what());
  }
  try {
    StopStream();
  } catch (const std::exception& ex) {
    DeviceLog(-1, "Close", std::string("Stop ") + ex.what());
  }
  streaming_ = false;
  try {
    CloseDevice();
  } catch (const std::exception& ex) {
    DeviceLog(-1, "Close", std::string("CloseDevice ") + ex.what());
  }
  open_ = false;
}

void TDVBHardware::BeforeClose() {
  if (!HasOption(THardwareOption::LNBOff)) return;
  if (slotFrequency_ > 0 && haveCurrent_) {
    if (UnicableOffNeedsTune()) {
      TTuningRecord r = current_;
      r.Polarity &= ~1;
      Tune(r, false);
    }
    TSender sender(*this);
    diseqc_.SendUnicablePowerOff(sender);
  }
  if (!HasOption(THardwareOption::AutoLNBOff)) LNBLowVoltage();
}

void TDVBHardware::LNBLowVoltage() {
  if (!haveCurrent_ || !IsSat(current_)) return;
  TTuningRecord r = current_;
  r.Polarity |= 1;  // vertical: the low LNB voltage
  Tune(r, false);
}

int64_t TDVBHardware::TickCount() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------- tuning

void TDVBHardware::DiSEqCWait(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TDVBHardware::SendChannelDiSEqC(const TTuningRecord& tuned) {
  TSender sender(*this);
  return diseqc_.SendChannelDiSEqC(tuned, sender);
}

bool TDVBHardware::DiSEqCNeeded(const TTuningRecord& r) const {
  if (!IsSat(r)) return false;
  // A single-cable router tunes whoever spoke last: the channel change goes
  // before every tune, or the tuner receives another user's band.
  if (diseqc_.IsUnicable()) return true;
  if (diseqcCount_ <= 0) return false;
  const uint8_t mode = r.DiSEqC;
  if (mode == kDiSEqCNone) return false;
  const TTuningRecord& c = current_;  // all zero before the first successful tune
  if (!haveCurrent_ || mode != c.DiSEqC) return true;
  if (mode >= 7 && mode <= 9 && r.DiSEqCValue != c.DiSEqCValue) return true;
  const bool polOrTone = (r.Polarity & 1) != (c.Polarity & 1) || (r.LNBSelection != 0) != (c.LNBSelection != 0);
  if (polOrTone && mode >= 3 && mode <= 6) return true;
  return mode == 9 && PositionerNeedsBand(r.DiSEqCValue);
}

bool TDVBHardware::SetTuner(const TTuningRecord& record, bool noGuide) {
  if (!open_ || record.TunerType != tunerType_) return false;
  bool ok = true;
  const bool stopStream = HasOption(THardwareOption::StopStream);
  if (OwnerCount(kOwnerRecording) > 0 && haveCurrent_ && SameTunerSetup(current_, record)) {
    try {
      ok = UpdateTuning(record);
    } catch (...) {
      ok = false;
    }
  } else {
    tuning_ = true;
    if (stopStream) {
      StopStream();
      streaming_ = false;
    }
    const TTuningRecord& r = record;
    DeviceLog(-1, "SetTuner",
              "TType: " + std::to_string(r.TunerType) + ", Freq: " + std::to_string(r.Frequency) +
                  ", Symrate: " + std::to_string(r.Symbolrate) + ", LOF: " + std::to_string(r.LNB) +
                  ", Tone: " + std::to_string(r.LNBSelection) + ", Pol: " + std::to_string(r.Polarity) +
                  ", DiseqC: " + std::to_string(r.DiSEqC) + ", FEC: " + std::to_string(r.FEC) +
                  ", APID: " + std::to_string(r.APID) + ", VPID: " + std::to_string(r.VPID) +
                  ", PMT: " + std::to_string(r.PMTPID) + ", SID: " + std::to_string(r.SID) +
                  ", TID: " + std::to_string(r.StreamID) + ", NID: " + std::to_string(r.NetworkID) +
                  ", SatMod: " + std::to_string(r.SatModulation) + ", DiseqCVal: " + std::to_string(r.DiSEqCValue) +
                  ", Flags: " + std::to_string(r.Flags));
    if (guide_) {
      RemovePIDFilter(kAllPids, GuideTrampoline, guide_.get());
      guide_.reset();
    }
    CoreTune(record, DiSEqCNeeded(record), ok);
    if (ciModule_) ciModule_->OnTune(record);
    // Remembered only after a successful tune, so that a retry really retunes.
    if (ok) {
      current_ = record;
      haveCurrent_ = true;
      StartGuideParser(record, noGuide);
    }
  }
  if (ciModule_ && !(kindMask_ & ((1u << kOwnerDefault) | (1u << kOwnerScanner))) && record.SID != 0)
    ciModule_->Descramble(record);
  tuning_ = false;
  if (stopStream && !streaming_) {
    sessionStarted_ = false;
    streaming_ = StartStream();
  }
  if (ok) {
    current_ = record;
    haveCurrent_ = true;
  }
  return ok;
}

void TDVBHardware::CoreTune(const TTuningRecord& record, bool sendDiSEqC, bool& ok) {
  const uint8_t prev = haveCurrent_ && SameTunerSetup(current_, record) ? patCount_.load() : 0;
  const int64_t start = TickCount();
  TTuningRecord r = record;
  int calls = 1;
  if (slotFrequency_ > 0 && IsSat(record)) {
    auto unicable = UnicableRecord(record);
    if (!unicable) {
      DeviceLog(-1, "SetTuner", name_ + ": " + std::to_string(record.Frequency) + " MHz is out of the user band's reach");
      ok = false;
      return;
    }
    r = *unicable;
    calls = std::max(1, UnicableTuneCalls());
  }
  patCount_ = 255;
  ok = false;
  for (int i = 0; i < calls; ++i) {
    try {
      ok = Tune(r, sendDiSEqC && i == 0);
    } catch (const std::exception& ex) {
      DeviceLog(-1, "SetTuner", std::string("Tune ") + ex.what());
      ok = false;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    pat_.Reset();
  }
  patCount_ = prev == 255 ? 0 : prev;
  dataSeen_ = false;
  if (retune_ > 0) retuneInterval_ = std::max<int64_t>(2 * (TickCount() - start), int64_t(retune_) * 1000);
}

void TDVBHardware::StartGuideParser(const TTuningRecord& record, bool noGuide) {
  if (noGuide || OwnerCount(kOwnerScanner) > 0 || HasOption(THardwareOption::DisableEPG)) return;
  bool atsc = record.TunerType == kTunerATSC;
  if (atsc && (HasOption(THardwareOption::LowBandWidth) || !HasOption(THardwareOption::UseHardwareFilter))) return;
  TGuideParserFactory factory;
  {
    std::lock_guard<std::mutex> g(g_guideLock);
    factory = g_guideFactory;
  }
  if (!factory) return;
  guide_ = factory(*this, atsc);
  if (!guide_) return;
  guidePid_ = atsc ? 0x1FFB : 18;
  AddPIDFilter(guidePid_, 0, GuideTrampoline, guide_.get());
}

void TDVBHardware::GuideTrampoline(void* ctx, const uint8_t* packet) {
  static_cast<IDeviceGuideParser*>(ctx)->OnPacket(packet);
}

void TDVBHardware::PostGuidePid(bool add, uint16_t pid) {
  if (pid > 8191) return;
  Post(add ? kMsgGuideAddPid : kMsgGuideRemovePid, pid);
}

bool TDVBHardware::WaitForData(int ms) {
  dataSeen_ = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!dataSeen_) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool TDVBHardware::DataArrived() const {
  return dataSeen_ && (slotFrequency_ == 0 || patCount_.load() != 0);
}

// ---------------------------------------------------------------- owners

bool TDVBHardware::HasOwner(const TDeviceOwner* o) const {
  return std::find(owners_.begin(), owners_.end(), o) != owners_.end();
}

void TDVBHardware::AddOwner(TDeviceOwner* o) {
  owners_.push_back(o);
  const uint8_t k = std::min<uint8_t>(o->Kind, kOwnerKindCount - 1);
  ++kindCount_[k];
  kindMask_ |= 1u << k;
}

void TDVBHardware::RemoveOwner(TDeviceOwner* o) {
  auto it = std::find(owners_.begin(), owners_.end(), o);
  if (it == owners_.end()) return;
  owners_.erase(it);
  const uint8_t k = std::min<uint8_t>(o->Kind, kOwnerKindCount - 1);
  if (--kindCount_[k] <= 0) {
    kindCount_[k] = 0;
    kindMask_ &= ~(1u << k);
  }
}

// ---------------------------------------------------------------- filters

bool TDVBHardware::AddPIDFilter(uint16_t pid, uint8_t priority, TPidCallback cb, void* ctx) {
  if (pid > 8191 || !cb) return false;
  bool posted = false;
  bool ok = false;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (dispatching_ || !IsCreatingThread()) {
      // Inside a receiver or on another thread: the creating thread adds it.
      posted = true;
    } else {
      ok = AddFilterLocked(pid, priority, cb, ctx);
    }
  }
  if (posted) {
    PostOp(kMsgAddPidFilter, pid, priority, cb, ctx);
    return true;
  }
  if (ok) FilterChanged();
  return ok;
}

bool TDVBHardware::RemovePIDFilter(uint16_t pid, TPidCallback cb, void* ctx) {
  if (pid > 8191 || !cb) return false;
  {
    // A pending add of this receiver must not come back after the removal.
    std::lock_guard<std::mutex> g(opsLock_);
    std::erase_if(ops_, [&](const TPendingOp& op) {
      return op.Msg == kMsgAddPidFilter && op.Callback == cb && op.Context == ctx && (pid == kAllPids || op.Pid == pid);
    });
  }
  bool ok;
  bool inDispatch;
  {
    // Applied at once under the lock: once this returns the receiver is not called again.
    std::lock_guard<std::recursive_mutex> g(lock_);
    inDispatch = dispatching_;
    ok = RemoveFilterLocked(pid, cb, ctx);
  }
  if (!ok) return false;
  if (!inDispatch && IsCreatingThread()) {
    FilterChanged();
  } else {
    // ApplyFilters runs on the creating thread: an empty update bracket.
    PostOp(kMsgBeginFilterUpdate, 1, 0, nullptr, nullptr);
    PostOp(kMsgEndFilterUpdate, 0, 0, nullptr, nullptr);
  }
  return true;
}

bool TDVBHardware::AddFilterLocked(uint16_t pid, uint8_t priority, TPidCallback cb, void* ctx) {
  TChain* chain = byPid_[pid];
  if (!chain) {
    if (static_cast<int32_t>(chains_.size()) >= maxPids_) return false;
    if (chains_.size() == chains_.capacity()) chains_.reserve(chains_.size() + 32);
    chains_.push_back(std::make_unique<TChain>());
    chain = chains_.back().get();
    chain->Pid = pid;
    byPid_[pid] = chain;
  }
  auto& rs = chain->Receivers;
  for (auto& r : rs) {
    if (r.Callback == cb && r.Context == ctx && r.Count > 0) {
      ++r.Count;
      return true;
    }
  }
  auto at = std::find_if(rs.begin(), rs.end(), [&](const TReceiver& r) { return r.Priority < priority; });
  rs.insert(at, TReceiver{cb, ctx, priority, 1});
  return true;
}

bool TDVBHardware::RemoveFilterLocked(uint16_t pid, TPidCallback cb, void* ctx) {
  bool found = false;
  auto removeIn = [&](TChain& chain, bool all) {
    for (auto& r : chain.Receivers) {
      if (r.Callback == cb && r.Context == ctx && r.Count > 0) {
        r.Count = all ? 0 : r.Count - 1;
        found = true;
        if (r.Count == 0) compactPending_ = true;
        if (!all) return;
      }
    }
  };
  if (pid == kAllPids) {
    for (auto& c : chains_) removeIn(*c, true);
  } else if (TChain* c = byPid_[pid]) {
    removeIn(*c, false);
  }
  if (!dispatching_ && compactPending_) CompactLocked();
  return found;
}

void TDVBHardware::CompactLocked() {
  compactPending_ = false;
  for (auto& c : chains_) std::erase_if(c->Receivers, [](const TReceiver& r) { return r.Count <= 0; });
  std::erase_if(chains_, [this](const std::unique_ptr<TChain>& c) {
    if (!c->Receivers.empty()) return false;
    byPid_[c->Pid] = nullptr;
    return true;
  });
}

bool TDVBHardware::IsPIDFiltered(uint16_t pid) const {
  if (pid > 8191) return false;
  std::lock_guard<std::recursive_mutex> g(lock_);
  const TChain* c = byPid_[pid];
  return c && std::any_of(c->Receivers.begin(), c->Receivers.end(), [](const TReceiver& r) { return r.Count > 0; });
}

std::vector<uint16_t> TDVBHardware::FilteredPIDs() const {
  std::vector<uint16_t> out;
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (const auto& c : chains_)
    if (std::any_of(c->Receivers.begin(), c->Receivers.end(), [](const TReceiver& r) { return r.Count > 0; }))
      out.push_back(c->Pid);
  std::sort(out.begin(), out.end());
  return out;
}

void TDVBHardware::ClearFilters() {
  {
    std::lock_guard<std::mutex> g(opsLock_);
    ops_.clear();
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (dispatching_) {
    for (auto& c : chains_)
      for (auto& r : c->Receivers) r.Count = 0;
    compactPending_ = true;
    return;
  }
  chains_.clear();
  byPid_.fill(nullptr);
  compactPending_ = false;
}

void TDVBHardware::BeginFilterUpdate() {
  if (!IsCreatingThread()) {
    PostOp(kMsgBeginFilterUpdate, 0, 0, nullptr, nullptr);
    return;
  }
  ++updateDepth_;
}

void TDVBHardware::EndFilterUpdate() {
  if (!IsCreatingThread()) {
    PostOp(kMsgEndFilterUpdate, 0, 0, nullptr, nullptr);
    return;
  }
  if (updateDepth_ > 0 && --updateDepth_ == 0 && changedInUpdate_) {
    changedInUpdate_ = false;
    ApplyFilters();
  }
}

void TDVBHardware::FilterChanged() {
  if (updateDepth_ > 0) {
    changedInUpdate_ = true;
    return;
  }
  ApplyFilters();
}

void TDVBHardware::PostOp(uint32_t msg, uint16_t pid, uint8_t priority, TPidCallback cb, void* ctx) {
  uint64_t seq;
  {
    std::lock_guard<std::mutex> g(opsLock_);
    seq = nextSeq_++;
    ops_.push_back(TPendingOp{seq, msg, pid, priority, cb, ctx});
  }
  if (Post(msg, seq)) return;
  // No queue to reach the creating thread: adds are applied here, after the
  // packet being dispatched when called from inside a receiver.
  {
    std::lock_guard<std::mutex> g(opsLock_);
    std::erase_if(ops_, [seq](const TPendingOp& op) { return op.Seq == seq; });
  }
  if (msg != kMsgAddPidFilter) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (dispatching_)
    deferred_.push_back(TPendingOp{seq, msg, pid, priority, cb, ctx});
  else
    AddFilterLocked(pid, priority, cb, ctx);
}

bool TDVBHardware::HandleMessage(const TMessage& m) {
  if (m.Msg == kMsgGuideAddPid || m.Msg == kMsgGuideRemovePid) {
    if (!guide_ || m.WParam > 8191) return true;
    const uint16_t pid = static_cast<uint16_t>(m.WParam);
    if (m.Msg == kMsgGuideAddPid)
      AddPIDFilter(pid, 0, GuideTrampoline, guide_.get());
    else
      RemovePIDFilter(pid, GuideTrampoline, guide_.get());
    return true;
  }
  if (m.Msg < kMsgAddPidFilter || m.Msg > kMsgEndFilterUpdate) return false;
  // Applies every operation posted up to this message, in order of arrival.
  for (;;) {
    TPendingOp op;
    {
      std::lock_guard<std::mutex> g(opsLock_);
      if (ops_.empty() || ops_.front().Seq > m.WParam) return true;
      op = ops_.front();
      ops_.pop_front();
    }
    switch (op.Msg) {
      case kMsgAddPidFilter:
        AddPIDFilter(op.Pid, op.Priority, op.Callback, op.Context);
        break;
      case kMsgRemovePidFilter:
        RemovePIDFilter(op.Pid, op.Callback, op.Context);
        break;
      case kMsgBeginFilterUpdate:
        ++updateDepth_;
        if (op.Pid) changedInUpdate_ = true;
        break;
      case kMsgEndFilterUpdate:
        EndFilterUpdate();
        break;
    }
  }
}

// ---------------------------------------------------------------- receivers

bool TDVBHardware::AddPacketReceiver(TDataCallback cb, void* ctx) {
  if (!cb) return false;
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (int i = 0; i < packetReceiverCount_; ++i)
    if (packetReceivers_[i].Callback == cb && packetReceivers_[i].Context == ctx) return false;
  if (packetReceiverCount_ >= kMaxDataReceivers) return false;
  packetReceivers_[packetReceiverCount_++] = {cb, ctx};
  return true;
}

bool TDVBHardware::RemovePacketReceiver(TDataCallback cb, void* ctx) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (int i = 0; i < packetReceiverCount_; ++i) {
    if (packetReceivers_[i].Callback == cb && packetReceivers_[i].Context == ctx) {
      if (dispatching_) {
        // The list is being walked: mark the slot, it is freed after the packet.
        packetReceivers_[i].Callback = nullptr;
        receiverCompact_ = true;
        return true;
      }
      std::copy(packetReceivers_.begin() + i + 1, packetReceivers_.begin() + packetReceiverCount_,
                packetReceivers_.begin() + i);
      packetReceivers_[--packetReceiverCount_] = {};
      return true;
    }
  }
  return false;
}

bool TDVBHardware::AddBlockReceiver(TDataCallback cb, void* ctx) {
  if (!cb) return false;
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (int i = 0; i < blockReceiverCount_; ++i)
    if (blockReceivers_[i].Callback == cb && blockReceivers_[i].Context == ctx) return false;
  if (blockReceiverCount_ >= kMaxDataReceivers) return false;
  blockReceivers_[blockReceiverCount_++] = {cb, ctx};
  return true;
}

bool TDVBHardware::RemoveBlockReceiver(TDataCallback cb, void* ctx) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (int i = 0; i < blockReceiverCount_; ++i) {
    if (blockReceivers_[i].Callback == cb && blockReceivers_[i].Context == ctx) {
      std::copy(blockReceivers_.begin() + i + 1, blockReceivers_.begin() + blockReceiverCount_,
                blockReceivers_.begin() + i);
      blockReceivers_[--blockReceiverCount_] = {};
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- data path

void TDVBHardware::RaiseThreadPriority() {
  // Priority -2..2 maps to nice 10..-10; only ever raised, failures ignored.
  static constexpr int kNice[5] = {10, 5, 0, -5, -10};
  sys::RaiseThreadNice(kNice[priority_ + 2]);
}

void TDVBHardware::DispatchPacket(const uint8_t* packet) {
  if (packet[0] != 0x47) return;
  if (packet[1] & 0x80) {
    teiDropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  DispatchLocked(packet);
  packets_.fetch_add(1, std::memory_order_relaxed);
}

void TDVBHardware::DispatchLocked(const uint8_t* p) {
  if (packetReceiverCount_ > 0 && !DispatchSuspended()) {
    dispatching_ = true;
    for (int i = 0; i < packetReceiverCount_; ++i) {
      const TDataReceiver r = packetReceivers_[i];
      if (!r.Callback) continue;
      try {
        r.Callback(r.Context, p, kTsPacketSize);
      } catch (...) {
      }
    }
    dispatching_ = false;
    if (receiverCompact_) {
      receiverCompact_ = false;
      int k = 0;
      for (int i = 0; i < packetReceiverCount_; ++i)
        if (packetReceivers_[i].Callback) packetReceivers_[k++] = packetReceivers_[i];
      for (int i = k; i < packetReceiverCount_; ++i) packetReceivers_[i] = {};
      packetReceiverCount_ = k;
    }
  }
  if (!dataSeen_.load(std::memory_order_relaxed)) dataSeen_.store(true, std::memory_order_relaxed);
  const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  if (pid == 0 && !tuning_.load(std::memory_order_relaxed)) {
    if (pat_.Feed(p)) {
      uint8_t c = patCount_.load();
      if (c < 254) patCount_.store(c + 1);
    }
  }
  TChain* chain = byPid_[pid];
  if (!chain) {
    if (!deferred_.empty()) ApplyDeferredLocked();
    return;
  }
  dispatching_ = true;
  const size_t n = chain->Receivers.size();
  for (size_t i = 0; i < n; ++i) {
    const TReceiver& r = chain->Receivers[i];
    if (r.Count <= 0) continue;
    try {
      r.Callback(r.Context, p);
    } catch (...) {
    }
  }
  dispatching_ = false;
  if (compactPending_) CompactLocked();
  if (!deferred_.empty()) ApplyDeferredLocked();
}

void TDVBHardware::ApplyDeferredLocked() {
  std::vector<TPendingOp> adds;
  adds.swap(deferred_);
  for (const auto& op : adds) AddFilterLocked(op.Pid, op.Priority, op.Callback, op.Context);
}

void TDVBHardware::DeliverData(const uint8_t* data, size_t n) {
  if (!data || n == 0) return;
  if (!sessionStarted_) {
    sessionStarted_ = true;
    RaiseThreadPriority();
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  uint64_t delivered = 0, errors = 0;
  auto deliver = [&](const uint8_t* p) {
    if (p[1] & 0x80) {
      ++errors;
      return;
    }
    DispatchLocked(p);
    ++delivered;
  };
  // Fast path: nothing held, nobody wants whole blocks, data in sync.
  if (held_ == 0 && blockReceiverCount_ == 0) {
    while (n >= kTsPacketSize && data[0] == 0x47) {
      deliver(data);
      data += kTsPacketSize;
      n -= kTsPacketSize;
    }
  }
  while (n > 0) {
    const size_t take = std::min(n, kDeliverBufferSize - held_);
    std::memcpy(buffer_.data() + held_, data, take);
    held_ += take;
    data += take;
    n -= take;
    for (int i = 0; i < blockReceiverCount_; ++i) {
      try {
        blockReceivers_[i].Callback(blockReceivers_[i].Context, buffer_.data(), held_);
      } catch (...) {
      }
    }
    size_t pos = 0;
    const uint8_t* b = buffer_.data();
    uint64_t skipped = 0;
    while (held_ - pos >= kTsPacketSize) {
      if (b[pos] == 0x47) {
        deliver(b + pos);
        pos += kTsPacketSize;
        continue;
      }
      // Lost sync: the next 0x47 that has another one a packet later.
      size_t q = pos + 1;
      bool found = false;
      for (; q + kTsPacketSize < held_; ++q) {
        if (b[q] == 0x47 && b[q + kTsPacketSize] == 0x47) {
          found = true;
          break;
        }
      }
      if (!found) {
        // Keep the unverifiable tail from its first sync byte candidate.
        while (q < held_ && b[q] != 0x47) ++q;
      }
      skipped += q - pos;
      pos = q;
      if (!found) break;
    }
    skippedBytes_.fetch_add(skipped, std::memory_order_relaxed);
    const size_t rest = held_ - pos;
    if (rest > 0 && pos > 0) std::memmove(buffer_.data(), b + pos, rest);
    held_ = rest;
  }
  if (delivered) packets_.fetch_add(delivered, std::memory_order_relaxed);
  if (errors) teiDropped_.fetch_add(errors, std::memory_order_relaxed);
}

}  // namespace orvane
