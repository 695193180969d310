/*
 * Connects the main window to two outside sources of commands: input plug-ins, whose keys go
 * through the input manager's key map and come back as action names, and an MPRIS service whose
 * handlers call the window and its channel switcher. OpenEditor and the menu change the plug-ins'
 * enabled flags and reapply them with Start; UpdateMediaState pushes status, channel and volume to
 * the service.
 */
#include "app/remote_input.h"

#include <QAction>
#include <QMenu>
#include <QPoint>

#include <unistd.h>

#include "app/input_editor.h"
#include "app/main_window.h"
#include "common/config_folder.h"
#include "common/settings.h"
#include "input/input_manager.h"
#include "input/remote_notifier.h"
#include "osd/app_display.h"
#include "platform/qt/mpris.h"
#include "session/channel_switcher.h"

namespace orvane {

TRemoteInput::TRemoteInput(TfrmMain& window) : window_(window) {
  input::TRemoteNotifier::TOptions o;
  o.Folder = ProgramFolder() + "Plugins";
  o.Queue = MainQueue();
  o.Settings = &Settings();
  // The "window handle" a plug-in gets is the process id.
  o.Window = static_cast<uint32_t>(getpid());
  // Each key a plug-in reports goes to the input manager with the plug-in's name; its key map
  // turns it into an action name that returns through the runner set next.
  notifier_ = std::make_unique<input::TRemoteNotifier>(
      o, [](const std::string& plugin, const std::string& key) { input::InputManager().HandleKey(plugin, key); });
  input::InputManager().SetActionRunner([this](const std::string& name) { return RunAction(name); });

  TMprisService::THandlers h;
  h.Play = [this] {
    // Play toggles only when the renderer is not running (state 2) and Pause only when it is; with
    // no renderer neither does anything.
    if (IPlayback* r = window_.Switcher().Renderer(); r && r->State() != 2) window_.HandleOSDCommand(osdcmd::kPlayPause);
  };
  h.Pause = [this] {
    if (IPlayback* r = window_.Switcher().Renderer(); r && r->State() == 2) window_.HandleOSDCommand(osdcmd::kPlayPause);
  };
  h.PlayPause = [this] { window_.HandleOSDCommand(osdcmd::kPlayPause); };
  h.Stop = [this] { RunAction("actStop"); };
  h.Next = [this] { RunAction("actChUp"); };
  h.Previous = [this] { RunAction("actChDown"); };
  h.Raise = [this] { window_.ShowAndForeground(); };
  h.Quit = [this] { window_.close(); };
  // MPRIS volume runs 0 to 1 and the window's 0 to 100, so 0.35 becomes 35.
  h.SetVolume = [this](double v) { window_.SetVolume(v * 100.0); };
  mpris_ = new TMprisService(std::move(h), QString(), this);
}

TRemoteInput::~TRemoteInput() {
  // The runner's lambda captures this, so it is cleared before the object goes.
  input::InputManager().SetActionRunner({});
  notifier_.reset();  // stops and unloads the plug-ins
}

void TRemoteInput::Start() { notifier_->Start(); }

bool TRemoteInput::RunAction(const std::string& name) {
  // The window's own table: the action's state is brought up to date first,
  // and a hidden or disabled action does not run (names are case-sensitive;
  // an empty one never matches).
  return window_.RunActionByName(name);
}

int TRemoteInput::OpenEditor(size_t plugin, QWidget* parent) {
  input::TRemoteNotifier& n = *notifier_;
  const input::TPluginRecord& p = n.Plugin(plugin);
  const bool wasEnabled = p.Enabled;
  // Enabled and started so its keys reach the editor; after exec the earlier flag, copied before
  // this call changed the record, is restored and applied.
  n.SetEnabled(plugin, true);
  n.Start();
  // Captions as the window shows them where it has the action.
  std::vector<std::pair<std::string, std::string>> actions = RemoteActions();
  for (auto& [name, caption] : actions)
    if (auto* a = window_.findChild<QAction*>(QString::fromStdString(name))) caption = a->text().toStdString();
  std::function<void(QWidget*)> settings;
  if (p.ShowSettings)
    settings = [&n, plugin](QWidget* w) { n.ShowSettings(plugin, static_cast<uint32_t>(getpid())); (void)w; };
  TfrmInput editor(input::InputManager(), p.Name, actions, settings, parent);
  if (parent) editor.move(parent->frameGeometry().topLeft() + QPoint(50, 50));
  const int result = editor.exec();
  n.SetEnabled(plugin, wasEnabled);
  n.Start();
  return result;
}

void TRemoteInput::AddToMenu(QMenu& menu) {
  QMenu* sub = menu.addMenu("Remote control");
  if (notifier_->Count() == 0) {
    sub->addAction("No input plug-ins")->setEnabled(false);
    return;
  }
  for (size_t i = 0; i < notifier_->Count(); ++i) {
    const input::TPluginRecord& p = notifier_->Plugin(i);
    QAction* enabled = sub->addAction(QString::fromStdString(p.Name));
    enabled->setCheckable(true);
    enabled->setChecked(p.Enabled);
    // Without a SetCallback the plug-in cannot be switched, so its entry is greyed out.
    enabled->setEnabled(p.SetCallback != nullptr);
    connect(enabled, &QAction::toggled, this, [this, i](bool on) {
      notifier_->SetEnabled(i, on);
      notifier_->Start();
    });
    connect(sub->addAction(QString::fromStdString(p.Name) + " key map..."), &QAction::triggered, this,
            [this, i] { OpenEditor(i, &window_); });
  }
}

void TRemoteInput::UpdateMediaState() {
  if (!mpris_) return;
  TMediaState s;
  TChannelSwitcher& sw = window_.Switcher();
  // Renderer states: 0 stopped, 1 paused, 2 running.
  if (IPlayback* r = sw.Renderer()) {
    if (r->State() == 2) s.Status = TMediaState::TStatus::Playing;
    else if (r->State() == 1) s.Status = TMediaState::TStatus::Paused;
  }
  if (const TBaseChannel* ch = sw.Channel()) {
    s.Channel = ch->Name();
    s.ChannelId = ch->ChannelIDString();
  } else if (!sw.MediaTags()[0].empty()) {
    s.Channel = sw.MediaTags()[0];
  }
  // Muted reports zero; otherwise a volume of 80 becomes 0.8.
  s.Volume = sw.Muted() ? 0.0 : sw.Volume() / 100.0;
  mpris_->Update(s);
}

}  // namespace orvane
