#pragma once
// TfrmInput: the "Input Editor" window. It lists the remote-control actions
// with the key each has for one plug-in, learns keys from that plug-in while
// it is open (every key goes to the editor then, none runs an action), and on
// Cancel (or Escape) puts the plug-in's section back exactly as it was and
// writes "Database.remote" at once. While "Learn" is down, keyboard keys are
// swallowed. The model is input/key_map_editor.h; this window only shows it.
//
// Threads: GUI thread only.
#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace orvane {
namespace input {
class TInputManager;
class TKeyMapEditor;
}  // namespace input

class TfrmInput : public QDialog {
  Q_OBJECT
 public:
  // actions: (name, caption) of the main window's "Remote" actions in list
  // order. showSettings: the plug-in's own settings (null: "Settings" disabled).
  TfrmInput(input::TInputManager& manager, const std::string& plugin,
            const std::vector<std::pair<std::string, std::string>>& actions,
            std::function<void(QWidget*)> showSettings, QWidget* parent = nullptr);
  ~TfrmInput() override;

  input::TKeyMapEditor& Editor() { return *editor_; }
  QTreeWidget* List() const { return list_; }
  QPushButton* LearnButton() const { return learn_; }

  void accept() override;
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Refresh();
  void KeyFromPlugin(const std::string& plugin, const std::string& key);

  input::TInputManager& manager_;
  std::unique_ptr<input::TKeyMapEditor> editor_;
  QTreeWidget* list_ = nullptr;
  QPushButton* learn_ = nullptr;
};

// The main window's "Remote" actions (name, caption), in the order the
// editor lists them.
const std::vector<std::pair<std::string, std::string>>& RemoteActions();

}  // namespace orvane
