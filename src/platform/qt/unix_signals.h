#pragma once
// TUnixSignalWatcher: turns SIGTERM, SIGINT and SIGHUP into a normal quit of
// the event loop, so that the program's shutdown runs (settings written, logs
// closed) as when the user closes the window. The signal handler only writes
// the signal number into a self-pipe; a QSocketNotifier reads it on the GUI
// thread. A second signal while the first quit is still under way ends the
// process at once with the default action.
//
// It also answers the desktop session's commit-data request (the end of the
// session), where the program saves what it would save at exit.
//
// One watcher per process; create it on the GUI thread after the application.
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/sys/unique_fd.h"

namespace orvane {

class TUnixSignalWatcher : public QObject {
  Q_OBJECT
 public:
  // onSignal: what a signal does (default: QCoreApplication::quit()).
  // onCommitData: run when the session manager asks to save (may be empty).
  explicit TUnixSignalWatcher(std::function<void(int signal)> onSignal = {},
                              std::function<void()> onCommitData = {}, QObject* parent = nullptr);
  ~TUnixSignalWatcher() override;

  // False when the self-pipe or the handlers could not be set up.
  bool Active() const { return active_; }
  // The signal handled last (0: none yet).
  int LastSignal() const { return lastSignal_; }

 signals:
  void signalReceived(int signal);

 private:
  void ReadSignals();

  std::function<void(int)> onSignal_;
  std::function<void()> onCommitData_;
  sys::TUniqueFd readEnd_, writeEnd_;  // the self-pipe
  std::unique_ptr<QSocketNotifier> notifier_;
  bool active_ = false;
  int lastSignal_ = 0;
};

}  // namespace orvane
