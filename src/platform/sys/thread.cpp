/*
 * Names the calling thread and sets its nice value by passing its kernel thread id, instead of a
 * process id, to getpriority and setpriority.
 */
#include "platform/sys/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace orvane::sys {

namespace {

// Under Linux, the gettid value in a PRIO_PROCESS call addresses this one thread.
id_t Tid() { return static_cast<id_t>(::syscall(SYS_gettid)); }

}  // namespace

void SetThreadName(std::string_view name) {
  // pthread_setname_np accepts 16 bytes including the terminating NUL, so the name is cut to 15.
  const std::string n(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), n.c_str());
}

int ThreadNice() {
  // getpriority can legitimately return -1, so only errno shows a failure; it is cleared first.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, Tid());
  return errno == 0 ? nice : 0;
}

bool SetThreadNice(int nice) {
  // Out-of-range requests are clamped; for example, 25 becomes 19.
  return ::setpriority(PRIO_PROCESS, Tid(), std::clamp(nice, -20, 19)) == 0;
}

bool AdjustThreadNice(int delta) {
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, Tid());
  if (errno != 0) return false;
  return SetThreadNice(now + delta);
}

bool RaiseThreadNice(int nice) {
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, Tid());
  if (errno != 0) return false;
  // A smaller nice value means a higher priority. When nice is not below the current value,
  // nothing changes and true is returned.
  return nice < now ? SetThreadNice(nice) : true;
}

}  // namespace orvane::sys
