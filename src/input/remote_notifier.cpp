#include "input/remote_notifier.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/ini_file.h"
#include "common/log.h"
#include "common/settings.h"
#include "platform/sys/unique_fd.h"

namespace orvane::input {

namespace {

constexpr const char* kClass = "TRemoteNotifier";

// The notifier that receives keys; guarded by gActiveLock, which is never
// held while a plug-in is called (a plug-in joining its thread in
// SetCallback would wait for a callback waiting for the lock).
std::mutex gActiveLock;
TRemoteNotifier* gActive = nullptr;
ReceiverId gActiveReceiver = kNoReceiver;
IMainQueue* gActiveQueue = nullptr;
std::atomic<uint64_t> gWithoutListener{0};

void LogLine(int level, const std::string& title, const std::string& text) { Log().Log(level, kClass, title, text); }

// A text from a plug-in: at most kMaxPluginText bytes before its zero, no
// control characters. nullopt for garbage.
std::optional<std::string> PluginText(const char* p) {
  if (!p) return std::nullopt;
  const size_t n = strnlen(p, kMaxPluginText + 1);
  if (n > kMaxPluginText) return std::nullopt;
  std::string s(p, n);
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  return s;
}

// Calls a text export; nullopt when it threw or returned garbage.
std::optional<std::string> CallText(TPluginTextFn fn) {
  try {
    return PluginText(fn());
  } catch (...) {
    return std::nullopt;
  }
}

std::string Octal(mode_t m) {
  char buf[8];
  snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

// The ownership and permission rule for the folder and every file.
std::string Unsafe(const struct stat& st, uid_t owner) {
  if (st.st_uid != 0 && st.st_uid != owner)
    return "belongs to uid " + std::to_string(st.st_uid) + ", neither root nor the user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others (mode " + Octal(st.st_mode) + ")";
  return {};
}

}  // namespace

TRemoteNotifier::TRemoteNotifier(TOptions options, KeyHandler onKey)
    : options_(std::move(options)), onKey_(std::move(onKey)) {
  if (!options_.Queue) options_.Queue = MainQueue();
  if (options_.Owner == static_cast<uid_t>(-1)) options_.Owner = getuid();
  if (options_.Queue) receiver_ = TQueueReceiver(*options_.Queue, [this](const TMessage& m) { HandleMessage(m); });
  Discover();
  std::lock_guard lock(gActiveLock);
  if (gActive) {
    LogLine(0, "Create", "another notifier receives the keys; this one gets none");
    return;
  }
  gActive = this;
  gActiveReceiver = receiver_.Id();
  gActiveQueue = options_.Queue;
}

TRemoteNotifier::~TRemoteNotifier() {
  Stop();
  {
    std::lock_guard lock(gActiveLock);
    if (gActive == this) {
      gActive = nullptr;
      gActiveReceiver = kNoReceiver;
      gActiveQueue = nullptr;
    }
  }
  receiver_.Reset();
  // Every plug-in was told to stop (its thread joined) before it goes.
  for (TPluginRecord& p : plugins_) {
    if (p.Handle) dlclose(p.Handle);
    p.Handle = nullptr;
  }
}

void TRemoteNotifier::Skip(const std::string& fileName, const std::string& reason) {
  LogLine(0, "LoadPlugin", fileName + ": skipped, " + reason);
  skipped_.push_back({fileName, reason});
}

std::string TRemoteNotifier::FolderPath() const {
  std::string folder = options_.Folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

void TRemoteNotifier::Discover() {
  const std::string folder = FolderPath();
  sys::TUniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) {
    LogLine(2, "LoadPlugins", folder + ": " + std::strerror(errno));
    return;
  }
  struct stat st {};
  if (fstat(dir.Get(), &st) != 0) return;
  if (std::string why = Unsafe(st, options_.Owner); !why.empty()) {
    Skip(folder, "the folder " + why);
    return;
  }
  // Names first, in a fixed order (the listing's order is the file system's).
  std::vector<std::string> names;
  {
    sys::TUniqueFd listFd(dup(dir.Get()));
    DIR* d = listFd.Valid() ? fdopendir(listFd.Get()) : nullptr;
    if (!d) return;
    listFd.Release();  // closedir closes it
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) names.push_back(std::move(name));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) LoadOne(dir.Get(), name);
}

void TRemoteNotifier::LoadOne(int dirFd, const std::string& fileName) {
  // Opened once and checked through the descriptor, which is then what is
  // loaded: the file cannot be swapped between the check and the load.
  sys::TUniqueFd fd(openat(dirFd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    Skip(fileName, errno == ELOOP ? "a symbolic link, not a regular file" : std::string(std::strerror(errno)));
    return;
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Skip(fileName, "not a regular file");
    return;
  }
  if (std::string why = Unsafe(st, options_.Owner); !why.empty()) {
    Skip(fileName, why);
    return;
  }
  // Loaded by its path in the checked folder (nobody but root or the user can
  // change what is there); the file found by the path must still be the one
  // checked. A descriptor path (/proc/self/fd/N) would avoid even that
  // window, but the loader knows libraries by name, and descriptor numbers
  // come back: a later plug-in would get an earlier one's handle.
  const std::string path = FolderPath() + "/" + fileName;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = dlerror();
    Skip(fileName, std::string("cannot be loaded: ") + (err ? err : "?"));
    return;
  }
  struct stat now {};
  if (stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    Skip(fileName, "changed while it was loaded");
    dlclose(handle);
    return;
  }
  auto libTyp = reinterpret_cast<TPluginTextFn>(dlsym(handle, kExportLibTyp));
  std::optional<std::string> type = libTyp ? CallText(libTyp) : std::nullopt;
  if (!type || *type != kInputLibType) {
    // Not an input plug-in: not used further, and unloaded again.
    Skip(fileName, libTyp ? "not an input plug-in" : "exports no LibTyp");
    dlclose(handle);
    return;
  }
  TPluginRecord p;
  p.FileName = fileName;
  p.Handle = handle;
  p.SetCallback = reinterpret_cast<TPluginSetCallbackFn>(dlsym(handle, kExportSetCallback));
  p.ShowSettings = reinterpret_cast<TPluginShowSettingsFn>(dlsym(handle, kExportShowSettings));
  p.Name = fileName;
  if (auto nameFn = reinterpret_cast<TPluginTextFn>(dlsym(handle, kExportPluginName))) {
    if (std::optional<std::string> name = CallText(nameFn); name && !name->empty()) {
      p.Name = *name;
    } else {
      p.Failed = true;
      LogLine(0, "LoadPlugin", fileName + ": PluginName failed or reported garbage; disabled");
    }
  }
  const bool first = plugins_.empty();
  p.Enabled = !p.Failed && (options_.Settings ? options_.Settings->ReadBool(settings::kInput, p.Name, first) : first);
  LogLine(2, "LoadPlugin", fileName + ": " + p.Name + (p.Enabled ? " (enabled)" : " (disabled)") +
                               (p.SetCallback ? "" : ", no SetCallback"));
  plugins_.push_back(std::move(p));
}

int TRemoteNotifier::Find(const std::string& name) const {
  for (size_t i = 0; i < plugins_.size(); ++i)
    if (EqualsNoCase(plugins_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

void TRemoteNotifier::Disable(TPluginRecord& p, const std::string& why) {
  p.Failed = true;
  p.Enabled = false;
  LogLine(0, "Disable", p.Name + ": " + why + "; disabled");
}

bool TRemoteNotifier::CallSetCallback(TPluginRecord& p, TPluginKeyCallback cb) {
  if (!p.SetCallback) return false;
  try {
    p.SetCallback(cb ? options_.Window : 0, cb);
  } catch (...) {
    p.Started = false;
    Disable(p, "SetCallback threw");
    return false;
  }
  p.Started = cb != nullptr;
  return true;
}

void TRemoteNotifier::Start() {
  for (TPluginRecord& p : plugins_) {
    if (!p.SetCallback) continue;
    if (p.Enabled) {
      if (CallSetCallback(p, &HostKeyCallback)) LogLine(2, "Start", p.Name);
    } else {
      CallSetCallback(p, nullptr);
    }
  }
}

void TRemoteNotifier::Stop() {
  for (TPluginRecord& p : plugins_) {
    if (!p.SetCallback) continue;
    try {
      p.SetCallback(0, nullptr);
    } catch (...) {
      Disable(p, "SetCallback threw while stopping");
    }
    p.Started = false;
  }
}

void TRemoteNotifier::SetEnabled(size_t i, bool enabled) {
  TPluginRecord& p = plugins_.at(i);
  p.Enabled = enabled;
  if (enabled) p.Failed = false;
  if (options_.Settings) options_.Settings->WriteBool(settings::kInput, p.Name, enabled);
}

bool TRemoteNotifier::ShowSettings(size_t i, uint32_t parentWindow) {
  TPluginRecord& p = plugins_.at(i);
  if (!p.ShowSettings) return false;
  try {
    p.ShowSettings(parentWindow);
    return true;
  } catch (...) {
    Disable(p, "ShowSettings threw");
    return false;
  }
}

uint64_t TRemoteNotifier::KeysWithoutListener() { return gWithoutListener; }

void TRemoteNotifier::HostKeyCallback(const char* pluginName, const char* keyName) {
  // The plug-in's thread: copy, post, return. Nothing here may throw into C.
  try {
    std::optional<std::string> plugin = PluginText(pluginName);
    std::optional<std::string> key = PluginText(keyName);
    std::lock_guard lock(gActiveLock);
    if (!gActive || !gActiveQueue) {
      ++gWithoutListener;
      return;
    }
    if (!plugin) {
      ++gActive->dropped_;
      return;
    }
    const bool garbage = !key;
    std::any payload = garbage ? std::any(*plugin) : std::any(TRemoteKey{std::move(*plugin), std::move(*key)});
    if (!gActiveQueue->Post(gActiveReceiver, garbage ? kMsgRemoteGarbage : kMsgRemoteKey, 0, 0, std::move(payload)))
      ++gActive->dropped_;
  } catch (...) {
    ++gWithoutListener;
  }
}

void TRemoteNotifier::HandleMessage(const TMessage& m) {
  if (m.Msg == kMsgRemoteGarbage) {
    ++dropped_;
    const std::string* name = std::any_cast<std::string>(&m.Payload);
    const int i = name ? Find(*name) : -1;
    if (i < 0) return;
    TPluginRecord& p = plugins_[i];
    if (p.Started) {
      try {
        p.SetCallback(0, nullptr);
      } catch (...) {
      }
      p.Started = false;
    }
    Disable(p, "reported a key name that is not a text");
    return;
  }
  if (m.Msg != kMsgRemoteKey) return;
  const TRemoteKey* key = std::any_cast<TRemoteKey>(&m.Payload);
  if (!key) return;
  const int i = Find(key->Plugin);
  if (i < 0 || !plugins_[i].Started) {
    // A plug-in that was stopped (or never known) has no say.
    ++dropped_;
    return;
  }
  ++delivered_;
  if (onKey_) onKey_(key->Plugin, key->Key);
}

}  // namespace orvane::input
