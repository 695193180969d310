#pragma once
// How a server's address relates to this computer's IPv4 interfaces: the
// rule that decides which of several answers of one server is kept.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane {

enum : int {
  kRelationLoopback = 0,  // 127.x.x.x
  kRelationLocal = 1,     // one of this computer's addresses
  kRelationSubnet = 2,    // on the subnet of the receiving interface
  kRelationElsewhere = 3,
};

struct TLocalInterface {
  uint32_t Address = 0;
  uint32_t Mask = 0;
  std::string Name;
};

// The up IPv4 interfaces of this computer (getifaddrs), loopback included.
std::vector<TLocalInterface> LocalInterfaces();
// "a.b.c.d/m.m.m.m" per interface.
std::vector<std::string> InterfaceLines(const std::vector<TLocalInterface>& list);

// The relation table of a server address as seen on the receiving address.
// The interface list comes from provider and is read again once when the
// server is not found among the addresses (an interface that just came up).
class TServerRelation {
 public:
  using TProvider = std::function<std::vector<TLocalInterface>()>;
  explicit TServerRelation(TProvider provider = LocalInterfaces);
  // receiving 0: any interface whose subnet holds the server.
  int Relation(uint32_t server, uint32_t receiving);
  const std::vector<TLocalInterface>& Interfaces() const { return list_; }

 private:
  TProvider provider_;
  std::vector<TLocalInterface> list_;
};

}  // namespace orvane
