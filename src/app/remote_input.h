#pragma once
// TRemoteInput: the main window's remote controls. It owns the input
// plug-ins (TRemoteNotifier over the program's "Plugins" folder, enabled
// flags in section "Input"), turns their keys into the window's actions by
// name through the key map, opens the key-map editor for a plug-in, offers the
// plug-ins in a menu, and publishes the player on the session bus for the
// desktop's media keys (MPRIS).
//
// Lifetime: created with the main window, started on its first activation,
// destroyed first in the window's destructor: the plug-ins are stopped (their
// threads joined) before anything of the window goes.
//
// Threads: GUI thread only (keys arrive through the main queue).
#include <QObject>

#include <memory>
#include <string>

class QMenu;
class QWidget;

namespace orvane {

class TfrmMain;
class TMprisService;
namespace input {
class TRemoteNotifier;
}

class TRemoteInput : public QObject {
  Q_OBJECT
 public:
  explicit TRemoteInput(TfrmMain& window);
  ~TRemoteInput() override;

  // Applies the plug-ins' enabled flags (first activation, after changes).
  void Start();
  // Runs the main-window action of this exact name as if chosen from the
  // menu; true when such an action exists (whether it ran or not).
  bool RunAction(const std::string& name);
  // The key-map editor for plug-in i; the plug-in is enabled while it is open.
  int OpenEditor(size_t plugin, QWidget* parent);
  // A "Remote control" sub-menu: each plug-in with its enabled flag and its key map.
  void AddToMenu(QMenu& menu);
  // Publishes the player's state to the media-key service (status tick).
  void UpdateMediaState();

  input::TRemoteNotifier& Notifier() { return *notifier_; }
  TMprisService* Mpris() const { return mpris_; }

 private:
  TfrmMain& window_;
  std::unique_ptr<input::TRemoteNotifier> notifier_;
  TMprisService* mpris_ = nullptr;  // child object
};

}  // namespace orvane
