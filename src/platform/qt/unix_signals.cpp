/*
 * Turns SIGTERM, SIGINT and SIGHUP into callbacks on the GUI thread. The handler only writes the
 * signal number into a non-blocking self-pipe, and a socket notifier reads that pipe later. A
 * watcher installs its handlers only if no other watcher currently holds the globals, and its
 * destructor puts the saved actions back.
 */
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

// g_previous is indexed in step with this array, so adding a signal here means enlarging
// g_previous too.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The write end of the watcher's self-pipe, for the handler (-1: no watcher).
std::atomic<int> g_writeEnd{-1};
// Only lock-free atomics may be touched from a signal handler, so the build fails rather than risk
// a lock inside OnSignal.
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
std::atomic<int> g_pending{0};  // signals written but not yet handled
struct sigaction g_previous[3];

extern "C" void OnSignal(int sig) {
  // The write below may change errno under code that the signal interrupted, so errno is put back
  // before returning.
  int savedErrno = errno;
  // g_pending counts every signal since the constructor reset it. From the second one on, the
  // default action is restored and raised, so SIGINT followed by SIGTERM ends the process on the
  // SIGTERM.
  if (g_pending.fetch_add(1) >= 1) {
    // The first quit has not got through: give the user the default action.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  unsigned char byte = static_cast<unsigned char>(sig);
  // The pipe is non-blocking, so when it is full the byte is dropped rather than blocking inside
  // the handler.
  [[maybe_unused]] ssize_t n = ::write(g_writeEnd.load(), &byte, 1);
  errno = savedErrno;
}

}  // namespace

TUnixSignalWatcher::TUnixSignalWatcher(std::function<void(int)> onSignal, std::function<void()> onCommitData,
                                       QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)), onCommitData_(std::move(onCommitData)) {
  if (g_writeEnd.load() >= 0) return;  // another watcher owns the signals
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd_.Reset(fds[0]);
  writeEnd_.Reset(fds[1]);
  g_writeEnd = writeEnd_.Get();
  g_pending = 0;
  notifier_ = std::make_unique<QSocketNotifier>(readEnd_.Get(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadSignals(); });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  active_ = true;
  // The handlers go in only after the notifier is connected, so a byte written at once is still
  // read.
  for (size_t i = 0; i < std::size(kSignals); ++i)
    if (::sigaction(kSignals[i], &sa, &g_previous[i]) != 0) active_ = false;

  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // A direct connection runs the callback inside the emitting call, so the saving ends before
    // the session request returns.
    connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
      if (onCommitData_) onCommitData_();
    }, Qt::DirectConnection);
  }
}

TUnixSignalWatcher::~TUnixSignalWatcher() {
  if (!notifier_) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  notifier_.reset();
  g_writeEnd = -1;  // the handlers are gone; the pipe closes with its holders
}

void TUnixSignalWatcher::ReadSignals() {
  unsigned char buf[16];
  ssize_t n;
  // Drains the pipe until read reports nothing left. Each byte carries one signal number, so two
  // signals queued together produce two callbacks.
  while ((n = ::read(readEnd_.Get(), buf, sizeof buf)) > 0) {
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
