/*
 * Classifies a server address against this computer's up IPv4 interfaces, using an interface list
 * cached from a provider. The checks run in a fixed order: loopback first, then one of this
 * computer's own addresses, then a shared subnet, otherwise elsewhere.
 */
#include "network/server_relation.h"

#include "platform/sys/net_socket.h"

namespace orvane {

std::vector<TLocalInterface> LocalInterfaces() {
  std::vector<TLocalInterface> out;
  for (const sys::TInterfaceAddress& a : sys::ListIPv4Interfaces())
    if (a.Up) out.push_back({a.Address, a.Mask, a.Name});
  return out;
}

std::vector<std::string> InterfaceLines(const std::vector<TLocalInterface>& list) {
  std::vector<std::string> out;
  for (const TLocalInterface& i : list) out.push_back(sys::IPv4Text(i.Address) + "/" + sys::IPv4Text(i.Mask));
  return out;
}

TServerRelation::TServerRelation(TProvider provider) : provider_(std::move(provider)) {
  if (provider_) list_ = provider_();
}

int TServerRelation::Relation(uint32_t server, uint32_t receiving) {
  if ((server >> 24) == 127) return kRelationLoopback;
  auto isLocal = [&] {
    for (const TLocalInterface& i : list_)
      if (i.Address == server) return true;
    return false;
  };
  bool local = isLocal();
  // A miss rereads the list once, so an address that just came up counts as local. The refreshed
  // list is also used by the subnet test below.
  if (!local && provider_) {
    list_ = provider_();
    local = isLocal();
  }
  if (local) return kRelationLocal;
  for (const TLocalInterface& i : list_) {
    if (receiving != 0 && i.Address != receiving) continue;
    if (((server ^ i.Address) & i.Mask) == 0) return kRelationSubnet;
  }
  return kRelationElsewhere;
}

}  // namespace orvane
