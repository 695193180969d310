/*
 * Converts timers between local calendar fields and absolute times, and reads and writes their
 * semicolon-separated lines. LocalDate and LocalTime wrap localtime_r and mktime. TVCRTimer keeps
 * a day, minutes of day and summer-time flags, and recomputes Start and End through LocalTime on
 * every call. ParseVCRLine splits a value and rejoins surplus fields into the channel id. It then
 * reads each field with ParseVCRDate, ParseVCRTime and ParseVCRBool. FormatVCRLine writes the
 * inverse, with dates as DD.MM.YYYY and times with zero seconds.
 */
#include "recording/vcr_timer.h"

#include <charconv>
#include <cstdio>

namespace orvane {

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// A decimal number made of exactly the given characters.
std::optional<int> Number(std::string_view s) {
  // Signs, spaces and empty text are rejected; the 100000 cap keeps the accumulation from
  // overflowing an int.
  if (s.empty()) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > 100000) return std::nullopt;
  }
  return v;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    // A trailing ";" yields a trailing empty field, and empty input yields one empty field, so
    // "a;;b" gives three fields.
    const size_t at = s.find(';', from);
    out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

std::string FormatDate(const TVCRDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.Day, d.Month, d.Year);
  return buf;
}

std::string FormatTime(int minutes) {
  char buf[32];
  // 1439 minutes gives "23:59:00".
  std::snprintf(buf, sizeof buf, "%02d:%02d:00", minutes / 60, minutes % 60);
  return buf;
}

}  // namespace

