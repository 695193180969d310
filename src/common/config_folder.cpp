/*
 * Resolves and caches where the program's files live, in one process-wide TState guarded by a
 * recursive lock. InitConfigFolder builds a fresh state from the setup, the environment and
 * UserMode.ini and replaces the old one whole; every getter first initialises it with defaults if
 * no call has done so. ConfigFolder chooses and creates the configuration folder once, then caches
 * it until the next InitConfigFolder. ConfigFilePath builds on ConfigFolder and ProgramFolder: it
 * creates subfolders and copies missing default files from the program folder through atomic
 * saves.
 */
#include "common/config_folder.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "common/atomic_file.h"
#include "common/ini_file.h"
#include "platform/sys/paths.h"
#include "platform/sys/unique_fd.h"

namespace orvane {
namespace {

constexpr const char* kDefaultRoot = "Jorv/Orvane Player/";
constexpr const char* kDefaultCommonBase = "/var/lib";
// Group-shared folders of user mode 2: setgid so that everything below keeps
// the group, group read/write/search, nothing for others.
constexpr unsigned kSharedFolderMode = 02770;
constexpr unsigned kPrivateFolderMode = 0700;

// configFolder stays empty until ConfigFolder fills it, so a new TState forgets any cached choice.
struct TState {
  bool initialised = false;
  std::string programFolder;
  std::string userBase, commonBase;
  int userMode = 0;
  std::string root;
  std::string chosenFolder;  // named by the setup or $ORVANE_CONFIG_DIR
  std::optional<std::string> configFolder;
};

// Recursive because the getters hold it while EnsureInitialised may call InitConfigFolder, which
// locks it again.
std::recursive_mutex& StateLock() {
  static std::recursive_mutex m;
  return m;
}
TState& State() {
  static TState s;
  return s;
}

// An empty string stays empty, so an unknown folder never turns into "/".
std::string WithSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s.push_back('/');
  return s;
}

bool IsFolder(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// Keeps the trailing slash; a path without any slash gives empty, which InitConfigFolder replaces
// with "./".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void EnsureInitialised() {
  if (!State().initialised) InitConfigFolder({});
}

// Creates every component of `rel` (relative, "/"-separated) below base.
bool CreateBelow(const std::string& base, const std::string& rel, int userMode) {
  std::string path = WithSlash(base);
  size_t start = 0;
  bool first = true;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    start = end + 1;
    // Empty parts and "." are skipped, so "a//./b" creates only a and then a/b.
    if (part.empty() || part == ".") continue;
    path += part;
    unsigned mode = userMode == 2 ? kSharedFolderMode : kPrivateFolderMode;
    bool created = false;
    if (!sys::MakeFolder(path, mode, &created)) return false;
    // The first component of the shared root carries the group-shared mode
    // even when it existed already (only its owner can change it).
    if (userMode == 2 && first && !created) ::chmod(path.c_str(), kSharedFolderMode);
    first = false;
    path += '/';
  }
  return true;
}

// Escaping the program folder makes characters such as "[" in its name match literally, so only
// wild cards in the configuration name expand.
std::string EscapeGlob(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Copies src to dst in 4096-byte blocks through one atomic save, so that a
// failed copy never leaves a half file behind.
bool CopyFile(const std::string& src, const std::string& dst, unsigned mode) {
  sys::TUniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return false;
  TAtomicFile out;
  if (!out.Open(dst, mode) || !out.SetMode(mode)) return false;
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::read(in.Get(), buf, sizeof buf);
    // A read interrupted by a signal is retried rather than treated as a failed copy.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;  // the destructor removes the temporary file
    if (n == 0) break;
    if (!out.Write(std::span<const uint8_t>(buf, static_cast<size_t>(n)))) return false;
  }
  return out.Commit();
}

std::string Absolute(const std::string& folder) {
  if (folder.empty() || folder.front() == '/') return folder;
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(folder, ec);
  // On error the name is kept relative; otherwise "/h/./c/../x" normalises to "/h/x".
  return ec ? folder : abs.lexically_normal().string();
}

}  // namespace

