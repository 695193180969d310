/*
 * Helpers shared by the commands: one-line error reports that return exit codes, checks of input
 * files and of the configuration folder, parsing of PIDs and durations, and a temporary folder
 * that exists as long as its object.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/cli_commands.h"
#include "common/config_folder.h"

namespace orvane::cli {

// Prints the command's usage after the error and returns the usage exit code.
int UsageError(const TCommand& command, const std::string& error) {
  std::fprintf(stderr, "orvane-cli %s: %s (usage: orvane-cli %s %s)\n", command.Name, error.c_str(), command.Name,
               command.Usage);
  return kExitUsage;
}

// Line breaks become spaces so that each failure is exactly one line on standard error. Example:
// "a\nb" prints as "a b".
int Failure(const char* command, const std::string& message) {
  std::string line = message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "orvane-cli %s: %s\n", command, line.c_str());
  return kExitFailed;
}

// An empty choice means no folder was asked for; otherwise the folder in use must be the one
// chosen.
bool ConfigFolderUsable(std::string& error) {
  const std::string chosen = ChosenConfigFolder();
  if (chosen.empty() || ConfigFolder() == chosen) return true;
  error = "cannot use " + chosen + " as the configuration folder";
  return false;
}

// stat follows symbolic links. Only regular files are checked for being empty, so an empty FIFO or
// a device passes.
bool CheckInputFile(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + " is a folder, not a file";
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    error = path + " is empty";
    return false;
  }
  return true;
}

// "0x" alone is too short to count as hex, so it is read as decimal and fails when from_chars
// stops after the "0". Example: "0x1FFF" gives 8191. from_chars on an unsigned type rejects a
// sign, and a value too large for unsigned fails through ec.
bool ParsePid(const std::string& text, uint16_t& pid, uint16_t min, uint16_t max) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  unsigned v = 0;
  auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
  if (first == last || ec != std::errc() || end != last || v < min || v > max) return false;
  pid = static_cast<uint16_t>(v);
  return true;
}

// !(s > 0) rejects zero, negative values and NaN. Example: "2.5" with max 60 gives 2.5, while "0"
// and "61" fail.
bool ParseSeconds(const std::string& text, double max, double& seconds) {
  double s = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), s);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(s > 0) || s > max) return false;
  seconds = s;
  return true;
}

// mkdtemp replaces the Xs in place, so tmpl becomes the real folder name; when it fails, path_
// stays empty.
TScratchFolder::TScratchFolder() {
  std::error_code ec;
  std::string tmpl = (std::filesystem::temp_directory_path(ec) / "orvane-cli-XXXXXX").string();
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

// The error_code overload is used, so a failed removal is ignored instead of throwing from the
// destructor.
TScratchFolder::~TScratchFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace orvane::cli
