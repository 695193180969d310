/*
 * Follows logind's suspend and resume over a private system-bus connection. Start checks that
 * logind runs or can be activated, subscribes to PrepareForSleep and asks for the delay lock; the
 * slot runs OnSuspend and drops the lock, and after resume takes it again before OnResume. The
 * lock is a descriptor from an asynchronous Inhibit call: inhibitPending_ allows one request at a
 * time, and sleeping_ both drops repeated signals and makes a late reply be thrown away.
 */
#include "platform/qt/power_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <atomic>
#include <exception>

#include "common/log.h"

namespace orvane {

namespace {
constexpr char kService[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
std::atomic<int> gConnections{0};

// Exceptions are logged and swallowed so they never unwind into the event loop, and the lock
// handling after the callback still runs.
void RunCallback(const std::function<void()>& callback, const char* what) {
  if (!callback) return;
  try {
    callback();
  } catch (const std::exception& e) {
    Log().LogException(0, nullptr, e, what);
  } catch (...) {
    Log().Log(0, what, "unknown exception");
  }
}
}  // namespace

TPowerEvents::TPowerEvents(QString busAddress, QObject* parent)
    : QObject(parent), busAddress_(std::move(busAddress)),
      connectionName_(QStringLiteral("orvane-power-%1").arg(++gConnections)) {}

TPowerEvents::~TPowerEvents() {
  ReleaseInhibitor();
  // Only Start made this subscription.
  if (active_) {
    QDBusConnection bus(connectionName_);
    bus.disconnect(kService, kPath, kManager, "PrepareForSleep", this, SLOT(PrepareForSleep(bool)));
  }
  QDBusConnection::disconnectFromBus(connectionName_);
}

bool TPowerEvents::Start() {
  if (active_) return true;
  QDBusConnection bus = busAddress_.isEmpty()
                            ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName_)
                            : QDBusConnection::connectToBus(busAddress_, connectionName_);
  if (!bus.isConnected()) {
    Log().Log(0, this, "Start", "no system bus: suspend and resume are not followed");
    return false;
  }
  QDBusConnectionInterface* daemon = bus.interface();
  // value() waits for the bus's answer.
  bool present = daemon && daemon->isServiceRegistered(kService).value();
  if (!present && daemon) {
    const QDBusReply<QStringList> names = daemon->activatableServiceNames();
    present = names.isValid() && names.value().contains(kService);
  }
  if (!present) {
    Log().Log(0, this, "Start", "logind is not running: suspend and resume are not followed");
    return false;
  }
  if (!bus.connect(kService, kPath, kManager, "PrepareForSleep", this, SLOT(PrepareForSleep(bool)))) {
    Log().Log(0, this, "Start", "cannot listen for PrepareForSleep: suspend and resume are not followed");
    return false;
  }
  active_ = true;
  // active_ must be set first, since TakeInhibitor does nothing while inactive.
  TakeInhibitor();
  return true;
}

void TPowerEvents::PrepareForSleep(bool start) {
  if (start) {
    // A repeated suspend signal is ignored, so each suspend is counted and handled once.
    if (sleeping_) return;
    sleeping_ = true;
    ++suspends_;
    RunCallback(OnSuspend, "PrepareForSleep");
    // Playback has stopped: let the system go on.
    ReleaseInhibitor();
  } else {
    // A resume without the suspend before it (we started while the system
    // went down) has nothing to bring back.
    if (!sleeping_) return;
    sleeping_ = false;
    ++resumes_;
    TakeInhibitor();
    RunCallback(OnResume, "PrepareForSleep");
  }
}

void TPowerEvents::TakeInhibitor() {
  // At most one Inhibit is outstanding and at most one lock is held.
  if (!active_ || inhibitFd_.Valid() || inhibitPending_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, "Inhibit");
  // What is inhibited, who asks, why, and the mode.
  call << QStringLiteral("sleep") << QStringLiteral("Orvane") << QStringLiteral("Stopping playback before suspend")
       << QStringLiteral("delay");
  inhibitPending_ = true;
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(connectionName_).asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    inhibitPending_ = false;
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    if (reply.isError()) {
      Log().Log(0, this, "Inhibit", reply.error().message().toStdString());
      return;
    }
    // A suspend that began before the answer came needs no lock: the reply's
    // descriptor closes with it.
    if (sleeping_ || inhibitFd_.Valid()) return;
    const QDBusUnixFileDescriptor fd = reply.value();
    if (!fd.isValid()) {
      Log().Log(0, this, "Inhibit", "logind sent no lock");
      return;
    }
    // The reply's descriptor closes when the reply goes, so a close-on-exec duplicate is kept; the
    // lock lasts while it stays open.
    inhibitFd_.Reset(fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
  });
}

void TPowerEvents::ReleaseInhibitor() { inhibitFd_.Reset(); }

}  // namespace orvane
