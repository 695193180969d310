#pragma once
// Keeps the screen saver away while a picture plays:
// org.freedesktop.ScreenSaver.Inhibit("Orvane", "Playing TV") on the session
// bus when switched on, UnInhibit(cookie) when switched off. On and Off are
// idempotent; a cookie that arrives after Off is given back at once. Without
// a session bus or without the service the object stays inert.
//
// Threads: GUI thread only; the calls are asynchronous.
#include <QObject>
#include <QString>

#include <cstdint>

namespace orvane {

class TScreenSaverInhibitor : public QObject {
  Q_OBJECT
 public:
  // busAddress: empty for the session bus; a D-Bus address for tests.
  explicit TScreenSaverInhibitor(QString busAddress = {}, QObject* parent = nullptr);
  ~TScreenSaverInhibitor() override;

  void SetInhibited(bool on);
  void On() { SetInhibited(true); }
  void Off() { SetInhibited(false); }
  // What the owner asked for (not whether the service answered).
  bool Wanted() const { return wanted_; }
  // Whether a cookie is held right now.
  bool Inhibiting() const { return haveCookie_; }
  bool Available() const { return available_; }
  // The name of its own bus connection (QDBusConnection(name)).
  const QString& ConnectionName() const { return connectionName_; }

 private:
  void Update();

  QString busAddress_, connectionName_;
  bool available_ = false;
  bool wanted_ = false;
  bool pending_ = false;
  bool haveCookie_ = false;
  uint32_t cookie_ = 0;
};

}  // namespace orvane
