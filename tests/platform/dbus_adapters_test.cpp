// logind power events and the screen-saver inhibitor against fake services
// on a private dbus-daemon that the test starts itself: the delay lock is
// held while the suspend callback runs and released after it, taken again
// on resume; signals from a peer that does not own logind's name are
// ignored; the screen saver is inhibited once and given back once; no bus
// or no service leaves both inert.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/qt/power_events.h"
#include "platform/qt/screensaver_inhibitor.h"
#include "support/qt_pump.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using test::PumpUntil;

// Everything sent on `connection` before this call has reached `destination`
// and been handled there, and what came back before the answer has been
// delivered here: an org.freedesktop.DBus.Peer.Ping travels behind it on the
// same ordered path. Shows that something did not happen without waiting
// for a while.
void Barrier(const QString& connection, const QString& destination, const QString& path = "/") {
  const QDBusMessage ping = QDBusMessage::createMethodCall(destination, path, "org.freedesktop.DBus.Peer", "Ping");
  QDBusPendingCall call = QDBusConnection(connection).asyncCall(ping);
  ASSERT_TRUE(PumpUntil([&] { return call.isFinished(); })) << "no answer to a ping of " << destination.toStdString();
  EXPECT_FALSE(call.isError()) << call.error().message().toStdString();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}
const QString kBusDaemon = QStringLiteral("org.freedesktop.DBus");

// A message bus of the test's own, with nothing on it.
class TPrivateBus {
 public:
  TPrivateBus() {
    const std::string program = test::ProgramPath("dbus-daemon");
    if (program.empty()) {
      error_ = "dbus-daemon is not installed (scripts/install-deps installs it)";
      return;
    }
    error_ = "dbus-daemon did not start";
    test::WriteFile(dir_ / "bus.conf",
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:dir=" +
                        dir_.Path().string() +
                        "</listen><auth>EXTERNAL</auth>"
                        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    if (!daemon_.Start({program, "--config-file=" + (dir_ / "bus.conf").string(), "--print-address",
                        "--nofork", "--nopidfile"}))
      return;
    if (!daemon_.WaitForLine("\n", 10000)) return;
    std::string out = daemon_.Output();
    address_ = QString::fromStdString(out.substr(0, out.find('\n')));
  }
  ~TPrivateBus() {
    daemon_.Kill(SIGTERM);
    daemon_.Wait(5000);
  }
  const QString& Address() const { return address_; }
  // Why there is no address.
  const std::string& Error() const { return error_; }
  // A connection of the test's own (the fake services' side).
  QDBusConnection Connect(const QString& name) {
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }
  void DisconnectAll() {
    for (const QString& n : names_) QDBusConnection::disconnectFromBus(n);
    names_.clear();
  }

 private:
  test::TTempDir dir_;
  test::TChild daemon_;
  QString address_;
  std::string error_;
  std::vector<QString> names_;
};

// ---- fake logind ----

class TFakeLogind : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public:
  struct TCall {
    QString what, who, why, mode;
  };
  std::vector<TCall> calls;
  std::vector<int> readEnds;  // one per lock handed out
  bool refuse = false;

  ~TFakeLogind() override {
    for (int fd : readEnds) ::close(fd);
  }
  // Whether the lock handed out as number i is still held by someone.
  bool Held(size_t i) const {
    pollfd p{readEnds.at(i), POLLIN, 0};
    return poll(&p, 1, 0) == 0;  // EOF/hang-up once every write end is closed
  }

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    calls.push_back({what, who, why, mode});
    int fds[2];
    if (refuse || pipe2(fds, O_CLOEXEC) != 0) {
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
      return QDBusUnixFileDescriptor();
    }
    readEnds.push_back(fds[0]);
    QDBusUnixFileDescriptor lock(fds[1]);  // keeps a copy of its own
    ::close(fds[1]);
    return lock;
  }
};

struct TPowerFixture : ::testing::Test {
  std::unique_ptr<TPrivateBus> bus;
  QDBusConnection service{QString()};
  TFakeLogind logind;

