#pragma once
// One recording timer of the scheduler and its line in "recordings.ini".
//
// A timer keeps its day and its times of day in local time, the way the user
// entered them; its real start and end are worked out from them through the
// time zone rules each time they are asked for, so a daylight-saving change
// between the day a timer is made and the day it runs never moves the
// recording by an hour. A timer made from a guide event longer than a day
// keeps the day of its end as well (a ninth field of its line).
//
// Threads: main thread only.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/base_channel.h"
#include "recording/recording.h"

namespace orvane {

// A local calendar day.
struct TVCRDate {
  int Year = 0, Month = 0, Day = 0;
  bool operator==(const TVCRDate&) const = default;
};

// What the windows and the guide hand to the scheduler to make a timer. The
// times are absolute (seconds since 1970); the day is the local day of Start.
struct tVCREntry {
  std::string Name;
  std::string ChannelId;
  std::time_t Start = 0;
  std::time_t End = 0;
  bool Enabled = true;
  bool Shutdown = false;
  std::string Days = "-------";
};

// The local day and the minutes since its midnight of an absolute time.
TVCRDate LocalDate(std::time_t t, int* minuteOfDay = nullptr, int* isDst = nullptr);
// The absolute time of a local day plus minutes (minutes may pass midnight);
// the time zone rules decide the offset of that local time. In the hour the
// clocks go through twice, dstHint (1 summer time, 0 not, -1 unknown) picks
// which of the two is meant.
std::time_t LocalTime(const TVCRDate& date, int minutes, int dstHint = -1);
// Whether the day exists (1..31 within the month's length, year 2001..9999).
bool ValidVCRDate(const TVCRDate& date);

class TVCRTimer {
 public:
  explicit TVCRTimer(TDVBDevice& pool, IMainQueue* queue = nullptr);
  TVCRTimer(const TVCRTimer&) = delete;
  TVCRTimer& operator=(const TVCRTimer&) = delete;

  int32_t Id = -1;
  std::string ChannelId;
  TVCRDate Date;
  int StartMinute = 0;  // minutes since midnight, 0..1439
  int EndMinute = 0;
  // The day of the end for a timer longer than the times of day can say
  // (from a long guide event); none: the end is on Date, or the day after
  // when EndMinute is not after StartMinute.
  std::optional<TVCRDate> EndDate;
  // Whether start and end were in summer time when they were set from
  // absolute times (-1: unknown, as after loading the file).
  int StartDst = -1, EndDst = -1;
  bool Enabled = true;
  bool Shutdown = false;
  std::string Days = "-------";
  bool Instant = false;
  bool Done = false;
  bool Halted = false;
  bool Planned = false;

  // Starts that failed (no device, tuning, file) and when the next may be tried.
  int StartFailures = 0;
  std::time_t RetryAt = 0;

  const std::string& Name() const { return name_; }
  // ";" and line breaks are removed (they would break the timer's line).
  void SetName(std::string_view name);
  // The times of an absolute start and end (a timer of up to 24 hours keeps
  // only times of day; a longer one its end day as well). Truncated to minutes.
  void SetTimes(std::time_t start, std::time_t end);
  // 7 characters only; clears Instant.
  void SetDays(std::string_view days);

  std::time_t Start() const;
  std::time_t End() const;

  bool Running() const { return recording_ && recording_->Running(); }
  TRecording& Recording() { return *recording_; }
  const TRecording& Recording() const { return *recording_; }
  // The outcome of the recording's last end (file, counts, why it ended).
  std::optional<TRecordingResult> LastResult;

 private:
  std::string name_;
  std::unique_ptr<TRecording> recording_;
};

// Reading "recordings.ini" lines.
enum class TVCRLineError {
  None,
  BadBoolean,  // "tru", "e,f": a text of "true,false" that is no Boolean
  BadDate,
  BadTime,
  Empty,
};
std::string_view VCRLineErrorName(TVCRLineError e);

// The fields of one line, as the file says them.
struct TVCRLine {
  std::string Name;
  std::string ChannelId;
  std::optional<TVCRDate> Date;  // none: unreadable (a time long past)
  std::optional<int> StartSecond, EndSecond;
  bool Enabled = true;
  bool Shutdown = false;
  std::string Days = "-------";
  std::optional<TVCRDate> EndDate;
};

// Parses one value of section "VCR". None with the reason when the line
// must be skipped; a line whose date or time cannot be read is returned with
// that field empty (such a timer has long ended and is dropped on load).
std::optional<TVCRLine> ParseVCRLine(std::string_view value, TVCRLineError* error = nullptr);
// The value written for a timer.
std::string FormatVCRLine(const TVCRTimer& timer);

// Each date and time form on its own, for the tables of tests.
std::optional<TVCRDate> ParseVCRDate(std::string_view text);
std::optional<int> ParseVCRTime(std::string_view text);  // seconds of the day
// Field 6/7: none when the line must be skipped.
std::optional<bool> ParseVCRBool(std::string_view text, bool def);

}  // namespace orvane
