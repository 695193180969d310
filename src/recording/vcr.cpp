/*
 * Schedules recording timers: each timer owns a TRecording whose listener is this object, and
 * Tick, called repeatedly, erases timers that ended without running, finishes at most one running
 * timer that must stop and starts at most one that is due, then replans if anything changed.
 * RecordingEnded receives every end; the stopping_ flag set around Stop tells a requested stop
 * from one the recording made itself, and a file error makes the next Tick stop every recording.
 * PlanDevices only marks which timers fit a device, in start order, without touching the devices.
 * Load and Save keep the timers as numbered keys of one INI section, and listBusy_ makes Tick
 * return at once while the list changes.
 */
#include "recording/vcr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/atomic_file.h"
#include "common/ini_file.h"
#include "common/log.h"
#include "recording/capture_file_name.h"

namespace orvane {

namespace {

constexpr const char* kClass = "TVCR";
constexpr const char* kSection = "VCR";
// Writer memory per scheduled recording; the same value as kRecordMemoryBudget in recorder.h.
constexpr int64_t kRecorderBudget = 104857600;

// Clears a flag when the scope ends.
struct TFlagScope {
  // Sets the flag to true, and the destructor sets it to false, not to its earlier value: after a
  // scope on a flag that was already true, the flag is false.
  explicit TFlagScope(bool& f) : flag(f) { flag = true; }
  ~TFlagScope() { flag = false; }
  bool& flag;
};

}  // namespace

TVCR::TVCR(TDVBDevice& pool, const TChannelList& channels, const IClock& clock, IMainQueue* queue, TNotifier* notifier)
    : pool_(pool), channels_(channels), clock_(clock), queue_(queue), notifier_(notifier) {
  // Both kinds are registered, but Notify acts only on device changes.
  if (notifier_) notifier_->Register(this, notify::Mask({notify::kDevices, notify::kScheduler}));
}

TVCR::~TVCR() {
  // terminating_ makes Replan do nothing, and OnFinished is cleared so no report is made while
  // every running recording is stopped.
  terminating_ = true;
  OnFinished = nullptr;
  StopRecording(-1);
  if (notifier_) notifier_->Unregister(this);
}

namespace {
std::unique_ptr<TVCR> g_vcr;
}

TVCR& TVCR::Instance() {
  static TSystemClock clock;
  // Created on first use with the process pool, channel list and notifier; the null queue makes
  // each recording use the process queue.
  if (!g_vcr) g_vcr = std::make_unique<TVCR>(DVBDevice(), ChannelList(), clock, nullptr, &Notifier());
  return *g_vcr;
}

void TVCR::DestroyInstance() { g_vcr.reset(); }

// Every timer must come from here: RecordingEnded finds a timer only through its recording
// reporting to this object.
std::unique_ptr<TVCRTimer> TVCR::NewTimer() {
  auto t = std::make_unique<TVCRTimer>(pool_, queue_);
  t->Recording().SetListener(this);
  return t;
}

int32_t TVCR::Add(std::unique_ptr<TVCRTimer> timer) {
  // A null timer or one whose end has passed gives -1; ids come from nextId_, which only grows,
  // and no replan is done here.
  if (!timer || Now() >= timer->End()) return -1;
  timer->Id = nextId_++;
  timers_.push_back(std::move(timer));
  changed_ = true;
  return timers_.back()->Id;
}

int32_t TVCR::AddEntry(const tVCREntry& e) {
  auto t = NewTimer();
  t->SetName(e.Name);
  t->ChannelId = e.ChannelId;
  t->SetTimes(e.Start, e.End);
  t->Enabled = e.Enabled;
  t->Shutdown = e.Shutdown;
  // Days is taken only when it has exactly seven characters; otherwise the timer keeps its own.
  if (e.Days.size() == 7) t->Days = e.Days;
  if (Now() >= t->End()) return -1;
  const int32_t id = Add(std::move(t));
  Replan();
  return id;
}

int32_t TVCR::AddGuideEvent(const TBaseChannel& channel, const TGuideEventTimes& ev, int lead, int lag,
                            const std::string& days) {
  tVCREntry e;
  e.Name = ev.Title;
  e.ChannelId = channel.ChannelIDString();
  // Absolute times: the local day and times of day follow from them through
  // the time zone rules, whatever the length and whatever daylight saving does.
  e.Start = ev.Start - static_cast<std::time_t>(lead) * 60;
  // lead and lag are minutes: an event at 20:00 lasting 3600 s with lead 5 and lag 10 gives 19:55
  // to 21:10.
  e.End = ev.Start + static_cast<std::time_t>(ev.Duration) + static_cast<std::time_t>(lag) * 60;
  e.Days = days;
  return AddEntry(e);
}

TVCRTimer* TVCR::Find(int32_t id) const {
  for (const auto& t : timers_)
    if (t->Id == id) return t.get();
  return nullptr;
}

TVCRTimer* TVCR::Get(int index) const {
  if (timers_.empty() || index < 0) return nullptr;
  // An index past the end gives the last timer: with three timers, index 7 returns timers_[2]; a
  // negative index gives null.
  return timers_[std::min<size_t>(static_cast<size_t>(index), timers_.size() - 1)].get();
}

const TBaseChannel* TVCR::ChannelOf(const TVCRTimer& t) const { return channels_.FindByIDString(t.ChannelId); }

int TVCR::RunningCount() const {
  return static_cast<int>(std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return t->Running(); }));
}

