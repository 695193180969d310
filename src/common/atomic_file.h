#pragma once
// Saving a file a user would miss (settings, channel lists, the configuration
// copied from the program folder, a command's output file) without ever
// leaving it half-written: the bytes go to a temporary file in the target's
// own folder, are flushed to the disk, and then replace the target by one
// rename; the folder is flushed last so that the rename survives a crash.
//
// Only regular files are replaced this way. Renaming over a device, a FIFO or
// a socket would put a regular file in its place (/dev/null run as root), so
// a save to such a name fails; the command-line output, which may go to a
// device or a pipe on purpose, writes those directly (cli/cli_output.h).
// A symbolic link is followed: the file it points to is replaced, the link
// stays, and the replaced file keeps its permission bits (and its owner and
// group where the process may set them).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/sys/unique_fd.h"

namespace orvane {

// The file a save of `path` replaces: symbolic links followed. False (error
// says why) when the path names something other than a regular file.
bool ResolveSaveTarget(const std::string& path, std::string& target, std::string* error = nullptr);

// One atomic save, written in pieces. Open, Write as often as needed, then
// Commit; a file neither committed nor abandoned is abandoned by the
// destructor, which removes the temporary file and leaves the target as it was.
class TAtomicFile {
 public:
  TAtomicFile() = default;
  ~TAtomicFile() { Abandon(); }
  TAtomicFile(TAtomicFile&& other) noexcept;
  TAtomicFile& operator=(TAtomicFile&& other) noexcept;
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Creates the temporary file next to the target. newFileMode gives the
  // permission bits of a target that does not exist yet (the umask applies);
  // an existing target keeps its own.
  bool Open(const std::string& path, unsigned newFileMode = 0666, std::string* error = nullptr);
  // Sets exactly these permission bits on the new file (the umask does not
  // narrow them), for files that must be shared with a group.
  bool SetMode(unsigned mode);
  bool Write(std::span<const uint8_t> bytes, std::string* error = nullptr);
  bool Write(std::string_view bytes, std::string* error = nullptr) {
    return Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), error);
  }
  // Flushes, closes and renames over the target. On failure the target is
  // untouched and the temporary file is gone.
  bool Commit(std::string* error = nullptr);
  // Removes the temporary file; the target stays as it was.
  void Abandon();

  bool IsOpen() const { return fd_.Valid(); }
  // The file that Commit replaces (the path with symbolic links followed).
  const std::string& Target() const { return target_; }
  uint64_t BytesWritten() const { return written_; }

 private:
  sys::TUniqueFd fd_;
  std::string target_;
  std::string temp_;
  uint64_t written_ = 0;
};

// Writes bytes to path in one atomic save (see above). On failure the target
// is left as it was, no temporary file remains and error (when given) says why.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Steps for a saver that stages several files before it replaces any (the
// channel list with its backup): each is one part of the save above.
//
// Creates or truncates path, writes all bytes and flushes them to the disk.
bool WriteFileSynced(const std::string& path, std::span<const uint8_t> bytes, unsigned mode = 0666,
                     std::string* error = nullptr);
// Renames from over to (which keeps its permission bits) and flushes the
// folder. Refuses (false) when `to` exists and is not a regular file.
bool ReplaceFile(const std::string& from, const std::string& to, std::string* error = nullptr);
// Flushes the folder that holds path, so that a rename in it is on the disk.
// File systems that cannot flush a folder count as success.
bool SyncFolderOf(const std::string& path);
// Writes all bytes to fd, retrying after interruptions and short writes.
bool WriteAll(int fd, std::span<const uint8_t> bytes);

}  // namespace orvane
