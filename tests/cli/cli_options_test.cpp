// The option parser every orvane-cli command reads its arguments through.
#include <gtest/gtest.h>

#include "cli/cli_options.h"

namespace orvane::cli {
namespace {

// Value takes one argument, Flag takes none and refuses "=value", and Repeated collects every
// value in order; --output can also be written -o, but its errors name it --output.
constexpr TOption kOptions[] = {
    {"--pid", TOptionKind::Value},
    {"--output", TOptionKind::Value, "-o"},
    {"--json", TOptionKind::Flag},
    {"--lang", TOptionKind::Repeated},
};
// By the cases below, one or two positional arguments are accepted, and FILE is the name used in
// "missing FILE".
const TSyntax kSyntax{kOptions, 1, 2, "FILE"};

// A value follows after a space or after "=", split at the first "=", so --output=o=x gives o=x.
TEST(CliOptions, ReadsEveryFormAndRefusesWrongArgumentsInOneLine) {
  struct TCase {
    std::vector<std::string> Args;
    const char* Error;  // nullptr: parses
    std::vector<std::string> Positional;
    const char* Pid;     // value of --pid, nullptr when absent
    const char* Output;  // value of --output
    bool Json;
    std::vector<std::string> Langs;
  } cases[] = {
      {{"in.ts", "--pid", "256", "-o", "out"}, nullptr, {"in.ts"}, "256", "out", false, {}},
      {{"--pid=0x100", "in.ts", "--output=o=x", "--json"}, nullptr, {"in.ts"}, "0x100", "o=x", true, {}},
      {{"--lang", "deu", "a", "--lang=fra", "b"}, nullptr, {"a", "b"}, nullptr, nullptr, false, {"deu", "fra"}},
      // A value may look like an option or be empty; "-" is an argument (standard input or output).
      {{"a", "--pid", "-1", "-o", "-"}, nullptr, {"a"}, "-1", "-", false, {}},
      {{"a", "--pid="}, nullptr, {"a"}, "", nullptr, false, {}},
      // After "--" everything is an argument.
      {{"--json", "--", "--pid", "-o"}, nullptr, {"--pid", "-o"}, nullptr, nullptr, true, {}},
      {{"a", "--bogus"}, "unknown option '--bogus'"},
      {{"a", "--bogus=1"}, "unknown option '--bogus'"},
      {{"a", "-x"}, "unknown option '-x'"},
      {{"a", "--pid"}, "option --pid needs a value"},
      {{"a", "-o"}, "option --output needs a value"},
      {{"a", "--json=yes"}, "option --json takes no value"},
      {{"a", "--pid", "1", "--pid", "2"}, "option --pid is given more than once"},
      {{"--json"}, "missing FILE"},
      {{}, "missing FILE"},
      {{"a", "b", "c"}, "unexpected argument 'c'"},
  };
  // On failure only the error text is compared, and parsed is not looked at.
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    TParsedArgs parsed;
    std::string error;
    const bool ok = ParseArgs(c.Args, kSyntax, parsed, error);
    if (c.Error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.Error);
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(parsed.Positional(), c.Positional);
    EXPECT_EQ(parsed.Has("--pid"), c.Pid != nullptr);
    if (c.Pid) {
      EXPECT_EQ(parsed.Value("--pid"), c.Pid);
    }
    // --output is checked through Value's optional, so an absent option reads as having no value.
    EXPECT_EQ(parsed.Value("--output").has_value(), c.Output != nullptr);
    if (c.Output) {
      EXPECT_EQ(parsed.Value("--output"), c.Output);
    }
    EXPECT_EQ(parsed.Has("--json"), c.Json);
    EXPECT_EQ(parsed.Values("--lang"), c.Langs);
  }
}

}  // namespace
}  // namespace orvane::cli