std::string ToSlashes(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

void InitConfigFolder(const TConfigFolderSetup& setup) {
  std::lock_guard g(StateLock());
  // Starting from a fresh state resets userMode to 0 and clears the cached folder unless the steps
  // below set them again.
  TState s;
  s.initialised = true;
  s.programFolder = setup.ProgramFolder.empty() ? FolderOf(sys::ExecutablePath()) : WithSlash(setup.ProgramFolder);
  if (s.programFolder.empty()) s.programFolder = "./";
  s.userBase = setup.UserDataFolder.empty() ? sys::UserConfigBase() : setup.UserDataFolder;
  if (!setup.CommonDataFolder.empty()) {
    s.commonBase = setup.CommonDataFolder;
  } else {
    const char* env = std::getenv("ORVANE_COMMON_DATA_DIR");
    // Only an absolute path from the environment is accepted; anything else falls back to
    // /var/lib.
    s.commonBase = env && env[0] == '/' ? env : kDefaultCommonBase;
  }

  if (!setup.ConfigFolder.empty()) {
    s.chosenFolder = WithSlash(Absolute(setup.ConfigFolder));
  } else if (const char* env = std::getenv("ORVANE_CONFIG_DIR"); env && env[0]) {
    s.chosenFolder = WithSlash(Absolute(env));
  }

  std::string ini = s.programFolder + "UserMode.ini";
  if (!Exists(ini)) ini = s.programFolder + "../UserMode.ini";
  TIniFile file;
  // If the file cannot be loaded, userMode stays 0 and ConfigFolder uses the program folder.
  if (file.LoadFromFile(ini) != TIniFile::TLoadResult::Failed) {
    // A missing Mode key counts as user mode 2.
    int32_t mode = file.ReadInteger("Mode", "UserMode", 2);
    if (mode == 1 || mode == 2) {
      std::string root = ToSlashes(file.ReadString("Mode", "Root", "Jorv\\Orvane Player"));
      if (root.size() > 2048) root.resize(2048);
      while (!root.empty() && root.front() == '/') root.erase(0, 1);  // always below the base
      // A root that is empty after stripping leaves user mode 0.
      if (!root.empty()) {
        s.userMode = mode;
        s.root = WithSlash(root);
      }
    }
  }
  State() = std::move(s);
}

std::string ProgramFolder() {
  std::lock_guard g(StateLock());
  EnsureInitialised();
  return State().programFolder;
}

int UserMode() {
  std::lock_guard g(StateLock());
  EnsureInitialised();
  return State().userMode;
}

std::string ConfigRoot() {
  std::lock_guard g(StateLock());
  EnsureInitialised();
  return State().root;
}

std::string ChosenConfigFolder() {
  std::lock_guard g(StateLock());
  EnsureInitialised();
  return State().chosenFolder;
}

std::string ConfigFolder() {
  std::lock_guard g(StateLock());
  EnsureInitialised();
  TState& s = State();
  if (s.configFolder) return *s.configFolder;
  std::string result = s.programFolder;
  if (!s.chosenFolder.empty()) {
    // Like the user's own folder: private, created with its parents.
    if (IsFolder(s.chosenFolder) || CreateBelow("/", s.chosenFolder, 1)) result = s.chosenFolder;
    s.configFolder = result;
    return result;
  }
  // User mode 0, or a mode with no base folder, falls through to the program folder.
  std::string base = s.userMode == 1 ? s.userBase : s.userMode == 2 ? s.commonBase : std::string();
  if (s.userMode != 0 && !base.empty()) {
    std::string folder = WithSlash(base) + s.root;
    bool ok = IsFolder(folder);
    if (!ok) {
      // A fresh account may not have its XDG base folder yet.
      if (s.userMode == 1 && !IsFolder(base)) CreateBelow("/", base, 1);
      ok = IsFolder(base) && CreateBelow(base, s.root, s.userMode);
    }
    if (ok) result = folder;
  }
  s.configFolder = result;
  return result;
}

std::string ConfigFilePath(const std::string& rawName, bool copyDefault) {
  std::string name = ToSlashes(rawName);
  std::string folder = ConfigFolder();
  std::string program = ProgramFolder();
  // An existing file, or a configuration that lives in the program folder itself, needs no copy.
  if (folder == program || Exists(folder + name)) return folder + name;

  // A folder named for scripts and tests is private, like the user's own.
  const int mode = ChosenConfigFolder().empty() ? UserMode() : 1;
  size_t lastSlash = name.rfind('/');
  if (lastSlash != std::string::npos) CreateBelow(folder, name.substr(0, lastSlash), mode);

  if (copyDefault) {
    std::string pattern = EscapeGlob(program) + name;
    glob_t g{};
    // No match (a nonzero glob result) copies nothing, and the path still points into the
    // configuration folder.
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
      struct stat st{};
      // Copying starts only when the first match is a regular file; every match is checked again
      // in the loop.
      if (::stat(g.gl_pathv[0], &st) == 0 && S_ISREG(st.st_mode)) {
        unsigned fileMode = mode == 2 ? 0660 : 0600;
        bool ok = true;
        for (size_t i = 0; i < g.gl_pathc; ++i) {
          std::string src = g.gl_pathv[i];
          // Matches that do not begin with the program folder are skipped, since their relative
          // name could not be derived.
          if (src.compare(0, program.size(), program) != 0) continue;
          std::string rel = src.substr(program.size());
          std::string dst = folder + rel;
          if (Exists(dst)) continue;  // the user's own copy stays
          struct stat sst{};
          if (::stat(src.c_str(), &sst) != 0 || !S_ISREG(sst.st_mode)) continue;
          size_t slash = rel.rfind('/');
          if (slash != std::string::npos) CreateBelow(folder, rel.substr(0, slash), mode);
          if (!CopyFile(src, dst, fileMode)) ok = false;
        }
        // One failed copy sends this name to the program folder, even though the other matches
        // were already copied.
        if (!ok) folder = program;
      }
    }
    ::globfree(&g);
  }
  return folder + name;
}

}  // namespace orvane