void TVCR::Erase(int32_t id) {
  // Destroying a timer destroys its recording; listBusy_ makes a Tick reached meanwhile return
  // without acting.
  TFlagScope busy(listBusy_);
  std::erase_if(timers_, [id](const auto& t) { return t->Id == id; });
  changed_ = true;
}

void TVCR::Remove(int32_t id) {
  TVCRTimer* t = Find(id);
  if (!t) return;
  // Stopped first, so the listener gets the result before the timer is gone.
  if (t->Running()) Stop(*t);
  Erase(id);
  Replan();
}

void TVCR::StopRecording(int32_t id) {
  // Ids are gathered first because Stop and Remove change timers_; each one is looked up again
  // before use.
  std::vector<int32_t> ids;
  for (const auto& t : timers_)
    if ((id == -1 || t->Id == id) && t->Running()) ids.push_back(t->Id);
  for (int32_t i : ids) {
    TVCRTimer* t = Find(i);
    if (!t || !t->Running()) continue;
    Stop(*t);
    // Instant and done timers go; others stay, halted, until their end.
    if (t->Instant || t->Done) Remove(i);
  }
}

void TVCR::StopAndPlan(int32_t id) {
  StopRecording(id);
  Replan();
}

void TVCR::Clear() {
  StopRecording(-1);
  {
    TFlagScope busy(listBusy_);
    timers_.clear();
  }
  changed_ = true;
  Replan();
}

void TVCR::Replan() {
  if (terminating_) return;
  PlanDevices();
  if (notifier_) notifier_->Send(notify::kScheduler, notify::kKeySchedulerChanged, -1);
}

void TVCR::SetTimes(int32_t id, std::time_t start, std::time_t end) {
  TVCRTimer* t = Find(id);
  if (!t) return;
  if (!t->Running()) {
    t->SetTimes(start, end);
  } else {
    // A running timer keeps its start; only the end moves.
    int em = 0;
    const TVCRDate endDay = LocalDate(end, &em, &t->EndDst);
    t->EndMinute = em;
    t->EndDate.reset();
    if (t->End() != LocalTime(endDay, em, t->EndDst)) t->EndDate = endDay;
    // An end already passed halts the timer, so the next Tick finishes it through MustStop.
    t->Halted = Now() >= t->End();
  }
  changed_ = true;
}

