#pragma once
// Suspend and resume from logind: PrepareForSleep(true) on the system bus
// runs OnSuspend, PrepareForSleep(false) runs OnResume. A delay inhibitor
// lock ("sleep", mode "delay") is taken at start so that the system waits
// until OnSuspend has stopped playback; it is released right after
// OnSuspend and taken again after resume. Without a bus or without logind
// the object stays inert (one log line), and nothing else changes.
//
// Threads: create, start and destroy on the GUI thread; the callbacks run
// there from the Qt event loop. Calls to logind are asynchronous, so the
// window never waits on the bus.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "platform/sys/unique_fd.h"

class QDBusPendingCallWatcher;

namespace orvane {

class TPowerEvents : public QObject {
  Q_OBJECT
 public:
  // busAddress: empty for the system bus; a D-Bus address for tests.
  explicit TPowerEvents(QString busAddress = {}, QObject* parent = nullptr);
  ~TPowerEvents() override;

  std::function<void()> OnSuspend;
  std::function<void()> OnResume;

  // Connects, listens for PrepareForSleep and asks for the inhibitor lock.
  // False (and inert) when the bus cannot be reached or logind is missing.
  bool Start();
  bool Active() const { return active_; }
  // Whether the delay lock is held right now.
  bool HoldsInhibitor() const { return inhibitFd_.Valid(); }
  // Suspends and resumes seen so far.
  int SuspendCount() const { return suspends_; }
  int ResumeCount() const { return resumes_; }
  // The name of its own bus connection (QDBusConnection(name)).
  const QString& ConnectionName() const { return connectionName_; }

 private slots:
  void PrepareForSleep(bool start);

 private:
  void TakeInhibitor();
  void ReleaseInhibitor();

  QString busAddress_, connectionName_;
  bool active_ = false;
  bool inhibitPending_ = false;
  bool sleeping_ = false;
  sys::TUniqueFd inhibitFd_;  // the delay lock: held while open
  int suspends_ = 0, resumes_ = 0;
};

}  // namespace orvane
