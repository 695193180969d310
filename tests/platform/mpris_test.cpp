// The media keys: the player's MPRIS service on a private session bus the
// test starts, called with dbus-send as a desktop's media-key handler would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <string>
#include <vector>

#include "platform/qt/mpris.h"
#include "support/qt_pump.h"
#include "support/test_support.h"

namespace orvane {
namespace {

// dbus-daemon --session of the test's own.
class TSessionBus {
 public:
  // Starts a private dbus-daemon and takes the first line it prints as the bus address. If the
  // program is missing, fails to start or prints no newline before WaitForLine's 10000 timeout,
  // address_ stays empty, and every test checks for that before it uses the bus.
  TSessionBus() {
    const std::string program = test::ProgramPath("dbus-daemon");
    if (program.empty()) return;
    if (!daemon_.Start({program, "--session", "--print-address", "--nofork", "--nopidfile"})) return;
    if (!daemon_.WaitForLine("\n", 10000)) return;
    const std::string out = daemon_.Output();
    // --print-address ends the address with a newline, so the address is the text before the first
    // newline. WaitForLine succeeded, so a newline is present.
    address_ = QString::fromStdString(out.substr(0, out.find('\n')));
  }
  // Ends the daemon with SIGTERM and waits for it, so no bus outlives the test that started it.
  ~TSessionBus() {
    daemon_.Kill(SIGTERM);
    daemon_.Wait(5000);
  }
  const QString& Address() const { return address_; }

