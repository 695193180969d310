// The remote-control plug-in "YSSIr": finds the infrared receiver of a
// supported tuner, polls it every 200 ms on a thread of its own and reports
// each new key to the player by name.
//
// Threads: SetCallback runs on the player's thread and is serialised by
// gControl (a stop during a start waits for it); the polling thread reads
// the receiver and calls the player's callback. Stopping signals the thread
// through an eventfd and joins it before the receiver is closed, so once
// SetCallback(none) has returned no callback is in progress.
//
// Test and diagnostics hooks (environment): YSSIR_SYSFS_ROOT (default /sys),
// YSSIR_DEV_ROOT (default /dev), YSSIR_CONFIG_DIR (the folder of "Lwext.cfg";
// default: the running program's folder), YSSIR_DEBUG_STDERR=1 (debug lines
// also to stderr; they always go to the system log at debug level).
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fd_holder.h"
#include "key_table.h"
#include "lwext_config.h"
#include "rc_device.h"
#include "scan_decoder.h"

#define YSS_EXPORT extern "C" __attribute__((visibility("default")))

using TKeyCallback = void (*)(const char* pluginName, const char* keyName);

namespace yss {
namespace {

constexpr const char* kPluginName = "YSSIr";
constexpr int kPollMs = 200;
constexpr int kSlots = 8;
constexpr uint16_t kNoKey = 0xFFFF;

// The built-in hardware identifiers, tried in this order.
const char* const kBuiltinIds[] = {
    "USB\\VID_0572&PID_0331", "USB\\VID_0572&PID_0320", "USB\\VID_0572&PID_960C", "USB\\VID_0572&PID_680C",
    "USB\\VID_0572&PID_6831", "PCI\\VEN_1ADE&DEV_3038", "PCI\\VEN_14F1&DEV_8852", "PCI\\VEN_14F1&DEV_8800",
};

// Read from the environment when SetCallback runs, never on the polling thread.
std::atomic<bool> gDebugStderr{false};

void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Debug(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  syslog(LOG_DEBUG, "%s: %s", kPluginName, line);
  if (gDebugStderr) {
    std::fprintf(stderr, "%s: %s", kPluginName, line);
    const size_t n = std::strlen(line);
    if (n == 0 || line[n - 1] != '\n') std::fputc('\n', stderr);
  }
}

std::string EnvOr(const char* name, const char* def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

struct TSlot {
  bool InUse = false;
  TFd Fd;
  char Name[512] = {};
  size_t NameLength = 0;
};

// Plug-in state. gControl guards everything but the fields the polling
// thread reads (gCallback, set before the thread starts and cleared after it
// ended; the device descriptor, closed only after the join).
std::mutex gControl;
TSlot gSlots[kSlots];
int gCurrent = -1;
bool gDeviceOpen = false;
bool gPolling = false;
std::atomic<TKeyCallback> gCallback{nullptr};
uint32_t gWindow = 0;
// A plain pthread: the plug-in may be unloaded at process exit, when the
// order of C++ static destructors and the unload hook is not fixed.
pthread_t gThread{};
TFd gStop;  // eventfd: the polling thread ends when it becomes readable

// The folder of "Lwext.cfg": the running program's, not the plug-in's.
bool ConfigFolder(std::string& folder) {
  if (const char* dir = std::getenv("YSSIR_CONFIG_DIR"); dir && *dir) {
    folder = dir;
    return true;
  }
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = 0;
  folder = buf;
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return false;
  folder.resize(slash);
  return true;
}

// Opens the first present receiver that matches the identifier into a free slot.
bool TryIdentifier(const std::string& identifier) {
  int slot = -1;
  for (int i = 0; i < kSlots; ++i)
    if (!gSlots[i].InUse) {
      slot = i;
      break;
    }
  if (slot < 0) return false;
  TSlot& s = gSlots[slot];
  s.Name[0] = 0;
  s.NameLength = 0;
  for (const TRcDevice& d : ListRcDevices(EnvOr("YSSIR_SYSFS_ROOT", "/sys"), EnvOr("YSSIR_DEV_ROOT", "/dev"))) {
    if (!MatchesIdentifier(d, identifier)) continue;
    if (d.EventNode.empty()) continue;
    TFd fd(open(d.EventNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
      Debug("%s: %s\n", d.EventNode.c_str(), std::strerror(errno));
      continue;
    }
    s.Fd = std::move(fd);
    s.NameLength = std::min(d.Name.size(), sizeof s.Name - 1);
    std::memcpy(s.Name, d.Name.data(), s.NameLength);
    s.Name[s.NameLength] = 0;
    s.InUse = true;
    gCurrent = slot;
    return true;
  }
  return false;
}

// One identifier attempt: with "Lwext.cfg" only its identifiers are tried;
// without it, the built-in identifier given.
bool IdentifierAttempt(const char* builtin) {
  std::string folder;
  if (!ConfigFolder(folder)) {
    Debug("Fail to get the path of config file.\n");
    return false;
  }
  std::ifstream in(folder + "/Lwext.cfg", std::ios::binary);
  if (!in) {
    Debug("Fail to open the config file.\n");
    return TryIdentifier(builtin);
  }
  std::string text(kMaxConfigBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  const auto ids = ParseLwextConfig(text);
  if (!ids) return false;
  for (const std::string& id : *ids) {
    Debug("%s\n", id.c_str());
    if (TryIdentifier(id)) return true;
  }
  return false;
}

void OpenDevice() {
  if (gDeviceOpen) return;
  for (const char* id : kBuiltinIds)
    if (IdentifierAttempt(id)) {
      gDeviceOpen = true;
      return;
    }
}

void CloseDevice() {
  if (gCurrent >= 0) {
    TSlot& s = gSlots[gCurrent];
    s.Fd.Reset();
    s.InUse = false;
    s.NameLength = 0;
    s.Name[0] = 0;
  }
  gCurrent = -1;
  gDeviceOpen = false;
}

// Everything the receiver has reported since the last poll, as key words.
void ReadWords(int fd, TScanDecoder& decoder, std::vector<uint16_t>& words) {
  input_event events[64];
  for (int rounds = 0; rounds < 64; ++rounds) {
    const ssize_t n = read(fd, events, sizeof events);
    if (n <= 0) return;  // nothing more (EAGAIN), end of stream or a read error: ignored
    const size_t count = static_cast<size_t>(n) / sizeof(input_event);
    for (size_t i = 0; i < count; ++i) decoder.Feed(events[i], words);
  }
}

struct TThreadArgs {
  int DeviceFd;
  int StopFd;
};
TThreadArgs gThreadArgs{-1, -1};

void PollingThread(int deviceFd, int stopFd) {
  TScanDecoder decoder;
  uint16_t last = 0x00FF;  // no key read yet
  std::vector<uint16_t> words;
  for (;;) {
    pollfd stop{stopFd, POLLIN, 0};
    const int r = poll(&stop, 1, kPollMs);
    if (r > 0) break;
    words.clear();
    ReadWords(deviceFd, decoder, words);
    for (uint16_t word : words) {
      if (word == kNoKey) continue;
      if (word == last) continue;  // a held key or a repeated report
      last = word;
      const uint8_t code = word & 0xFF;
      if (code == 0xFF) continue;
      const char* name = KeyName(code);
      if (!name) continue;
      if (TKeyCallback cb = gCallback.load()) cb(kPluginName, name);
      Debug("key - %x  -%s\n", code, name);
    }
  }
  Debug("TimerRcProc: terminate.\n");
}

void* PollingThreadMain(void* arg) {
  const TThreadArgs* a = static_cast<const TThreadArgs*>(arg);
  PollingThread(a->DeviceFd, a->StopFd);
  return nullptr;
}

int Start(uint32_t window, TKeyCallback callback) {
  Debug("Try to StartRC.\n");
  OpenDevice();
  if (!gDeviceOpen) return 0;
  if (gPolling) return 1;
  TFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.Valid()) return 0;
  gCallback = callback;
  gWindow = window;
  gStop = std::move(stop);
  gThreadArgs = {gSlots[gCurrent].Fd.Get(), gStop.Get()};
  if (pthread_create(&gThread, nullptr, PollingThreadMain, &gThreadArgs) != 0) {
    gCallback = nullptr;
    gStop.Reset();
    return 0;
  }
  gPolling = true;
  Debug("Start RC.\n");
  return 0;
}

int Stop() {
  Debug("Try to StopRC.\n");
  if (gPolling) {
    const uint64_t one = 1;
    if (write(gStop.Get(), &one, sizeof one) != sizeof one) Debug("stop signal failed: %s\n", std::strerror(errno));
    pthread_join(gThread, nullptr);
    gStop.Reset();
    gPolling = false;
    Debug("Stop RC.\n");
    gCallback = nullptr;
    gWindow = 0;
  }
  CloseDevice();
  return 0;
}

__attribute__((constructor)) void Loaded() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&Loaded), &info);
  Debug("DllMain Handle - %x  -%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(info.dli_fbase)), 1u);
}

// The player may unload the plug-in without stopping it first: the thread
// must not outlive the code it runs.
__attribute__((destructor)) void Unloaded() {
  std::lock_guard lock(gControl);
  Stop();
}

}  // namespace
}  // namespace yss

YSS_EXPORT const char* Copyright() { return "Orvane YSSIr remote-control plug-in (c) 2026"; }
YSS_EXPORT const char* Version() { return "1.0.0.0"; }
YSS_EXPORT const char* LibTyp() { return "Input"; }
YSS_EXPORT const char* PluginName() { return yss::kPluginName; }

YSS_EXPORT int32_t SetCallback(uint32_t window, TKeyCallback callback) {
  std::lock_guard lock(yss::gControl);
  const char* debug = std::getenv("YSSIR_DEBUG_STDERR");
  yss::gDebugStderr = debug && *debug == '1';
  yss::Debug("Handle - %x  -%p\n", window, reinterpret_cast<void*>(callback));
  return callback ? yss::Start(window, callback) : yss::Stop();
}
