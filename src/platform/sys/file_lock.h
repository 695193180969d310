#pragma once
// flock(2) on a file that is opened (created 0600) for the purpose. The lock
// goes away with the process, however it ends.
#include <string>

#include "platform/sys/unique_fd.h"

namespace orvane::sys {

class TFileLock {
 public:
  enum class TKind { Shared, Exclusive };
  TFileLock() = default;
  // Opens (creates) the file; false when it cannot be opened.
  bool Open(const std::string& path);
  // wait=false: returns false at once when another holder conflicts.
  bool Lock(TKind kind, bool wait);
  void Unlock();
  void Close() { fd_.Reset(); }
  bool IsOpen() const { return fd_.Valid(); }

 private:
  TUniqueFd fd_;
};

}  // namespace orvane::sys
