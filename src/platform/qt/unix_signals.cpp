#include "platform/qt/unix_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <atomic>
#include <cerrno>

namespace orvane {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};
std::atomic<int> g_pending{0};  // signals written but not yet handled
struct sigaction g_previous[3];

extern "C" void OnSignal(int sig) {
  int savedErrno = errno;
  if (g_pending.fetch_add(1) >= 1) {
    // The first quit has not got through: give the user the default action.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

TUnixSignalWatcher::TUnixSignalWatcher(std::function<void(int)> onSignal, std::function<void()> onCommitData,
                                       QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)), onCommitData_(std::move(onCommitData)) {
  if (g_pipe[0] >= 0) return;  // another watcher owns the signals
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  g_pending = 0;
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadSignals(); });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  active_ = true;
  for (size_t i = 0; i < std::size(kSignals); ++i)
    if (::sigaction(kSignals[i], &sa, &g_previous[i]) != 0) active_ = false;

  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
      if (onCommitData_) onCommitData_();
    }, Qt::DirectConnection);
  }
}

TUnixSignalWatcher::~TUnixSignalWatcher() {
  if (!notifier_) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  notifier_.reset();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void TUnixSignalWatcher::ReadSignals() {
  unsigned char buf[16];
  ssize_t n;
  while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      lastSignal_ = buf[i];
      emit signalReceived(buf[i]);
      if (onSignal_)
        onSignal_(buf[i]);
      else
        QCoreApplication::quit();
    }
  }
}

}  // namespace orvane