TVCRDate LocalDate(std::time_t t, int* minuteOfDay, int* isDst) {
  std::tm tm{};
  localtime_r(&t, &tm);
  if (minuteOfDay) *minuteOfDay = tm.tm_hour * 60 + tm.tm_min;
  // An unknown mktime flag (negative) is reported as 0.
  if (isDst) *isDst = tm.tm_isdst > 0 ? 1 : 0;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::time_t LocalTime(const TVCRDate& date, int minutes, int dstHint) {
  auto make = [&](int isdst, std::tm& tm) {
    tm = {};
    tm.tm_year = date.Year - 1900;
    tm.tm_mon = date.Month - 1;
    // Days past the minutes are folded into tm_mday and mktime normalises them. For example, 31
    // January with 1500 minutes gives mday 32 at 01:00, which becomes 1 February 01:00.
    tm.tm_mday = date.Day + minutes / 1440;
    tm.tm_hour = (minutes % 1440) / 60;
    tm.tm_min = minutes % 60;
    tm.tm_isdst = isdst;
    return std::mktime(&tm);
  };
  std::tm want{};
  // mktime fills want back with the summer-time flag it chose, which the hint is then compared
  // against.
  const std::time_t t = make(-1, want);  // the rules of that day decide
  if (dstHint < 0 || (want.tm_isdst > 0 ? 1 : 0) == dstHint) return t;
  // The other reading, when it names the same wall-clock time (the hour
  // that comes twice); elsewhere it would be an hour off.
  std::tm other{};
  // Forcing the hinted flag moves the result by the zone's offset change; check confirms it still
  // reads as the same local day, hour and minute.
  const std::time_t u = make(dstHint, other);
  std::tm check{};
  localtime_r(&u, &check);
  if (check.tm_hour == want.tm_hour && check.tm_min == want.tm_min && check.tm_mday == want.tm_mday &&
      (check.tm_isdst > 0 ? 1 : 0) == dstHint)
    return u;
  return t;
}

bool ValidVCRDate(const TVCRDate& d) {
  // Feb 29 passes only in leap years: 29.02.2100 fails because 2100 is divisible by 100 but not by
  // 400.
  return d.Year >= 2001 && d.Year <= 9999 && d.Month >= 1 && d.Month <= 12 && d.Day >= 1 &&
         d.Day <= DaysIn(d.Year, d.Month);
}

TVCRTimer::TVCRTimer(TDVBDevice& pool, IMainQueue* queue)
    : recording_(std::make_unique<TRecording>(pool, queue)) {}

void TVCRTimer::SetName(std::string_view name) {
  name_.clear();
  for (char c : name)
    if (c != ';' && c != '\r' && c != '\n') name_ += c;
}

void TVCRTimer::SetTimes(std::time_t start, std::time_t end) {
  int sm = 0, em = 0;
  // LocalDate drops the seconds, so the stored times are whole minutes.
  Date = LocalDate(start, &sm, &StartDst);
  const TVCRDate endDay = LocalDate(end, &em, &EndDst);
  StartMinute = sm;
  EndMinute = em;
  // It must be cleared before End() is called below, because End() prefers EndDate when one is
  // set.
  EndDate.reset();
  // Only when the times of day alone would give another end.
  if (End() != LocalTime(endDay, em, EndDst)) EndDate = endDay;
}

void TVCRTimer::SetDays(std::string_view days) {
  // Text of any other length leaves Days and Instant untouched; Instant is cleared only when the
  // days actually change.
  if (days.size() != 7) return;
  if (days != Days) Instant = false;
  Days = std::string(days);
}

std::time_t TVCRTimer::Start() const { return LocalTime(Date, StartMinute, StartDst); }

std::time_t TVCRTimer::End() const {
  if (EndDate) return LocalTime(*EndDate, EndMinute, EndDst);
  // An end not after the start means the next day, so equal times mean 24 hours, and 22:00 to
  // 01:00 ends on the following day at 01:00.
  return LocalTime(Date, EndMinute + (EndMinute <= StartMinute ? 1440 : 0), EndDst);
}

std::string_view VCRLineErrorName(TVCRLineError e) {
  switch (e) {
    case TVCRLineError::None: return "none";
    case TVCRLineError::BadBoolean: return "bad boolean";
    case TVCRLineError::BadDate: return "bad date";
    case TVCRLineError::BadTime: return "bad time";
    case TVCRLineError::Empty: return "empty";
  }
  // Reached only for a value outside the listed enumerators.
  return "none";
}

std::optional<TVCRDate> ParseVCRDate(std::string_view s) {
  TVCRDate d;
  if (s.size() == 10 && s[2] == '.' && s[5] == '.') {
    // Each part must be all digits, so "7.03.2024" or " 7.03.2024" fail on length or character.
    auto day = Number(s.substr(0, 2)), month = Number(s.substr(3, 2)), year = Number(s.substr(6, 4));
    if (!day || !month || !year) return std::nullopt;
    d = {*year, *month, *day};
  } else if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    // The system's own form (ISO 8601).
    auto year = Number(s.substr(0, 4)), month = Number(s.substr(5, 2)), day = Number(s.substr(8, 2));
    if (!day || !month || !year) return std::nullopt;
    d = {*year, *month, *day};
  } else {
    return std::nullopt;
  }
  if (!ValidVCRDate(d)) return std::nullopt;
  return d;
}

std::optional<int> ParseVCRTime(std::string_view s) {
  std::optional<int> h, m, sec = 0;
  if (s.size() == 8 && s[2] == ':' && s[5] == ':') {
    h = Number(s.substr(0, 2));
    m = Number(s.substr(3, 2));
    sec = Number(s.substr(6, 2));
  } else if (s.size() == 5 && s[2] == ':') {  // the system's short form
    h = Number(s.substr(0, 2));
    m = Number(s.substr(3, 2));
  } else {
    return std::nullopt;
  }
  if (!h || !m || !sec || *h >= 24 || *m >= 60 || *sec >= 60) return std::nullopt;
  // "23:59:59" gives 86399; the short "HH:MM" form counts zero seconds.
  return *h * 3600 + *m * 60 + *sec;
}

