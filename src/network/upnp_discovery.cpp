/*
 * Discovers SAT>IP servers over SSDP in three ways: a background TUPnPThread that keeps searching
 * and keeps a server list, a TDeviceManager that owns one such thread for the main thread, and two
 * blocking searches. Each sends the SSDP search from sockets bound to each local address, waits on
 * them with short timeouts, and hands the answers to a parser. The thread publishes copies under
 * snapshotLock_ and reports changes through onChange. The manager's onChange only posts
 * kMsgChanged, and the handler on the main thread then copies the snapshot.
 */
#include "network/upnp_discovery.h"

#include <chrono>
#include <condition_variable>

#include "common/clock.h"
#include "network/net_text.h"
#include "platform/sys/thread.h"

namespace orvane {

namespace {

std::vector<uint32_t> SearchAddresses(const std::string& interfaceAddress, const TUPnPOptions& o) {
  std::vector<uint32_t> out;
  if (interfaceAddress != "0.0.0.0") {
    if (auto a = sys::ParseIPv4(interfaceAddress)) out.push_back(*a);
    return out;
  }
  const auto list = o.Interfaces ? o.Interfaces() : LocalInterfaces();
  for (const TLocalInterface& i : list) out.push_back(i.Address);
  return out;
}

// Binding with port 0 means answers to the search come back to this socket. Multicast leaves on
// that address's interface with loopback on, so a server on the same host also hears it. An empty
// handle is returned when the socket cannot be made or bound.
sys::TUniqueFd SenderSocket(uint32_t address) {
  sys::TUniqueFd fd = sys::UdpSocket();
  if (!fd.Valid() || !sys::Bind(fd.Get(), address, 0)) return {};
  sys::SetMulticastTtl(fd.Get(), 5);
  sys::SetMulticastInterface(fd.Get(), address);
  sys::SetMulticastLoop(fd.Get(), true);
  return fd;
}

void SendSearch(int fd, const TUPnPOptions& o) { sys::SendTo(fd, SsdpSearchMessage(), o.Group, o.Port); }

}  // namespace

// ---------------------------------------------------------------- thread

TUPnPThread::TUPnPThread(std::string interfaceAddress, TUPnPOptions options, std::function<void()> onChange)
    : interface_(std::move(interfaceAddress)), options_(std::move(options)), onChange_(std::move(onChange)) {}

TUPnPThread::~TUPnPThread() { Stop(); }

bool TUPnPThread::Start() {
  // A second Start while the thread runs changes nothing and reports success.
  if (thread_.joinable()) return true;
  const std::vector<uint32_t> addresses = SearchAddresses(interface_, options_);
  for (uint32_t a : addresses)
    if (sys::TUniqueFd fd = SenderSocket(a); fd.Valid()) senders_.emplace_back(std::move(fd), a);
  listener_ = sys::UdpSocket(true);
  if (listener_.Valid()) sys::SetReusePort(listener_.Get(), true);
  bool joined = false;
  if (listener_.Valid() && sys::Bind(listener_.Get(), options_.Group, options_.Port)) {
    sys::SetMulticastAll(listener_.Get(), false);
    sys::SetPacketInfo(listener_.Get(), true);
    for (uint32_t a : addresses)
      joined |= sys::JoinGroup(listener_.Get(), options_.Group, sys::InterfaceIndexOfAddress(a));
  }
  // A listener that joined no group is closed, but the thread still runs when at least one sender
  // exists.
  if (!joined) listener_.Reset();
  if (senders_.empty() && !listener_.Valid()) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TUPnPThread::Stop() {
  if (!thread_.joinable()) return;
  stop_.Signal();
  thread_.join();
}

std::vector<TUPnPServer> TUPnPThread::Snapshot() const {
  std::lock_guard<std::mutex> g(snapshotLock_);
  return snapshot_;
}

TSsdpStats TUPnPThread::Stats() const {
  std::lock_guard<std::mutex> g(snapshotLock_);
  return stats_;
}

void TUPnPThread::Run() {
  sys::SetThreadName("orvane-ssdp");
  TServerList list(options_.Fetcher ? options_.Fetcher : HttpDescriptionFetcher(),
                   TServerRelation(options_.Interfaces ? options_.Interfaces : TServerRelation::TProvider(LocalInterfaces)));
  std::vector<int> fds;
  for (auto& s : senders_) fds.push_back(s.first.Get());
  if (listener_.Valid()) fds.push_back(listener_.Get());
  uint8_t buf[kSsdpMaxDatagram];
  for (uint64_t pass = 0;; ++pass) {
    // The search goes out on the first three passes only. The first two waits last 33 ms and later
    // ones 100 ms, so early answers are read quickly; after that the loop mostly idles and expires
    // stale servers.
    if (pass < 3)
      for (auto& s : senders_) SendSearch(s.first.Get(), options_);
    const int w = sys::WaitReadable(fds, stop_.Fd(), pass < 2 ? 33 : 100);
    // The stop event's descriptor is among those waited on, and a result of -2 ends the thread;
    // any other result still runs the expiry below.
    if (w == -2) break;
    bool changed = false;
    const int64_t now = SteadyMs();
    if (w >= 0) {
      for (size_t i = 0; i < fds.size(); ++i) {
        sys::TDatagram d;
        while (sys::ReceiveFrom(fds[i], buf, d)) {
          const size_t n = std::min(d.Length, sizeof buf);
          // fds lists the senders first, in senders_ order, then the listener. An index below
          // senders_.size() is therefore a sender, whose bound address is the local one; the
          // listener takes the arrival address reported with the packet.
          const uint32_t local = i < senders_.size() ? senders_[i].second : d.LocalAddress;
          changed |= list.Handle(std::string_view(reinterpret_cast<const char*>(buf), n), d.From, local, now);
        }
      }
    }
    changed |= list.Expire(SteadyMs());
    ++passes_;
    {
      std::lock_guard<std::mutex> g(snapshotLock_);
      // The snapshot is replaced only on change, but the stats every pass; onChange runs after the
      // lock is released.
      if (changed) snapshot_ = list.Servers();
      stats_ = list.Stats();
    }
    if (changed && onChange_) onChange_();
  }
}

// ---------------------------------------------------------------- manager

TDeviceManager::TDeviceManager(IMainQueue& queue, TUPnPOptions options) : queue_(queue), options_(std::move(options)) {
  // This runs on the main thread. A message that arrives after Stop finds thread_ empty and is
  // ignored.
  id_ = queue_.Register([this](const TMessage& m) {
    if (m.Msg != kMsgChanged || !thread_) return;
    servers_ = thread_->Snapshot();
    if (onChange_) onChange_();
  });
}

TDeviceManager::~TDeviceManager() {
  Stop();
  queue_.Unregister(id_);
}

bool TDeviceManager::Start(const std::string& interfaceAddress) {
  Stop();
  servers_.clear();
  const ReceiverId id = id_;
  IMainQueue* q = &queue_;
  // The callback captures the queue and receiver id rather than this, and only posts a message;
  // the copy of the servers is taken later on the main thread.
  thread_ = std::make_unique<TUPnPThread>(interfaceAddress, options_, [q, id] { q->Post(id, kMsgChanged); });
  if (!thread_->Start()) {
    thread_.reset();
    return false;
  }
  return true;
}

// Resetting destroys the thread object, whose destructor stops and joins it.
void TDeviceManager::Stop() { thread_.reset(); }

// ---------------------------------------------------------------- one-shot

std::optional<TFoundSatIp> FindServerByUDN(const std::string& udn, uint16_t fallbackPort, int timeoutMs,
                                           const TUPnPOptions& options) {
  std::vector<uint32_t> addresses = SearchAddresses("0.0.0.0", options);
  if (std::find(addresses.begin(), addresses.end(), 0x7F000001u) == addresses.end()) addresses.push_back(0x7F000001u);
  std::vector<sys::TUniqueFd> sockets;
  std::vector<int> fds;
  for (uint32_t a : addresses)
    if (sys::TUniqueFd fd = SenderSocket(a); fd.Valid()) {
      fds.push_back(fd.Get());
      sockets.push_back(std::move(fd));
    }
  if (fds.empty()) return std::nullopt;
  TDescriptionFetcher fetch = options.Fetcher ? options.Fetcher : HttpDescriptionFetcher();
  const int64_t end = SteadyMs() + timeoutMs;
  uint8_t buf[kSsdpMaxDatagram];
  for (int pass = 0; SteadyMs() < end; ++pass) {
    if (pass < 3)
      for (int fd : fds) SendSearch(fd, options);
    // The wait never runs past the deadline: for example, 20 ms left on a later pass gives
    // min(100, 20) = 20.
    const int wait = static_cast<int>(std::min<int64_t>(pass < 3 ? 33 : 100, std::max<int64_t>(0, end - SteadyMs())));
    if (sys::WaitReadable(fds, -1, wait) < 0) continue;
    for (int fd : fds) {
      sys::TDatagram d;
      while (sys::ReceiveFrom(fd, buf, d)) {
        const std::string_view text(reinterpret_cast<const char*>(buf), std::min(d.Length, sizeof buf));
        // Only search responses count; notifications and other traffic are skipped.
        if (text.substr(0, 15) != "HTTP/1.1 200 OK") continue;
        // With an empty udn, any answer that mentions the SAT>IP device type passes this text
        // check.
        if (text.find(udn.empty() ? std::string_view(kSatIpDeviceType) : std::string_view(udn)) == std::string_view::npos)
          continue;
        TFoundSatIp found;
        found.Address = sys::IPv4Text(d.From);
        found.Port = fallbackPort;
        const std::string location = CleanNetText(HeaderValue(text, "location:", "\r\n"), 512);
        std::optional<TDeviceDescription> desc;
        // The description is fetched from the answer's location, with the answering host passed
        // along; on failure the port stays at fallbackPort.
        if (auto xml = fetch(location, d.From)) desc = ParseDeviceDescription(*xml);
        if (desc) {
          found.UDN = desc->UDN;
          found.Port = static_cast<uint16_t>(desc->RtspPort);
        }
        // A server is recognised by its own description, not by what an
        // answer claims: without a matching UDN it is not taken.
        if (!udn.empty() && (!desc || desc->UDN != udn)) continue;
        return found;
      }
    }
  }
  return std::nullopt;
}

std::vector<TUPnPServer> SearchServers(int timeoutMs, const TUPnPOptions& options, TSsdpStats* stats) {
  std::mutex m;
  std::condition_variable cv;
  TUPnPThread thread("0.0.0.0", options, [] {});
  if (!thread.Start()) return {};
  {
    // Waits the whole search time (answers keep coming in), without polling.
    std::unique_lock<std::mutex> lock(m);
    // The predicate never holds, so spurious wakeups go back to waiting until the timeout.
    cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return false; });
  }
  // Stop joins the thread before Stats and Snapshot are read, so both hold the final state.
  thread.Stop();
  if (stats) *stats = thread.Stats();
  return thread.Snapshot();
}

}  // namespace orvane
