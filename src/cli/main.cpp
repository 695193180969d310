#include <cstdio>
#include <cstring>

#include "cli/cli_commands.h"

namespace orvane::cli {

// Commands arrive here as their subsystems land; keep the list sorted.
extern const TCommand kChannelsCommand;
extern const TCommand kDemuxCommand;
extern const TCommand kDevicesCommand;
extern const TCommand kDvbtextCommand;
extern const TCommand kFormatCommand;
extern const TCommand kPlayCommand;
extern const TCommand kProbeCommand;
extern const TCommand kSiCommand;
extern const TCommand kVersionCommand;

static const TCommand* const kCommands[] = {
    &kChannelsCommand,
    &kDemuxCommand,
    &kDevicesCommand,
    &kDvbtextCommand,
    &kFormatCommand,
    &kPlayCommand,
    &kProbeCommand,
    &kSiCommand,
    &kVersionCommand,
};

static void Usage(FILE* out) {
  std::fprintf(out, "usage: orvane-cli COMMAND [ARGS]\n\ncommands:\n");
  for (const TCommand* c : kCommands) std::fprintf(out, "  %-8s %-40s %s\n", c->Name, c->Usage, c->Summary);
}

}  // namespace orvane::cli

int main(int argc, char** argv) {
  using namespace orvane::cli;
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const TCommand* c : kCommands) {
    if (std::strcmp(argv[1], c->Name) == 0) {
      Args args(argv + 2, argv + argc);
      try {
        return c->Run(args);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-cli %s: %s\n", c->Name, e.what());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "orvane-cli: unknown command '%s'\n", argv[1]);
  Usage(stderr);
  return 2;
}