  void SetUp() override {
    bus = std::make_unique<TPrivateBus>();
    ASSERT_FALSE(bus->Address().isEmpty()) << bus->Error();
    service = bus->Connect("fake-logind");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerObject("/org/freedesktop/login1", &logind, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.login1"));
  }
  void TearDown() override {
    if (bus) bus->DisconnectAll();
  }
  void SendPrepareForSleep(QDBusConnection& from, bool start) {
    QDBusMessage signal =
        QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << start;
    ASSERT_TRUE(from.send(signal));
  }
};

TEST_F(TPowerFixture, DelayLockIsHeldDuringSuspendReleasedAfterItAndTakenAgainOnResume) {
  TPowerEvents power(bus->Address());
  int suspends = 0, resumes = 0;
  bool heldDuringSuspend = false;
  power.OnSuspend = [&] {
    ++suspends;
    heldDuringSuspend = power.HoldsInhibitor() && logind.Held(0);
  };
  power.OnResume = [&] { ++resumes; };
  ASSERT_TRUE(power.Start());
  ASSERT_TRUE(PumpUntil([&] { return power.HoldsInhibitor(); }));
  ASSERT_EQ(logind.calls.size(), 1u);
  EXPECT_EQ(logind.calls[0].what, "sleep");
  EXPECT_EQ(logind.calls[0].who, "Orvane");
  EXPECT_EQ(logind.calls[0].mode, "delay");
  EXPECT_FALSE(logind.calls[0].why.isEmpty());
  ASSERT_TRUE(PumpUntil([&] { return logind.Held(0); }));

  SendPrepareForSleep(service, true);
  ASSERT_TRUE(PumpUntil([&] { return suspends == 1; }));
  EXPECT_TRUE(heldDuringSuspend);
  EXPECT_FALSE(power.HoldsInhibitor());
  EXPECT_TRUE(PumpUntil([&] { return !logind.Held(0); })) << "the lock was not given back after the suspend";

  SendPrepareForSleep(service, false);
  ASSERT_TRUE(PumpUntil([&] { return resumes == 1 && power.HoldsInhibitor(); }));
  ASSERT_EQ(logind.calls.size(), 2u);
  EXPECT_TRUE(logind.Held(1));
  EXPECT_EQ(suspends, 1);

  // A second resume without a suspend before it does nothing (no second
  // resume, no lock asked for).
  SendPrepareForSleep(service, false);
  Barrier(service.name(), kBusDaemon);
  Barrier(power.ConnectionName(), kBusDaemon);  // the signal is handled
  Barrier(power.ConnectionName(), "org.freedesktop.login1", "/org/freedesktop/login1");  // a call it made is in
  EXPECT_EQ(resumes, 1);
  EXPECT_EQ(logind.calls.size(), 2u);
}

TEST_F(TPowerFixture, SignalsFromAPeerThatIsNotLogindAreIgnored) {
  TPowerEvents power(bus->Address());
  int suspends = 0;
  power.OnSuspend = [&] { ++suspends; };
  ASSERT_TRUE(power.Start());
  ASSERT_TRUE(PumpUntil([&] { return power.HoldsInhibitor(); }));
  QDBusConnection impostor = bus->Connect("impostor");
  SendPrepareForSleep(impostor, true);
  Barrier(impostor.name(), kBusDaemon);
  Barrier(power.ConnectionName(), kBusDaemon);
  EXPECT_EQ(suspends, 0);
  EXPECT_TRUE(power.HoldsInhibitor());
  SendPrepareForSleep(service, true);
  EXPECT_TRUE(PumpUntil([&] { return suspends == 1; }));
}

TEST_F(TPowerFixture, AThrowingCallbackStillReleasesTheLockAndARefusedLockIsSurvived) {
  TPowerEvents power(bus->Address());
  power.OnSuspend = [] { throw std::runtime_error("stop failed"); };
  ASSERT_TRUE(power.Start());
  ASSERT_TRUE(PumpUntil([&] { return power.HoldsInhibitor(); }));
  SendPrepareForSleep(service, true);
  ASSERT_TRUE(PumpUntil([&] { return power.SuspendCount() == 1; }));
  EXPECT_FALSE(power.HoldsInhibitor());
  EXPECT_TRUE(PumpUntil([&] { return !logind.Held(0); }));

  // logind refusing the lock (an error reply) leaves the events working.
  logind.refuse = true;
  int resumes = 0;
  power.OnResume = [&] { ++resumes; };
  SendPrepareForSleep(service, false);
  ASSERT_TRUE(PumpUntil([&] { return resumes == 1 && logind.calls.size() == 2; }));
  Barrier(power.ConnectionName(), "org.freedesktop.login1", "/org/freedesktop/login1");  // the refusal is in
  EXPECT_FALSE(power.HoldsInhibitor());
  EXPECT_TRUE(power.Active());
  // The next cycle asks again and holds the lock once logind grants it.
  logind.refuse = false;
  SendPrepareForSleep(service, true);
  SendPrepareForSleep(service, false);
  ASSERT_TRUE(PumpUntil([&] { return resumes == 2 && power.HoldsInhibitor(); }));
  EXPECT_EQ(logind.calls.size(), 3u);
}

TEST(PowerEventsInert, NoBusOrNoLogindLeavesItInert) {
  TPowerEvents nowhere(QStringLiteral("unix:path=/nonexistent/orvane-test-bus"));
  bool called = false;
  nowhere.OnSuspend = [&] { called = true; };
  EXPECT_FALSE(nowhere.Start());
  EXPECT_FALSE(nowhere.Active());
  EXPECT_FALSE(nowhere.HoldsInhibitor());

  TPrivateBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << bus.Error();
  TPowerEvents empty(bus.Address());
  EXPECT_FALSE(empty.Start());  // nobody owns org.freedesktop.login1
  EXPECT_FALSE(empty.Active());
  EXPECT_FALSE(called);
}

// ---- fake screen saver ----

class TFakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  std::vector<std::pair<QString, QString>> inhibits;
  std::vector<uint> uninhibits;
  uint next = 41;

