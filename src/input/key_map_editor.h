#pragma once
// TKeyMapEditor: the key-map editor's model (the dialog in src/app only shows
// it). It lists actions with the key assigned to each in the edited plug-in's
// section, learns keys from that plug-in, and on Cancel puts the section back
// exactly as it was and writes the key map at once.
//
// Threads: main thread only.
#include <string>
#include <utility>
#include <vector>

namespace orvane::input {

class TInputManager;

class TKeyMapEditor {
 public:
  struct TRow {
    std::string Action;
    std::string Caption;  // as shown: every "&" removed
    std::string Key;
  };

  // actions: (name, caption) in the order the editor lists them.
  TKeyMapEditor(TInputManager& manager, std::string plugin,
                const std::vector<std::pair<std::string, std::string>>& actions);
  // An editor neither accepted nor cancelled keeps its changes (like OK).
  ~TKeyMapEditor() = default;

  const std::string& PluginName() const { return plugin_; }
  const std::vector<TRow>& Rows() const { return rows_; }
  int Selected() const { return selected_; }
  void Select(int row) { selected_ = (row >= 0 && row < static_cast<int>(rows_.size())) ? row : -1; }

  // A key from a plug-in. Keys of other plug-ins (names compared without
  // regard to case), and keys while no row is selected, are ignored (false).
  // Otherwise every other row showing the key loses it, and the selected row
  // gets it - or loses it when it already showed it.
  bool Learn(const std::string& plugin, const std::string& key);
  // "&Delete": clears the selected row's key.
  void DeleteSelected();
  // OK keeps the changes (written at program end); Cancel restores the section
  // and writes the file now (false when it could not be written).
  void Accept() { done_ = true; }
  bool Cancel();

 private:
  void Assign(size_t row, const std::string& key);

  TInputManager& manager_;
  std::string plugin_;
  std::vector<TRow> rows_;
  int selected_ = -1;
  std::vector<std::pair<std::string, std::string>> saved_;
  bool done_ = false;
};

}  // namespace orvane::input
