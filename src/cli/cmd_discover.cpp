// orvane-cli discover [--seconds N] [--json]: lists the network tuner servers
// found by both searches: SAT>IP servers answering an SSDP search (with
// their device descriptions) and DVB stream servers answering the broadcast
// query. Exit 1 when nothing answered.
#include <cstdio>
#include <thread>

#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "network/discover_client.h"
#include "network/upnp_discovery.h"

namespace orvane::cli {

// Declared ahead so RunDiscover can name the command in usage errors.
extern const TCommand kDiscoverCommand;

namespace {

constexpr TOption kOptions[] = {
    {"--seconds", TOptionKind::Value},
    {"--json", TOptionKind::Flag},
    {"--port", TOptionKind::Value},
};
const TSyntax kSyntax{kOptions, 0, 0, ""};

int RunDiscover(const TParsedArgs& args) {
  // Searches for 3 seconds unless --seconds is given; ParseSeconds rejects more than 60.
  double seconds = 3;
  if (auto s = args.Value("--seconds"); s && !ParseSeconds(*s, 60, seconds))
    return UsageError(kDiscoverCommand, "--seconds takes a number of seconds above 0, at most 60");
  TDiscoverOptions query;
  if (auto p = args.Value("--port")) {
    uint16_t port = 0;
    // ParsePid is reused as a bounded integer parser here; port 0 is rejected.
    if (!ParsePid(*p, port, 1, 65535)) return UsageError(kDiscoverCommand, "--port takes a port from 1 to 65535");
    query.Port = port;
  }
  // For example, 1.5 seconds gives 1500 ms for each search.
  const int ms = static_cast<int>(seconds * 1000);
  // Both searches at once, each for the whole time.
  std::vector<TDiscoverServer> streamServers;
  uint64_t ignored = 0;
  // The broadcast query runs on its own thread while the SSDP search runs here, so the whole
  // command takes about one timeout, not two. It writes streamServers and ignored by reference.
  std::thread broadcast([&] { streamServers = QueryStreamServers(ms, query, &ignored); });
  TSsdpStats stats;
  const std::vector<TUPnPServer> satip = SearchServers(ms, {}, &stats);
  // Joined before any result is read, since streamServers and ignored are written by the other
  // thread.
  broadcast.join();

  // Indexed with the relation masked to two bits, so the index always stays within these four
  // names.
  static const char* const kRelation[] = {"loopback", "this computer", "same subnet", "elsewhere"};
  if (args.Has("--json")) {
    TJson j;
    j["satip"] = TJson::array();
    for (const TUPnPServer& s : satip) {
      TJson o;
      o["address"] = s.Address;
      o["rtsp_port"] = s.RtspPort;
      o["name"] = ValidUtf8(s.FriendlyName);
      o["model"] = ValidUtf8(s.ModelName);
      o["manufacturer"] = ValidUtf8(s.Manufacturer);
      o["udn"] = ValidUtf8(s.UDN);
      o["location"] = ValidUtf8(s.Location);
      o["local_address"] = s.LocalAddress;
      o["relation"] = kRelation[s.Relation & 3];
      j["satip"].push_back(o);
    }
    j["stream_servers"] = TJson::array();
    for (const TDiscoverServer& s : streamServers) {
      TJson o;
      o["name"] = ValidUtf8(s.ServerName);
      o["kind"] = s.Kind;
      o["address"] = ValidUtf8(s.Address);
      o["sender"] = s.Sender;
      o["host_name"] = ValidUtf8(s.HostName);
      o["stream_port"] = s.StreamPort;
      o["command_port"] = s.CommandPort;
      o["buffers"] = s.Buffers;
      j["stream_servers"].push_back(o);
    }
    // Counts of what was received but not listed: SSDP answers, unusable device descriptions, and
    // broadcast answers.
    j["ignored"] = {{"ssdp", stats.Ignored}, {"descriptions", stats.BadDescriptions}, {"answers", ignored}};
    PrintJson(j, TJsonStyle::Spaced);
  } else {
    for (const TUPnPServer& s : satip)
      std::printf("SAT>IP %s:%d  %s  (%s, %s, via %s, %s)\n", s.Address.c_str(), s.RtspPort,
                  ValidUtf8(s.FriendlyName).c_str(), ValidUtf8(s.ModelName).c_str(), ValidUtf8(s.UDN).c_str(),
                  s.LocalAddress.c_str(), kRelation[s.Relation & 3]);
    for (const TDiscoverServer& s : streamServers)
      std::printf("stream server %s  %s %s port %d, commands %d, buffers %d (from %s %s)\n",
                  ValidUtf8(s.ServerName).c_str(), s.Kind.empty() ? "?" : s.Kind.c_str(), ValidUtf8(s.Address).c_str(),
                  s.StreamPort, s.CommandPort, s.Buffers, s.Sender.c_str(), ValidUtf8(s.HostName).c_str());
  }
  // Results print first; the command fails only when both searches came back empty.
  if (satip.empty() && streamServers.empty()) return Failure("discover", "no server answered");
  return kExitDone;
}

}  // namespace

extern const TCommand kDiscoverCommand = {
    "discover", "[--seconds N] [--port PORT] [--json]",
    "lists the SAT>IP servers (SSDP) and DVB stream servers (broadcast query) that answer", &kSyntax, false,
    RunDiscover};

}  // namespace orvane::cli
