/*
 * Checks TUnixSignalWatcher. SIGTERM, SIGINT and SIGHUP, each raised from inside a running event
 * loop, are reported through signalReceived and end app.exec() with 0. Destroying a watcher puts
 * back the SIGHUP handler that was there before. A second SIGTERM that arrives before the loop has
 * quit kills the process.
 */
#include "platform/qt/unix_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QTimer>
#include <vector>

namespace orvane {
namespace {

// These are globals because QCoreApplication keeps references to argc and argv, which must stay
// valid for the application's whole life.
int gArgc = 1;
char gName[] = "test";
char* gArgv[] = {gName, nullptr};

TEST(UnixSignals, EachSignalBecomesAQuitOfTheEventLoop) {
  QCoreApplication app(gArgc, gArgv);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    std::vector<int> seen;
    TUnixSignalWatcher watcher;  // default action: quit the loop
    ASSERT_TRUE(watcher.Active());
    QObject::connect(&watcher, &TUnixSignalWatcher::signalReceived, [&](int s) { seen.push_back(s); });
    QTimer::singleShot(0, [sig] { ::raise(sig); });
    bool timedOut = false;
    // If the signal is lost, this timer exits the loop with 1, so the test fails instead of
    // hanging.
    QTimer::singleShot(20000, [&] {
      timedOut = true;
      QCoreApplication::exit(1);
    });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(seen, std::vector<int>{sig});
    EXPECT_EQ(watcher.LastSignal(), sig);
  }
}

TEST(UnixSignals, TheHandlerBeforeTheWatcherComesBack) {
  struct sigaction before {}, after {};
  sigaction(SIGHUP, nullptr, &before);
  {
    QCoreApplication app(gArgc, gArgv);
    TUnixSignalWatcher watcher([](int) {});
    struct sigaction during {};
    sigaction(SIGHUP, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(UnixSignalsDeathTest, ASecondSignalBeforeTheQuitEndsTheProcess) {
  // With the threadsafe style, gtest re-executes the binary for the death test instead of forking
  // this process as it is.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        QCoreApplication app(gArgc, gArgv);
        TUnixSignalWatcher watcher([](int) {});  // a quit that never comes
        ::raise(SIGTERM);
        ::raise(SIGTERM);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace orvane
