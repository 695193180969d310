#pragma once
// SAT>IP server discovery over SSDP: the background search that keeps a live
// server list while the RTSP settings dialog is open (TDeviceManager over a
// TUPnPThread) and the one-shot search that finds one server by its UDN.
//
// Sockets: per local address a sender bound to that address (multicast TTL 5,
// answers come back to it) and one listener bound to the SSDP group and port
// (not to an interface address: on Linux that would receive no multicast),
// joined on each interface, with IP_MULTICAST_ALL 0 and IP_PKTINFO for the
// arrival address.
//
// Threads: the thread owns its TServerList. After a pass that changed the
// list it publishes a copy under snapshotLock_ and posts one message to the
// main thread, where the manager takes the copy and calls its callback.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/main_queue.h"
#include "network/ssdp.h"
#include "platform/sys/net_socket.h"

namespace orvane {

struct TUPnPOptions {
  TDescriptionFetcher Fetcher;                  // empty: HTTP with the default limits
  TServerRelation::TProvider Interfaces;        // empty: LocalInterfaces
  uint16_t Port = kSsdpPort;                    // tests move SSDP elsewhere
  uint32_t Group = kSsdpGroupAddress;
};

class TUPnPThread {
 public:
  // interfaceAddress: "0.0.0.0" for every interface. onChange runs on the thread.
  TUPnPThread(std::string interfaceAddress, TUPnPOptions options, std::function<void()> onChange);
  ~TUPnPThread();
  // False when no socket could be made (the thread then does not run).
  bool Start();
  void Stop();
  std::vector<TUPnPServer> Snapshot() const;
  TSsdpStats Stats() const;
  uint64_t Passes() const { return passes_; }
  size_t SocketCount() const { return senders_.size() + (listener_.Valid() ? 1 : 0); }

 private:
  void Run();

  std::string interface_;
  TUPnPOptions options_;
  std::function<void()> onChange_;
  std::vector<std::pair<sys::TUniqueFd, uint32_t>> senders_;  // socket, local address
  sys::TUniqueFd listener_;
  sys::TStopEvent stop_;
  std::thread thread_;
  std::atomic<uint64_t> passes_{0};
  mutable std::mutex snapshotLock_;
  std::vector<TUPnPServer> snapshot_;
  TSsdpStats stats_;
};

// The live list for the RTSP settings dialog: start when it opens, stop when
// it closes. The callback runs on the main thread after Servers() changed.
class TDeviceManager {
 public:
  static constexpr uint32_t kMsgChanged = 1025;

  explicit TDeviceManager(IMainQueue& queue, TUPnPOptions options = {});
  ~TDeviceManager();
  bool Start(const std::string& interfaceAddress = "0.0.0.0");
  void Stop();
  bool Running() const { return thread_ != nullptr; }
  void SetOnChange(std::function<void()> cb) { onChange_ = std::move(cb); }
  const std::vector<TUPnPServer>& Servers() const { return servers_; }
  TSsdpStats Stats() const { return thread_ ? thread_->Stats() : TSsdpStats{}; }
  uint64_t Passes() const { return thread_ ? thread_->Passes() : 0; }

 private:
  IMainQueue& queue_;
  TUPnPOptions options_;
  ReceiverId id_ = kNoReceiver;
  std::unique_ptr<TUPnPThread> thread_;
  std::vector<TUPnPServer> servers_;
  std::function<void()> onChange_;
};

// The one-shot search: sends the search on every local address and
// 127.0.0.1 and takes the first answer that holds the UDN (any SAT>IP answer
// when udn is empty). The RTSP port comes from its description (fetched from
// the answering host; fallbackPort when it cannot be read). An answer is
// taken only when its description names the same UDN. Blocks up to timeoutMs.
struct TFoundSatIp {
  std::string Address;
  uint16_t Port = 554;
  std::string UDN;
};
std::optional<TFoundSatIp> FindServerByUDN(const std::string& udn, uint16_t fallbackPort, int timeoutMs = 5000,
                                           const TUPnPOptions& options = {});

// Every SAT>IP server that answers a search within timeoutMs (the CLI's discover).
std::vector<TUPnPServer> SearchServers(int timeoutMs, const TUPnPOptions& options = {}, TSsdpStats* stats = nullptr);

}  // namespace orvane