void TVCR::SetEnabled(int32_t id, bool enabled) {
  if (TVCRTimer* t = Find(id)) {
    t->Enabled = enabled;
    // Enabling or disabling also clears halted and the retry backoff, so the timer may start on
    // the next Tick.
    t->Halted = false;
    t->StartFailures = 0;
    t->RetryAt = 0;
    changed_ = true;
  }
}

bool TVCR::MustStop(const TVCRTimer& t) const { return Now() >= t.End() || !t.Enabled || t.Halted; }

bool TVCR::ShouldStart(TVCRTimer& t) const {
  if (t.Running() || t.Done || t.Halted || !t.Enabled) return false;
  const std::time_t now = Now();
  // Marks Done as a side effect, even while the timer is waiting for its next retry; the window is
  // Start inclusive to End exclusive.
  t.Done = now >= t.End();
  if (now < t.RetryAt) return false;
  return t.Start() <= now && now < t.End();
}

void TVCR::Stop(TVCRTimer& t) {
  const std::time_t now = Now();
  // Exactly one of Done and Halted is set: a timer stopped before its end is halted, so
  // ShouldStart does not start it again.
  t.Done = now >= t.End();
  t.Halted = now < t.End();
  if (t.Running()) {
    // stopping_ tells RecordingEnded this end was asked for, so it is not treated as a failure.
    TFlagScope stopping(stopping_);
    t.Recording().Stop();  // the listener keeps the result
  }
}

void TVCR::Finish(TVCRTimer& t) {
  // Shutdown and the id are copied first: Erase destroys the timer, and the shutdown request is
  // made before it.
  const bool shutdown = t.Shutdown;
  const int32_t id = t.Id;
  Stop(t);
  if (t.Instant || t.Done) {
    if (shutdown && OnShutdownRequest) OnShutdownRequest(t);
    Erase(id);
  } else if (shutdown && OnShutdownRequest) {
    OnShutdownRequest(t);
  }
  changed_ = true;
}

bool TVCR::StartScheduled(TVCRTimer& t) {
  std::string why;
  const TBaseChannel* channel = ChannelOf(t);
  if (!channel) {
    why = "channel not found: " + t.ChannelId;
  } else {
    // Title: the guide's event at the start (instant) or in the middle.
    std::string title = t.Name();
    if (t.Instant || title.empty()) {
      // An instant timer asks the guide for the event at its start, another for the one in the
      // middle: 20:00 to 22:00 asks for 21:00.
      const std::time_t at = t.Instant ? t.Start() : t.Start() + (t.End() - t.Start()) / 2;
      if (guide_)
        if (auto ev = guide_->EventAt(*channel, at)) title = ev->Title;
    }
    TRecordingStart how;
    how.Title = title;
    how.MemoryBudget = kRecorderBudget;
    if (!recordFolder_.empty()) {
      const std::time_t now = Now();
      std::tm local{};
      localtime_r(&now, &local);
      how.FileBase = CaptureFileName(title, channel->Name(), local, recordFolder_, "", recordFolder_);
    }
    if (t.Recording().Start(*channel, how)) {
      t.StartFailures = 0;
      t.RetryAt = 0;
      changed_ = true;
      return true;
    }
    why = t.Recording().LastError();
  }
  // Spaced retries: a timer that cannot have its device must not take the
  // only tuner from live view every second.
  ++t.StartFailures;
  // The wait doubles with each failure, from kRetrySeconds, up to kRetryCapSeconds; the third
  // failure gives four times kRetrySeconds unless the cap is lower, and the shift stops growing
  // after ten.
  const int64_t wait = std::min<int64_t>(int64_t{kRetrySeconds} << std::min(t.StartFailures - 1, 10), kRetryCapSeconds);
  t.RetryAt = Now() + static_cast<std::time_t>(wait);
  Log().Log(0, kClass, "StartScheduled", why);
  // Only the first failure of a run is reported; a successful start resets the count.
  if (t.StartFailures == 1 && OnStartFailed) OnStartFailed(t, why);
  return false;
}

