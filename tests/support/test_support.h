#pragma once
// Helpers shared by the test executables.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
bool HaveProgram(const std::string& name);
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
  int fd_ = -1;
  int status_ = -1;
  std::string out_;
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
