#pragma once
// The command table of orvane-cli. Each command lives in its own file
// (cmd_<name>.cpp), describes its options in a TSyntax table and is listed in
// kCommands in main.cpp, which parses the arguments before Run sees them.
//
// Exit status, the same for every command:
//   0  done
//   1  failed or found nothing (unreadable input, not a transport stream,
//      nothing decoded, a PID with no packets)
//   2  wrong arguments
#include <cstdint>
#include <string>

#include "cli/cli_options.h"

namespace orvane::cli {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct TCommand {
  const char* Name;
  const char* Usage;    // one line: arguments
  const char* Summary;  // one line: what it does
  const TSyntax* Syntax;
  bool ReadsConfiguration;  // takes --config-dir after the command too
  int (*Run)(const TParsedArgs& args);
};

// The global option of every command that reads the configuration.
inline constexpr TOption kConfigDirOption{"--config-dir", TOptionKind::Value};

// Prints "orvane-cli NAME: ERROR (usage: ...)" on one line; returns kExitUsage.
int UsageError(const TCommand& command, const std::string& error);
// Prints "orvane-cli NAME: MESSAGE" on one line to standard error; returns kExitFailed.
int Failure(const char* command, const std::string& message);

// A configuration folder named with --config-dir or ORVANE_CONFIG_DIR that
// cannot be used is a failure here, where the program would quietly use its
// own folder instead. Called before a command reads the configuration.
bool ConfigFolderUsable(std::string& error);

// Checks a file named as input before a command reads it: false with a
// one-line reason when it is missing, a folder, or empty.
bool CheckInputFile(const std::string& path, std::string& error);

// Parsers of option values; false when the text is not one.
// A PID: decimal, or hexadecimal with "0x" (a leading zero does not mean octal).
bool ParsePid(const std::string& text, uint16_t& pid, uint16_t min = 1, uint16_t max = 8190);
// A number of seconds, above 0 and at most max.
bool ParseSeconds(const std::string& text, double max, double& seconds);

// A private folder of our own under $TMPDIR for scratch files, removed with
// everything in it at the end.
class TScratchFolder {
 public:
  TScratchFolder();
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& Path() const { return path_; }  // empty when it could not be made

 private:
  std::string path_;
};

}  // namespace orvane::cli
