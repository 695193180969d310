/*
 * Maps a named POSIX shared memory object that only this user can use, and manages a robust,
 * process-shared, recursive mutex placed inside such a mapping. Data and Bytes point nowhere until
 * Open succeeds. TRobustMutex::Init must prepare the bytes before any TRobustMutex built on that
 * address calls Lock.
 */
#include "platform/sys/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/sys/unique_fd.h"

namespace orvane::sys {

// Creation is tried with O_EXCL so that made can tell a new object from an existing one. On EEXIST
// the object is reopened without O_CREAT. The uid and mode check after fstat applies to both
// paths, and created is set true only on full success.
bool TSharedMemory::Open(const std::string& name, size_t size, bool* created) {
  Close();
  if (created) *created = false;
  // A name of at least two characters starting with '/' is required, e.g. "/x". A size of 0 is
  // refused because mmap cannot map zero bytes.
  if (size == 0 || name.size() < 2 || name[0] != '/') return false;
  bool made = false;
  TUniqueFd fd(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.Valid()) {
    made = true;
  } else if (errno == EEXIST) {
    fd.Reset(::shm_open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0));
  }
  if (!fd.Valid()) return false;
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0) return false;
  // The object only grows and never shrinks: an existing object longer than size keeps its length,
  // and only its first size bytes are mapped.
  if (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) return false;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
  if (created) *created = made;
  return true;
}

void TSharedMemory::Close() {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

bool TSharedMemory::Unlink(const std::string& name) { return ::shm_unlink(name.c_str()) == 0; }

bool TRobustMutex::Init(void* where) {
  pthread_mutexattr_t a;
  if (pthread_mutexattr_init(&a) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(std::construct_at(static_cast<pthread_mutex_t*>(where)), &a) == 0;
  pthread_mutexattr_destroy(&a);
  return ok;
}

bool TRobustMutex::Lock() {
  // Cleared first so that RecoveredOwnerDeath reflects only this call.
  recovered_ = false;
  int rc = pthread_mutex_lock(m_);
  if (rc == EOWNERDEAD) {
    // The holder died inside its critical section; the data it guarded is
    // re-validated by the caller (counts and lengths are clamped on reading).
    recovered_ = true;
    // Without marking the mutex consistent, the next unlock would leave it unrecoverable for every
    // process.
    rc = pthread_mutex_consistent(m_);
  }
  return rc == 0;
}

void TRobustMutex::Unlock() { pthread_mutex_unlock(m_); }

}  // namespace orvane::sys
