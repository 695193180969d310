#pragma once
// Helpers shared by the test executables.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/unique_fd.h"

namespace orvane::test {

// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& p, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& p);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& p);

// Runs a command line through /bin/sh, returns its exit status (-1 when it
// could not run) and, when out is given, its standard output.
int RunShell(const std::string& command, std::string* out = nullptr);

// True when an external program is on PATH (ffmpeg, ffprobe, gst-launch-1.0).
// Tests that need a peer fail without it (scripts/install-deps installs them
// all); use RequirePrograms in place of a skip.
bool HaveProgram(const std::string& name);
// Empty when every program is on PATH, else "needs X, Y (scripts/install-deps
// installs them)" for a failure message:
//   ASSERT_EQ(test::MissingPrograms({"ffmpeg", "ffprobe"}), "");
std::string MissingPrograms(const std::vector<std::string>& names);
// Full path of a program on PATH; empty when it is missing.
std::string ProgramPath(const std::string& name);

// A child process started with posix_spawn, its stdout captured through a pipe.
class TChild {
 public:
  TChild() = default;
  ~TChild();  // kills (SIGKILL) and reaps a child still running
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
  // Reads stdout until a line containing text appears or the timeout passes.
  bool WaitForLine(const std::string& text, int timeoutMs);
  // Waits for the exit; returns the exit status, 128+signal, or -1 on timeout.
  int Wait(int timeoutMs);
  void Kill(int sig);
  int Pid() const { return pid_; }
  const std::string& Output() const { return out_; }

 private:
  void ReadAvailable(int timeoutMs);
  int pid_ = -1;
  sys::TUniqueFd fd_;
  int status_ = -1;
  std::string out_;
};

// An X server of the test's own (Xvfb) for tests whose windows must not meet
// those of other tests running at the same time: a window manager, the
// screen's contents, window positions. It keeps running between its clients
// (-noreset) and picks a free display number itself (-displayfd), so that
// parallel tests never race for one.
class TXServer {
 public:
  TXServer() = default;
  ~TXServer();  // ends the window manager, then the server
  TXServer(const TXServer&) = delete;
  TXServer& operator=(const TXServer&) = delete;
  // Starts Xvfb with one screen; false (see Error()) when it did not come up.
  bool Start(int width = 1280, int height = 1024);
  // Starts openbox on it and waits until the manager runs its event loop.
  bool StartWindowManager();
  void StopWindowManager();
  // ":N" once started.
  const std::string& Display() const { return display_; }
  const std::string& Error() const { return error_; }

 private:
  TChild server_, manager_;
  std::string display_, error_;
};

// Path of a program built next to the tests (build/<name>).
std::string BuiltProgram(const std::string& name);

// A fixture file made once by an external tool and cached under
// build/fixtures/<name>. `command` is a shell command line in which every
// "{out}" is replaced by the (temporary) output path, for example
//   "ffmpeg -f lavfi -i testsrc=d=2 -c:v mpeg2video -f mpegts {out}".
// Concurrent test processes wait for one another (flock). Returns an empty
// path when the tool failed; the caller then fails or skips with a reason.
std::filesystem::path ToolFixture(const std::string& name, const std::string& command);

// Shorthand for ToolFixture with "ffmpeg -y -hide_banner -loglevel error " + args + " {out}".
std::filesystem::path FfmpegFixture(const std::string& name, const std::string& args);

// Lowers RLIMIT_FSIZE for the process while it lives, so that writes past
// `bytes` fail with EFBIG as on a full disk (SIGXFSZ is ignored meanwhile).
// Works for root too, unlike read-only folders.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(uint64_t bytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  uint64_t oldSoft_ = 0;
  void (*oldHandler_)(int) = nullptr;
};

}  // namespace orvane::test
