#pragma once
// The desktop's media keys and media controls: the player as an MPRIS media
// player on the session bus (org.mpris.MediaPlayer2.Orvane, object
// /org/mpris/MediaPlayer2). Play, pause, stop, next and previous, volume,
// raise and quit come in as calls of the handlers; the current channel and
// programme go out as the track's metadata, with PropertiesChanged signals
// when they (or the playback status or the volume) change.
//
// When the name is taken (a second program running) the service registers
// as org.mpris.MediaPlayer2.Orvane.instance<pid>, as MPRIS asks. Without a
// session bus the object stays inert.
//
// Threads: GUI thread only.
#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <string>

namespace orvane {

struct TMediaState {
  enum class TStatus { Stopped, Playing, Paused };
  TStatus Status = TStatus::Stopped;
  std::string Channel;    // the channel's name, empty when none
  std::string ChannelId;  // its identity text (for the track id)
  std::string Programme;  // the programme running now, empty when unknown
  double Volume = 1.0;    // 0 .. 1
  bool operator==(const TMediaState&) const = default;
};

class TMprisService : public QObject {
  Q_OBJECT
 public:
  struct THandlers {
    std::function<void()> Play, Pause, PlayPause, Stop, Next, Previous, Raise, Quit;
    std::function<void(double)> SetVolume;  // 0 .. 1
  };
  static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.Orvane";
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

  // busAddress: empty for the session bus; a D-Bus address for tests.
  TMprisService(THandlers handlers, QString busAddress = {}, QObject* parent = nullptr);
  ~TMprisService() override;

  bool Registered() const { return registered_; }
  const QString& ServiceName() const { return serviceName_; }
  const QString& ConnectionName() const { return connectionName_; }

  // The player's state now; what changed is announced.
  void Update(const TMediaState& state);
  const TMediaState& State() const { return state_; }

  // For the adaptors.
  const THandlers& Handlers() const { return handlers_; }
  QVariantMap Metadata() const;
  QString PlaybackStatus() const;

 private:
  void Announce(const QString& interface, const QVariantMap& changed);

  THandlers handlers_;
  QString connectionName_, serviceName_;
  bool registered_ = false;
  TMediaState state_;
};

// org.mpris.MediaPlayer2
class TMprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
 public:
  TMprisRootAdaptor(QObject* object, TMprisService* service);
  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Orvane"); }
  QString DesktopEntry() const { return QStringLiteral("orvane"); }
  QStringList SupportedUriSchemes() const { return {}; }
  QStringList SupportedMimeTypes() const { return {}; }
 public Q_SLOTS:
  void Raise();
  void Quit();

 private:
  TMprisService* service_;
};

// org.mpris.MediaPlayer2.Player
class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(bool CanGoNext READ CanControl)
  Q_PROPERTY(bool CanGoPrevious READ CanControl)
  Q_PROPERTY(bool CanPlay READ CanControl)
  Q_PROPERTY(bool CanPause READ CanControl)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)
 public:
  TMprisPlayerAdaptor(QObject* object, TMprisService* service);
  QString PlaybackStatus() const { return service_->PlaybackStatus(); }
  double Rate() const { return 1.0; }
  void SetRate(double) {}  // live television plays at its own pace
  QVariantMap Metadata() const { return service_->Metadata(); }
  double Volume() const { return service_->State().Volume; }
  void SetVolume(double v);
  qlonglong Position() const { return 0; }
  bool CanSeek() const { return false; }
  bool CanControl() const { return true; }
 public Q_SLOTS:
  void Next();
  void Previous();
  void Pause();
  void PlayPause();
  void Stop();
  void Play();
  void Seek(qlonglong) {}
  void SetPosition(const QDBusObjectPath&, qlonglong) {}
  void OpenUri(const QString&) {}

 private:
  TMprisService* service_;
};

}  // namespace orvane
