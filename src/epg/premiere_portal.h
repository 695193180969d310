#pragma once
// TPremierePortal: the services that events of the actual stream link to
// with a portal linkage (linkage_type 0xB0), for the main window to offer.
// One per process; its own lock; the main thread reads it.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channels/base_channel.h"
#include "common/clock.h"

namespace orvane {

struct TEITData {
  std::string Name;            // the linkage's private bytes, as sent
  double Duration = 0;         // days
  TServiceKey LinkedService;   // service the link points to
  TServiceKey SourceService;   // service whose event carried the link
  double Start = 0;            // UTC days
};

class TPremierePortal {
 public:
  static constexpr size_t kMaxEntries = 1024;

  explicit TPremierePortal(const IClock* clock = nullptr);
  static TPremierePortal& Instance();

  // Called once when links of a new channel first arrive (the main window
  // posts itself a message from it).
  std::function<void()> OnNewLinks;

  void ChannelChanged(const TServiceKey& channel);
  // An event's portal link; kept only while the event runs.
  void AddLink(const TEITData& data);
  // Purges links of events that ended, then counts.
  int Count();
  std::optional<TEITData> Entry(int index) const;

 private:
  bool Current(const TEITData& d) const;
  mutable std::mutex mutex_;
  const IClock* clock_;
  std::map<int64_t, TEITData> entries_;  // by the linked service key as a number
  bool newChannel_ = false;
};

}  // namespace orvane