bool TVCR::Tick() {
  if (listBusy_ || ticking_) return false;
  TFlagScope ticking(ticking_);
  // A file error stops every running recording, not only the one that failed, and nothing else is
  // done this tick.
  if (fileErrorPending_) {
    fileErrorPending_ = false;
    StopRecording(-1);
    return false;
  }
  bool acted = false;
  // Walked backwards, so erasing the timer at i leaves the indices still to visit in place.
  for (int i = Count() - 1; i >= 0; --i) {
    if (i >= Count()) continue;
    TVCRTimer& t = *timers_[static_cast<size_t>(i)];
    if (!t.Running() && Now() >= t.End()) {
      Erase(t.Id);
    } else if (t.Running() && MustStop(t)) {
      Finish(t);
      acted = true;
      // One running timer is finished per tick.
      break;
    }
  }
  for (size_t i = 0; i < timers_.size(); ++i) {
    TVCRTimer& t = *timers_[i];
    if (ShouldStart(t) && StartScheduled(t)) {
      acted = true;
      // One timer is started per tick; the others wait for the next.
      break;
    }
  }
  if (changed_) {
    changed_ = false;
    Replan();
  }
  return acted;
}

void TVCR::RecordingEnded(TRecording& recording, const TRecordingResult& result) {
  TVCRTimer* t = nullptr;
  for (const auto& p : timers_)
    if (&p->Recording() == &recording) t = p.get();
  // Ends of recordings that belong to no timer are ignored; the result is kept on the timer either
  // way.
  if (!t) return;
  t->LastResult = result;
  // Not inside Stop: the recording ended by itself, so the timer is halted or done as Stop would
  // leave it.
  if (!stopping_) {
    // Ended by itself (the file failed, the device was taken): stopped like
    // Stop would, so it is not started again before its end.
    const std::time_t now = Now();
    t->Done = now >= t->End();
    t->Halted = now < t->End();
    changed_ = true;
    if (result.End == TRecordingEnd::FileError) {
      ++fileErrors_;
      fileErrorPending_ = true;
    }
  }
  if (OnFinished) {
    TVCRFinished f;
    f.Id = t->Id;
    f.Name = t->Name();
    f.Channel = result.Channel;
    f.Start = t->Start();
    f.End = t->End();
    f.Result = result;
    OnFinished(f);
  }
}

bool TVCR::RecordCurrentChannel(const TBaseChannel& channel) {
  // One running instant timer per programme: a second request for the same service gives false.
  if (FindInstant(channel) >= 0) return false;
  auto t = NewTimer();
  const std::time_t now = Now();
  t->Instant = true;
  t->Enabled = true;
  t->ChannelId = channel.ChannelIDString();
  if (guide_)
    if (auto ev = guide_->EventAt(channel, now)) t->SetName(ev->Title);
  // An instant recording runs for 23 hours 59 minutes unless stopped.
  t->SetTimes(now, now + 23 * 3600 + 59 * 60);
  if (Add(std::move(t)) < 0) return false;
  Replan();
  return true;
}

int32_t TVCR::FindInstant(const TBaseChannel& channel) const {
  for (const auto& t : timers_) {
    if (!t->Instant || !t->Running()) continue;
    const TBaseChannel* c = ChannelOf(*t);
    // A channel gone from the list is matched through the recording's own copy.
    if (!c) c = t->Recording().Channel();
    if (c && SameTransponder(c->Rec, channel.Rec) && c->Rec.VPID == channel.Rec.VPID &&
        c->Rec.APID == channel.Rec.APID)
      return t->Id;
  }
  return -1;
}

