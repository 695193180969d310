// orvane-cli diseqc, run as a real child process: what it prints for
// committed switches, repetitions, single-cable routers of both standards,
// command sequences and USALS, its exit codes, and its one-line errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int Status;
  std::string Out, Err;
};

// Runs the built program through the shell with stderr redirected to a temporary file. The
// arguments are pasted in unquoted, so a case can quote its own (as the --commands cases do). The
// status and both streams come back together.
TRun RunCli(const std::string& args) {
  const std::string cli = test::BuiltProgram("orvane-cli");
  // EXPECT rather than ASSERT lets the run go on and report the shell's failure as well.
  EXPECT_TRUE(fs::exists(cli)) << cli << " is not built";
  test::TTempDir dir;
  const std::string err = (dir / "stderr").string();
  TRun r;
  r.Status = test::RunShell("'" + cli + "' diseqc " + args + " 2>'" + err + "'", &r.Out);
  r.Err = test::ReadFile(err);
  return r;
}

TEST(CliDiSEqC, PrintsWhatWouldBeSent) {
  struct TCase {
    const char* Name;
    const char* Args;
    // Each piece must appear in the output after the start of the previous piece's match.
    std::vector<const char*> Json;  // pieces of the output, in order
  };
  const TCase cases[] = {
      {"pos B/opt A, vertical, low band", "--frequency 11000 --polarisation v --mode 4 --json",
       {"{\"messages\": [{\"bytes\": \"E0 10 38 F4\", \"flags\": 43, \"delay_ms\": 100}]", "\"tone\": false",
        "\"voltage\": 13", "\"tune_mhz\": 11000", "\"if_mhz\": 1250}"}},
      {"pos B/opt B, horizontal, high band, three times",
       "--frequency 12000 --polarisation h --mode 6 --repeat 3 --json",
       {"{\"bytes\": \"E0 10 38 FF\", \"flags\": 41, \"delay_ms\": 0}", "{\"bytes\": \"E0 10 38 FF\", \"flags\": 41",
        "{\"bytes\": \"E0 10 38 FF\", \"flags\": 43, \"delay_ms\": 100}]", "\"tone\": true", "\"voltage\": 18"}},
      {"a single LOF", "--frequency 12500 --polarisation v --lof1 10750 --lof2 0 --mode 3 --json",
       {"\"bytes\": \"E0 10 38 F0\"", "\"tone\": false", "\"if_mhz\": 1750"}},
      {"EN 50494", "--frequency 11778 --polarisation v --unicable-slot 0 --unicable-frequency 1210 --json",
       {"{\"bytes\": \"E0 10 5A 04 F7\", \"flags\": 18, \"delay_ms\": 10}", "\"tone\": false", "\"voltage\": 13",
        "\"tune_mhz\": 10960", "\"if_mhz\": 1210"}},
      {"EN 50607 with PIN",
       "--frequency 11778 --polarisation v --jess --unicable-slot 17 --unicable-frequency 1400 --pin 200 --json",
       {"\"bytes\": \"71 8C 36 01 C8\", \"flags\": 18", "\"tune_mhz\": 11150", "\"if_mhz\": 1400"}},
      {"a sequence", "--frequency 11778 --polarisation v --commands '[E0 10 38 F0] W100 {E0 10 39 F1}' --json",
       {"{\"bytes\": \"E0 10 38 F0\", \"flags\": 0, \"delay_ms\": 100}",
        "{\"bytes\": \"E0 10 39 F1\", \"flags\": 3, \"delay_ms\": 0}]"}},
      {"a wait first", "--frequency 11778 --polarisation v --commands 'W50 A' --json",
       {"{\"bytes\": \"\", \"flags\": 0, \"delay_ms\": 50}", "{\"bytes\": \"E0 10 38 F1\", \"flags\": 7"}},
      {"USALS from Erfurt",
       "--frequency 11778 --polarisation v --position 192 --latitude 50.975 --longitude -10.9578 --json",
       {"\"bytes\": \"E0 31 6E E0 92\", \"flags\": 2, \"delay_ms\": 100", "\"usals_degrees\": -9.125}"}},
      {"USALS with a decimal comma",
       "--frequency 11778 --polarisation v --position 3300 --latitude 50,975 --longitude=-10,9578 --json",
       {"\"bytes\": \"E0 31 6E D2 CD\"", "\"usals_degrees\": 44.8125}"}},
      {"no DiSEqC", "--frequency 11778 --polarisation h --json",
       {"{\"messages\": [], \"tone\": true, \"voltage\": 18, \"tune_mhz\": 11778, \"if_mhz\": 1178}"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun r = RunCli(c.Args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(r.Err.empty()) << r.Err;
    size_t at = 0;
    // The search restarts where the previous piece was found, which enforces the order of the
    // pieces, for example the three repeated messages in the second case.
    for (const char* piece : c.Json) {
      const size_t found = r.Out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << piece << "\nin " << r.Out;
      if (found != std::string::npos) at = found;
    }
    // With --json, stdout must be exactly one line.
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1) << r.Out;  // one JSON object, one line
  }
  // Without --json, the same request is printed as plain text. The text's "flags 0x2B" is the 43
  // that the JSON form shows.
  const TRun text = RunCli("--frequency 11000 --polarisation v --mode 4 --position 192 --latitude 50.975 "
                        "--longitude -10.9578");
  EXPECT_EQ(text.Status, 0);
  EXPECT_NE(text.Out.find("message E0 10 38 F4"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("flags 0x2B  delay 100 ms"), std::string::npos);
  EXPECT_NE(text.Out.find("tone off\nvoltage 13 V\ntune 11000 MHz (IF 1250 MHz)\nusals -9.125 degrees (east)\n"),
            std::string::npos);
}

TEST(CliDiSEqC, NothingToSendIsAFailureAndBadArgumentsAreRefused) {
  struct TCase {
    const char* Name;
    const char* Args;
    int Status;
    const char* Error;
  };
  // Status 1 means the arguments were valid but nothing could be sent; status 2 means the
  // arguments were refused.
  const TCase cases[] = {
      {"no site for USALS", "--frequency 11778 --polarisation v --position 192 --json", 1, "latitude"},
      {"an invalid sequence", "--frequency 11778 --polarisation v --commands '[E0 10]'", 1, "invalid"},
      {"no repetitions", "--frequency 11778 --polarisation v --mode 3 --repeat 0", 1, "--repeat 0"},
      {"out of the user band's reach", "--frequency 11778 --lof1 0 --lof2 0 --polarisation v --unicable-slot 1 "
       "--unicable-frequency 1210", 1, "user band"},
      {"no frequency", "--polarisation v", 2, "--frequency"},
      {"no polarisation", "--frequency 11778", 2, "--polarisation"},
      {"bad polarisation", "--frequency 11778 --polarisation x", 2, "--polarisation"},
      {"frequency not a number", "--frequency 11.7 --polarisation v", 2, "--frequency"},
      {"mode 15 is internal", "--frequency 11778 --polarisation v --mode 15", 2, "--mode"},
      {"ninth user band", "--frequency 11778 --polarisation v --unicable-slot 8 --unicable-frequency 1210", 2,
       "--unicable-slot"},
      {"user band without frequency", "--frequency 11778 --polarisation v --unicable-slot 1", 2, "together"},
      {"PIN without a router", "--frequency 11778 --polarisation v --pin 4", 2, "--pin"},
      {"user band frequency", "--frequency 11778 --polarisation v --unicable-slot 1 --unicable-frequency 900", 2,
       "--unicable-frequency"},
      {"latitude past the pole", "--frequency 11778 --polarisation v --latitude 95", 2, "--latitude"},
      {"position past 3599", "--frequency 11778 --polarisation v --position 3600", 2, "--position"},
      {"too many repetitions", "--frequency 11778 --polarisation v --repeat 17", 2, "--repeat"},
      {"a stray argument", "--frequency 11778 --polarisation v extra", 2, "extra"},
      {"an option without its value", "--frequency 11778 --polarisation v --mode", 2, "--mode"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun r = RunCli(c.Args);
    EXPECT_EQ(r.Status, c.Status) << r.Out << r.Err;
    // Every error starts with the program's prefix at position 0 and fills exactly one line of
    // stderr.
    EXPECT_EQ(r.Err.rfind("orvane-cli diseqc: ", 0), 0u) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_NE(r.Err.find(c.Error), std::string::npos) << r.Err;
    // A refused argument also prints nothing on stdout.
    if (c.Status == 2) {
      EXPECT_TRUE(r.Out.empty()) << r.Out;
    }
  }
  // A status-1 run with --json still prints its result object, with no messages and a null USALS
  // angle.
  const TRun failed = RunCli("--frequency 11778 --polarisation v --position 192 --json");
  EXPECT_NE(failed.Out.find("{\"messages\": [], "), std::string::npos) << failed.Out;
  EXPECT_NE(failed.Out.find("\"usals_degrees\": null}"), std::string::npos) << failed.Out;
}

}  // namespace
}  // namespace orvane
