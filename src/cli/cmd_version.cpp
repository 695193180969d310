/*
 * Prints the fixed version line "Orvane 3.5.0" to standard output and returns the done status.
 */
#include <cstdio>

#include "cli/cli_commands.h"

namespace orvane::cli {

namespace {

const TSyntax kSyntax{};

int RunVersion(const TParsedArgs&) {
  std::printf("Orvane 3.5.0\n");
  return kExitDone;
}

}  // namespace

extern const TCommand kVersionCommand = {"version", "", "prints the version", &kSyntax, false, RunVersion};

}  // namespace orvane::cli
