/*
 * Builds capture names and creates recording files. FilterCaptureName walks a UTF-8 name one
 * sequence at a time and keeps only whole, allowed characters. CaptureFileName joins folder, time
 * stamp, suffix and title, and filters only the name part. CreateRecordingFile splits a base path
 * into folder and name and creates the missing folders. It then tries the name plain and with
 * "_01" to "_99", each cut to the file system's name limit, creating the file exclusively so that
 * an existing one is never reused.
 */
#include "recording/capture_file_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/config_folder.h"
#include "common/settings.h"
#include "platform/sys/unique_fd.h"

namespace orvane {

// --- capture names ---

std::string FilterCaptureName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    uint32_t cp = 0;
    size_t len = 0;
    // The lead byte fixes the sequence length and its payload bits; a stray continuation byte or
    // 0xF8..0xFF leaves len at 0, so the sequence counts as broken.
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    }
    bool valid = len > 0 && i + len <= name.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(name[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms and surrogates are broken sequences too.
    if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                  (cp >= 0xD800 && cp <= 0xDFFF)))
      valid = false;
    // A broken sequence drops only its first byte; decoding resumes at the next one.
    if (!valid) {
      ++i;
      continue;
    }
    // Guide titles may carry any control character: C0, DEL and the C1 range
    // (which U+0080..U+00C7 covers) never reach a path.
    static constexpr std::string_view kBad = "\"'*+/:<>?\\|";
    // E.g. U+00E9 (233) is kept and U+00C7 (199) is dropped; the punctuation list is checked only
    // for ASCII.
    const bool drop = cp < 32 || cp == 0x7F || (cp >= 0x80 && cp <= 199) ||
                      (cp < 0x80 && kBad.find(char(cp)) != std::string_view::npos);
    if (!drop) out.append(name.substr(i, len));
    i += len;
  }
  return out;
}

std::string CaptureFileName(std::string_view title, std::string_view suffix, const std::tm& t,
                            std::string_view recorderPath, std::string_view programFolder,
                            std::string_view defaultFolder) {
  std::string folder(recorderPath.empty() ? defaultFolder : recorderPath);
  // A path starting with a backslash is taken relative to the program folder, whose trailing slash
  // is removed first so that the two don't double.
  if (!folder.empty() && folder[0] == '\\') {
    std::string base(programFolder);
    if (!base.empty() && base.back() == '/') base.pop_back();
    folder = base + ToSlashes(folder);
  } else {
    folder = ToSlashes(folder);
  }
  if (folder.empty() || folder.back() != '/') folder += '/';
  char stamp[32];
  // tm_mon counts from 0, and "%.02d" pads to two digits, so 5 March 14:07:09 gives "03-05
  // 14-07-09".
  std::snprintf(stamp, sizeof stamp, "%.02d-%.02d %.02d-%.02d-%.02d", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
  std::string name = stamp;
  if (!suffix.empty()) name += "_" + std::string(suffix);
  if (!title.empty()) name += " " + std::string(title);
  return folder + FilterCaptureName(name);
}

std::string CaptureFileName(std::string_view title, std::string_view suffix) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string path = Settings().Read(settings::kRecorderPath);
  // The default folder is passed only when the setting is empty, so it is looked up only then.
  return CaptureFileName(title, suffix, local, path, ProgramFolder(), path.empty() ? DefaultRecordingFolder() : "");
}

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // E.g. "aé" is three bytes; cut to 2, byte 2 is a continuation byte, so n falls to 1 and "a" is
  // returned. If n reaches 0, the result is empty.
  size_t n = maxBytes;
  // Step back over continuation bytes to the start of the character that
  // would be split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// --- recording files ---

namespace {

TRecordingFile Failed(int error, std::string text) {
  TRecordingFile f;
  f.Error = error;
  f.ErrorText = std::move(text) + ": " + std::strerror(error);
  return f;
}

// Creates every missing level of a folder (mode 0755 before the umask).
int MakeFolders(const std::string& folder) {
  if (folder.empty()) return 0;
  // Each prefix that ends before a '/' is made in turn, then the whole folder; starting at 1 skips
  // the root of an absolute path, so "/a/b" makes "/a", then "/a/b".
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos < folder.size() && folder[pos] != '/') continue;
    const std::string level = folder.substr(0, pos);
    if (::mkdir(level.c_str(), 0755) == 0) continue;
    const int e = errno;
    struct stat st {};
    // An existing level is accepted only if it is a directory; an existing file there gives
    // ENOTDIR.
    if (e == EEXIST && ::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return e == EEXIST ? ENOTDIR : e;
  }
  return 0;
}

// Creates path exclusively; 0 or errno.
int CreateExclusive(const std::string& path) {
  // O_EXCL fails with EEXIST when anything is already at the path, and O_NOFOLLOW refuses a
  // symbolic link as the last component.
  sys::TUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  return fd.Valid() ? 0 : errno;
}

size_t NameMax(const std::string& folder) {
  const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : 255;
}

}  // namespace

TRecordingFile CreateRecordingFile(const std::string& base, std::string_view ext) {
  const size_t slash = base.rfind('/');
  // A slash at 0 keeps "/" as the folder: "/x" gives folder "/", prefix "/" and name "x".
  const std::string folder = slash == std::string::npos ? std::string() : base.substr(0, slash == 0 ? 1 : slash);
  const std::string prefix = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
  if (name.empty()) return Failed(EINVAL, "no file name in \"" + base + "\"");
  if (int e = MakeFolders(folder)) return Failed(e, "cannot create the folder " + folder);
  const size_t nameMax = NameMax(folder);
  for (int n = 0; n <= kMaxNameSuffix; ++n) {
    char suffix[8] = "";
    if (n > 0) std::snprintf(suffix, sizeof suffix, "_%.2d", n);
    // E.g. a limit of 255, ".ts" and "_01" leave 249 bytes for the name; with no room left, the
    // cut comes back empty.
    const size_t room = nameMax > ext.size() + std::strlen(suffix) ? nameMax - ext.size() - std::strlen(suffix) : 0;
    const std::string_view cut = CutUtf8(name, room);
    if (cut.empty()) return Failed(ENAMETOOLONG, "no room for a file name in " + folder);
    const std::string path = prefix + std::string(cut) + suffix + std::string(ext);
    const int e = CreateExclusive(path);
    if (e == 0) {
      TRecordingFile f;
      f.Path = path;
      return f;
    }
    // Only a taken name moves on to the next suffix; any other error ends the attempt.
    if (e != EEXIST) return Failed(e, "cannot create " + path);
  }
  return Failed(EEXIST, "no free file name for " + base + " (up to _" + std::to_string(kMaxNameSuffix) + ")");
}

TRecordingFile CreateExactRecordingFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A slash at 0 means the root, which is not created.
  if (slash != std::string::npos && slash > 0)
    if (int e = MakeFolders(path.substr(0, slash))) return Failed(e, "cannot create the folder " + path.substr(0, slash));
  if (int e = CreateExclusive(path)) return Failed(e, "cannot create " + path);
  TRecordingFile f;
  f.Path = path;
  return f;
}

}  // namespace orvane
