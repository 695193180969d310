/*
 * Saves files so that a reader sees either the old content or the new, never a mix.
 * TAtomicFile::Open resolves symbolic links to the real target and creates a uniquely named
 * temporary file in the target's folder. It gives that file the old file's owner and mode. Write
 * appends to the temporary file. Commit syncs and closes it, checks the target again, renames the
 * temporary file over the target and syncs the folder. Any failure along the way calls Abandon,
 * which closes and deletes the temporary file. WriteFileSynced instead writes in place, and
 * ReplaceFile renames a finished file onto its target.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace orvane {
namespace {

// Returns false so that a caller can end with "return Fail(...)". The error argument may be null.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// err defaults to errno at the moment of the call, so callers that make other system calls first
// capture errno and pass it in.
std::string ErrnoText(const char* what, const std::string& path, int err = errno) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(err);
}

std::string KindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// The temporary file of a save: the target's name plus a suffix unique to
// this process and call, in the target's folder (a rename never crosses file
// systems). A very long name is cut so that the result stays a valid name.
std::string TempNameFor(const std::string& target, unsigned n) {
  constexpr size_t kMaxBase = 200;  // NAME_MAX is 255; the suffix needs the rest
  const size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // For example, a 230-character name is cut to 200 characters and then followed by ".tmp-PID-N".
  if (base.size() > kMaxBase) base.resize(kMaxBase);
  return folder + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

}  // namespace

// Loops over short writes and retries on EINTR. A write that returns 0 is turned into EIO, so that
// callers formatting errno still get a reason.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Gives the file that a rename should replace: the end of the link chain rather than the link
// itself, so a link keeps pointing at the saved file. A path that does not exist yet is returned
// unchanged as a new file.
bool ResolveSaveTarget(const std::string& path, std::string& target, std::string* error) {
  if (path.empty()) return Fail(error, "no file name");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail(error, ErrnoText("cannot examine", path));
    target = path;  // a new file
    return true;
  }
  // Follow the links one by one: the last may name a file still to be made.
  std::filesystem::path resolved = path;
  // More than 40 hops counts as a link loop. A relative link target is resolved against the folder
  // of the link that holds it.
  for (int hops = 0; S_ISLNK(st.st_mode); ++hops) {
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(resolved, ec);
    if (ec || hops >= 40) return Fail(error, "cannot follow the link \"" + path + "\"");
    resolved = next.is_absolute() ? next : resolved.parent_path() / next;
    if (::lstat(resolved.c_str(), &st) != 0) {
      if (errno != ENOENT) return Fail(error, ErrnoText("cannot examine", resolved.string()));
      target = resolved.string();
      return true;
    }
  }
  // Only a regular file may be replaced. A folder, device, FIFO or socket at the name is refused
  // with its kind.
  if (!S_ISREG(st.st_mode))
    return Fail(error, "\"" + path + "\" is " + KindText(st.st_mode) + ", not a file that can be replaced");
  target = resolved.string();
  return true;
}

// temp_ is emptied in the source object so that its Abandon cannot delete a temporary file that
// now belongs to this object.
TAtomicFile::TAtomicFile(TAtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, std::string())),
      written_(other.written_) {}

TAtomicFile& TAtomicFile::operator=(TAtomicFile&& other) noexcept {
  if (this != &other) {
    // Any temporary file this object still holds is deleted before it takes over the other
    // object's file.
    Abandon();
    fd_ = std::move(other.fd_);
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, std::string());
    written_ = other.written_;
  }
  return *this;
}

bool TAtomicFile::Open(const std::string& path, unsigned newFileMode, std::string* error) {
  Abandon();
  written_ = 0;
  std::string target;
  if (!ResolveSaveTarget(path, target, error)) return false;
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;

  // The counter is shared by all calls in the process and is atomic across threads; together with
  // the pid it makes the names distinct. O_EXCL turns a name already taken into EEXIST, which is
  // retried, up to 100 times.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100 && !fd_.Valid(); ++attempt) {
    std::string temp = TempNameFor(target, counter.fetch_add(1));
    // An existing target's bits are set below; until then nobody else reads.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          exists ? 0600 : static_cast<mode_t>(newFileMode & 07777));
    if (fd >= 0) {
      fd_.Reset(fd);
      temp_ = std::move(temp);
    } else if (errno != EEXIST) {
      return Fail(error, ErrnoText("cannot create", temp));
    }
  }
  if (!fd_.Valid()) return Fail(error, "cannot create a temporary file next to \"" + target + "\"");
  if (exists) {
    // Owner first: a change of owner may clear the set-id bits that fchmod sets.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd_.Get(), old.st_uid, old.st_gid) != 0 && ::fchown(fd_.Get(), static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Only the owner or root may give the file away; the bits below still apply.
    }
    ::fchmod(fd_.Get(), old.st_mode & 07777);
  }
  target_ = std::move(target);
  return true;
}

bool TAtomicFile::SetMode(unsigned mode) {
  return fd_.Valid() && ::fchmod(fd_.Get(), static_cast<mode_t>(mode & 07777)) == 0;
}

// A failed write abandons the temporary file, so a later Write or Commit fails with "no file is
// open for writing".
bool TAtomicFile::Write(std::span<const uint8_t> bytes, std::string* error) {
  if (!fd_.Valid()) return Fail(error, "no file is open for writing");
  if (!WriteAll(fd_.Get(), bytes)) {
    const int err = errno;
    std::string text = ErrnoText("cannot write", temp_, err);
    Abandon();
    return Fail(error, std::move(text));
  }
  written_ += bytes.size();
  return true;
}

bool TAtomicFile::Commit(std::string* error) {
  if (!fd_.Valid()) return Fail(error, "no file is open for writing");
  // The data is synced before the rename so that the new name never points at content still
  // unwritten after a crash.
  if (::fsync(fd_.Get()) != 0) {
    std::string text = ErrnoText("cannot flush", temp_);
    Abandon();
    return Fail(error, std::move(text));
  }
  // Release hands the descriptor to close, so fd_ does not close it a second time.
  if (::close(fd_.Release()) != 0) {
    std::string text = ErrnoText("cannot close", temp_);
    Abandon();
    return Fail(error, std::move(text));
  }
  // The name may have been taken by something else since Open.
  struct stat st {};
  if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    Abandon();
    return Fail(error, "\"" + target_ + "\" is " + KindText(st.st_mode) + ", not a file that can be replaced");
  }
  // rename replaces the target in one step, which works because the temporary file sits in the
  // same folder.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    std::string text = ErrnoText("cannot replace", target_);
    Abandon();
    return Fail(error, std::move(text));
  }
  // The temporary name no longer exists after the rename, and clearing it stops a later Abandon
  // from unlinking it.
  temp_.clear();
  // The folder sync makes the rename itself durable. Its result does not change the outcome,
  // because the file is already replaced.
  SyncFolderOf(target_);
  return true;
}

void TAtomicFile::Abandon() {
  fd_.Reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
  TAtomicFile file;
  // Mode 0666 applies only to a new file, narrowed by the umask. An existing file keeps its own
  // bits.
  return file.Open(path, 0666, error) && file.Write(bytes, error) && file.Commit(error);
}

// Truncates and writes in place, so a failure part way through leaves a partly written file at the
// path.
bool WriteFileSynced(const std::string& path, std::span<const uint8_t> bytes, unsigned mode, std::string* error) {
  // O_NONBLOCK: a FIFO of that name must not block the save; it is refused below.
  sys::TUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                           static_cast<mode_t>(mode & 07777)));
  if (!fd.Valid()) return Fail(error, ErrnoText("cannot create", path));
  struct stat st {};
  // fstat checks the file that was actually opened, not whatever the name points at now.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(error, "\"" + path + "\" is " + KindText(st.st_mode) + ", not a file that can be written");
  if (!WriteAll(fd.Get(), bytes)) return Fail(error, ErrnoText("cannot write", path));
  if (::fsync(fd.Get()) != 0) return Fail(error, ErrnoText("cannot flush", path));
  if (::close(fd.Release()) != 0) return Fail(error, ErrnoText("cannot close", path));
  return true;
}

// Renames from onto to in one step. For the rename to work, from must be on the same file system
// as to.
bool ReplaceFile(const std::string& from, const std::string& to, std::string* error) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return Fail(error, "\"" + to + "\" is " + KindText(st.st_mode) + ", not a file that can be replaced");
    // The replaced file's permission bits stay.
    ::chmod(from.c_str(), st.st_mode & 07777);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(error, ErrnoText("cannot replace", to));
  SyncFolderOf(to);
  return true;
}

// Syncing the folder makes a rename into it survive a crash. A path with no folder part is taken
// to be in the current folder.
bool SyncFolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  sys::TUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  return ::fsync(fd.Get()) == 0 || errno == EINVAL;  // some file systems cannot flush a folder
}

}  // namespace orvane
