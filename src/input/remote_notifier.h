#pragma once
// TRemoteNotifier: finds the input plug-ins in the program's "Plugins"
// folder, loads them, starts and stops them, and hands the keys they report
// to the main thread.
//
// Only regular files named "*.so" are loaded, and only when neither the file
// nor the folder is writable by group or others and both belong to root or
// to the user running the player; anything else is skipped with a log line
// (Skipped() lists why). A plug-in is used when its `LibTyp` returns "Input"
// exactly. Texts from plug-ins are read with a length bound; a plug-in whose
// call throws or that reports garbage is disabled (its enabled flag cleared,
// a log line) and the player goes on.
//
// Threads: everything but the key callback runs on the main thread. The key
// callback runs on the plug-ins' threads: it copies both texts and posts them
// through the main queue; the handler given to the constructor runs on the
// main thread. One notifier receives keys at a time (the C callback carries
// no context); the process keeps a pointer to it under a lock that is never
// held while a plug-in is called.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/main_queue.h"
#include "input/plugin_interface.h"

namespace orvane {
class TSettings;
}

namespace orvane::input {

// Main-queue message numbers of the notifier's receiver.
inline constexpr uint32_t kMsgRemoteKey = 45780;       // payload: TRemoteKey
inline constexpr uint32_t kMsgRemoteGarbage = 45781;  // payload: plug-in name

struct TRemoteKey {
  std::string Plugin;
  std::string Key;
};

struct TPluginRecord {
  std::string FileName;  // in the plug-in folder
  std::string Name;      // PluginName, else the file name
  bool Enabled = false;
  bool Started = false;  // SetCallback was last called with the host's callback
  bool Failed = false;   // a call threw or the plug-in reported garbage
  void* Handle = nullptr;
  TPluginSetCallbackFn SetCallback = nullptr;
  TPluginShowSettingsFn ShowSettings = nullptr;
};

struct TSkippedFile {
  std::string FileName;
  std::string Reason;
};

class TRemoteNotifier {
 public:
  struct TOptions {
    std::string Folder;                // the program folder + "Plugins"
    IMainQueue* Queue = nullptr;       // null: MainQueue()
    TSettings* Settings = nullptr;     // enabled flags (section "Input"); null: none kept
    uid_t Owner = static_cast<uid_t>(-1);  // the user plug-ins may belong to besides root; -1: getuid()
    uint32_t Window = 0;               // the handle given to SetCallback
  };
  using KeyHandler = std::function<void(const std::string& plugin, const std::string& key)>;

  // Discovers and loads the plug-ins; onKey runs on the main thread.
  TRemoteNotifier(TOptions options, KeyHandler onKey);
  // Stops every plug-in, then unloads them.
  ~TRemoteNotifier();
  TRemoteNotifier(const TRemoteNotifier&) = delete;
  TRemoteNotifier& operator=(const TRemoteNotifier&) = delete;

  // Applies the enabled flags: enabled plug-ins get the host's callback,
  // disabled ones none. Plug-ins without SetCallback are listed, never started.
  void Start();
  // SetCallback(none) for every plug-in (before the main window goes).
  void Stop();

  size_t Count() const { return plugins_.size(); }
  const TPluginRecord& Plugin(size_t i) const { return plugins_.at(i); }
  const std::vector<TPluginRecord>& Plugins() const { return plugins_; }
  // Index of the plug-in with this name (without regard to case), or -1.
  int Find(const std::string& name) const;
  // Sets the flag (and writes it to the settings when kept); Start applies it.
  void SetEnabled(size_t i, bool enabled);
  // Calls the plug-in's ShowSettings; false when it has none or it threw.
  bool ShowSettings(size_t i, uint32_t parentWindow);
  const std::vector<TSkippedFile>& Skipped() const { return skipped_; }

  // Keys handed to the main thread, and keys dropped (garbage texts, keys of
  // plug-ins that are not running, keys arriving when no notifier listens).
  uint64_t KeysDelivered() const { return delivered_; }
  uint64_t KeysDropped() const { return dropped_; }
  static uint64_t KeysWithoutListener();

  // The callback handed to the plug-ins.
  static void HostKeyCallback(const char* pluginName, const char* keyName);

 private:
  std::string FolderPath() const;
  void Discover();
  void LoadOne(int dirFd, const std::string& fileName);
  void Skip(const std::string& fileName, const std::string& reason);
  bool CallSetCallback(TPluginRecord& p, TPluginKeyCallback cb);
  void Disable(TPluginRecord& p, const std::string& why);
  void HandleMessage(const TMessage& m);
  void Post(TRemoteKey key, bool garbage);

  TOptions options_;
  KeyHandler onKey_;
  TQueueReceiver receiver_;
  std::vector<TPluginRecord> plugins_;  // main thread
  std::vector<TSkippedFile> skipped_;
  std::atomic<uint64_t> delivered_{0}, dropped_{0};
};

}  // namespace orvane::input
