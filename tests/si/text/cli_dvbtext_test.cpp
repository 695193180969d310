// orvane-cli dvbtext, run as a child process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvane {
namespace {

// Result of one run: Status is what TChild::Wait returned, or -1 when the child could not be
// started, and Out is the child's captured output.
struct TRun {
  int Status;
  std::string Out;
};

// Puts the built orvane-cli path and the dvbtext subcommand in front of the arguments, so each
// case lists only its own options and hex text.
TRun Cli(std::vector<std::string> args) {
  args.insert(args.begin(), {test::BuiltProgram("orvane-cli"), "dvbtext"});
  test::TChild child;
  if (!child.Start(args)) return {-1, {}};
  int status = child.Wait(30000);
  return {status, child.Output()};
}

// Bad input (non-hex digits, an odd digit count, an unknown code page or an unknown option) must
// exit with status 2 and print nothing. With --ansi the result is printed as hex bytes, e.g.
// cff0e8 for the Cyrillic text in code page 1251.
TEST(CliDvbText, DecodesTextsAndNames) {
  struct {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::string Out;
  } cases[] = {
      {"Latin2", {"10 00 02 a3 f3 64 bc"},
       0, "{\"text\":\"Łódź\",\"selector\":[16,0,2],\"count\":8,\"consumed\":7,\"truncated\":false}\n"},
      {"HungarianAccentTest", {"--lang", "HUN", "78c165"},
       0, "{\"text\":\"xè\",\"selector\":[0,0,0],\"count\":4,\"consumed\":3,\"truncated\":false}\n"},
      {"PrefixedTruncatedWithLineFeed", {"--prefixed", "--iso6937", "09 41 8a 42"},
       0, "{\"text\":\"A\\nB\",\"selector\":[0,0,0],\"count\":4,\"consumed\":4,\"truncated\":true}\n"},
      {"AnsiName", {"--ansi", "--codepage", "1251", "04 01 bf e0 d8"}, 0, "cff0e8\n"},
      {"BadHex", {"zz"}, 2, ""},
      {"OddHex", {"123"}, 2, ""},
      {"UnknownCodePage", {"--codepage", "4711", "41"}, 2, ""},
      {"UnknownOption", {"--bogus", "41"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRun r = Cli(c.Args);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
  }
}

}  // namespace
}  // namespace orvane
