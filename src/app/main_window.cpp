#include "app/main_window.h"

#include <QMetaMethod>
#include <QShowEvent>
#include <QTimer>

#include "app/shell/instance_table.h"
#include "app/shell/log.h"

namespace orvane {

TfrmMain::TfrmMain(std::string commandText, QWidget* parent)
    : QMainWindow(parent), commandText_(std::move(commandText)) {
  setObjectName("frmMain");
  setWindowTitle("Orvane");
  resize(720, 456);
  if (IMainQueue* q = MainQueue()) receiver_ = TQueueReceiver(*q, [this](const TMessage& m) { HandleMessage(m); });
}

TfrmMain::~TfrmMain() { receiver_.Reset(); }

void TfrmMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shown_) return;
  shown_ = true;
  if (receiver_.Queue()) InstanceTable().SetInstanceWindow(*receiver_.Queue(), receiver_.Id());
  // Without a window manager a window may never be activated; the work of
  // the first activation then follows the first show.
  QTimer::singleShot(0, this, [this] { FirstActivation(); });
}

bool TfrmMain::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) FirstActivation();
  return QMainWindow::event(e);
}

void TfrmMain::FirstActivation() {
  if (activated_) return;
  activated_ = true;
  ApplyCommandLine(*this, commandText_);
}

void TfrmMain::HandleMessage(const TMessage& m) {
  if (m.Msg != kForwardedCommandMessage) return;
  if (const std::string* text = std::any_cast<std::string>(&m.Payload)) ApplyCommandLine(*this, *text);
}

void TfrmMain::LogCommandLine(const std::string& className, const std::string& title, const std::string& text) {
  Log().Log(2, className, title, text);
}

void TfrmMain::ShowAndForeground() {
  if (isHidden()) show();
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void TfrmMain::OpenMedia(const std::string& nameOrAddress) {
  Log().Log(2, "TfrmMain", "OpenMedia", HideCredentials(nameOrAddress));
  emit mediaRequested(QString::fromStdString(nameOrAddress));
}

void TfrmMain::StopPlayback() {
  Log().Log(2, "TfrmMain", "StopPlayback", "");
  emit stopRequested();
}

bool TfrmMain::SwitchToChannelByIdString(const std::string& idString) {
  Log().Log(2, "TfrmMain", "SwitchChannel", idString);
  if (!isSignalConnected(QMetaMethod::fromSignal(&TfrmMain::channelRequested))) return false;
  emit channelRequested(QString::fromStdString(idString));
  return true;
}

bool TfrmMain::SwitchToChannelByIndex(int32_t index) {
  Log().Log(2, "TfrmMain", "SwitchChannel", "#" + std::to_string(index));
  if (!isSignalConnected(QMetaMethod::fromSignal(&TfrmMain::channelIndexRequested))) return false;
  emit channelIndexRequested(index);
  return true;
}

bool TfrmMain::RunCommand(int32_t number) {
  Log().Log(2, "TfrmMain", "RunCommand", std::to_string(number));
  if (!isSignalConnected(QMetaMethod::fromSignal(&TfrmMain::commandRequested))) return false;
  emit commandRequested(number);
  return true;
}

void TfrmMain::EnterFullscreen() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  showFullScreen();
  setFocus();
}

void TfrmMain::PostMinimize() {
  QMetaObject::invokeMethod(this, [this] { showMinimized(); }, Qt::QueuedConnection);
}

}  // namespace orvane
