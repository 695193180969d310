/*
 * Implements a same-user local stream socket server and the client calls that talk to it. Start
 * binds and listens, then starts one thread running Run, which polls the listening socket and an
 * eventfd that Stop signals. Run serves each accepted peer of the same uid to completion through
 * Serve before the next accept. A client calls UnixConnect, ReadLine for the greeting, then
 * SendAndFinish, whose shutdown gives Serve the end of text it waits for.
 */
#include "platform/sys/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/sys/thread.h"

namespace orvane::sys {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // An empty path is refused, as is one that leaves no room for the terminating zero in sun_path;
  // the memset supplies that zero.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool PeerOf(int fd, TPeer& peer) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  peer.Pid = cred.pid;
  peer.Uid = cred.uid;
  return true;
}

// Waits for fd to become readable/writable within the time left.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The time left is truncated to whole milliseconds. A passed deadline returns false, while 0
    // ms left still polls once without waiting.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left < 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc == 0) return false;
    // EINTR retries with the remaining time recomputed; any other poll error fails.
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool TUnixServer::Start(const std::string& path, std::string greeting, THandler handler) {
  Stop();
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return false;
  TUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return false;
  struct stat st{};
  // Only an existing socket file is removed; any other kind of file at path makes bind fail
  // instead of being deleted.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  ::chmod(path.c_str(), 0600);
  if (::listen(fd.Get(), 8) != 0) {
    ::unlink(path.c_str());
    return false;
  }
  // Stop writes to this eventfd to wake the poll in Run.
  TUniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.Valid()) {
    ::unlink(path.c_str());
    return false;
  }
  // Members are set only after every step succeeded, so a failed Start leaves the server not
  // running.
  path_ = path;
  greeting_ = std::move(greeting);
  handler_ = std::move(handler);
  listen_ = std::move(fd);
  stop_ = std::move(stop);
  thread_ = std::thread([this] {
    SetThreadName("orvane-forward");
    Run();
  });
  return true;
}

void TUnixServer::Stop() {
  // Without a running thread there is nothing to stop, and no socket file is removed.
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  // Any nonzero 8-byte value makes the eventfd readable and ends the poll in Run.
  ssize_t w = ::write(stop_.Get(), &one, sizeof one);
  (void)w;
  thread_.join();
  // Descriptors are closed only after the join, so Run never polls a closed descriptor.
  listen_.Reset();
  stop_.Reset();
  ::unlink(path_.c_str());
}

void TUnixServer::Run() {
  for (;;) {
    pollfd p[2] = {{listen_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
    int rc = ::poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    // A stop request wins even when a connection is pending at the same moment.
    if (rc < 0 || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & POLLIN)) continue;
    TUniqueFd conn(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn.Valid()) continue;
    TPeer peer;
    // A peer whose credentials cannot be read is refused like another user.
    if (!PeerOf(conn.Get(), peer) || peer.Uid != getuid()) {
      ++refused_;
      continue;
    }
    // Connections are served one at a time, so a slow peer delays the next accept by up to the
    // 3-second deadline of Serve.
    if (!Serve(conn.Get())) ++dropped_;
  }
}

bool TUnixServer::Serve(int fd) {
  // One deadline covers both sending the greeting and receiving the text.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::string hello = greeting_ + "\n";
  size_t off = 0;
  while (off < hello.size()) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, hello.data() + off, hello.size() - off, MSG_NOSIGNAL);
    // EAGAIN on the nonblocking socket loops back to WaitFor, which waits for writability or the
    // deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  std::string text;
  char buf[1024];
  for (;;) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;  // a peer that never finishes sends nothing
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    // Zero bytes means the client shut down its side, so the text is complete.
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // A text over 4096 bytes fails the whole connection, and nothing reaches the handler.
    if (text.size() > kMaxText) return false;  // longer than any forwarded text
  }
  // A peer that only asked whether we are there (the greeting) sends nothing.
  if (!text.empty() && handler_) handler_(std::move(text));
  return true;
}

// Returns an empty TUniqueFd on every failure. timeoutMs limits only the wait for a connection
// still in progress.
TUniqueFd UnixConnect(const std::string& path, TPeer* peer, int timeoutMs) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return {};
  TUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return {};
  // The socket is nonblocking, so connect may report EINPROGRESS or EAGAIN. Success then depends
  // on writability within timeoutMs and an SO_ERROR of 0.
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!WaitFor(fd.Get(), POLLOUT, deadline)) return {};
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return {};
  }
  TPeer p;
  // Credentials are read even when peer is null, so a socket without them fails either way.
  if (!PeerOf(fd.Get(), p)) return {};
  if (peer) *peer = p;
  return fd;
}

bool ReadLine(int fd, std::string& line, size_t maxBytes, int timeoutMs) {
  line.clear();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Bytes are read one at a time so that nothing past the newline is consumed. With maxBytes 3,
  // "abc\n" succeeds, but "abcd" fails once the fourth byte is stored.
  while (line.size() <= maxBytes) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

bool SendAndFinish(int fd, const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t off = 0;
  while (off < text.size()) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  // Shutting down only the write side gives the server's recv its end of text, while the socket
  // stays open for reading.
  return ::shutdown(fd, SHUT_WR) == 0;
}

}  // namespace orvane::sys
