/*
 * Finds per-user locations and identities from the process, the environment and the password
 * database. It creates folders with an exact mode, and it checks that a runtime folder belongs to
 * the user alone before handing out its path.
 */
#include "platform/sys/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orvane::sys {

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // A link that fills the whole buffer may have been cut short, so it gives an empty result.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string UserConfigBase() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path is accepted. A relative or empty value falls back to HOME.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  return {};
}

std::string LoginName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  // The password database comes first, then USER, then the numeric uid as a last resort.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name)
    return res->pw_name;
  const char* user = std::getenv("USER");
  if (user && *user) return user;
  return std::to_string(getuid());
}

bool MakeFolder(const std::string& path, unsigned mode, bool* created) {
  if (created) *created = false;
  if (::mkdir(path.c_str(), mode) == 0) {
    if (created) *created = true;
    ::chmod(path.c_str(), mode);
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat st{};
  // An existing path counts as success only when it is a directory. stat follows symlinks here.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static bool IsPrivateFolder(const std::string& path) {
  struct stat st{};
  // lstat does not follow a symlink, so a link in place of the folder fails the check. The folder
  // must be the user's own, with no group or other bits.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::string PrivateRuntimeFolder(const std::string& name) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string path;
  if (xdg && xdg[0] == '/')
    path = std::string(xdg) + "/" + name;
  else
    path = "/tmp/" + name + "-" + std::to_string(getuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // A folder that already exists is accepted only when it passes the privacy check; otherwise the
  // result is empty.
  return IsPrivateFolder(path) ? path : std::string();
}

}  // namespace orvane::sys
