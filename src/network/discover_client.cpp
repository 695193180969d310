/*
 * Runs the stream server query and parses its answers. QueryStreamServers broadcasts the query
 * from a fresh UDP socket. Until the deadline it feeds each datagram, together with a reverse
 * lookup of its sender, to ParseDiscoverAnswer. ChooseDiscoveredServer later turns one parsed
 * answer into the dialog's values.
 */
#include "network/discover_client.h"

#include <charconv>

#include "common/clock.h"
#include "network/net_text.h"

namespace orvane {

namespace {

// Empty or partly numeric text gives -1, the same value TDiscoverServer holds for an absent
// number.
int FieldInt(std::string_view s) {
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : -1;
}

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  s.remove_prefix(b);
  return s.substr(0, s.find_last_not_of(" \t\r\n") + 1);
}

}  // namespace

std::optional<TDiscoverServer> ParseDiscoverAnswer(std::string_view text, uint32_t sender, const std::string& hostName) {
  text = Trim(text);
  std::string_view f[9];
  for (int i = 0; i < 9 && !text.empty(); ++i) {
    const size_t bar = text.find('|');
    f[i] = text.substr(0, bar);
    text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
  }
  TDiscoverServer s;
  s.ServerName = CleanNetText(f[0], 128);
  if (s.ServerName.empty()) return std::nullopt;
  s.Sender = sys::IPv4Text(sender);
  // The kind is compared after cleaning, so " U " counts as "U".
  const std::string kind = CleanNetText(f[2], 8);
  if (kind == "U") {
    s.Kind = "U";
    s.Address = s.Sender;
    s.HostName = CleanNetText(hostName, 128);
  } else if (kind == "M") {
    s.Kind = "M";
    s.Address = CleanNetText(f[3], 64);
    s.HostName = CleanNetText(hostName, 128);
  } else {
    s.Address = "Unknown";
    s.HostName = "Unknown";
  }
  s.StreamPort = FieldInt(Trim(f[4]));
  s.CommandPort = FieldInt(Trim(f[7]));
  s.Buffers = FieldInt(Trim(f[8]));
  return s;
}

uint16_t DiscoverPortFromText(std::string_view text) {
  const int v = FieldInt(Trim(text));
  // For example, "0", "70000" or "abc" give 600, and " 1234 " gives 1234.
  return v > 0 && v <= 65535 ? static_cast<uint16_t>(v) : kDiscoverPort;
}

std::vector<TDiscoverServer> QueryStreamServers(int timeoutMs, const TDiscoverOptions& o, uint64_t* ignored) {
  std::vector<TDiscoverServer> out;
  sys::TUniqueFd fd = sys::UdpSocket();
  // Port 0 lets the system pick the local port that the answers come back to.
  if (!fd.Valid() || !sys::Bind(fd.Get(), 0, 0)) return out;
  sys::SetBroadcast(fd.Get(), true);
  sys::SendTo(fd.Get(), std::string_view(kDiscoverQuery), o.To, o.Port);  // a failed send just finds nothing
  const int64_t end = SteadyMs() + timeoutMs;
  const int fds[] = {fd.Get()};
  uint8_t buf[1024];
  while (SteadyMs() < end) {
    // Any result other than 0 reads nothing and goes back to the deadline check.
    if (sys::WaitReadable(fds, -1, static_cast<int>(std::max<int64_t>(0, end - SteadyMs()))) != 0) continue;
    sys::TDatagram d;
    // Drains every queued datagram before waiting again; a longer datagram is parsed only up to
    // the 1024-byte buffer.
    while (sys::ReceiveFrom(fd.Get(), buf, d)) {
      const std::string host = o.Lookup ? o.Lookup(d.From) : sys::ReverseLookup(d.From);
      auto s = ParseDiscoverAnswer(std::string_view(reinterpret_cast<const char*>(buf), std::min(d.Length, sizeof buf)),
                                   d.From, host);
      if (s) out.push_back(std::move(*s));
      else if (ignored) ++*ignored;
      if (out.size() >= 256) return out;  // a flood of answers ends the query
    }
  }
  return out;
}

TNetworkChoice ChooseDiscoveredServer(const TDiscoverServer& s, bool multicast) {
  TNetworkChoice c;
  c.Address = s.Address;
  c.Port = s.StreamPort;
  // For example, Buffers of -1 gives 2 for multicast and 64 for unicast, while 8 is kept in both.
  if (multicast) c.Buffers = s.Buffers > 1 ? s.Buffers : 2;
  else c.Buffers = s.Buffers > 2 ? s.Buffers : 64;
  if (s.CommandPort > 0) {
    // For multicast, Address holds the group, so the command connection goes to the sender.
    c.ServerAddress = multicast ? s.Sender : s.Address;
    c.ServerPort = s.CommandPort;
  }
  return c;
}

bool IsMulticastGroupText(std::string_view text) {
  const auto a = sys::ParseIPv4(text);
  return a && (*a >> 24) >= 224 && (*a >> 24) <= 239;
}

}  // namespace orvane
