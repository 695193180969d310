/*
 * Turns a guide programme into a scheduler timer: the margins widen its span, and the daily or
 * weekly choices set the day pattern, while other choices keep "-------".
 */
#include "app/display_models.h"

namespace orvane {

TTimerRequest GuideTimer(const TGuideProgramme& programme, int choice, int beforeMinutes, int afterMinutes,
                         const std::tm& localStart) {
  TTimerRequest t;
  t.Name = programme.Title;
  t.Start = programme.Start - int64_t(beforeMinutes) * 60;
  t.End = programme.End + int64_t(afterMinutes) * 60;
  t.Days = "-------";
  if (choice == kScheduleDaily) {
    t.Days = "TTTTTTT";
  } else if (choice == kScheduleWeekly) {
    // tm_wday: 0 Sunday; the pattern starts on Monday.
    const int index = (localStart.tm_wday + 6) % 7;
    // Sunday (tm_wday 0) lands on index 6, the pattern's last day.
    if (index >= 0 && index < 7) t.Days[size_t(index)] = 'T';
  }
  return t;
}

}  // namespace orvane
