/*
 * Shows one plug-in's section as rows of actions with their keys. Every change goes straight to
 * the manager through Assign, and Cancel restores the section from a copy taken at construction.
 */
#include "input/key_map_editor.h"

#include <algorithm>

#include "common/ini_file.h"
#include "input/input_manager.h"

namespace orvane::input {

TKeyMapEditor::TKeyMapEditor(TInputManager& manager, std::string plugin,
                             const std::vector<std::pair<std::string, std::string>>& actions)
    : manager_(manager), plugin_(std::move(plugin)) {
  // The copy is taken before any change; Cancel writes it back line by line.
  saved_ = manager_.Section(plugin_);
  for (const auto& [name, caption] : actions) {
    TRow r{name, caption, manager_.ReadAssignment(plugin_, name)};
    r.Caption.erase(std::remove(r.Caption.begin(), r.Caption.end(), '&'), r.Caption.end());
    rows_.push_back(std::move(r));
  }
}

void TKeyMapEditor::Assign(size_t row, const std::string& key) {
  // No bounds check: callers pass an index from the row loop or selected_, which Select keeps in
  // range.
  rows_[row].Key = key;
  manager_.WriteAssignment(plugin_, rows_[row].Action, key);
}

bool TKeyMapEditor::Learn(const std::string& plugin, const std::string& key) {
  if (done_ || selected_ < 0 || !EqualsNoCase(plugin, plugin_)) return false;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (static_cast<int>(i) != selected_ && !key.empty() && rows_[i].Key == key) Assign(i, "");
  TRow& row = rows_[selected_];
  Assign(selected_, row.Key == key ? std::string() : key);
  return true;
}

void TKeyMapEditor::DeleteSelected() {
  if (done_ || selected_ < 0) return;
  Assign(selected_, "");
}

bool TKeyMapEditor::Cancel() {
  done_ = true;
  manager_.ReplaceSection(plugin_, saved_);
  // The rows are read back from the restored section so that they show it; done_ then blocks any
  // further Learn or DeleteSelected.
  for (TRow& r : rows_) r.Key = manager_.ReadAssignment(plugin_, r.Action);
  return manager_.Save();
}

}  // namespace orvane::input
