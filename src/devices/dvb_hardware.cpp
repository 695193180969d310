/*
 * Implements the base tuner device on top of an optional ITunerBackend: opening and closing the
 * device and its stream, tuning with DiSEqC and single-cable (Unicable) handling, counting owners
 * by kind, and routing transport-stream data through a PID dispatcher. Open must succeed before
 * SetTuner does anything; Close undoes it in a fixed order (guide parser, filters, LNB power-off,
 * stream, device). PID filter changes made off the creating thread, or inside a receiver callback,
 * are queued in ops_ under opsLock_ with a sequence number and posted. HandleMessage later applies
 * them on the creating thread. A guide parser built by a process-wide factory is attached on each
 * successful tune.
 */
#include "devices/dvb_hardware.h"

#include <algorithm>

#include "common/clock.h"
#include "devices/device_log.h"
#include "platform/sys/thread.h"

namespace orvane {

namespace {
// Guards g_guideFactory, which SetGuideParserFactory may replace from any thread while
// StartGuideParser copies it.
std::mutex g_guideLock;
TGuideParserFactory g_guideFactory;

bool IsSat(const TTuningRecord& r) { return r.TunerType == kTunerDVBS; }

// The first PID the guide parser is filtered on, chosen by tuner type in StartGuideParser; the
// parser asks for further PIDs through PostGuidePid.
constexpr uint16_t kGuidePidDvb = 18;
constexpr uint16_t kGuidePidAtsc = 0x1FFB;
}  // namespace

void SetGuideParserFactory(TGuideParserFactory factory) {
  std::lock_guard<std::mutex> g(g_guideLock);
  g_guideFactory = std::move(factory);
}

namespace {
// Picks the queue for a device: the one given, else the process main queue, else one static queue
// shared by every device that has neither.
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
  // Exceptions from a device's SendDiSEqC are logged and turned into a false result, so a
  // switching sequence run through IDiSEqCSender never sees them.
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

// Priority is clamped to -2..2, which RaiseThreadPriority relies on to index kNice. MaxPIDs
// outside 1..8192 becomes 8192, so 0 or 10000 both give 8192.
TDVBHardware::TDVBHardware(const TDeviceEntry& e, IMainQueue* queue, std::unique_ptr<ITunerBackend> backend)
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
      dispatcher_(maxPids_),
      backend_(std::move(backend)) {
  // The single-cable values as the control kept them (each to its range).
  diseqcCount_ = diseqc_.Device().Count;
  slotFrequency_ = diseqc_.Device().Unicable.SlotFrequency;
  slot_ = static_cast<uint8_t>(diseqc_.Device().Unicable.Slot);
  unicablePin_ = static_cast<uint8_t>(diseqc_.Device().Unicable.Pin);
}

// Closes the backend even when Close returned early because the device was not open; a nonzero
// receiver fault count is logged once here.
TDVBHardware::~TDVBHardware() {
  // Stop message delivery first; derived classes have closed the device (a
  // device still open here closes through the base operations, which reach
  // the backend).
  CloseReceiver();
  Close();
  if (backend_) backend_->Close();
  const uint64_t faults = dispatcher_.ReceiverFaults();
  if (faults) DeviceLog(0, "Free", name_ + ": " + std::to_string(faults) + " receiver calls ended in an exception");
}

// ---------------------------------------------------------------- lifecycle

bool TDVBHardware::Open() {
  // Opening an open device is a no-op that reports success.
  if (open_) return true;
  bool ok = false;
  try {
    // AfterOpen runs only if OpenDevice succeeded; an exception from either counts as failure.
    ok = OpenDevice() && AfterOpen();
  } catch (const std::exception& ex) {
    DeviceLog(-1, "OpenDevice", name_ + " " + ex.what());
  } catch (...) {
    DeviceLog(-1, "OpenDevice", name_ + " failed");
  }
  if (ok) {
    // Framing state from any earlier session is dropped before new data can arrive.
    dispatcher_.ResetFraming();
    // With StopStream set the stream is not started here; SetTuner starts it after each tune.
    if (!HasOption(THardwareOption::StopStream)) {
      // Cleared so the first DeliverData of the new session raises the delivering thread's
      // priority again.
      sessionStarted_ = false;
      ok = StartStream();
      streaming_ = ok;
    }
    openedAtMs_ = SteadyMs();
  }
  // Any failure, including a failed StartStream, closes the device again and leaves open_ false.
  if (!ok) {
    try {
      CloseDevice();
    } catch (const std::exception& ex) {
      DeviceLog(-1, "OpenDevice", name_ + " CloseDevice " + ex.what());
    } catch (...) {
      DeviceLog(-1, "OpenDevice", name_ + " CloseDevice failed");
    }
    return false;
  }
  open_ = true;
  return true;
}

void TDVBHardware::Close() {
  if (!open_) return;
  // An update bracket left open would keep FilterChanged deferring ApplyFilters after the next
  // Open, so the depth is reset.
  updateDepth_ = 0;
  changedInUpdate_ = false;
  // The guide parser's receiver is removed before the parser is destroyed, so the dispatcher never
  // calls a freed parser.
  if (guide_) {
    RemovePIDFilter(kAllPids, GuideTrampoline, guide_.get());
    guide_.reset();
  }
  // Also discards posted filter operations that have not been applied yet.
  ClearFilters();
  try {
    BeforeClose();
  } catch (const std::exception& ex) {
    DeviceLog(-1, "Close", std::string("BeforeClose ") + ex.what());
  }
  // Each step is attempted even if an earlier one threw, so the device is always marked closed.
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

// Runs only with LNBOff. With a single-cable slot and a known channel, the router is powered off
// first. Then, unless AutoLNBOff, the LNB is left at its low voltage.
void TDVBHardware::BeforeClose() {
  if (!HasOption(THardwareOption::LNBOff)) return;
  if (slotFrequency_ > 0 && haveCurrent_) {
    if (UnicableOffNeedsTune()) {
      // The user band at 18 V, without the channel's 22 kHz tone on the shared cable.
      const auto band = UnicableRecord(current_);
      TTuningRecord r = band ? *band : current_;
      // Clearing bit 0 and the tone selection gives the horizontal, no-tone setting described
      // above.
      r.Polarity &= ~1;
      r.LNBSelection = 0;
      // Tuned without a DiSEqC command so the channel's switching is not sent again.
      Tune(r, false);
    }
    TSender sender(*this);
    diseqc_.SendUnicablePowerOff(sender);
  }
  if (!HasOption(THardwareOption::AutoLNBOff)) LNBLowVoltage();
}

void TDVBHardware::LNBLowVoltage() {
  // Nothing to do before the first successful tune or on a non-satellite tuner.
  if (!haveCurrent_ || !IsSat(current_)) return;
  TTuningRecord r = current_;
  r.Polarity |= 1;  // vertical: the low LNB voltage
  Tune(r, false);
}

int64_t TDVBHardware::TickCount() const { return SteadyMs(); }

// ---------------------------------------------------------------- tuner (backend)

bool TDVBHardware::OpenDevice() { return backend_ && backend_->Open(*this); }
void TDVBHardware::CloseDevice() {
  if (backend_) backend_->Close();
}
bool TDVBHardware::StartStream() { return backend_ && backend_->StartStream(); }
bool TDVBHardware::StopStream() { return !backend_ || backend_->StopStream(); }
// Returns false without a backend. For satellite the switching is attempted first and its result
// ignored, then the backend tune decides the result.
bool TDVBHardware::Tune(const TTuningRecord& record, bool sendDiSEqC) {
  if (!backend_) return false;
  // Tone, voltage and DiSEqC first; the tune goes on whatever they did.
  if (IsSat(record)) {
    TSender messages(*this);
    SwitchSatelliteEquipment(*backend_, messages, diseqc_, record, sendDiSEqC);
  }
  return backend_->Tune(record, sendDiSEqC);
}
bool TDVBHardware::UpdateTuning(const TTuningRecord& record) { return !backend_ || backend_->UpdateTuning(record); }
// The backend always receives the dispatcher's complete current PID set, not a difference.
bool TDVBHardware::ApplyFilters() {
  if (!backend_) return true;
  const std::vector<uint16_t> pids = dispatcher_.FilteredPids();
  return backend_->ApplyFilters(pids);
}
// A block that does not parse as a DiSEqC message is refused without reaching the backend.
bool TDVBHardware::SendDiSEqC(std::span<const uint8_t> block) {
  const auto message = TDiSEqCMessage::FromBytes(block);
  if (!backend_ || !message) return false;
  TTunerDiSEqCSender sender(*backend_, [this](int ms) { DiSEqCWait(ms); });
  return sender.SendDiSEqC(*message);
}
bool TDVBHardware::GetPLPInfo(int& current, std::vector<int>& ids) {
  return backend_ && backend_->GetPLPInfo(current, ids);
}
// Without a backend, signal counts as present and locked but its level is 0.
bool TDVBHardware::SignalPresent() { return !backend_ || backend_->Signal().Present; }
bool TDVBHardware::SignalLocked() { return !backend_ || backend_->Signal().Locked; }
int TDVBHardware::SignalLevel() { return backend_ ? std::clamp(backend_->Signal().Level, 0, 100) : 0; }

// ---------------------------------------------------------------- tuning

void TDVBHardware::DiSEqCWait(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TDVBHardware::SendChannelDiSEqC(const TTuningRecord& tuned) {
  TSender sender(*this);
  return diseqc_.SendChannelDiSEqC(tuned, sender);
}

// Decides whether SetTuner sends switching commands. Modes 3..6 resend when polarity bit 0 or tone
// presence changes: horizontal to vertical under mode 4 gives true, while an identical record
// gives false. Modes 7..9 also resend when DiSEqCValue differs.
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
  // Fails on a closed device or on a record for another tuner type.
  if (!open_ || record.TunerType != tunerType_) return false;
  bool ok = true;
  const bool stopStream = HasOption(THardwareOption::StopStream);
  // While a recording owner holds the device and the tuner setup is unchanged, only UpdateTuning
  // runs: no stream stop, no guide restart and no PAT reset.
  if (OwnerCount(kOwnerRecording) > 0 && haveCurrent_ && SameTunerSetup(current_, record)) {
    try {
      ok = UpdateTuning(record);
    } catch (const std::exception& ex) {
      DeviceLog(-1, "SetTuner", std::string("UpdateTuning ") + ex.what());
      ok = false;
    }
  } else {
    // Marks the dispatcher as tuning for the whole retune; cleared further down on both paths.
    dispatcher_.SetTuning(true);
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
    // The guide parser is dropped before tuning and started again only after a successful tune.
    if (guide_) {
      RemovePIDFilter(kAllPids, GuideTrampoline, guide_.get());
      guide_.reset();
    }
    CoreTune(record, DiSEqCNeeded(record), ok);
    // The CI module hears of every retune, successful or not.
    if (ciModule_) ciModule_->OnTune(record);
    // Remembered only after a successful tune, so that a retry really retunes.
    if (ok) {
      current_ = record;
      haveCurrent_ = true;
      StartGuideParser(record, noGuide);
    }
  }
  // Descrambling is asked for only when no default or scanner owner is present and the record
  // names a service.
  if (ciModule_ && !(kindMask_ & ((1u << kOwnerDefault) | (1u << kOwnerScanner))) && record.SID != 0)
    ciModule_->Descramble(record);
  dispatcher_.SetTuning(false);
  // With StopStream the stream is restarted even after a failed tune.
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
  // The PAT count survives only a tune to the same tuner setup; otherwise it starts from 0.
  const uint8_t prev = haveCurrent_ && SameTunerSetup(current_, record) ? dispatcher_.PatCount() : 0;
  const int64_t start = TickCount();
  TTuningRecord r = record;
  int calls = 1;
  // With a single-cable slot the record is converted to the user band and tuned UnicableTuneCalls
  // times, at least once. The switching command goes with the first call only, and ok reflects the
  // last call.
  if (slotFrequency_ > 0 && IsSat(record)) {
    auto unicable = UnicableRecord(record);
    // An unreachable frequency fails before the PAT count is touched or the backend called.
    if (!unicable) {
      DeviceLog(-1, "SetTuner",
                name_ + ": " + std::to_string(record.Frequency) + " MHz is out of the user band's reach");
      ok = false;
      return;
    }
    r = *unicable;
    calls = std::max(1, UnicableTuneCalls());
  }
  // 255 holds during the tune and is mapped back to 0 below, so it never outlives this call.
  dispatcher_.SetPatCount(255);
  ok = false;
  for (int i = 0; i < calls; ++i) {
    try {
      ok = Tune(r, sendDiSEqC && i == 0);
    } catch (const std::exception& ex) {
      DeviceLog(-1, "SetTuner", std::string("Tune ") + ex.what());
      ok = false;
    }
  }
  dispatcher_.ResetPat();
  dispatcher_.SetPatCount(prev == 255 ? 0 : prev);
  dispatcher_.ClearDataSeen();
  // The retune interval is twice the tune time, but not below Retune seconds: Retune 5 and a 3000
  // ms tune give max(6000, 5000) = 6000 ms.
  if (retune_ > 0) retuneInterval_ = std::max<int64_t>(2 * (TickCount() - start), int64_t(retune_) * 1000);
}

void TDVBHardware::StartGuideParser(const TTuningRecord& record, bool noGuide) {
  // No guide for scanner owners, DisableEPG, or an ATSC device that has LowBandWidth set or lacks
  // UseHardwareFilter.
  if (noGuide || OwnerCount(kOwnerScanner) > 0 || HasOption(THardwareOption::DisableEPG)) return;
  bool atsc = record.TunerType == kTunerATSC;
  if (atsc && (HasOption(THardwareOption::LowBandWidth) || !HasOption(THardwareOption::UseHardwareFilter))) return;
  TGuideParserFactory factory;
  {
    std::lock_guard<std::mutex> g(g_guideLock);
    // The factory is copied under the lock and called outside it, so a factory that reaches this
    // device cannot block on g_guideLock.
    factory = g_guideFactory;
  }
  if (!factory) return;
  guide_ = factory(*this, atsc);
  if (!guide_) return;
  guidePid_ = atsc ? kGuidePidAtsc : kGuidePidDvb;
  AddPIDFilter(guidePid_, 0, GuideTrampoline, guide_.get());
}

void TDVBHardware::GuideTrampoline(void* ctx, const uint8_t* packet) {
  static_cast<IDeviceGuideParser*>(ctx)->OnPacket(packet);
}

// Callable from any thread: the add or removal happens in HandleMessage, and is ignored if the
// guide parser is gone by then.
void TDVBHardware::PostGuidePid(bool add, uint16_t pid) {
  if (pid > kMaxPid) return;
  Post(add ? kMsgGuideAddPid : kMsgGuideRemovePid, pid);
}

// Data alone is enough without a single-cable slot; with one, a nonzero PAT count is needed as
// well.
bool TDVBHardware::DataArrived() const {
  return dispatcher_.DataSeen() && (slotFrequency_ == 0 || dispatcher_.PatCount() != 0);
}

// ---------------------------------------------------------------- owners

bool TDVBHardware::HasOwner(const TDeviceOwner* o) const {
  return std::find(owners_.begin(), owners_.end(), o) != owners_.end();
}

// Duplicates are not checked. Kinds past the last counted kind all share the last bucket, and the
// mask bit tracks any count above zero.
void TDVBHardware::AddOwner(TDeviceOwner* o) {
  owners_.push_back(o);
  const uint8_t k = std::min<uint8_t>(o->Kind, kOwnerKindCount - 1);
  ++kindCount_[k];
  kindMask_ |= 1u << k;
}

// Removes one occurrence; the count is floored at 0 so the mask bit cannot stay set by a negative
// count.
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
  // On the creating thread, outside a receiver, the add is immediate. Otherwise it is posted and
  // true is returned before the dispatcher has accepted it.
  if (pid > kMaxPid || !cb) return false;
  if (IsCreatingThread()) {
    switch (dispatcher_.AddFilter(pid, priority, cb, ctx)) {
      case TPidDispatcher::TAddResult::Added:
        FilterChanged();
        return true;
      case TPidDispatcher::TAddResult::Refused:
        return false;
      case TPidDispatcher::TAddResult::InsideReceiver:
        break;  // posted below
    }
  }
  // On another thread or inside a receiver: the creating thread adds it.
  PostOp(kMsgAddPidFilter, pid, priority, cb, ctx);
  return true;
}

// kAllPids removes this receiver from every PID, and also cancels all its pending posted adds.
bool TDVBHardware::RemovePIDFilter(uint16_t pid, TPidCallback cb, void* ctx) {
  if (pid > kMaxPid || !cb) return false;
  {
    // A pending add of this receiver must not come back after the removal.
    std::lock_guard<std::mutex> g(opsLock_);
    std::erase_if(ops_, [&](const TPendingOp& op) {
      return op.Msg == kMsgAddPidFilter && op.Callback == cb && op.Context == ctx && (pid == kAllPids || op.Pid == pid);
    });
  }
  // Applied at once under the dispatcher's lock: once this returns the
  // receiver is not called again.
  bool inDispatch = false;
  if (!dispatcher_.RemoveFilter(pid, cb, ctx, &inDispatch)) return false;
  if (!inDispatch && IsCreatingThread()) {
    FilterChanged();
  } else {
    // ApplyFilters runs on the creating thread: an empty update bracket.
    PostOp(kMsgBeginFilterUpdate, 1, 0, nullptr, nullptr);
    PostOp(kMsgEndFilterUpdate, 0, 0, nullptr, nullptr);
  }
  return true;
}

bool TDVBHardware::IsPIDFiltered(uint16_t pid) const { return dispatcher_.IsFiltered(pid); }

std::vector<uint16_t> TDVBHardware::FilteredPIDs() const { return dispatcher_.FilteredPids(); }

void TDVBHardware::ClearFilters() {
  {
    std::lock_guard<std::mutex> g(opsLock_);
    ops_.clear();
  }
  dispatcher_.Clear();
}

// Brackets nest; filters are applied once, when the outermost end is reached and something changed
// inside.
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
  // An end without a matching begin is ignored.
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

// The message carries only the sequence number; HandleMessage uses it to apply queued operations
// in order.
void TDVBHardware::PostOp(uint32_t msg, uint16_t pid, uint8_t priority, TPidCallback cb, void* ctx) {
  uint64_t seq;
  {
    std::lock_guard<std::mutex> g(opsLock_);
    seq = nextSeq_++;
    ops_.push_back(TPendingOp{seq, msg, pid, priority, cb, ctx});
  }
  // If posting fails the operation is withdrawn. Only an add is then carried out, through
  // AddAfterDispatch; other operations are dropped.
  if (Post(msg, seq)) return;
  // No queue to reach the creating thread: adds are applied here, after the
  // packet being dispatched when called from inside a receiver.
  {
    std::lock_guard<std::mutex> g(opsLock_);
    std::erase_if(ops_, [seq](const TPendingOp& op) { return op.Seq == seq; });
  }
  if (msg == kMsgAddPidFilter) dispatcher_.AddAfterDispatch(pid, priority, cb, ctx);
}

// Returns true for guide and filter messages it consumed and false for any other message, leaving
// those to other handling.
bool TDVBHardware::HandleMessage(const TMessage& m) {
  if (m.Msg == kMsgGuideAddPid || m.Msg == kMsgGuideRemovePid) {
    if (!guide_ || m.WParam > kMaxPid) return true;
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
      // Stops at operations queued after this message: with sequences 4, 5 and 6 pending, the
      // message for 5 applies 4 and 5 and leaves 6 for its own message. A message whose operation
      // was already applied or cancelled finds nothing to do.
      if (ops_.empty() || ops_.front().Seq > m.WParam) return true;
      op = ops_.front();
      ops_.pop_front();
    }
    switch (op.Msg) {
      case kMsgAddPidFilter:
        // Running on the creating thread, this adds directly unless a receiver is being
        // dispatched, in which case it is posted again.
        AddPIDFilter(op.Pid, op.Priority, op.Callback, op.Context);
        break;
      case kMsgRemovePidFilter:
        RemovePIDFilter(op.Pid, op.Callback, op.Context);
        break;
      case kMsgBeginFilterUpdate:
        // Applied directly instead of through BeginFilterUpdate, which would post again when
        // called on another thread.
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

bool TDVBHardware::AddPacketReceiver(TDataCallback cb, void* ctx) { return dispatcher_.AddPacketReceiver(cb, ctx); }
bool TDVBHardware::RemovePacketReceiver(TDataCallback cb, void* ctx) {
  return dispatcher_.RemovePacketReceiver(cb, ctx);
}
bool TDVBHardware::AddBlockReceiver(TDataCallback cb, void* ctx) { return dispatcher_.AddBlockReceiver(cb, ctx); }
bool TDVBHardware::RemoveBlockReceiver(TDataCallback cb, void* ctx) { return dispatcher_.RemoveBlockReceiver(cb, ctx); }

// ---------------------------------------------------------------- data path

void TDVBHardware::RaiseThreadPriority() {
  // Priority -2..2 maps to nice 10..-10; only ever raised, failures ignored.
  static constexpr int kNice[5] = {10, 5, 0, -5, -10};
  // kNice holds nice values for priorities -2..2; the constructor's clamp keeps the index within
  // 0..4. Priority 1 gives nice -5 on the calling thread, the one delivering data.
  sys::RaiseThreadNice(kNice[priority_ + 2]);
}

void TDVBHardware::DeliverData(std::span<const uint8_t> data) {
  if (data.empty()) return;
  // The exchange makes the priority raise happen once per stream session, on the first non-empty
  // delivery.
  if (!sessionStarted_.exchange(true)) RaiseThreadPriority();
  dispatcher_.Deliver(data);
}

}  // namespace orvane
