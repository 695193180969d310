#pragma once
// POSIX shared memory objects private to the user, and a robust,
// process-shared, recursive mutex living in one.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvane::sys {

// A shared memory object (shm_open) mapped read-write. Created with mode
// 0600; an existing object must belong to this uid and be closed to group and
// others, otherwise Open fails (somebody else's object is never used).
class TSharedMemory {
 public:
  TSharedMemory() = default;
  ~TSharedMemory() { Close(); }
  TSharedMemory(const TSharedMemory&) = delete;
  TSharedMemory& operator=(const TSharedMemory&) = delete;

  // name starts with "/"; size is the number of bytes mapped (the object is
  // grown to it when shorter; new bytes are zero). created tells whether
  // this call made the object.
  bool Open(const std::string& name, size_t size, bool* created = nullptr);
  void Close();
  bool IsOpen() const { return data_ != nullptr; }
  std::span<uint8_t> Bytes() const { return {data_, size_}; }
  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  static bool Unlink(const std::string& name);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A mutex at a given address in shared memory. Robust: when its holder dies,
// the next Lock repairs it (EOWNERDEAD -> pthread_mutex_consistent) and goes
// on. Recursive for the thread that holds it. Waits without time limit.
class TRobustMutex {
 public:
  // Bytes a mutex needs.
  static constexpr size_t kSize = sizeof(pthread_mutex_t);
  // Initialises a mutex in place (only while no other process uses it).
  static bool Init(void* where);
  explicit TRobustMutex(void* where) : m_(static_cast<pthread_mutex_t*>(where)) {}
  // False only when the mutex is unusable (never initialised, unrecoverable).
  bool Lock();
  void Unlock();
  // True when the last Lock found the previous holder dead.
  bool RecoveredOwnerDeath() const { return recovered_; }

 private:
  pthread_mutex_t* m_;
  bool recovered_ = false;
};

}  // namespace orvane::sys
