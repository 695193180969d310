#pragma once
// Runs orvane-cli as a child process with its standard output and standard
// error kept apart, a deadline instead of a wait on a clock, and a
// configuration folder of the test's own (never a real user's).
#include <string>
#include <vector>

namespace orvane::test {

struct TCliRun {
  int Exit = -1;  // exit status; 128 + signal when a signal ended it; -1 when it did not end in time
  std::string Out, Err;
  std::string Command;  // for messages
  bool Signalled() const { return Exit >= 128; }
  bool TimedOut() const { return Exit < 0; }
};

struct TCliOptions {
  std::vector<std::string> Env;  // NAME=VALUE; ORVANE_CONFIG_DIR defaults to a fresh folder
  int TimeoutMs = 180000;
};

TCliRun RunCli(const std::vector<std::string>& args, const TCliOptions& options = {});
// Runs several at once (at most `parallel` at a time), results in order.
std::vector<TCliRun> RunCliAll(const std::vector<std::vector<std::string>>& runs, const TCliOptions& options = {},
                               int parallel = 3);

// True when text is one well-formed JSON document (strict UTF-8 included).
bool IsValidJson(const std::string& text);
// True when every line of text starts with "orvane-cli " and at least one does.
bool OnlyCliMessages(const std::string& text);

}  // namespace orvane::test
