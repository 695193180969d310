/*
 * Thin IPv4 wrappers over the socket, resolver and interface calls, converting host-order numbers
 * to network order at each boundary. The timed waits count against a steady-clock deadline, so
 * interrupted polls resume with only the time that is left. TStopEvent's eventfd is meant to be
 * passed as the stop descriptor of WaitReadable, so a blocked network thread can be woken.
 */
#include "platform/sys/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace orvane::sys {

namespace {

sockaddr_in SockAddr(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  return sa;
}

bool SetInt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Uses a steady clock so that deadlines are not affected by changes to the wall clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string IPv4Text(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
         "." + std::to_string(a & 255);
}

std::optional<uint32_t> ParseIPv4(std::string_view text) {
  uint32_t result = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // A digit must come first, so an empty field or a sign is rejected before from_chars runs.
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    unsigned v = 0;
    const char* start = p;
    auto r = std::from_chars(p, end, v);
    // An out-of-range result, a value above 255 such as "256", or more than three digits such as
    // "0001" is rejected.
    if (r.ec != std::errc() || v > 255 || r.ptr - start > 3) return std::nullopt;
    p = r.ptr;
    result = (result << 8) | v;
  }
  if (p != end) return std::nullopt;
  return result;
}

std::optional<uint32_t> ResolveIPv4(const std::string& host) {
  // A dotted quad is taken directly, without asking the resolver.
  if (auto a = ParseIPv4(host)) return a;
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  // Only the first result of the lookup is used.
  uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(res);
  return a;
}

std::string ReverseLookup(uint32_t address) {
  sockaddr_in sa = SockAddr(address, 0);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail, so the result is empty instead of the
  // numeric text.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return {};
  return host;
}

std::vector<TInterfaceAddress> ListIPv4Interfaces() {
  std::vector<TInterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // Some entries carry no address, and IPv6 entries are skipped, so one interface may appear
    // once per IPv4 address or not at all.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    TInterfaceAddress a;
    a.Name = i->ifa_name ? i->ifa_name : "";
    a.Index = static_cast<int>(::if_nametoindex(a.Name.c_str()));
    a.Address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    // Mask stays 0 when the entry has no netmask.
    if (i->ifa_netmask) a.Mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    a.Up = (i->ifa_flags & IFF_UP) != 0;
    a.Loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    a.Multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
    out.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

int InterfaceIndexOfName(const std::string& name) {
  if (name.empty()) return 0;
  // Text that parses as an address is looked up among the interface addresses rather than treated
  // as a name.
  if (auto a = ParseIPv4(name)) return InterfaceIndexOfAddress(*a);
  return static_cast<int>(::if_nametoindex(name.c_str()));
}

int InterfaceIndexOfAddress(uint32_t address) {
  for (const TInterfaceAddress& i : ListIPv4Interfaces())
    if (i.Address == address) return i.Index;
  return 0;
}

// ---------------------------------------------------------------- stop event

TStopEvent::TStopEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void TStopEvent::Signal() {
  uint64_t one = 1;
  // Adds 1 to the eventfd counter, which makes the descriptor readable until Clear.
  [[maybe_unused]] ssize_t n = ::write(fd_.Get(), &one, sizeof one);
}

void TStopEvent::Clear() {
  uint64_t v;
  // A read resets the whole counter to 0. The descriptor is non-blocking, so Clear on an
  // unsignalled event returns at once.
  [[maybe_unused]] ssize_t n = ::read(fd_.Get(), &v, sizeof v);
}

// Polls with zero timeout, so it only looks and does not reset the counter.
bool TStopEvent::Signalled() const { return WaitFd(fd_.Get(), POLLIN, 0); }

int WaitReadable(std::span<const int> fds, int stop, int timeoutMs) {
  pollfd p[17];
  // At most 16 descriptors are watched, and any beyond that are ignored. The stop descriptor takes
  // the slot after them.
  const size_t n = std::min<size_t>(fds.size(), 16);
  for (size_t i = 0; i < n; ++i) p[i] = {fds[i], POLLIN, 0};
  size_t count = n;
  if (stop >= 0) p[count++] = {stop, POLLIN, 0};
  const int64_t deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : -1;
  for (;;) {
    // The remaining time is recomputed on each pass: a 500 ms wait interrupted after 200 ms polls
    // again for 300 ms.
    const int wait = deadline < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
    const int r = ::poll(p, count, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -3;
    }
    if (r == 0) return -1;
    // Stop takes priority over ready sockets. After that, the lowest index wins, and any revents,
    // including errors and hangups, counts as ready.
    if (stop >= 0 && p[n].revents) return -2;
    for (size_t i = 0; i < n; ++i)
      if (p[i].revents) return static_cast<int>(i);
    return -1;
  }
}

bool WaitFd(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  // A negative timeout counts as 0, which means a single non-blocking check. A poll error also
  // returns false.
  const int64_t deadline = NowMs() + std::max(0, timeoutMs);
  for (;;) {
    const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, deadline - NowMs())));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// ---------------------------------------------------------------- UDP

