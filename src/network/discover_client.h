#pragma once
// The query for the maker's DVB stream servers: one UDP broadcast "Query for
// Quenmarlo" to the query port; every server answers with a "|"-separated
// line that names it, its stream kind, group and ports.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/net_socket.h"

namespace orvane {

constexpr const char* kDiscoverQuery = "Query for Quenmarlo";
constexpr uint16_t kDiscoverPort = 600;

struct TDiscoverServer {
  std::string Address;      // unicast: the sender; multicast: the group; else "Unknown"
  std::string Sender;       // the sender's address
  int CommandPort = -1;
  int Buffers = -1;
  std::string HostName;     // reverse lookup of the sender; "Unknown" for an unknown kind
  std::string ServerName;
  int StreamPort = -1;
  std::string Kind;         // "U", "M" or empty
};

// One answer from sender (hostName: its reverse lookup). Nothing when the
// first field is empty. Fields are cleaned of control characters.
std::optional<TDiscoverServer> ParseDiscoverAnswer(std::string_view text, uint32_t sender, const std::string& hostName);

// The port field of the dialog: a number 1..65535, else 600.
uint16_t DiscoverPortFromText(std::string_view text);

// Sends the query and collects answers for timeoutMs. to: where the query
// goes (the limited broadcast address by default). lookup: reverse DNS of
// senders (empty: sys::ReverseLookup).
struct TDiscoverOptions {
  uint32_t To = 0xFFFFFFFF;
  uint16_t Port = kDiscoverPort;
  std::function<std::string(uint32_t)> Lookup;
};
std::vector<TDiscoverServer> QueryStreamServers(int timeoutMs, const TDiscoverOptions& options, uint64_t* ignored = nullptr);

// The "Network Settings" dialog's choice of an answer (Part of its model).
struct TNetworkChoice {
  std::string Address;        // stream address (unicast) or group (multicast)
  int Port = 0;
  int Buffers = 0;
  std::string ServerAddress;  // command connection, when the answer had one
  int ServerPort = 0;
};
TNetworkChoice ChooseDiscoveredServer(const TDiscoverServer& s, bool multicast);
// Whether a multicast group field is a valid group: four numbers, the first 224..239.
bool IsMulticastGroupText(std::string_view text);

}  // namespace orvane
