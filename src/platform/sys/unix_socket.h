#pragma once
// Local stream sockets between processes of the same user. Both ends learn
// the peer's credentials with SO_PEERCRED; the server drops every peer whose
// uid is not its own.
//
// Protocol of one connection: the server writes its greeting line, the
// client may then write a text and shut down its side; the server hands the
// text (if any, at most kMaxText bytes) to its handler.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/sys/unique_fd.h"

namespace orvane::sys {

struct TPeer {
  pid_t Pid = 0;
  uid_t Uid = 0;
};

class TUnixServer {
 public:
  static constexpr size_t kMaxText = 4096;
  using THandler = std::function<void(std::string text)>;

  TUnixServer() = default;
  ~TUnixServer() { Stop(); }
  TUnixServer(const TUnixServer&) = delete;
  TUnixServer& operator=(const TUnixServer&) = delete;

  // Binds path (a stale socket file there is replaced) and starts the accept
  // thread ("orvane-forward"). handler runs on that thread.
  bool Start(const std::string& path, std::string greeting, THandler handler);
  // Stops the thread and removes the socket file.
  void Stop();
  bool Running() const { return thread_.joinable(); }
  // Connections refused because the peer was another user.
  uint64_t RefusedPeers() const { return refused_; }
  // Connections of our own user dropped without a text for the handler: the
  // greeting could not be sent, the text was longer than kMaxText, or the
  // peer did not finish within the time allowed.
  uint64_t DroppedConnections() const { return dropped_; }

 private:
  void Run();
  bool Serve(int fd);
  std::string path_, greeting_;
  THandler handler_;
  TUniqueFd listen_, stop_;
  std::thread thread_;
  std::atomic<uint64_t> refused_{0}, dropped_{0};
};

// Connects to path; fills peer from SO_PEERCRED. Invalid fd on failure.
TUniqueFd UnixConnect(const std::string& path, TPeer* peer, int timeoutMs);
// Reads one line (without "\n", at most maxBytes) within timeoutMs.
bool ReadLine(int fd, std::string& line, size_t maxBytes, int timeoutMs);
// Writes all of text, then shuts the sending side down.
bool SendAndFinish(int fd, const std::string& text, int timeoutMs);

}  // namespace orvane::sys
