/*
 * Holds off the session's screen saver while wanted: SetInhibited records the wish and Update
 * moves the held cookie towards it. Inhibit runs asynchronously and pending_ allows only one at a
 * time; its answer stores the cookie and calls Update again, so a wish that changed meanwhile is
 * applied then. UnInhibit is sent without waiting for an answer.
 */
#include "platform/qt/screensaver_inhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <atomic>

#include "common/log.h"

namespace orvane {

namespace {
constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kInterface[] = "org.freedesktop.ScreenSaver";
std::atomic<int> gConnections{0};
}  // namespace

TScreenSaverInhibitor::TScreenSaverInhibitor(QString busAddress, QObject* parent)
    : QObject(parent), busAddress_(std::move(busAddress)),
      connectionName_(QStringLiteral("orvane-screensaver-%1").arg(++gConnections)) {
  QDBusConnection bus = busAddress_.isEmpty()
                            ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)
                            : QDBusConnection::connectToBus(busAddress_, connectionName_);
  // Only the connection is checked here; a missing service shows up on the first Inhibit.
  available_ = bus.isConnected();
  if (!available_) Log().Log(0, this, "Create", "no session bus: the screen saver is not held off while playing");
}

TScreenSaverInhibitor::~TScreenSaverInhibitor() {
  // Give a held cookie back; the bus also drops it when the connection closes.
  if (haveCookie_) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "UnInhibit");
    call << cookie_;
    QDBusConnection(connectionName_).send(call);
  }
  QDBusConnection::disconnectFromBus(connectionName_);
}

void TScreenSaverInhibitor::SetInhibited(bool on) {
  // Repeating the current wish sends nothing.
  if (wanted_ == on) return;
  wanted_ = on;
  Update();
}

void TScreenSaverInhibitor::Update() {
  if (!available_ || pending_) return;  // a pending answer calls Update again
  QDBusConnection bus(connectionName_);
  if (wanted_ && !haveCookie_) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
    call << QStringLiteral("Orvane") << QStringLiteral("Playing TV");
    pending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      pending_ = false;
      const QDBusPendingReply<uint32_t> reply = *w;
      if (reply.isError()) {
        // No screen-saver service: stay quiet from now on.
        if (reply.error().type() == QDBusError::ServiceUnknown) available_ = false;
        Log().Log(0, this, "Inhibit", reply.error().message().toStdString());
        return;
      }
      // The cookie names this hold for the UnInhibit that ends it.
      cookie_ = reply.value();
      haveCookie_ = true;
      Update();  // stopped in the meantime: give it back now
    });
  } else if (!wanted_ && haveCookie_) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "UnInhibit");
    call << cookie_;
    // Cleared before sending, so a later wish asks for a fresh cookie rather than reusing this
    // one.
    haveCookie_ = false;
    bus.send(call);
  }
}

}  // namespace orvane
