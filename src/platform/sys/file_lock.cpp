/*
 * Holds one descriptor for a lock file and takes or drops flock locks on it. Open must succeed
 * first, or Lock fails.
 */
#include "platform/sys/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace orvane::sys {

bool TFileLock::Open(const std::string& path) {
  fd_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  return fd_.Valid();
}

bool TFileLock::Lock(TKind kind, bool wait) {
  if (!fd_.Valid()) return false;
  int op = (kind == TKind::Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  int rc;
  // A wait interrupted by a signal is retried. With LOCK_NB, a conflict fails at once instead.
  do rc = ::flock(fd_.Get(), op);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void TFileLock::Unlock() {
  if (fd_.Valid()) ::flock(fd_.Get(), LOCK_UN);
}

}  // namespace orvane::sys
