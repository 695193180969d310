// SSDP datagrams into the server list. The first byte splits the input into
// datagrams (by a separator byte); descriptions come from a fixed document,
// so every rule of the list runs without a network.
#include <cstdint>
#include <string>
#include <string_view>

#include "network/ssdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char sep = static_cast<char>(data[0]);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  orvane::TServerList list(
      [](const std::string& location, uint32_t) -> std::optional<std::string> {
        if (location.size() % 3 == 0) return std::nullopt;
        return "<root><device><friendlyName>F</friendlyName><UDN>uuid:" + location.substr(0, 8) +
               "</UDN><X_RTSPPort>554</X_RTSPPort></device></root>";
      },
      orvane::TServerRelation([] {
        return std::vector<orvane::TLocalInterface>{{0x7F000001, 0xFF000000, "lo"}, {0x0A000005, 0xFFFFFF00, "eth0"}};
      }));
  uint32_t sender = 0x0A000009;
  int64_t now = 0;
  while (!rest.empty()) {
    const size_t at = rest.find(sep);
    const std::string_view one = rest.substr(0, at);
    list.Handle(one, sender, sender & 1 ? 0x7F000001 : 0x0A000005, now);
    list.Expire(now);
    sender = sender * 31 + static_cast<uint32_t>(one.size());
    now += static_cast<int64_t>(one.size());
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  }
  if (list.Servers().size() > orvane::TServerList::kMaxServers) __builtin_trap();
  orvane::SsdpLifetimeMs(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
