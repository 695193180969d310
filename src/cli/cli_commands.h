#pragma once
// The command table of orvane-cli. Each command lives in its own file
// (cmd_<name>.cpp) and is listed in kCommands in main.cpp.
#include <string>
#include <vector>

namespace orvane::cli {

using Args = std::vector<std::string>;

struct TCommand {
  const char* Name;
  const char* Usage;    // one line: arguments
  const char* Summary;  // one line: what it does
  int (*Run)(const Args& args);  // exit code: 0 ok, 1 failure, 2 bad input
};

// Small helpers shared by the commands.
// Finds "--name VALUE" (or "--name=VALUE"); removes it from args when found.
bool TakeOption(Args& args, const std::string& name, std::string& value);
// Finds a flag "--name"; removes it from args when found.
bool TakeFlag(Args& args, const std::string& name);
// Escapes a text for a JSON string literal (UTF-8 in, UTF-8 out).
std::string JsonEscape(const std::string& s);

}  // namespace orvane::cli
