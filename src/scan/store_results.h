#pragma once
// StoreResults: merges the services a TScanner found on one transponder into
// the channel list: one channel per service with video or audio, a
// sub-channel per further audio track; "Free To Air only" skips encrypted
// services; "Update" refreshes the channels that already carry the service.
#include <string>
#include <vector>

#include "channels/channel_list.h"
#include "scan/scanner.h"

namespace orvane {

struct TStoreOptions {
  std::string Root;        // cut to 25 characters
  bool FreeToAirOnly = false;
  bool Update = false;
  bool SortByFrequency = false;  // terrestrial: the frequency as category
};

struct TStoreCounts {
  int Added = 0;    // new channels
  int Updated = 0;  // existing channels refreshed
  int Skipped = 0;  // encrypted services left out
};

TStoreCounts StoreResults(TChannelList& list, const TTuningRecord& transponder, uint16_t transportStreamId,
                          const std::vector<TScanService>& services, const TStoreOptions& options);

// The root of a scan without one: "Scan " and today's date (YYYY-MM-DD).
std::string DefaultScanRoot();

}  // namespace orvane
