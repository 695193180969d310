// The input plug-in "LIRC": reports the buttons of any remote control the
// user has set up with the LIRC daemon, read from lircd's socket
// ($LIRC_SOCKET_PATH, else /run/lirc/lircd). Only the first frame of a press
// is reported (repeat count 0); a held button repeats nothing.
//
// Threads: SetCallback runs on the player's thread, serialised by gControl.
// The reader thread connects, reads and calls the player's callback; when
// lircd is not there (or goes away) it tries again every few seconds. It
// waits on the socket and an eventfd together; stopping signals the eventfd
// and joins the thread before SetCallback returns, so no callback is in
// progress afterwards.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fd_holder.h"
#include "lircd_protocol.h"

#define LIRC_EXPORT extern "C" __attribute__((visibility("default")))

using TKeyCallback = void (*)(const char* pluginName, const char* keyName);

namespace lircplug {
namespace {

constexpr const char* kPluginName = "LIRC";
constexpr int kRetryMs = 3000;

std::mutex gControl;
bool gRunning = false;
pthread_t gThread{};
TFd gStop;
std::atomic<TKeyCallback> gCallback{nullptr};

std::string SocketPath() {
  const char* p = std::getenv("LIRC_SOCKET_PATH");
  return p && *p ? p : "/run/lirc/lircd";
}

TFd Connect(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return TFd();
  TFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return TFd();
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return TFd();
  return fd;
}

// Reads from one connection until it ends or stop is signalled; true on stop.
bool Serve(int sock, int stop) {
  TLircdParser parser;
  std::vector<TLircMessage> messages;
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{stop, POLLIN, 0}, {sock, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents) return true;
    const ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      syslog(LOG_DEBUG, "LIRC: lircd closed the connection");
      return false;
    }
    messages.clear();
    parser.Feed(std::string_view(buf, static_cast<size_t>(n)), messages);
    for (const TLircMessage& m : messages) {
      if (m.Kind != TLircMessage::TKind::Key || m.Repeat != 0) continue;
      const std::string name = ReportedName(m.Button);
      if (TKeyCallback cb = gCallback.load()) cb(kPluginName, name.c_str());
      syslog(LOG_DEBUG, "LIRC: key %s (%s)", m.Button.c_str(), name.c_str());
    }
  }
}

struct TThreadArgs {
  int Stop = -1;
  std::string Path;  // read from the environment by SetCallback, not by the thread
};
TThreadArgs gArgs;

void* ReaderThread(void* arg) {
  const int stop = static_cast<const TThreadArgs*>(arg)->Stop;
  const std::string path = static_cast<const TThreadArgs*>(arg)->Path;
  for (;;) {
    TFd sock = Connect(path);
    if (sock.Valid()) {
      syslog(LOG_DEBUG, "LIRC: connected to %s", path.c_str());
      if (Serve(sock.Get(), stop)) break;
    }
    // Not there (yet): wait for the next try, or for the stop.
    pollfd s{stop, POLLIN, 0};
    if (poll(&s, 1, kRetryMs) > 0) break;
  }
  return nullptr;
}

int Start(TKeyCallback cb) {
  if (gRunning) return 1;
  TFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.Valid()) return 0;
  gStop = std::move(stop);
  gArgs.Stop = gStop.Get();
  gArgs.Path = SocketPath();
  gCallback = cb;
  if (pthread_create(&gThread, nullptr, ReaderThread, &gArgs) != 0) {
    gCallback = nullptr;
    gStop.Reset();
    return 0;
  }
  gRunning = true;
  return 0;
}

int Stop() {
  if (!gRunning) return 0;
  const uint64_t one = 1;
  if (write(gStop.Get(), &one, sizeof one) != sizeof one) syslog(LOG_DEBUG, "LIRC: stop signal failed");
  pthread_join(gThread, nullptr);
  gStop.Reset();
  gCallback = nullptr;
  gRunning = false;
  return 0;
}

__attribute__((destructor)) void Unloaded() {
  std::lock_guard lock(gControl);
  Stop();
}

}  // namespace
}  // namespace lircplug

LIRC_EXPORT const char* Copyright() { return "Orvane LIRC input plug-in (c) 2026"; }
LIRC_EXPORT const char* Version() { return "1.0.0.0"; }
LIRC_EXPORT const char* LibTyp() { return "Input"; }
LIRC_EXPORT const char* PluginName() { return lircplug::kPluginName; }

LIRC_EXPORT int32_t SetCallback(uint32_t /*window*/, TKeyCallback callback) {
  std::lock_guard lock(lircplug::gControl);
  return callback ? lircplug::Start(callback) : lircplug::Stop();
}