void TVCR::PlanDevices() {
  if (loading_) return;
  struct TSlot {
    const TVCRTimer* Timer = nullptr;
    const TBaseChannel* Channel = nullptr;
    int Device = -1;
  };
  // kPlanSlots bounds how many timers can be planned at the same time.
  std::array<TSlot, kPlanSlots> slots{};
  std::vector<TVCRTimer*> order;
  for (const auto& t : timers_) order.push_back(t.get());
  // A stable sort keeps the list order among timers with the same start.
  std::stable_sort(order.begin(), order.end(), [](const TVCRTimer* a, const TVCRTimer* b) { return a->Start() < b->Start(); });
  const std::time_t now = Now();
  for (TVCRTimer* t : order) {
    t->Planned = false;
    const TBaseChannel* ch = ChannelOf(*t);
    if (!t->Enabled || t->End() <= now || !ch) continue;
    const std::time_t start = t->Start();
    for (TSlot& s : slots)
      if (s.Timer && s.Timer->End() <= start) s = {};
    TSlot* free = nullptr;
    for (TSlot& s : slots)
      if (!s.Timer) {
        free = &s;
        break;
      }
    if (!free) continue;
    const bool encrypted = ch->IsEncrypted();
    int device = -1;
    // Only the first occupied slot on the same transponder decides whether its device is shared,
    // and only a clear channel, a clear one beside a CI device, or the same encrypted channel may
    // share.
    for (const TSlot& s : slots) {
      if (!s.Timer || !SameTransponder(s.Channel->Rec, ch->Rec)) continue;
      const TDeviceEntry* e = pool_.Get(s.Device);
      const bool slotEncrypted = s.Channel->IsEncrypted();
      if (!encrypted || (!slotEncrypted && e && e->HasOption(THardwareOption::HasCI)) ||
          (slotEncrypted && SameChannel(s.Channel->Rec, ch->Rec)))
        device = s.Device;
      break;
    }
    // Otherwise the first device of the pool without a conflict is taken.
    for (int i = 0; device < 0 && i < pool_.Count(); ++i) {
      const TDeviceEntry& e = *pool_.Get(i);
      // Groups is a bit mask over Group & 7: Group 10 needs bit 2.
      if (e.TunerType != ch->Rec.TunerType || !(e.Groups & (1u << (ch->Rec.Group & 7))) || e.Status == 0) continue;
      if (encrypted && !e.HasOption(THardwareOption::HasCI)) continue;
      bool conflict = false;
      for (const TSlot& s : slots) {
        if (!s.Timer) continue;
        const TDeviceEntry& o = *pool_.Get(s.Device);
        // A device conflicts when a slot uses it, when both have the same type and number, or when
        // both share an LNB and the bands differ.
        if (s.Device == i || (o.DeviceType == e.DeviceType && e.DeviceNr >= 0 && o.DeviceNr == e.DeviceNr) ||
            (o.HasOption(THardwareOption::SharedLNB) && e.HasOption(THardwareOption::SharedLNB) &&
             !SameLNBBand(s.Channel->Rec, ch->Rec)))
          conflict = true;
      }
      if (!conflict) device = i;
    }
    if (device < 0) continue;
    *free = {t, ch, device};
    t->Planned = true;
  }
}

void TVCR::Notify(int event, int key, bool&, int64_t extra) {
  // Only a device change matters, and only while a timer records.
  if (event != notify::kDevices || key != notify::kKeyDevicesChanged || RunningCount() == 0) return;
  // -1 stands for the whole pool: every recording stops; otherwise extra is the index of the
  // device whose recordings stop.
  if (extra == -1) {
    StopRecording(-1);
    return;
  }
  const TDeviceEntry* e = pool_.Get(static_cast<int>(extra));
  std::vector<int32_t> ids;
  for (const auto& t : timers_)
    if (t->Running() && e && e->Hardware && t->Recording().Device() == e->Hardware.get()) ids.push_back(t->Id);
  for (int32_t id : ids) StopRecording(id);
}

