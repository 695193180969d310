#pragma once
// TInputManager: turns a plug-in's key name into a main-window action through
// the key map "Database.remote" (one section per plug-in, action name = key
// name) and the built-in default assignments, which serve a plug-in that has
// no section of its own. While the key-map editor is open, keys go to it.
//
// The map is held in memory and written when the program ends (or at once
// when the editor is cancelled). A file that exists but could not be read is
// never replaced.
//
// Threads: main thread only (keys arrive there through TRemoteNotifier).
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/ini_file.h"

namespace orvane::input {

// One line of the built-in defaults: action name = blank-separated key words.
struct TDefaultAssignment {
  const char* Action;
  const char* Words;
};
const std::vector<TDefaultAssignment>& DefaultAssignments();

class TInputManager {
 public:
  // Reads the key map at path (a missing file: every plug-in uses the defaults).
  explicit TInputManager(std::string path);
  ~TInputManager();  // writes the key map
  TInputManager(const TInputManager&) = delete;
  TInputManager& operator=(const TInputManager&) = delete;

  // Runs the action of this name as if chosen from the menu; true when the
  // action exists (whether it then ran or not).
  using ActionRunner = std::function<bool(const std::string& action)>;
  void SetActionRunner(ActionRunner runner) { runner_ = std::move(runner); }
  // While set (the editor is open), every key goes here and nothing else happens.
  using EditorSink = std::function<void(const std::string& plugin, const std::string& key)>;
  void SetEditorSink(EditorSink sink) { editor_ = std::move(sink); }
  bool EditorOpen() const { return static_cast<bool>(editor_); }

  // A key from a plug-in: to the editor, or looked up and run. True when an
  // action of the found name exists.
  bool HandleKey(const std::string& plugin, const std::string& key);
  // The action name for a key, or empty: the plug-in's section (first line
  // whose value equals the key exactly), else - only when the section does not
  // exist - the first default whose key words contain the lower-cased key.
  // An empty key name matches nothing.
  std::string FindAction(const std::string& plugin, const std::string& key) const;

  std::string ReadAssignment(const std::string& plugin, const std::string& action) const;
  void WriteAssignment(const std::string& plugin, const std::string& action, const std::string& key);
  bool SectionExists(const std::string& plugin) const { return map_.SectionExists(plugin); }
  std::vector<std::pair<std::string, std::string>> Section(const std::string& plugin) const {
    return map_.ReadSectionValues(plugin);
  }
  // Erases the section and writes the given lines back in their order.
  void ReplaceSection(const std::string& plugin, const std::vector<std::pair<std::string, std::string>>& lines);

  // Writes the key map now; false when it could not (or must not) be written.
  bool Save();
  const std::string& Path() const { return path_; }
  bool LoadFailed() const { return loadFailed_; }

 private:
  std::string path_;
  bool loadFailed_ = false;
  bool dirty_ = false;
  TIniFile map_;
  ActionRunner runner_;
  EditorSink editor_;
};

// The process's input manager over ConfigFilePath("Database.remote", copy
// default), created on first use; DestroyInputManager writes it and ends it.
TInputManager& InputManager();
void DestroyInputManager();

}  // namespace orvane::input
