#pragma once
// IPv4 sockets for the network devices and discovery: UDP and TCP sockets in
// the fd holder, multicast joins (any-source and source-specific) on a chosen
// interface, waits that also watch a stop descriptor, and the interface list.
//
// Addresses are host-order 32-bit numbers (0x7F000001 is 127.0.0.1); ports
// are host order too. Every call reports failure through its return value
// and leaves errno as the system set it.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/unique_fd.h"

namespace orvane::sys {

// "a.b.c.d" of a host-order address.
std::string IPv4Text(uint32_t address);
// Parses a dotted quad (exactly four decimal numbers 0..255); nothing else.
std::optional<uint32_t> ParseIPv4(std::string_view text);
// A dotted quad, or a host name looked up through the resolver (IPv4 only).
std::optional<uint32_t> ResolveIPv4(const std::string& host);
// Reverse lookup of an address; empty when it has no name.
std::string ReverseLookup(uint32_t address);
inline bool IsMulticast(uint32_t address) { return (address >> 28) == 0xE; }

// One IPv4 address of a local interface.
struct TInterfaceAddress {
  std::string Name;  // "lo", "eth0"
  int Index = 0;     // interface index
  uint32_t Address = 0;
  uint32_t Mask = 0;
  bool Up = false;
  bool Loopback = false;
  bool Multicast = false;
};
// Every IPv4 address of the interfaces (getifaddrs).
std::vector<TInterfaceAddress> ListIPv4Interfaces();
// The interface index of an interface name or of one of its addresses; 0
// when nothing matches.
int InterfaceIndexOfName(const std::string& name);
int InterfaceIndexOfAddress(uint32_t address);

// A stop signal a thread can wait on next to its sockets (eventfd).
class TStopEvent {
 public:
  TStopEvent();
  bool Valid() const { return fd_.Valid(); }
  void Signal();
  void Clear();
  bool Signalled() const;
  int Fd() const { return fd_.Get(); }

 private:
  TUniqueFd fd_;
};

// Waits until one of fds is readable, stop (when >= 0) is signalled or the
// timeout passes (negative: no timeout). Returns the index of a readable fd,
// -1 on timeout, -2 when stop was signalled, -3 on an error.
int WaitReadable(std::span<const int> fds, int stop, int timeoutMs);
// Whether fd is readable within timeoutMs.
bool WaitFd(int fd, short events, int timeoutMs);

// A UDP socket (non-blocking, close-on-exec). reuse: SO_REUSEADDR.
TUniqueFd UdpSocket(bool reuse = false);
// SO_REUSEPORT as well: shares a multicast port with a socket of another
// program that set only that option (SSDP stacks do).
bool SetReusePort(int fd, bool on);
// Binds to address:port (port 0: any). False on failure.
bool Bind(int fd, uint32_t address, uint16_t port);
// The local address and port a socket is bound to.
bool LocalAddress(int fd, uint32_t& address, uint16_t& port);
bool SetReceiveBuffer(int fd, int bytes);
int ReceiveBuffer(int fd);
bool SetSendBuffer(int fd, int bytes);
bool SetBroadcast(int fd, bool on);
bool SetMulticastTtl(int fd, int ttl);
bool SetMulticastLoop(int fd, bool on);
// Outgoing multicast through the interface with this address.
bool SetMulticastInterface(int fd, uint32_t interfaceAddress);
// IP_MULTICAST_ALL: off makes a socket bound to a group's port receive only
// the groups it joined itself.
bool SetMulticastAll(int fd, bool on);
// IP_PKTINFO: the arrival interface and destination of each datagram.
bool SetPacketInfo(int fd, bool on);
// Joins group on the interface with index ifIndex (0: the kernel chooses).
bool JoinGroup(int fd, uint32_t group, int ifIndex);
// Joins group for datagrams from source only.
bool JoinSourceGroup(int fd, uint32_t group, uint32_t source, int ifIndex);
bool SendTo(int fd, std::span<const uint8_t> data, uint32_t address, uint16_t port);
inline bool SendTo(int fd, std::string_view text, uint32_t address, uint16_t port) {
  return SendTo(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), address,
                port);
}

// One datagram received: its length (the whole datagram, also when it was
// longer than the buffer), its sender and whether it was cut.
struct TDatagram {
  size_t Length = 0;
  uint32_t From = 0;
  uint16_t FromPort = 0;
  uint32_t LocalAddress = 0;  // with SetPacketInfo: where it arrived
  bool Truncated = false;
};
// Reads one datagram without waiting; false when none is there or on error.
bool ReceiveFrom(int fd, std::span<uint8_t> buffer, TDatagram& out);

// Connects a TCP socket to address:port within timeoutMs; invalid on failure.
TUniqueFd TcpConnect(uint32_t address, uint16_t port, int timeoutMs, int bufferBytes = 0);
// A listening TCP socket on address:port.
TUniqueFd TcpListen(uint32_t address, uint16_t port, int backlog = 4);
// Writes all of data within timeoutMs.
bool SendAll(int fd, std::span<const uint8_t> data, int timeoutMs);
inline bool SendAll(int fd, std::string_view text, int timeoutMs) {
  return SendAll(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), timeoutMs);
}
// Whether a connected socket was closed by its peer (readable, nothing to read).
bool PeerClosed(int fd);

}  // namespace orvane::sys
