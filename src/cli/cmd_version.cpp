#include <cstdio>

#include "cli/cli_commands.h"

namespace orvane::cli {

static int RunVersion(const Args&) {
  std::printf("Orvane 3.5.0\n");
  return 0;
}

extern const TCommand kVersionCommand = {"version", "", "prints the version", RunVersion};

}  // namespace orvane::cli
