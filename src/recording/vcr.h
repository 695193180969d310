#pragma once
// TVCR: the scheduler. It keeps the recording timers in insertion order,
// stores them in "recordings.ini" (section "VCR"), starts and stops them from
// a one-second Tick, plans which device each upcoming timer will use (and so
// shows conflicts) and offers instant recording of a channel.
//
// The tick never runs a nested event loop and never shows anything: what
// needs the user (a read-only timers file, a timer that could not start, a
// shutdown request) is handed back through results and handlers, which the
// window shows after the tick has returned. Timers are looked up by id after
// every call that may change the list, so nothing frees a timer under its
// caller.
//
// Threads: main thread only (tick, windows, notifier, recording ends). The
// packet path of each recording is TRecording's.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels/channel_list.h"
#include "common/clock.h"
#include "common/main_queue.h"
#include "common/notifier.h"
#include "devices/dvb_device.h"
#include "recording/guide_events.h"
#include "recording/vcr_timer.h"

namespace orvane {

// A timer that ran, as the command line and the log report it.
struct TVCRFinished {
  int32_t Id = -1;
  std::string Name;
  std::string Channel;
  std::time_t Start = 0, End = 0;
  TRecordingResult Result;
};

enum class TVCRSaveResult { Ok, ReadOnly, Failed };

struct TVCRLoadStats {
  int Lines = 0;     // values read
  int Skipped = 0;   // unusable lines (a Boolean field that is none)
  int Expired = 0;   // ended already, or a date or time that could not be read
  int Loaded = 0;
  bool Failed = false;  // the file exists but could not be read
};

class TVCR : public INotifierClient, IRecordingListener {
 public:
  // First retry after a failed start, doubled per failure up to the cap.
  static constexpr int kRetrySeconds = 30;
  static constexpr int kRetryCapSeconds = 300;
  static constexpr int kPlanSlots = 16;

  TVCR(TDVBDevice& pool, const TChannelList& channels, const IClock& clock, IMainQueue* queue = nullptr,
       TNotifier* notifier = nullptr);
  ~TVCR() override;  // stops running timers
  TVCR(const TVCR&) = delete;
  TVCR& operator=(const TVCR&) = delete;

  // The program's scheduler over the process device pool and channel list.
  static TVCR& Instance();
  // Frees it (stopping its timers) while the queue and the notifier it uses
  // still exist; the next Instance makes a new one.
  static void DestroyInstance();

  void SetGuide(const IGuideEvents* guide) { guide_ = guide; }
  void SetTerminating(bool t) { terminating_ = t; }
  // The folder recordings go to; empty: "Recorder"/"Path" of the settings.
  void SetRecordFolder(std::string folder) { recordFolder_ = std::move(folder); }
  // Told once per timer when it could not start (live view is shown why).
  std::function<void(const TVCRTimer&, const std::string& why)> OnStartFailed;
  // Told when a timer with "shutdown" has finished.
  std::function<void(const TVCRTimer&)> OnShutdownRequest;
  // Told whenever a started timer's recording has ended.
  std::function<void(const TVCRFinished&)> OnFinished;

  std::unique_ptr<TVCRTimer> NewTimer();
  // id, or -1 when the timer has ended already (it is freed).
  int32_t Add(std::unique_ptr<TVCRTimer> timer);
  int32_t AddEntry(const tVCREntry& entry);
  // A timer for a guide event: lead and lag in minutes ("EPGBefore", "EPGAfter").
  int32_t AddGuideEvent(const TBaseChannel& channel, const TGuideEventTimes& event, int leadMinutes, int lagMinutes,
                        const std::string& days = "-------");
  void Remove(int32_t id);
  void RemoveById(int32_t id) { Remove(id); }
  void StopRecording(int32_t id);  // -1: all
  void StopAndPlan(int32_t id);
  void Clear();
  void Replan();
  void PlanDevices();
  bool Tick();
  // Instant recording of a channel: false when one runs on it already.
  bool RecordCurrentChannel(const TBaseChannel& channel);
  int32_t FindInstant(const TBaseChannel& channel) const;

  // The setters that follow a timer's state.
  void SetTimes(int32_t id, std::time_t start, std::time_t end);
  void SetEnabled(int32_t id, bool enabled);

  TVCRLoadStats Load(const std::string& path);
  TVCRSaveResult Save(const std::string& path, std::string* error = nullptr);
  // The value lines Save writes (not done, not instant; halted as disabled).
  std::vector<std::string> SaveLines() const;

  int RunningCount() const;
  int Count() const { return static_cast<int>(timers_.size()); }
  TVCRTimer* Get(int index) const;  // beyond the end: the last; none when empty
  TVCRTimer* Find(int32_t id) const;
  const TBaseChannel* ChannelOf(const TVCRTimer& t) const;
  std::time_t Now() const { return clock_.WallTime(); }
  // Recording ends that were files failing (each stops every running timer).
  uint64_t FileErrors() const { return fileErrors_; }

  // INotifierClient: event 2 key 2 (the devices are about to be changed).
  void Notify(int event, int key, bool& handled, int64_t extra) override;

 private:
  void RecordingEnded(TRecording& recording, const TRecordingResult& result) override;
  bool MustStop(const TVCRTimer& t) const;
  bool ShouldStart(TVCRTimer& t) const;
  void Finish(TVCRTimer& t);
  void Stop(TVCRTimer& t);
  bool StartScheduled(TVCRTimer& t);
  void Erase(int32_t id);

  TDVBDevice& pool_;
  const TChannelList& channels_;
  const IClock& clock_;
  IMainQueue* queue_;
  TNotifier* notifier_;
  const IGuideEvents* guide_ = nullptr;
  std::vector<std::unique_ptr<TVCRTimer>> timers_;
  int32_t nextId_ = 0;
  bool listBusy_ = false, ticking_ = false, loading_ = false, changed_ = false;
  bool terminating_ = false;
  bool stopping_ = false;        // our own Stop: the recording's end is expected
  bool fileErrorPending_ = false;
  uint64_t fileErrors_ = 0;
  bool loadFailed_ = false;
  std::string recordFolder_;
};

}  // namespace orvane