std::optional<bool> ParseVCRBool(std::string_view text, bool def) {
  if (text.empty()) return def;
  const std::string l = Lower(text);
  // Any word that is not a part of "true,false", such as "yes", silently gives the default; the
  // comparison ignores case.
  if (std::string_view("true,false").find(l) == std::string_view::npos) return def;
  if (l == "true") return true;
  if (l == "false") return false;
  return std::nullopt;  // a piece of "true,false" that is no Boolean
}

std::optional<TVCRLine> ParseVCRLine(std::string_view value, TVCRLineError* error) {
  auto fail = [&](TVCRLineError e) -> std::optional<TVCRLine> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (error) *error = TVCRLineError::None;
  if (value.empty()) return fail(TVCRLineError::Empty);
  std::vector<std::string_view> f = Split(value);
  // A ";" in a channel's name (the channel id holds it) shifts the fields:
  // the surplus belongs to field 2. Nine fields are ours when the last is a
  // day (the end day of a long timer).
  size_t want = 8;
  // Nine fields count as ours only when the last one parses as a date; otherwise a ninth field is
  // taken to be part of the channel id.
  if (f.size() >= 9 && f.back().size() == 10 && ParseVCRDate(f.back())) want = 9;
  if (f.size() > want) {
    const size_t extra = f.size() - want;
    // joined starts just after field 0 and its ";".
    std::string_view joined = value.substr(f[0].size() + 1);
    size_t len = f[1].size();
    // len spans field 1 plus each surplus field with its separator. For example,
    // "Film;a;b;07.03.2024;…;-------" has one surplus field, so the channel id becomes "a;b".
    for (size_t i = 0; i < extra; ++i) len += 1 + f[2 + i].size();
    joined = joined.substr(0, len);
    f.erase(f.begin() + 2, f.begin() + 2 + static_cast<std::ptrdiff_t>(extra));
    f[1] = joined;
  }
  // Missing trailing fields become empty views, so a short line takes the defaults of the omitted
  // fields.
  f.resize(9);
  TVCRLine line;
  for (char c : f[0])
    if (c != ';' && c != '\r' && c != '\n') line.Name += c;
  line.ChannelId = std::string(f[1]);
  line.Date = ParseVCRDate(f[2]);
  line.StartSecond = ParseVCRTime(f[3]);
  line.EndSecond = ParseVCRTime(f[4]);
  const auto enabled = ParseVCRBool(f[5], true);
  const auto shutdown = ParseVCRBool(f[6], false);
  if (!enabled || !shutdown) return fail(TVCRLineError::BadBoolean);
  line.Enabled = *enabled;
  line.Shutdown = *shutdown;
  // Days keeps "-------" unless the field has exactly seven characters.
  if (f[7].size() == 7) line.Days = std::string(f[7]);
  // An unreadable end day leaves EndDate empty without marking the line as bad.
  if (!f[8].empty()) line.EndDate = ParseVCRDate(f[8]);
  // The date is checked before the times, so a line bad in both reports BadDate; either way the
  // line is still returned.
  if (!line.Date) {
    if (error) *error = TVCRLineError::BadDate;
  } else if (!line.StartSecond || !line.EndSecond) {
    if (error) *error = TVCRLineError::BadTime;
  }
  return line;
}

std::string FormatVCRLine(const TVCRTimer& t) {
  // The name is already free of ";", but ChannelId is written as is, which relies on ParseVCRLine
  // rejoining the surplus fields.
  std::string s = t.Name() + ";" + t.ChannelId + ";" + FormatDate(t.Date) + ";" + FormatTime(t.StartMinute) + ";" +
                  FormatTime(t.EndMinute) + ";" + (t.Enabled ? "True" : "False") + ";" +
                  (t.Shutdown ? "True" : "False") + ";" + t.Days;
  // A ninth field is written only for a timer that has an end day.
  if (t.EndDate) s += ";" + FormatDate(*t.EndDate);
  return s;
}

}  // namespace orvane
