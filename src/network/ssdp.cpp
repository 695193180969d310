/*
 * Filters SSDP datagrams down to SAT>IP ones and keeps a bounded list of servers from them. Handle
 * processes one datagram in a fixed order: byebye removal, refresh of a known location on the same
 * interface, the relation preference between addresses of one UDN, back-off for failed locations,
 * the capacity check, and then fetching and parsing the description. Expire, called separately
 * with the same clock, drops entries whose lifetime has passed since LastSeen.
 */
#include "network/ssdp.h"

#include <algorithm>
#include <charconv>

#include "network/net_text.h"
#include "platform/sys/net_socket.h"

namespace orvane {

const std::string& SsdpSearchMessage() {
  static const std::string kMessage =
      "M-SEARCH * HTTP/1.1\r\n"
      "Host: 239.255.255.250:1900\r\n"
      "ST: urn:ses-com:device:SatIPServer:1\r\n"
      "MAN: \"ssdp:discover\"\r\n"
      "MX: 5\r\n"
      "\r\n";
  return kMessage;
}

bool IsSatIpMessage(std::string_view text) {
  if (text.find(kSatIpDeviceType) == std::string_view::npos) return false;
  // The device type may appear anywhere. It must come with either the status line at the very
  // start or a NOTIFY request line anywhere.
  return text.substr(0, 15) == "HTTP/1.1 200 OK" || text.find("NOTIFY *") != std::string_view::npos;
}

int64_t SsdpLifetimeMs(std::string_view text) {
  const std::string v = HeaderValue(text, "max-age=", "\r\n");
  std::string_view digits = v;
  // Only leading digits count: "max-age=900, x" gives 900 s, and no digits keeps 1800 s.
  digits = digits.substr(0, digits.find_first_not_of("0123456789"));
  uint64_t seconds = 1800;
  if (!digits.empty()) {
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (r.ec == std::errc::result_out_of_range) return -1;
    if (r.ec != std::errc()) seconds = 1800;
  }
  // Values at or above the limit give -1, as out-of-range numbers do, and Expire never removes an
  // entry whose Lifetime is -1.
  if (seconds >= 4294968) return -1;
  return static_cast<int64_t>(seconds) * 1000;
}

TDescriptionFetcher HttpDescriptionFetcher(THttpLimits limits) {
  return [limits](const std::string& location, uint32_t from) { return FetchDescription(location, from, limits); };
}

TServerList::TServerList(TDescriptionFetcher fetcher, TServerRelation relation)
    : fetcher_(std::move(fetcher)), relation_(std::move(relation)) {}

bool TServerList::Handle(std::string_view text, uint32_t sender, uint32_t local, int64_t nowMs) {
  if (!IsSatIpMessage(text)) {
    ++stats_.Ignored;
    return false;
  }
  ++stats_.Messages;
  const std::string senderText = sys::IPv4Text(sender);
  const std::string localText = sys::IPv4Text(local);
  // The USN value up to "::" is compared with stored UDNs, both for byebye removal and for the
  // relation rule.
  const std::string usn = CleanNetText(HeaderValue(text, "usn:", "::"), 128);
  if (LowerAscii(text).find("ssdp:byebye") != std::string::npos) {
    // The leaving server's entries: its UDN, seen from that sender.
    const size_t before = servers_.size();
    std::erase_if(servers_, [&](const TUPnPServer& s) { return s.UDN == usn && s.Address == senderText; });
    stats_.Removed += before - servers_.size();
    return servers_.size() != before;
  }
  const std::string location = CleanNetText(HeaderValue(text, "location:", "\r\n"), 512);
  if (location.empty()) {
    ++stats_.Ignored;
    return false;
  }
  // Seen again on the same interface: only its time moves on.
  for (TUPnPServer& s : servers_)
    if (s.Location == location && s.Address == senderText && s.LocalAddress == localText) {
      s.LastSeen = nowMs;
      ++stats_.Refreshed;
      return false;
    }
  const int r = relation_.Relation(sender, local);
  bool changed = false;
  // Walks backwards so that erasing index i leaves the lower indexes valid. A better-placed entry
  // for the same UDN (loopback over local, subnet over elsewhere) drops the new answer; a
  // worse-placed one is erased.
  for (size_t i = servers_.size(); i-- > 0;) {
    const TUPnPServer& s = servers_[i];
    if (s.UDN != usn) continue;
    if (r == kRelationLocal && s.Relation == kRelationLoopback) return false;
    if (r == kRelationElsewhere && s.Relation == kRelationSubnet) return false;
    if ((r == kRelationSubnet && s.Relation == kRelationElsewhere) ||
        (r == kRelationLoopback && s.Relation == kRelationLocal)) {
      servers_.erase(servers_.begin() + static_cast<std::ptrdiff_t>(i));
      ++stats_.Removed;
      changed = true;
    }
  }
  // A location that failed a moment ago is not fetched again (a flood of
  // answers naming dead locations must not keep the thread in HTTP).
  std::erase_if(failed_, [&](const auto& f) { return nowMs - f.second >= kRetryMs; });
  if (std::any_of(failed_.begin(), failed_.end(), [&](const auto& f) { return f.first == location; })) {
    ++stats_.Backoff;
    return changed;
  }
  // An answer for a UDN already listed on this interface is let in even when the list is full,
  // because the old entry is replaced below.
  const bool replaces = std::any_of(servers_.begin(), servers_.end(), [&](const TUPnPServer& s) {
    return s.LocalAddress == localText && s.UDN == usn;
  });
  if (!replaces && servers_.size() >= kMaxServers) {
    ++stats_.Full;
    return changed;
  }
  std::optional<TDeviceDescription> d;
  if (std::optional<std::string> xml = fetcher_ ? fetcher_(location, sender) : std::nullopt)
    d = ParseDeviceDescription(*xml);
  if (!d) {
    ++stats_.BadDescriptions;
    // The failed list is capped by dropping its oldest record.
    if (failed_.size() >= kMaxFailed) failed_.erase(failed_.begin());
    failed_.emplace_back(location, nowMs);
    return changed;
  }
  TUPnPServer s;
  s.Address = senderText;
  s.Location = location;
  s.FriendlyName = d->FriendlyName;
  s.RtspPort = d->RtspPort;
  s.ModelName = d->ModelName;
  s.PresentationURL = d->PresentationURL;
  s.Manufacturer = d->Manufacturer;
  s.UDN = d->UDN;
  s.LocalAddress = localText;
  s.Relation = r;
  s.LastSeen = nowMs;
  s.Lifetime = SsdpLifetimeMs(text);
  const size_t before = servers_.size();
  // Keeps one entry per interface and UDN: an older entry from a different sender is removed
  // before the new one is added.
  std::erase_if(servers_, [&](const TUPnPServer& o) {
    return o.LocalAddress == s.LocalAddress && o.UDN == s.UDN && o.Address != s.Address;
  });
  stats_.Removed += before - servers_.size();
  servers_.push_back(std::move(s));
  ++stats_.Added;
  return true;
}

bool TServerList::Expire(int64_t nowMs) {
  const size_t before = servers_.size();
  std::erase_if(servers_, [&](const TUPnPServer& s) {
    // The comparison is unsigned, so a LastSeen later than nowMs becomes a huge difference and
    // expires the entry.
    return s.Lifetime >= 0 && static_cast<uint64_t>(nowMs - s.LastSeen) > static_cast<uint64_t>(s.Lifetime);
  });
  stats_.Removed += before - servers_.size();
  return servers_.size() != before;
}

}  // namespace orvane
