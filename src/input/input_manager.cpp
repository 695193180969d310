/*
 * Maps plug-in key names to action names, first through the plug-in's section of the key map, else
 * through the built-in defaults, and hands the action to the runner. Edits change the in-memory
 * map and set a dirty flag. Save writes only when something changed and never after a failed load,
 * and the destructor calls it. One process-wide manager is created on first use and destroyed
 * under its own lock.
 */
#include "input/input_manager.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/config_folder.h"
#include "common/log.h"

namespace orvane::input {

namespace {
constexpr const char* kClass = "TInputManager";

std::string Lower(std::string s) {
  // Each char is passed as unsigned char, because std::tolower on a negative char value is
  // undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

const std::vector<TDefaultAssignment>& DefaultAssignments() {
  // In this order; the first line whose words contain the key wins. The last
  // line names no action (action names are compared case-sensitively and the
  // action is actPipMoveWindow); its words are empty in any case.
  static const std::vector<TDefaultAssignment> kDefaults = {
      {"actRemote1", "1"},
      {"actRemote2", "2"},
      {"actRemote3", "3"},
      {"actRemote4", "4"},
      {"actRemote5", "5"},
      {"actRemote6", "6"},
      {"actRemote7", "7"},
      {"actRemote8", "8"},
      {"actRemote9", "9"},
      {"actRemote0", "0"},
      {"actRemoteRed", "red"},
      {"actRemoteGreen", "green"},
      {"actRemoteBlue", "blue"},
      {"actRemoteYellow", "yellow"},
      {"actRemoteUp", "up"},
      {"actRemoteDown", "down"},
      {"actRemoteLeft", "left"},
      {"actRemoteRight", "right"},
      {"actRemoteOK", "ok"},
      {"actRemoteBack", "back"},
      {"actRemoteVolumeUp", "volume_up vol_up vol+"},
      {"actRemoteVolumeDown", "volume_down vol_down vol-"},
      {"actRemoteEPG", "epg tv_guide"},
      {"actRemoteTeletext", "videotext teletext"},
      {"actChUp", "channel_up chan_up"},
      {"actChDown", "channel_down chan_down"},
      {"actMute", "mute"},
      {"actExit", "exit tv_off"},
      {"actPlay", "play"},
      {"actPause", "pause"},
      {"actStop", "stop"},
      {"actRecord", "record"},
      {"actFastForward", "fastforward ffd"},
      {"actRewind", "rewind rew"},
      {"actRemoteRecordings", "recordings tv_recordings"},
      {"actRemoteLanguage", "dvd_angle"},
      {"actRemoteChannels", "tv/radio"},
      {"actRemoteMenu", "home"},
      {"actPreviousAudioTrack", "previous"},
      {"actNextAudioTrack", "next dvd_audio"},
      {"actNextSubtitle", "dvd_subtitle"},
      {"actLastChannel", "live_tv ab"},
      {"actRemoteMiniEPG", "info"},
      {"actCycle", "my_tv"},
      {"actOSDMenu", "menu"},
      {"actShowPiP", "dvd_menu"},
      {"actRemoteScreenshot", ""},
      {"actSwapPiP", ""},
      {"actSwapPiPAudio", ""},
      {"actPiPMoveWindow", ""},
  };
  return kDefaults;
}

TInputManager::TInputManager(std::string path) : path_(std::move(path)) {
  // After a failed load, loadFailed_ makes every later Save return false without writing.
  if (map_.LoadFromFile(path_) == TIniFile::TLoadResult::Failed) {
    loadFailed_ = true;
    Log().Log(0, kClass, "Load", path_ + ": " + map_.LastError() + "; the key map will not be written");
  }
  map_.SetPath(path_);
}

TInputManager::~TInputManager() { Save(); }

bool TInputManager::HandleKey(const std::string& plugin, const std::string& key) {
  if (editor_) {
    editor_(plugin, key);
    // The editor consumes the key; no action is looked up or run.
    return false;
  }
  const std::string action = FindAction(plugin, key);
  Log().Log(2, kClass, "Key", plugin + ": \"" + key + "\" -> " + (action.empty() ? "(none)" : action));
  // With no runner set, a found action still yields false.
  if (action.empty() || !runner_) return false;
  return runner_(action);
}

std::string TInputManager::FindAction(const std::string& plugin, const std::string& key) const {
  if (key.empty()) return {};
  // A section that exists turns off the defaults for this plug-in, even when no line matches.
  if (map_.SectionExists(plugin)) {
    for (const auto& [action, value] : map_.ReadSectionValues(plugin))
      if (value == key) return action;
    return {};
  }
  const std::string lower = Lower(key);
  for (const TDefaultAssignment& d : DefaultAssignments())
    if (std::string_view(d.Words).find(lower) != std::string_view::npos) return d.Action;
  return {};
}

std::string TInputManager::ReadAssignment(const std::string& plugin, const std::string& action) const {
  return map_.ReadString(plugin, action);
}

void TInputManager::WriteAssignment(const std::string& plugin, const std::string& action, const std::string& key) {
  map_.WriteString(plugin, action, key);
  // The flag is set even when the value written equals the old one.
  dirty_ = true;
}

void TInputManager::ReplaceSection(const std::string& plugin,
                                   const std::vector<std::pair<std::string, std::string>>& lines) {
  // With no lines given, nothing is written back after the erase.
  map_.EraseSection(plugin);
  for (const auto& [k, v] : lines) map_.WriteString(plugin, k, v);
  dirty_ = true;
}

bool TInputManager::Save() {
  if (loadFailed_) return false;
  // Nothing changed, so nothing is written and the call still succeeds.
  if (!dirty_) return true;
  if (!map_.SaveToFile(path_)) {
    Log().Log(0, kClass, "Save", path_ + ": " + map_.LastError());
    return false;
  }
  // The flag is cleared only on success, so a failed write is tried again by the next Save or by
  // the destructor.
  dirty_ = false;
  return true;
}

namespace {
std::mutex gManagerLock;
std::unique_ptr<TInputManager> gManager;
}  // namespace

TInputManager& InputManager() {
  std::lock_guard lock(gManagerLock);
  // The lock covers only creation; the reference stays valid until DestroyInputManager.
  if (!gManager) gManager = std::make_unique<TInputManager>(ConfigFilePath("Database.remote", true));
  return *gManager;
}

void DestroyInputManager() {
  std::unique_ptr<TInputManager> m;
  {
    std::lock_guard lock(gManagerLock);
    // The manager is moved out under the lock and destroyed when m leaves scope, so its
    // destructor's Save runs without gManagerLock held, and a later InputManager() creates a fresh
    // one.
    m = std::move(gManager);
  }
}

}  // namespace orvane::input