TUniqueFd UdpSocket(bool reuse) {
  TUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // A failure to set SO_REUSEADDR is not reported; the socket is returned anyway.
  if (fd.Valid() && reuse) SetInt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, 1);
  return fd;
}

bool Bind(int fd, uint32_t address, uint16_t port) {
  sockaddr_in sa = SockAddr(address, port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool LocalAddress(int fd, uint32_t& address, uint16_t& port) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
  address = ntohl(sa.sin_addr.s_addr);
  port = ntohs(sa.sin_port);
  return true;
}

bool SetReceiveBuffer(int fd, int bytes) {
  // Root may go beyond rmem_max (SO_RCVBUFFORCE); others get what the limit allows.
  return SetInt(fd, SOL_SOCKET, SO_RCVBUFFORCE, bytes) || SetInt(fd, SOL_SOCKET, SO_RCVBUF, bytes);
}

int ReceiveBuffer(int fd) {
  int v = 0;
  socklen_t len = sizeof v;
  return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, &len) == 0 ? v : 0;
}

bool SetReusePort(int fd, bool on) { return SetInt(fd, SOL_SOCKET, SO_REUSEPORT, on ? 1 : 0); }
bool SetSendBuffer(int fd, int bytes) { return SetInt(fd, SOL_SOCKET, SO_SNDBUF, bytes); }
bool SetBroadcast(int fd, bool on) { return SetInt(fd, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }
bool SetMulticastTtl(int fd, int ttl) { return SetInt(fd, IPPROTO_IP, IP_MULTICAST_TTL, ttl); }
bool SetMulticastLoop(int fd, bool on) { return SetInt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0); }
bool SetMulticastAll(int fd, bool on) { return SetInt(fd, IPPROTO_IP, IP_MULTICAST_ALL, on ? 1 : 0); }
bool SetPacketInfo(int fd, bool on) { return SetInt(fd, IPPROTO_IP, IP_PKTINFO, on ? 1 : 0); }

bool SetMulticastInterface(int fd, uint32_t interfaceAddress) {
  in_addr a{htonl(interfaceAddress)};
  return ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) == 0;
}

bool JoinGroup(int fd, uint32_t group, int ifIndex) {
  ip_mreqn m{};
  m.imr_multiaddr.s_addr = htonl(group);
  // imr_address stays zero, so the interface index alone picks the interface.
  m.imr_ifindex = ifIndex;
  return ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
}

bool JoinSourceGroup(int fd, uint32_t group, uint32_t source, int ifIndex) {
  group_source_req r{};
  r.gsr_interface = static_cast<uint32_t>(ifIndex);
  sockaddr_in g = SockAddr(group, 0);
  sockaddr_in s = SockAddr(source, 0);
  std::memcpy(&r.gsr_group, &g, sizeof g);
  // group_source_req holds generic socket-address storage, so the IPv4 addresses are copied into
  // it.
  std::memcpy(&r.gsr_source, &s, sizeof s);
  return ::setsockopt(fd, IPPROTO_IP, MCAST_JOIN_SOURCE_GROUP, &r, sizeof r) == 0;
}

