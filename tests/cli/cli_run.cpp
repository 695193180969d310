/*
 * Starts orvane-cli through a /bin/sh wrapper that sends its standard error into a file in a fresh
 * temporary folder for each run. Unless the caller's environment already names them, the
 * configuration folders are also placed inside that folder. Runs go in batches: every run of a
 * batch is started first, then each is waited on in order and its exit status, standard output and
 * error file are collected. Two helpers judge output text: one accepts a single JSON document, the
 * other only lines of the program's own messages.
 */
#include "cli/cli_run.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>

#include "support/test_support.h"

namespace orvane::test {

namespace {

struct TPending {
  std::unique_ptr<TChild> Child;
  std::unique_ptr<TTempDir> Dir;  // the error file and, unless given, the configuration folder
  TCliRun Run;
};

// True when some entry starts with "NAME="; rfind from position 0 can only match at the start, so
// "XORVANE_CONFIG_DIR=..." does not count.
bool Named(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& e : env)
    if (e.rfind(name + "=", 0) == 0) return true;
  return false;
}

TPending Start(const std::vector<std::string>& args, const TCliOptions& options) {
  TPending p;
  p.Dir = std::make_unique<TTempDir>();
  std::vector<std::string> env = options.Env;
  if (!Named(env, "ORVANE_CONFIG_DIR")) env.push_back("ORVANE_CONFIG_DIR=" + (p.Dir->Path() / "config").string());
  // Anything the run would still put in a user's folder lands in the test's.
  if (!Named(env, "XDG_CONFIG_HOME")) env.push_back("XDG_CONFIG_HOME=" + (p.Dir->Path() / "xdg").string());
  env.push_back("ORVANE_TEST_STDERR=" + (p.Dir->Path() / "stderr").string());
  // exec replaces the shell, so the exit status and any signal belong to the program itself; $0 is
  // the program path and "$@" the arguments appended below.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ORVANE_TEST_STDERR\"",
                                   BuiltProgram("orvane-cli")};
  p.Run.Command = "orvane-cli";
  for (const std::string& a : args) {
    argv.push_back(a);
    p.Run.Command += " '" + a + "'";
  }
  p.Child = std::make_unique<TChild>();
  // A child that could not start is dropped; its result then keeps Exit at -1 from TCliRun.
  if (!p.Child->Start(argv, env)) p.Child.reset();
  return p;
}

}  // namespace

std::vector<TCliRun> RunCliAll(const std::vector<std::vector<std::string>>& runs, const TCliOptions& options,
                               int parallel) {
  std::vector<TCliRun> results(runs.size());
  // With 7 runs and parallel 3 the batches are runs 0-2, 3-5 and 6; a batch's runs all start
  // before the first is waited on, and the next batch starts only after all of them are done.
  for (size_t first = 0; first < runs.size(); first += static_cast<size_t>(parallel)) {
    std::vector<TPending> batch;
    for (size_t i = first; i < runs.size() && i < first + static_cast<size_t>(parallel); ++i)
      batch.push_back(Start(runs[i], options));
    for (size_t k = 0; k < batch.size(); ++k) {
      TPending& p = batch[k];
      TCliRun& r = results[first + k];
      r = p.Run;
      if (!p.Child) continue;
      r.Exit = p.Child->Wait(options.TimeoutMs);
      r.Out = p.Child->Output();
      p.Child.reset();
      // Read after Wait, once the program has ended; the batch still owns the temporary folder
      // here.
      r.Err = ReadFile(p.Dir->Path() / "stderr");
    }
  }
  return results;
}

TCliRun RunCli(const std::vector<std::string>& args, const TCliOptions& options) {
  return RunCliAll({args}, options, 1).front();
}

bool IsValidJson(const std::string& text) {
  // Strict: a malformed document or a string that is not UTF-8 is discarded.
  return !nlohmann::json::parse(text, nullptr, false).is_discarded();
}

bool OnlyCliMessages(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    if (line.rfind("orvane-cli ", 0) != 0) return false;
    ++lines;
  }
  // Empty text has no lines and so gives false; a trailing newline does not yield an empty last
  // line from getline.
  return lines > 0;
}

}  // namespace orvane::test
