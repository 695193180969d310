#pragma once
// SSDP for SAT>IP servers: the search message, which datagrams count, and
// the server list that answers and announcements keep (step by step: byebye,
// refresh by location, the relation rule between several addresses of one
// server, the description, expiry). The sockets and the thread are in
// upnp_discovery.h; this part has no sockets, so tests drive it directly.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/device_description.h"
#include "network/server_relation.h"

namespace orvane {

constexpr const char* kSsdpGroup = "239.255.255.250";
constexpr uint32_t kSsdpGroupAddress = 0xEFFFFFFA;
constexpr uint16_t kSsdpPort = 1900;
constexpr const char* kSatIpDeviceType = "urn:ses-com:device:SatIPServer:1";
// The M-SEARCH datagram (118 bytes).
const std::string& SsdpSearchMessage();
// Whether a datagram is a SAT>IP answer ("HTTP/1.1 200 OK") or announcement ("NOTIFY *").
bool IsSatIpMessage(std::string_view text);
// Largest datagram read.
constexpr size_t kSsdpMaxDatagram = 1023;

// One discovered SAT>IP server.
struct TUPnPServer {
  std::string Address;        // the sender of the answer
  int RtspPort = 554;
  std::string FriendlyName;
  std::string Location;
  std::string ModelName;
  std::string PresentationURL;
  std::string Manufacturer;
  std::string UDN;
  std::string LocalAddress;   // where the answer arrived
  int Relation = kRelationElsewhere;
  int64_t LastSeen = 0;       // ms
  int64_t Lifetime = 1800000; // ms; -1 never expires
};

// Counters of what the list refused.
struct TSsdpStats {
  uint64_t Messages = 0;     // SAT>IP datagrams handled
  uint64_t Ignored = 0;      // no location, or not SAT>IP
  uint64_t Refreshed = 0;
  uint64_t Added = 0;
  uint64_t Removed = 0;      // byebye, replaced or expired
  uint64_t BadDescriptions = 0;
  uint64_t Full = 0;         // new servers refused because the list was full
  uint64_t Backoff = 0;      // locations not fetched again after a failure
};

// Fetches a description: (location, answering address) -> XML text.
using TDescriptionFetcher = std::function<std::optional<std::string>(const std::string& location, uint32_t from)>;
TDescriptionFetcher HttpDescriptionFetcher(THttpLimits limits = {});

class TServerList {
 public:
  // Most servers listed; a flood of announcements cannot grow it further.
  static constexpr size_t kMaxServers = 64;
  // A location whose description failed is not fetched again for this long.
  static constexpr int64_t kRetryMs = 60000;
  static constexpr size_t kMaxFailed = 256;

  TServerList(TDescriptionFetcher fetcher, TServerRelation relation);

  // One datagram from sender, received on local (host-order addresses).
  // True when the list changed.
  bool Handle(std::string_view text, uint32_t sender, uint32_t local, int64_t nowMs);
  // Removes servers whose time is up; true when any went.
  bool Expire(int64_t nowMs);

  const std::vector<TUPnPServer>& Servers() const { return servers_; }
  const TSsdpStats& Stats() const { return stats_; }
  TServerRelation& Relation() { return relation_; }

 private:
  TDescriptionFetcher fetcher_;
  TServerRelation relation_;
  std::vector<TUPnPServer> servers_;
  std::vector<std::pair<std::string, int64_t>> failed_;  // location, when
  TSsdpStats stats_;
};

// The lifetime of an answer from its "max-age=" (1800 s when absent or not a
// number), in ms; -1 for 4294968 s or more.
int64_t SsdpLifetimeMs(std::string_view text);

}  // namespace orvane
