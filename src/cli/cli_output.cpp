/*
 * TOutputFile decides when it is opened how the output will be written and keeps that choice in
 * kind_ until Commit or Abandon sets it back to None. Open stats the path: "-" is standard output;
 * a character or block device, a FIFO or a socket is opened write-only without creating anything;
 * anything else goes to TAtomicFile. Write and Commit switch on kind_, so the expected order is
 * Open, any number of Writes, then Commit or Abandon.
 */
#include "cli/cli_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::cli {

namespace {

// The file types that are written in place rather than through an atomic save.
bool IsDirectKind(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

}  // namespace

bool TOutputFile::Open(const std::string& path, std::string& error) {
  // Any output still pending from an earlier Open is discarded first.
  Abandon();
  path_ = path;
  if (path == "-") {
    kind_ = TKind::StandardOutput;
    return true;
  }
  struct stat st {};
  // When stat fails, for example because the name does not exist yet, the path is handed to the
  // atomic save and the stat error is not reported.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = path + " is a folder, not a file";
      return false;
    }
    if (IsDirectKind(st.st_mode)) {
      // No O_CREAT: if the name went away meanwhile, nothing is made in its place.
      direct_.Reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
      if (!direct_.Valid()) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
      }
      // Checked again on the opened descriptor, because the name could have changed between stat
      // and open.
      if (::fstat(direct_.Get(), &st) == 0 && IsDirectKind(st.st_mode)) {
        kind_ = TKind::Direct;
        return true;
      }
      direct_.Reset();  // it became a regular file: save it as one
    }
  }
  // The mode 0666 is passed on to the atomic file.
  if (!file_.Open(path, 0666, &error)) return false;
  kind_ = TKind::File;
  return true;
}

bool TOutputFile::Write(std::span<const uint8_t> bytes, std::string& error) {
  switch (kind_) {
    case TKind::File:
      return file_.Write(bytes, &error);
    case TKind::Direct:
    case TKind::StandardOutput:
      // On failure the message is built from the errno that WriteAll left behind.
      if (WriteAll(kind_ == TKind::Direct ? direct_.Get() : STDOUT_FILENO, bytes)) return true;
      error = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    case TKind::None:
      break;
  }
  error = "no output is open";
  return false;
}

bool TOutputFile::Commit(std::string& error) {
  bool ok = true;
  switch (kind_) {
    case TKind::File:
      ok = file_.Commit(&error);
      break;
    case TKind::Direct:
      // Release gives the descriptor to close so the wrapper will not close it a second time; a
      // failing close is reported as a write error.
      if (::close(direct_.Release()) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        ok = false;
      }
      break;
    case TKind::StandardOutput:
    case TKind::None:
      break;
  }
  // Reset even after a failure, so a later Write reports that no output is open.
  kind_ = TKind::None;
  return ok;
}

// Also called by Open. Nothing done on standard output is undone here.
void TOutputFile::Abandon() {
  file_.Abandon();
  direct_.Reset();
  kind_ = TKind::None;
}

}  // namespace orvane::cli
