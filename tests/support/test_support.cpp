/*
 * Gives test programs temporary folders, file reading and writing, shell and child-process
 * control, a private Xvfb display with an optional openbox manager, fixture files made once by
 * external tools, and a temporary file size cap. TChild is the core: Start spawns a program with
 * its stdout on a pipe, and the pipe is read into Output() only while WaitForLine or Wait runs.
 * TXServer owns two TChild objects and takes its display number from the server's first output
 * line. A file-scope initializer runs during static initialization and, when CTest has not set the
 * configuration folder variables, points them into the build folder.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

// TChild::Start copies the inherited environment from this array.
extern char** environ;

namespace orvane::test {

namespace {
// CTest points the configuration folders into the build folder. A test
// program run by hand gets the same, so that it never uses the real user's
// folder (the program's default, "UserMode.ini" mode 1).
const bool kConfigFoldersIsolated = [] {
  if (std::getenv("ORVANE_COMMON_DATA_DIR")) return false;  // set by CTest
  // The overwrite flag 1 replaces any value the calling shell already holds, so a hand run never
  // reaches the user's own configuration.
  setenv("XDG_CONFIG_HOME", ORVANE_BINARY_DIR "/test-config/user", 1);
  setenv("ORVANE_COMMON_DATA_DIR", ORVANE_BINARY_DIR "/test-config/common", 1);
  return true;
}();
}  // namespace

TTempDir::TTempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, giving "/tmp/orvane-test-XXXXXX"; mkdtemp replaces the XXXXXX
  // in place, which is why the string's own buffer is passed.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvane-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::string s = ReadFile(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

int RunShell(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->append(buf, n);
  int st = pclose(p);
  if (st == -1) return -1;
  // A normal exit gives its status and a signal gives 128 plus its number, as shells report it: a
  // command killed by SIGKILL (9) returns 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool HaveProgram(const std::string& name) {
  return RunShell("command -v " + name + " >/dev/null 2>&1") == 0;
}

std::string MissingPrograms(const std::vector<std::string>& names) {
  std::string missing;
  for (const auto& n : names)
    if (!HaveProgram(n)) missing += (missing.empty() ? "" : ", ") + n;
  // With both of {"ffmpeg", "ffprobe"} missing, this gives "needs ffmpeg, ffprobe
  // (scripts/install-deps installs them)".
  return missing.empty() ? missing : "needs " + missing + " (scripts/install-deps installs them)";
}

std::string ProgramPath(const std::string& name) {
  std::string out;
  if (RunShell("command -v " + name, &out) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TChild::~TChild() {
  // status_ still below zero means Wait never reaped the child; waitpid here reaps it so no zombie
  // is left.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool TChild::Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  sys::TUniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 in the child clears close-on-exec on fd 1, so only the program's stdout stays connected
  // to the pipe; stderr is inherited unchanged.
  posix_spawn_file_actions_adddup2(&fa, writeEnd.Get(), 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  // A variable given in extraEnv replaces the inherited one of that name.
  auto overridden = [&](const char* e) {
    for (auto& x : extraEnv) {
      size_t eq = x.find('=');
      // The comparison includes the '=', so "DISPLAY=:5" replaces an inherited "DISPLAY=:0" but
      // not "DISPLAYX=1"; an entry without '=' overrides nothing and is simply appended.
      if (eq != std::string::npos && std::strncmp(e, x.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) envStore.emplace_back(*e);
  for (auto& e : extraEnv) envStore.push_back(e);
  std::vector<char*> env;
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] must be a path, which is why TXServer passes
  // ProgramPath results.
  int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    // With pid_ at -1 the destructor and Kill leave every process alone.
    pid_ = -1;
    return false;
  }
  fd_ = std::move(readEnd);
  return true;
}

void TChild::ReadAvailable(int timeoutMs) {
  if (!fd_.Valid()) return;
  pollfd p{fd_.Get(), POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return;
  char buf[4096];
  ssize_t n = read(fd_.Get(), buf, sizeof buf);
  if (n > 0) {
    out_.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    fd_.Reset();
  }
}

bool TChild::WaitForLine(const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Searches all output read so far, including earlier calls, and matches text anywhere in it, not
  // only a whole line.
  while (out_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !fd_.Valid()) return out_.find(text) != std::string::npos;
    // Polls in slices of at most 50 ms so the deadline is rechecked often.
    ReadAvailable(static_cast<int>(std::min<long long>(left, 50)));
  }
  return true;
}

int TChild::Wait(int timeoutMs) {
  // After the child is reaped its status is cached; waiting on the pid again would fail.
  if (status_ >= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int st = 0;
    // WNOHANG lets the loop keep draining the pipe meanwhile, so a child writing more than the
    // pipe holds is not blocked until the timeout.
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // The rest of its output; a grandchild may hold the pipe open longer.
      const auto drained = std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5));
      while (fd_.Valid() && std::chrono::steady_clock::now() < drained) ReadAvailable(50);
      return status_;
    }
    // On timeout the child keeps running and status_ stays -1, so Kill and the destructor still
    // act on it.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    ReadAvailable(10);
  }
}

void TChild::Kill(int sig) {
  // After reaping, the pid may belong to another process, so no signal is sent then.
  if (pid_ > 0 && status_ < 0) ::kill(pid_, sig);
}

std::string BuiltProgram(const std::string& name) { return std::string(ORVANE_BINARY_DIR) + "/" + name; }

std::filesystem::path ToolFixture(const std::string& name, const std::string& command) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(ORVANE_BINARY_DIR) / "fixtures";
  fs::create_directories(dir);
  fs::path out = dir / name;
  std::string lockPath = (dir / (name + ".lock")).string();
  // If the lock file cannot be opened, the fixture is still made, only without waiting for other
  // processes.
  sys::TUniqueFd lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.Valid()) flock(lock.Get(), LOCK_EX);
  if (!fs::exists(out)) {
    // The extension is kept so that tools picking a format from it still see it: "clip.ts" is
    // written as "clip.part.ts", then renamed, so other processes never see a half-written
    // fixture.
    fs::path tmp = dir / (name + ".part" + fs::path(name).extension().string());
    std::string cmd = command;
    for (size_t pos; (pos = cmd.find("{out}")) != std::string::npos;) cmd.replace(pos, 5, "'" + tmp.string() + "'");
    // A failed run leaves no fixture, so the next call tries the command again.
    if (RunShell(cmd + " </dev/null") == 0 && fs::exists(tmp)) fs::rename(tmp, out);
  }
  lock.Reset();
  return fs::exists(out) ? out : fs::path();
}

std::filesystem::path FfmpegFixture(const std::string& name, const std::string& args) {
  // -y lets ffmpeg overwrite a .part file left by an earlier failed run.
  return ToolFixture(name, "ffmpeg -y -hide_banner -loglevel error -nostdin " + args + " {out}");
}

TXServer::~TXServer() {
  // The window manager is a client of the server, so it is ended first.
  StopWindowManager();
  if (server_.Pid() > 0) {
    // Ended with SIGTERM, the server removes its lock file and socket.
    server_.Kill(SIGTERM);
    if (server_.Wait(10000) < 0) server_.Kill(SIGKILL);
  }
}

bool TXServer::Start(int width, int height) {
  const std::string xvfb = ProgramPath("Xvfb");
  if (xvfb.empty()) {
    error_ = "Xvfb is not installed (scripts/install-deps installs it)";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -displayfd 1 makes Xvfb write its chosen display number to fd 1, the captured pipe.
  if (!server_.Start({xvfb, "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", screen})) {
    error_ = "Xvfb could not be started";
    return false;
  }
  // The server writes its display number once it accepts clients.
  if (!server_.WaitForLine("\n", 30000)) {
    error_ = "Xvfb did not come up";
    return false;
  }
  // Output "99\n" gives the display ":99".
  display_ = ":" + server_.Output().substr(0, server_.Output().find('\n'));
  return true;
}

bool TXServer::StartWindowManager() {
  const std::string openbox = ProgramPath("openbox");
  if (openbox.empty()) {
    error_ = "openbox is not installed (scripts/install-deps installs it)";
    return false;
  }
  // --startup runs once the manager has taken the screen and is about to
  // enter its event loop; its line on our pipe says so.
  if (!manager_.Start({openbox, "--sm-disable", "--startup", "echo orvane-window-manager-ready"},
                      {"DISPLAY=" + display_}) ||
      !manager_.WaitForLine("orvane-window-manager-ready", 30000)) {
    error_ = "openbox did not take the screen";
    return false;
  }
  return true;
}

void TXServer::StopWindowManager() {
  if (manager_.Pid() <= 0) return;
  // Calling this twice is harmless: once reaped, Kill sends nothing and Wait returns the cached
  // status.
  manager_.Kill(SIGTERM);
  if (manager_.Wait(10000) < 0) manager_.Kill(SIGKILL);
}

TFileSizeLimit::TFileSizeLimit(uint64_t bytes) {
  // Ignoring SIGXFSZ turns a write past the limit into an EFBIG error instead of ending the
  // process.
  oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit r{};
  getrlimit(RLIMIT_FSIZE, &r);
  oldSoft_ = r.rlim_cur;
  r.rlim_cur = bytes;
  // Only the soft limit changes; the hard limit stays, and lowering the soft limit needs no
  // privileges.
  setrlimit(RLIMIT_FSIZE, &r);
}

TFileSizeLimit::~TFileSizeLimit() {
  rlimit r{};
  // Read again so that only the soft limit is put back.
  getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = oldSoft_;
  setrlimit(RLIMIT_FSIZE, &r);
  ::signal(SIGXFSZ, oldHandler_);
}

}  // namespace orvane::test