 public slots:
  uint Inhibit(const QString& application, const QString& reason) {
    inhibits.emplace_back(application, reason);
    return ++next;
  }
  void UnInhibit(uint cookie) { uninhibits.push_back(cookie); }
};

struct TScreenSaverFixture : ::testing::Test {
  std::unique_ptr<TPrivateBus> bus;
  QDBusConnection service{QString()};
  TFakeScreenSaver saver;

  void SetUp() override {
    bus = std::make_unique<TPrivateBus>();
    ASSERT_FALSE(bus->Address().isEmpty()) << bus->Error();
    service = bus->Connect("fake-screensaver");
    ASSERT_TRUE(service.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
  }
  void TearDown() override {
    if (bus) bus->DisconnectAll();
  }
};

TEST_F(TScreenSaverFixture, OnAndOffAreIdempotentAndTheCookieGoesBack) {
  TScreenSaverInhibitor inhibitor(bus->Address());
  ASSERT_TRUE(inhibitor.Available());
  inhibitor.On();
  inhibitor.On();
  ASSERT_TRUE(PumpUntil([&] { return inhibitor.Inhibiting(); }));
  inhibitor.On();
  Barrier(inhibitor.ConnectionName(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
  ASSERT_EQ(saver.inhibits.size(), 1u);
  EXPECT_EQ(saver.inhibits[0].first, "Orvane");
  EXPECT_EQ(saver.inhibits[0].second, "Playing TV");
  inhibitor.Off();
  inhibitor.Off();
  ASSERT_TRUE(PumpUntil([&] { return saver.uninhibits.size() == 1; }));
  EXPECT_EQ(saver.uninhibits[0], 42u);
  EXPECT_FALSE(inhibitor.Inhibiting());

  // Stopped before the answer came: the late cookie is given back.
  inhibitor.On();
  inhibitor.Off();
  ASSERT_TRUE(PumpUntil([&] { return saver.uninhibits.size() == 2; }));
  EXPECT_EQ(saver.uninhibits[1], 43u);
  EXPECT_FALSE(inhibitor.Inhibiting());

  // Destroyed while inhibiting: the cookie goes back too.
  {
    TScreenSaverInhibitor playing(bus->Address());
    playing.On();
    ASSERT_TRUE(PumpUntil([&] { return playing.Inhibiting(); }));
  }
  EXPECT_TRUE(PumpUntil([&] { return saver.uninhibits.size() == 3; }));
  EXPECT_EQ(saver.uninhibits[2], 44u);
}

TEST(ScreenSaverInert, NoBusOrNoServiceLeavesItInert) {
  TScreenSaverInhibitor nowhere(QStringLiteral("unix:path=/nonexistent/orvane-test-bus"));
  EXPECT_FALSE(nowhere.Available());
  nowhere.On();
  EXPECT_FALSE(nowhere.Inhibiting());
  nowhere.Off();

  TPrivateBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << bus.Error();
  TScreenSaverInhibitor lonely(bus.Address());
  lonely.On();
  EXPECT_TRUE(PumpUntil([&] { return !lonely.Available(); }));  // the service is unknown: quiet from now on
  EXPECT_FALSE(lonely.Inhibiting());
  lonely.Off();
  lonely.On();
  Barrier(lonely.ConnectionName(), kBusDaemon);
  EXPECT_FALSE(lonely.Inhibiting());
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

#include "dbus_adapters_test.moc"
