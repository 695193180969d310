#pragma once
// What the scheduler needs from the programme guide: an event by its service
// and event id (timers made from the guide) and the event running on a
// channel at a time (titles of recordings). The guide store implements it;
// the scheduler works without one (names then come from the timers).
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "channels/base_channel.h"

namespace orvane {

struct TGuideEventTimes {
  std::time_t Start = 0;  // seconds since 1970 (UTC)
  int64_t Duration = 0;   // seconds
  std::string Title;
};

class IGuideEvents {
 public:
  virtual ~IGuideEvents() = default;
  virtual std::optional<TGuideEventTimes> FindEvent(uint16_t serviceId, uint16_t eventId) const = 0;
  virtual std::optional<TGuideEventTimes> EventAt(const TBaseChannel& channel, std::time_t at) const = 0;
};

}  // namespace orvane