bool SendTo(int fd, std::span<const uint8_t> data, uint32_t address, uint16_t port) {
  sockaddr_in sa = SockAddr(address, port);
  for (;;) {
    // MSG_NOSIGNAL stops a failed send from raising SIGPIPE. On a non-blocking socket, a full
    // buffer fails at once.
    const ssize_t n = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n < 0 && errno == EINTR) continue;
    // A short send counts as failure.
    return n == static_cast<ssize_t>(data.size());
  }
}

bool ReceiveFrom(int fd, std::span<uint8_t> buffer, TDatagram& out) {
  sockaddr_in from{};
  iovec iov{buffer.data(), buffer.size()};
  // The control buffer is sized for a single in_pktinfo message.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // With MSG_TRUNC the call reports the datagram's full length. A 2000-byte datagram read into a
    // 1500-byte buffer gives a Length of 2000 and Truncated set, while the buffer holds only the
    // first 1500 bytes.
    n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  out.Length = static_cast<size_t>(n);
  out.Truncated = (msg.msg_flags & MSG_TRUNC) != 0 || out.Length > buffer.size();
  out.From = ntohl(from.sin_addr.s_addr);
  out.FromPort = ntohs(from.sin_port);
  out.LocalAddress = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      // ipi_spec_dst is the local address of the receiving interface. For a multicast datagram, it
      // differs from the group address carried in ipi_addr.
      out.LocalAddress = ntohl(info.ipi_spec_dst.s_addr);
    }
  }
  return true;
}

// ---------------------------------------------------------------- TCP

TUniqueFd TcpConnect(uint32_t address, uint16_t port, int timeoutMs, int bufferBytes) {
  TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return {};
  if (bufferBytes > 0) {
    // Buffer sizes are set before connect because TCP fixes its window scaling during the
    // handshake.
    SetInt(fd.Get(), SOL_SOCKET, SO_RCVBUF, bufferBytes);
    SetInt(fd.Get(), SOL_SOCKET, SO_SNDBUF, bufferBytes);
  }
  SetInt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, 1);
  sockaddr_in sa = SockAddr(address, port);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return {};
    // A non-blocking connect finishes when the socket becomes writable. SO_ERROR then gives its
    // outcome, and that outcome is copied into errno for the caller.
    if (!WaitFd(fd.Get(), POLLOUT, timeoutMs)) return {};
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      errno = err;
      return {};
    }
  }
  // The returned socket stays non-blocking.
  return fd;
}

TUniqueFd TcpListen(uint32_t address, uint16_t port, int backlog) {
  TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return {};
  // SO_REUSEADDR lets a restarted listener bind a port whose old connections are still in
  // TIME_WAIT.
  SetInt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, 1);
  if (!Bind(fd.Get(), address, port) || ::listen(fd.Get(), backlog) != 0) return {};
  return fd;
}

bool SendAll(int fd, std::span<const uint8_t> data, int timeoutMs) {
  // One deadline covers the whole buffer, not each chunk.
  const int64_t deadline = NowMs() + std::max(0, timeoutMs);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int64_t left = deadline - NowMs();
      // When the buffer is full, it waits only for the time left before the deadline.
      if (left <= 0 || !WaitFd(fd, POLLOUT, static_cast<int>(left))) return false;
      continue;
    }
    // A zero-byte send or any other error ends with false.
    return false;
  }
  return true;
}

bool PeerClosed(int fd) {
  if (!WaitFd(fd, POLLIN, 0)) return false;
  uint8_t b;
  // MSG_PEEK leaves any data in place. A readable socket that has data returns false, and a read
  // of zero bytes or a hard error such as a reset counts as closed.
  const ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace orvane::sys