 private:
  test::TChild daemon_;
  QString address_;
};

// Runs dbus-send against the bus while this thread keeps serving D-Bus.
std::string DbusSend(const QString& address, const QStringList& args, int* exitCode = nullptr) {
  // With --print-reply, dbus-send waits for the answer, and the answer comes from the
  // TMprisService living on this thread. The process is therefore awaited by pumping events in
  // PumpUntil, not by a blocking wait that would keep the service from replying.
  QProcess p;
  p.setProgram(QString::fromStdString(test::ProgramPath("dbus-send")));
  // Each call goes to the fixed service name and object path. The caller appends the
  // interface-qualified method and any typed arguments.
  p.setArguments(QStringList{"--bus=" + address, "--print-reply", "--dest=" + QString(TMprisService::kServiceName),
                             TMprisService::kObjectPath} +
                 args);
  p.start();
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_TRUE(test::PumpUntil([&] { return p.state() == QProcess::NotRunning; }, 60000)) << "dbus-send hangs";
  if (exitCode) *exitCode = p.exitCode();
  // Standard error is appended so that a D-Bus error reply shows up in the failure messages that
  // print this text.
  return p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
}

TEST(Mpris, MediaKeysReachThePlayerAndTheChannelIsTheTrack) {
  ASSERT_EQ(test::MissingPrograms({"dbus-daemon", "dbus-send"}), "");
  TSessionBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
  std::vector<std::string> calls;
  // note(name) makes a handler that appends its own name to calls. The vector then records both
  // which handlers ran and in what order.
  auto note = [&calls](const char* name) { return [&calls, name] { calls.push_back(name); }; };
  TMprisService::THandlers h;
  h.Play = note("Play");
  h.Pause = note("Pause");
  h.PlayPause = note("PlayPause");
  h.Stop = note("Stop");
  h.Next = note("Next");
  h.Previous = note("Previous");
  h.Raise = note("Raise");
  h.Quit = note("Quit");
  // std::to_string prints six decimals, so the first four characters are kept: 0.25 gives
  // "0.250000" and then "0.25", and 1.0 gives "1.000000" and then "1.00".
  h.SetVolume = [&](double v) { calls.push_back("Volume " + std::to_string(v).substr(0, 4)); };
  TMprisService mpris(h, bus.Address());
  ASSERT_TRUE(mpris.Registered());
  // The first player on a bus gets the plain name, without the instance suffix the second test
  // expects.
  EXPECT_EQ(mpris.ServiceName().toStdString(), "org.mpris.MediaPlayer2.Orvane");

  const std::vector<std::string> keys = {"PlayPause", "Pause", "Play", "Stop", "Next", "Previous"};
  for (const std::string& k : keys) {
    int rc = -1;
    // An exit code of 0 means the service answered with a reply rather than a D-Bus error.
    const std::string out = DbusSend(bus.Address(), {QString::fromStdString("org.mpris.MediaPlayer2.Player." + k)}, &rc);
    EXPECT_EQ(rc, 0) << k << ": " << out;
  }
  DbusSend(bus.Address(), {"org.mpris.MediaPlayer2.Raise"});
  DbusSend(bus.Address(), {"org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player",
                           "string:Volume", "variant:double:0.25"});
  // The expected list holds "Volume 1.00" for this call, so a value of 7 reaches SetVolume only
  // after being limited to 1.
  DbusSend(bus.Address(), {"org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player",
                           "string:Volume", "variant:double:7"});  // clamped
  std::vector<std::string> expected = keys;
  // Quit is never called, so it must not appear. The order is the six keys, then Raise, then the
  // two volume sets.
  expected.insert(expected.end(), {"Raise", "Volume 0.25", "Volume 1.00"});
  EXPECT_EQ(calls, expected);

  auto get = [&](const char* property) {
    return DbusSend(bus.Address(), {"org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2.Player",
                                    QString("string:") + property});
  };
  // Before any Update the service reports Stopped and a Metadata track id of NoTrack.
  EXPECT_NE(get("PlaybackStatus").find("\"Stopped\""), std::string::npos);
  EXPECT_NE(get("Metadata").find("/org/mpris/MediaPlayer2/TrackList/NoTrack"), std::string::npos);

  TMediaState s;
  s.Status = TMediaState::TStatus::Playing;
  s.Channel = "Demo Eins";
  s.ChannelId = "1:2:3";
  s.Programme = "Nachrichten \xC3\xBC";
  s.Volume = 0.5;
  mpris.Update(s);
  EXPECT_NE(get("PlaybackStatus").find("\"Playing\""), std::string::npos);
  const std::string meta = get("Metadata");
  EXPECT_NE(meta.find("\"Nachrichten \xC3\xBC\""), std::string::npos) << meta;  // the programme is the title
  EXPECT_NE(meta.find("\"Demo Eins\""), std::string::npos) << meta;
  // D-Bus object path elements allow only letters, digits and underscores, so each ':' in "1:2:3"
  // is written as "_3a", its hex code.
  EXPECT_NE(meta.find("/org/orvane/Channel/1_3a2_3a3"), std::string::npos) << meta;
  EXPECT_NE(get("Volume").find("double 0.5"), std::string::npos);
  const std::string identity = DbusSend(bus.Address(), {"org.freedesktop.DBus.Properties.Get",
                                                        "string:org.mpris.MediaPlayer2", "string:Identity"});
  EXPECT_NE(identity.find("\"Orvane\""), std::string::npos);
}

TEST(Mpris, ChangesAreAnnouncedToTheDesktop) {
  ASSERT_EQ(test::MissingPrograms({"dbus-daemon", "dbus-monitor"}), "");
  TSessionBus bus;
  ASSERT_FALSE(bus.Address().isEmpty());
  // Empty handlers are enough here: only outgoing signals are observed.
  TMprisService mpris({}, bus.Address());
  ASSERT_TRUE(mpris.Registered());
  // A desktop's media-key handler listens for PropertiesChanged.
  QProcess monitor;
  monitor.setProgram(QString::fromStdString(test::ProgramPath("dbus-monitor")));
  // The match rule limits the monitor's output to PropertiesChanged signals.
  monitor.setArguments({"--address", bus.Address(), "type='signal',member='PropertiesChanged'"});
  monitor.start();
  ASSERT_TRUE(monitor.waitForStarted(30000));
  QByteArray seen;
  // The monitor listens once the bus took its name back (NameLost follows
  // its BecomeMonitor call).
  ASSERT_TRUE(test::PumpUntil([&] {
    // readAllStandardOutput drains what has arrived, so the output is accumulated in seen across
    // polls.
    seen += monitor.readAllStandardOutput();
    return seen.contains("NameLost");
  }, 30000)) << seen.toStdString();
  TMediaState s;
  s.Status = TMediaState::TStatus::Playing;
  s.Channel = "Demo Zwei";
  // A single Update must emit PropertiesChanged carrying both the new channel and the Playing
  // status.
  mpris.Update(s);
  ASSERT_TRUE(test::PumpUntil([&] {
    seen += monitor.readAllStandardOutput();
    return seen.contains("Demo Zwei") && seen.contains("\"Playing\"");
  }, 30000)) << seen.toStdString();
  EXPECT_TRUE(seen.contains("org.mpris.MediaPlayer2.Player"));
  monitor.kill();
  monitor.waitForFinished(30000);
}

TEST(Mpris, ASecondPlayerTakesAnInstanceName) {
  TSessionBus bus;
  ASSERT_FALSE(bus.Address().isEmpty());
  TMprisService first({}, bus.Address());
  // Both services share one process, so the second name's suffix is this process's own pid.
  TMprisService second({}, bus.Address());
  ASSERT_TRUE(first.Registered());
  ASSERT_TRUE(second.Registered());
  EXPECT_EQ(second.ServiceName().toStdString(),
            std::string("org.mpris.MediaPlayer2.Orvane.instance") + std::to_string(QCoreApplication::applicationPid()));
}

TEST(Mpris, WithoutABusItStaysInert) {
  // The address points at no socket, so registration fails, yet Update still stores the state,
  // which State() returns.
  TMprisService none({}, "unix:path=/nonexistent/bus");
  EXPECT_FALSE(none.Registered());
  none.Update(TMediaState{TMediaState::TStatus::Playing, "x", "y", "z", 0.3});
  EXPECT_EQ(none.State().Channel, "x");
}

}  // namespace
}  // namespace orvane

// gtest strips its own flags from argc and argv first. The QCoreApplication must exist before the
// tests run, because they pump its event loop and use QDBus.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
