#pragma once
// Shared helpers of the guide tests: a fixed time zone, a manual clock and
// short ways to make events.
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/clock.h"
#include "epg/epg_buffer.h"

namespace orvane::test {

// Sets TZ for the test's lifetime.
class TZone {
 public:
  explicit TZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Days of a UTC date and time.
inline double Utc(int y, int mo, int d, int h = 0, int mi = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return UnixToDays(int64_t(timegm(&tm)));
}

inline TServiceKey Key(uint16_t sid, uint16_t tid = 1, uint16_t nid = 0x85, uint8_t type = 2) {
  TServiceKey k;
  k.SID = sid;
  k.TID = tid;
  k.NID = nid;
  k.TypePlusOne = type;
  return k;
}

inline TEPGClass Ev(uint32_t id, double start, int minutes, const std::string& title, uint16_t sid = 1) {
  TEPGClass e;
  e.Key = Key(sid);
  e.EventId = id;
  e.Start = start;
  e.Duration = minutes / 1440.0;
  e.TextMarker = 255;
  e.AddTitle("eng", title);
  return e;
}

// A clock standing at a UTC date.
inline TManualClock ClockAt(double utcDays) { return TManualClock(0, std::time_t(DaysToUnix(utcDays))); }

}  // namespace orvane::test
