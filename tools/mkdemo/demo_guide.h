#pragma once
// The demo multiplex's programme guide: present/following and a seven-day
// schedule for every demo service, starting at midnight (UTC) of the day the
// demo is built, with texts in several DVB character tables (ISO 8859-15 and
// ISO 8859-1 by the 0x10 selector, ISO 8859-5, UTF-8, plain ASCII).
#include <ctime>
#include <vector>

#include "tswriter/ts_writer.h"

namespace orvane::demo {

inline constexpr int kGuideDays = 7;

// EIT sections for PID 0x12: the present/following sections (0x4E, sections
// 0 and 1 of each service) for the event running at `nowUtc`, and the
// schedule sections (0x50 for the first four days, 0x51 for the rest).
struct TDemoGuide {
  std::vector<tswriter::TBytes> PresentFollowing;
  std::vector<tswriter::TBytes> Schedule;
  size_t Events = 0;
};
TDemoGuide BuildDemoGuide(time_t dayStartUtc, time_t nowUtc);

}  // namespace orvane::demo
