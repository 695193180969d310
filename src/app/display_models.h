#pragma once
// What the display's guide, recordings and scheduler panels show and do,
// seen through small interfaces: the guide store, the recordings folder and
// the scheduler each implement their side; the window only reads and asks
// through these. Times are UTC seconds; a programme's genre is a text.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

class TBaseChannel;

struct TGuideProgramme {
  int64_t Start = 0, End = 0;  // UTC seconds
  std::string Title, Genre, Description;
};

// Guide data of a channel.
class IGuideModel {
 public:
  virtual ~IGuideModel() = default;
  // The programmes of the channel that overlap [from, to), in time order.
  virtual std::vector<TGuideProgramme> Programmes(const TBaseChannel& channel, int64_t from, int64_t to) = 0;
};

struct TRecordingEntry {
  std::string File;  // the file that plays it
  std::string Title;
  int64_t Start = 0;  // UTC seconds; 0 unknown
};

class IRecordingsModel {
 public:
  virtual ~IRecordingsModel() = default;
  virtual std::vector<TRecordingEntry> Recordings() = 0;
};

// A timer the scheduler keeps ("recordings.ini").
struct TTimerRequest {
  std::string ChannelIDString, ChannelName;
  std::string Name;
  int64_t Start = 0, End = 0;  // UTC seconds
  std::string Days;             // "-------" once, "TTTTTTT" daily, one T on the weekday weekly
};

class ISchedulerModel {
 public:
  virtual ~ISchedulerModel() = default;
  // False when the timer could not be added (a clash, a full list).
  virtual bool AddTimer(const TTimerRequest& timer) = 0;
  virtual bool Recording() const = 0;
};

// The scheduler list box's choices: 0 switch now, 1 once, 2 daily, 3 weekly,
// 4 nothing.
enum TSchedulerChoice : int { kScheduleSwitch = 0, kScheduleOnce = 1, kScheduleDaily = 2, kScheduleWeekly = 3,
                              kScheduleNothing = 4 };

// The timer for a programme: its title, start - before minutes, end + after
// minutes, and the days of the choice (weekly: the programme's local weekday,
// Monday first). `localStart` is the programme's start in local time.
TTimerRequest GuideTimer(const TGuideProgramme& programme, int choice, int beforeMinutes, int afterMinutes,
                         const std::tm& localStart);

}  // namespace orvane
