/*
 * Runs the orvane-cli program. Options "--config-dir" given before the command are read first,
 * then the command is looked up by name in kCommands. A "--help" among the command's arguments
 * prints that command's help. The other arguments are parsed against the command's syntax, the
 * configuration folder is set if a folder was given, and the command runs. Any std::exception the
 * command throws becomes a failure with its message. main ignores SIGPIPE and turns a failed final
 * flush of stdout into exit 1.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "common/config_folder.h"

namespace orvane::cli {

// Commands arrive here as their subsystems land; keep the list sorted.
extern const TCommand kChannelsCommand;
extern const TCommand kDemuxCommand;
extern const TCommand kDevicesCommand;
extern const TCommand kDiSEqCCommand;
extern const TCommand kDiscoverCommand;
extern const TCommand kDvbtextCommand;
extern const TCommand kEpgCommand;
extern const TCommand kFormatCommand;
extern const TCommand kPlayCommand;
extern const TCommand kProbeCommand;
extern const TCommand kRecordCommand;
extern const TCommand kScanCommand;
extern const TCommand kSiCommand;
extern const TCommand kSignalCommand;
extern const TCommand kSubsCommand;
extern const TCommand kTeletextCommand;
extern const TCommand kTimersCommand;
extern const TCommand kVersionCommand;

namespace {

// Usage prints the commands in the order of this table.
const TCommand* const kCommands[] = {
    &kChannelsCommand, &kDemuxCommand,  &kDevicesCommand, &kDiSEqCCommand,  &kDiscoverCommand,
    &kDvbtextCommand,  &kEpgCommand,    &kFormatCommand,  &kPlayCommand,    &kProbeCommand,
    &kRecordCommand,   &kScanCommand,   &kSiCommand,      &kSignalCommand,  &kSubsCommand,
    &kTeletextCommand, &kTimersCommand, &kVersionCommand,
};

constexpr const char* kExitText =
    "exit status: 0 done; 1 failed or found nothing (unreadable input, not a transport stream,\n"
    "             nothing decoded, a PID with no packets); 2 wrong arguments\n";

void Usage(FILE* out) {
  std::fprintf(out, "usage: orvane-cli [--config-dir DIR] COMMAND [ARGS]\n\ncommands:\n");
  // Each command takes two lines: its name and usage, then its summary indented under them.
  for (const TCommand* c : kCommands) std::fprintf(out, "  %-8s %s\n  %-8s   %s\n", c->Name, c->Usage, "", c->Summary);
  std::fprintf(out,
               "\n--config-dir DIR (before the command, or after a command that reads the configuration) keeps\n"
               "the configuration in DIR; so does the environment variable ORVANE_CONFIG_DIR.\n"
               "Every -o OUT also takes \"-\" for standard output. COMMAND --help shows one command.\n\n%s",
               kExitText);
}

void CommandHelp(const TCommand& c) {
  std::printf("usage: orvane-cli %s %s\n  %s\n", c.Name, c.Usage, c.Summary);
  if (c.ReadsConfiguration) std::printf("  --config-dir DIR keeps the configuration in DIR\n");
  std::printf("\n%s", kExitText);
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Global options come before the command.
  std::string configDir;
  size_t at = 0;
  // rfind with position 0 tests for a prefix, so both "--config-dir DIR" and "--config-dir=DIR"
  // are taken, and 13 is the length of "--config-dir=". A bare "--config-dir" as the last
  // argument, or a word such as "--config-dirx", stops with a usage error.
  while (at < args.size() && args[at].rfind("--config-dir", 0) == 0) {
    if (args[at] == "--config-dir" && at + 1 < args.size()) {
      configDir = args[at + 1];
      at += 2;
    } else if (args[at].rfind("--config-dir=", 0) == 0) {
      configDir = args[at].substr(13);
      at += 1;
    } else {
      std::fprintf(stderr, "orvane-cli: option --config-dir needs a value\n");
      return kExitUsage;
    }
  }
  if (at >= args.size()) {
    Usage(stderr);
    return kExitUsage;
  }
  if (args[at] == "--help" || args[at] == "-h") {
    Usage(stdout);
    return kExitDone;
  }
  const TCommand* command = nullptr;
  // There is no break, so the last table entry with the name wins. Command names must therefore
  // stay distinct.
  for (const TCommand* c : kCommands)
    if (args[at] == c->Name) command = c;
  if (!command) {
    std::fprintf(stderr, "orvane-cli: unknown command '%s' (orvane-cli --help lists them)\n", args[at].c_str());
    return kExitUsage;
  }
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  for (const std::string& a : rest) {
    // Arguments after "--" are not options, so a literal "--help" there reaches the command
    // instead of showing help.
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      CommandHelp(*command);
      return kExitDone;
    }
  }
  TParsedArgs parsed;
  std::string error;
  if (!ParseArgs(rest, *command->Syntax, parsed, error)) return UsageError(*command, error);
  // A --config-dir given after the command overrides one given before it, because it is read
  // later.
  if (auto dir = parsed.Value(kConfigDirOption.Name)) configDir = *dir;
  // With no folder given, InitConfigFolder is not called at all and the configuration folder keeps
  // its default setup.
  if (!configDir.empty()) {
    TConfigFolderSetup setup;
    setup.ConfigFolder = configDir;
    InitConfigFolder(setup);
  }
  try {
    return command->Run(parsed);
  } catch (const std::exception& e) {
    return Failure(command->Name, e.what());
  }
}

}  // namespace
}  // namespace orvane::cli

int main(int argc, char** argv) {
  // A reader that goes away (orvane-cli ... | head) is a write error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const int rc = orvane::cli::Run(argc, argv);
  // stdout is buffered, so a write error can first show up at this flush. It turns a success into
  // exit 1, while an earlier failure code is kept.
  if (std::fflush(stdout) != 0 && rc == orvane::cli::kExitDone) {
    std::fprintf(stderr, "orvane-cli: cannot write the output: %s\n", std::strerror(errno));
    return orvane::cli::kExitFailed;
  }
  return rc;
}