TVCRLoadStats TVCR::Load(const std::string& path) {
  TVCRLoadStats stats;
  // Refused while any timer records: the empty stats are returned and nothing changes.
  if (RunningCount() > 0) return stats;
  Clear();
  TIniFile ini;
  const auto r = ini.LoadFromFile(path);
  // Remembered so that Save does not write over a file that could not be read.
  loadFailed_ = r == TIniFile::TLoadResult::Failed;
  stats.Failed = loadFailed_;
  {
    TFlagScope loading(loading_);
    listBusy_ = true;
    for (int k = 0;; ++k) {
      const std::string value = ini.ReadString(kSection, std::to_string(k));
      // Keys are read from 0 up to the first empty value; a gap ends the load.
      if (value.empty()) break;
      ++stats.Lines;
      TVCRLineError err = TVCRLineError::None;
      const auto line = ParseVCRLine(value, &err);
      if (!line) {
        ++stats.Skipped;
        Log().Log(0, kClass, "Load", path + " key " + std::to_string(k) + ": " + std::string(VCRLineErrorName(err)));
        continue;
      }
      if (!line->Date || !line->StartSecond || !line->EndSecond) {
        ++stats.Expired;  // a time that cannot be read has long passed
        continue;
      }
      auto t = NewTimer();
      t->SetName(line->Name);
      t->ChannelId = line->ChannelId;
      t->Date = *line->Date;
      // Seconds become whole minutes: 3599 gives 59.
      t->StartMinute = *line->StartSecond / 60;
      t->EndMinute = *line->EndSecond / 60;
      t->EndDate = line->EndDate;
      t->Enabled = line->Enabled;
      t->Shutdown = line->Shutdown;
      t->Days = line->Days;
      listBusy_ = false;
      const bool added = Add(std::move(t)) >= 0;
      listBusy_ = true;
      if (added)
        ++stats.Loaded;
      else
        ++stats.Expired;
    }
    listBusy_ = false;
  }
  // The loaded timers match the file, so nothing is marked to save; planning runs directly,
  // without the scheduler notification.
  changed_ = false;
  PlanDevices();
  return stats;
}

std::vector<std::string> TVCR::SaveLines() const {
  std::vector<std::string> out;
  for (const auto& t : timers_) {
    // Done and instant timers are not saved.
    if (t->Done || t->Instant) continue;
    if (t->Halted && t->Enabled) {
      // The file has no field for it: a halted timer is kept as a disabled
      // one, so it is not started again after a restart (enabling it clears
      // both, as it clears halted).
      const bool was = t->Enabled;
      t->Enabled = false;
      out.push_back(FormatVCRLine(*t));
      t->Enabled = was;
    } else {
      out.push_back(FormatVCRLine(*t));
    }
  }
  return out;
}

TVCRSaveResult TVCR::Save(const std::string& path, std::string* error) {
  auto fail = [&](TVCRSaveResult r, std::string why) {
    if (error) *error = why;
    Log().Log(0, kClass, "Save", why);
    return r;
  };
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // A file without write permission bits is read-only for root too.
  if (exists && (::access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0))
    return fail(TVCRSaveResult::ReadOnly, "Timer file readonly!");
  if (loadFailed_) return fail(TVCRSaveResult::Failed, path + " could not be read at start; it is not written over");
  const auto lines = SaveLines();
  // No file is created for an empty list.
  if (!exists && lines.empty()) return TVCRSaveResult::Ok;  // nothing to keep
  TFlagScope busy(listBusy_);
  TIniFile ini;
  std::string old;
  if (exists) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in.good() && !in.eof()) return fail(TVCRSaveResult::Failed, "cannot read " + path);
    old = ss.str();
    // The old content is loaded so that sections other than the timers' survive; only that section
    // is replaced.
    ini.LoadFromString(old);
  }
  ini.EraseSection(kSection);
  for (size_t i = 0; i < lines.size(); ++i) ini.WriteString(kSection, std::to_string(i), lines[i]);
  std::string why;
  // The backup is a copy, never a rename: there is a timers file at every step.
  if (exists && !WriteFileAtomically(path + ".bak", old, &why)) return fail(TVCRSaveResult::Failed, why);
  if (!WriteFileAtomically(path, ini.ToString(), &why)) return fail(TVCRSaveResult::Failed, why);
  return TVCRSaveResult::Ok;
}

}  // namespace orvane
