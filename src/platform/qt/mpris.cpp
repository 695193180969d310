/*
 * Publishes the player as an MPRIS service over a private, named D-Bus connection. The constructor
 * exports one object that carries both adaptors, then claims the well-known name or a pid-suffixed
 * fallback. Update stores the new state and sends one PropertiesChanged signal listing only the
 * player properties that differ; Metadata and PlaybackStatus build those values from the stored
 * state. The adaptors turn incoming calls into the handlers.
 */
#include "platform/qt/mpris.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/log.h"

namespace orvane {

namespace {
// Numbers the connections so each service has its own connection name, e.g. orvane-mpris-1.
std::atomic<int> gConnections{0};
constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";

// Handlers are optional: an empty one makes the matching D-Bus call do nothing.
void Call(const std::function<void()>& fn) {
  if (fn) fn();
}

// A D-Bus object-path element from any text: [A-Za-z0-9_] kept, the rest as _XX.
QString PathElement(const std::string& text) {
  // Only ASCII letters and digits pass unchanged; every other byte, underscore included, becomes _
  // and two lowercase hex digits, so "BBC One" gives BBC_20One.
  QString out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += QChar(c);
    else out += QStringLiteral("_%1").arg(c, 2, 16, QChar('0'));
  }
  // D-Bus path elements may not be empty.
  return out.isEmpty() ? QStringLiteral("_") : out;
}
}  // namespace

TMprisService::TMprisService(THandlers handlers, QString busAddress, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)),
      connectionName_(QStringLiteral("orvane-mpris-%1").arg(++gConnections)) {
  QDBusConnection bus = busAddress.isEmpty()
                            ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)
                            : QDBusConnection::connectToBus(busAddress, connectionName_);
  // On failure registered_ stays false, so Announce and the destructor's unregistering do nothing.
  if (!bus.isConnected()) {
    Log().Log(0, "TMprisService", "Create", "no session bus: no media keys");
    return;
  }
  // Created before registerObject, whose default options export the adaptors attached to this
  // object.
  new TMprisRootAdaptor(this, this);  // owned by this object (Qt parent)
  new TMprisPlayerAdaptor(this, this);
  if (!bus.registerObject(kObjectPath, this)) {
    Log().Log(0, "TMprisService", "Create", "cannot register " + std::string(kObjectPath));
    return;
  }
  serviceName_ = kServiceName;
  if (!bus.registerService(serviceName_)) {
    // With pid 4242 this is org.mpris.MediaPlayer2.Orvane.instance4242.
    serviceName_ = QStringLiteral("%1.instance%2").arg(kServiceName).arg(getpid());
    if (!bus.registerService(serviceName_)) {
      Log().Log(0, "TMprisService", "Create", "cannot own " + serviceName_.toStdString());
      serviceName_.clear();
      return;
    }
  }
  registered_ = true;
}

TMprisService::~TMprisService() {
  // The connection exists even when registration failed, so it is disconnected regardless of
  // registered_.
  QDBusConnection bus(connectionName_);
  if (registered_) {
    bus.unregisterService(serviceName_);
    bus.unregisterObject(kObjectPath);
  }
  QDBusConnection::disconnectFromBus(connectionName_);
}

QString TMprisService::PlaybackStatus() const {
  switch (state_.Status) {
    case TMediaState::TStatus::Playing: return QStringLiteral("Playing");
    case TMediaState::TStatus::Paused: return QStringLiteral("Paused");
    case TMediaState::TStatus::Stopped: break;
  }
  return QStringLiteral("Stopped");
}

QVariantMap TMprisService::Metadata() const {
  QVariantMap m;
  // No channel: only the reserved NoTrack id, no other fields.
  if (state_.Channel.empty()) {
    m.insert("mpris:trackid", QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack")));
    return m;
  }
  // The id falls back to the channel name; ChannelId "dvb:1.2" gives
  // /org/orvane/Channel/dvb_3a1_2e2.
  const std::string& id = state_.ChannelId.empty() ? state_.Channel : state_.ChannelId;
  m.insert("mpris:trackid", QVariant::fromValue(QDBusObjectPath("/org/orvane/Channel/" + PathElement(id))));
  const QString channel = QString::fromUtf8(state_.Channel.data(), static_cast<int>(state_.Channel.size()));
  const QString programme = QString::fromUtf8(state_.Programme.data(), static_cast<int>(state_.Programme.size()));
  m.insert("xesam:title", programme.isEmpty() ? channel : programme);
  m.insert("xesam:artist", QStringList{channel});
  m.insert("xesam:album", channel);
  return m;
}

void TMprisService::Update(const TMediaState& state) {
  if (state == state_) return;
  const TMediaState old = state_;
  state_ = state;
  // 1.3 is stored as 1; NaN or infinity becomes 0.
  state_.Volume = std::isfinite(state_.Volume) ? std::clamp(state_.Volume, 0.0, 1.0) : 0.0;
  QVariantMap changed;
  if (old.Status != state_.Status) changed.insert("PlaybackStatus", PlaybackStatus());
  if (old.Channel != state_.Channel || old.ChannelId != state_.ChannelId || old.Programme != state_.Programme)
    changed.insert("Metadata", Metadata());
  if (old.Volume != state_.Volume) changed.insert("Volume", state_.Volume);
  if (!changed.isEmpty()) Announce(kPlayerInterface, changed);
}

void TMprisService::Announce(const QString& interface, const QVariantMap& changed) {
  if (!registered_) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
  // Arguments are the interface, the changed map and an empty list of invalidated properties.
  signal << interface << changed << QStringList();
  QDBusConnection(connectionName_).send(signal);
}

TMprisRootAdaptor::TMprisRootAdaptor(QObject* object, TMprisService* service)
    : QDBusAbstractAdaptor(object), service_(service) {}
void TMprisRootAdaptor::Raise() { Call(service_->Handlers().Raise); }
void TMprisRootAdaptor::Quit() { Call(service_->Handlers().Quit); }

TMprisPlayerAdaptor::TMprisPlayerAdaptor(QObject* object, TMprisService* service)
    : QDBusAbstractAdaptor(object), service_(service) {}
void TMprisPlayerAdaptor::SetVolume(double v) {
  // Only the handler is told; the Volume property changes once the owner calls Update with the new
  // state.
  if (!std::isfinite(v)) return;
  if (service_->Handlers().SetVolume) service_->Handlers().SetVolume(std::clamp(v, 0.0, 1.0));
}
void TMprisPlayerAdaptor::Next() { Call(service_->Handlers().Next); }
void TMprisPlayerAdaptor::Previous() { Call(service_->Handlers().Previous); }
void TMprisPlayerAdaptor::Pause() { Call(service_->Handlers().Pause); }
void TMprisPlayerAdaptor::PlayPause() { Call(service_->Handlers().PlayPause); }
void TMprisPlayerAdaptor::Stop() { Call(service_->Handlers().Stop); }
void TMprisPlayerAdaptor::Play() { Call(service_->Handlers().Play); }

}  // namespace orvane
