#pragma once
// Where a command writes a file it was asked to produce (-o OUT): "-" is
// standard output; a device, a FIFO or a socket is written directly, as a
// shell redirection would; a regular file (or a new name) gets one atomic
// save, so that a failed or empty run leaves nothing behind and an existing
// file stays as it was until the new one is complete.
#include <cstdint>
#include <span>
#include <string>

#include "common/atomic_file.h"
#include "platform/sys/unique_fd.h"

namespace orvane::cli {

class TOutputFile {
 public:
  enum class TKind { None, File, Direct, StandardOutput };

  bool Open(const std::string& path, std::string& error);
  bool Write(std::span<const uint8_t> bytes, std::string& error);
  // A file replaces the target now; direct output is complete as written.
  bool Commit(std::string& error);
  // A file's temporary copy is removed; what went to a device or pipe stays sent.
  void Abandon();

  TKind Kind() const { return kind_; }
  const std::string& Path() const { return path_; }

 private:
  TKind kind_ = TKind::None;
  std::string path_;
  TAtomicFile file_;
  sys::TUniqueFd direct_;
};

}  // namespace orvane::cli
