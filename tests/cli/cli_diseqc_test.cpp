// orvane-cli diseqc as a child process: what it reports for committed
// switches, repetitions, single-cable routers of both standards, command
// sequences and USALS; that nothing to send is a failure; and the one-line
// errors of wrong arguments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_run.h"

namespace orvane {
namespace {

using test::RunCli;
using test::TCliRun;
using TArgs = std::vector<std::string>;

// One expected DiSEqC message: its bytes as spaced hex, as printed in "bytes", its flags, and the
// delay after it in milliseconds.
struct TMessage {
  std::string Bytes;
  int Flags;
  int DelayMs;
};

// The whole expected JSON report: the messages in order, tone and voltage, and the frequency to
// tune and the intermediate frequency, both in MHz.
struct TResult {
  std::vector<TMessage> Messages;
  bool Tone;
  int Voltage;
  int TuneMhz, IfMhz;
  std::optional<double> Usals;  // with --position only
};

// Puts "diseqc" in front of args and appends more, so each case can be run with --json added.
TArgs With(TArgs args, std::initializer_list<const char*> more) {
  args.insert(args.begin(), "diseqc");
  for (const char* m : more) args.push_back(m);
  return args;
}

TEST(CliDiSEqC, ReportsWhatWouldBeSent) {
  struct TCase {
    const char* Name;
    TArgs Args;
    TResult Want;
  };
  // With LOFs given, the IF is the tuned frequency less the LOF used, as in 12500 − 10750 = 1750
  // for the single-LOF case; the repeated case sends three messages, and only the last has a 100
  // ms delay and different flags; a W command becomes the delay of the message before it, or an
  // empty message of its own when it comes first.
  const TCase cases[] = {
      {"pos B/opt A, vertical, low band", {"--frequency", "11000", "--polarisation", "v", "--mode", "4"},
       {{{"E0 10 38 F4", 0x2B, 100}}, false, 13, 11000, 1250, {}}},
      {"pos B/opt B, horizontal, high band, three times",
       {"--frequency", "12000", "--polarisation", "h", "--mode", "6", "--repeat", "3"},
       {{{"E0 10 38 FF", 0x29, 0}, {"E0 10 38 FF", 0x29, 0}, {"E0 10 38 FF", 0x2B, 100}}, true, 18, 12000, 1400, {}}},
      {"simple B", {"--frequency", "11000", "--polarisation", "H", "--mode", "2"},
       {{{"E0 10 38 F6", 0x2F, 100}}, false, 18, 11000, 1250, {}}},
      {"a single LOF", {"--frequency", "12500", "--polarisation", "v", "--lof1", "10750", "--lof2", "0", "--mode", "3"},
       {{{"E0 10 38 F0", 0x23, 100}}, false, 13, 12500, 1750, {}}},
      {"stored position", {"--frequency", "11000", "--polarisation", "v", "--mode", "7", "--value", "263"},
       {{{"E0 31 6B 07", 0x02, 100}}, false, 13, 11000, 1250, {}}},
      {"EN 50494", {"--frequency", "11778", "--polarisation", "v", "--unicable-slot", "0", "--unicable-frequency", "1210"},
       {{{"E0 10 5A 04 F7", 0x12, 10}}, false, 13, 10960, 1210, {}}},
      {"EN 50494, slot 3, PIN, pos B", {"--frequency", "11778", "--polarisation", "h", "--mode", "4", "--unicable-slot",
                                        "3", "--unicable-frequency", "1210", "--pin", "7"},
       {{{"E0 10 5C 7C F7 07", 0x12, 10}}, false, 13, 10960, 1210, {}}},
      {"EN 50607 with PIN", {"--frequency", "11778", "--polarisation", "v", "--jess", "--unicable-slot", "17",
                             "--unicable-frequency", "1400", "--pin", "200"},
       {{{"71 8C 36 01 C8", 0x12, 10}}, false, 13, 11150, 1400, {}}},
      {"a sequence", {"--frequency", "11778", "--polarisation", "v", "--commands", "[E0 10 38 F0] W100 {E0 10 39 F1}"},
       {{{"E0 10 38 F0", 0x00, 100}, {"E0 10 39 F1", 0x03, 0}}, true, 13, 11778, 1178, {}}},
      {"a wait first", {"--frequency", "11778", "--polarisation", "v", "--commands", "W50 A"},
       {{{"", 0, 50}, {"E0 10 38 F1", 0x07, 0}}, true, 13, 11778, 1178, {}}},
      {"USALS from Erfurt", {"--frequency", "11778", "--polarisation", "v", "--position", "192", "--latitude", "50.975",
                             "--longitude", "-10.9578"},
       {{{"E0 31 6E E0 92", 0x02, 100}}, true, 13, 11778, 1178, -9.125}},
      {"USALS to the west, decimal commas", {"--frequency", "11778", "--polarisation", "v", "--position", "3300",
                                             "--latitude", "50,975", "--longitude=-10,9578"},
       {{{"E0 31 6E D2 CD", 0x02, 100}}, true, 13, 11778, 1178, 44.8125}},
      {"no DiSEqC", {"--frequency", "11778", "--polarisation", "h"}, {{}, true, 18, 11778, 1178, {}}},
  };
  // Each case runs with --json and must succeed with nothing on standard error.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCliRun r = RunCli(With(c.Args, {"--json"}));
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(r.Err.empty()) << r.Err;
    ASSERT_TRUE(test::IsValidJson(r.Out)) << r.Out;
    const auto j = nlohmann::json::parse(r.Out);
    // The count is asserted first, so the indexed checks below never read past the report's
    // messages.
    ASSERT_EQ(j["messages"].size(), c.Want.Messages.size()) << r.Out;
    for (size_t i = 0; i < c.Want.Messages.size(); ++i) {
      EXPECT_EQ(j["messages"][i]["bytes"], c.Want.Messages[i].Bytes) << i;
      EXPECT_EQ(j["messages"][i]["flags"], c.Want.Messages[i].Flags) << i;
      EXPECT_EQ(j["messages"][i]["delay_ms"], c.Want.Messages[i].DelayMs) << i;
    }
    EXPECT_EQ(j["tone"], c.Want.Tone);
    EXPECT_EQ(j["voltage"], c.Want.Voltage);
    EXPECT_EQ(j["tune_mhz"], c.Want.TuneMhz);
    EXPECT_EQ(j["if_mhz"], c.Want.IfMhz);
    // usals_degrees is present only when --position is given; the negative angle of the Erfurt
    // case is printed as east in the text below.
    EXPECT_EQ(j.contains("usals_degrees"), c.Want.Usals.has_value());
    if (c.Want.Usals) EXPECT_EQ(j["usals_degrees"], *c.Want.Usals);
  }

  // Without --json the same facts are printed as text, with tone, voltage, tune and usals on
  // consecutive lines in that order.
  const TCliRun text = RunCli({"diseqc", "--frequency", "11000", "--polarisation", "v", "--mode", "4", "--position",
                               "192", "--latitude", "50.975", "--longitude", "-10.9578"});
  EXPECT_EQ(text.Exit, 0) << text.Err;
  EXPECT_NE(text.Out.find("message E0 10 38 F4"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("flags 0x2B  delay 100 ms"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("tone off\nvoltage 13 V\ntune 11000 MHz (IF 1250 MHz)\nusals -9.125 degrees (east)\n"),
            std::string::npos)
      << text.Out;
}

// Exit 1 means the arguments parse but nothing can be sent; exit 2 means the arguments themselves
// are wrong.
TEST(CliDiSEqC, NothingToSendIsAFailureAndWrongArgumentsAreRefused) {
  struct TCase {
    const char* Name;
    TArgs Args;
    int Exit;
    const char* Error;  // in the reason, before any usage text
  };
  // The frequency and polarisation every case needs; plus appends more options to a copy of them.
  const TArgs sat = {"--frequency", "11778", "--polarisation", "v"};
  auto plus = [&](std::initializer_list<const char*> more) {
    TArgs a = sat;
    for (const char* m : more) a.push_back(m);
    return a;
  };
  const TCase cases[] = {
      {"no site for USALS", plus({"--position", "192"}), 1, "latitude"},
      {"a satellite below the horizon", plus({"--position", "1600", "--latitude", "50", "--longitude", "-10"}), 1,
       "horizon"},
      {"an invalid sequence", plus({"--commands", "[E0 10]"}), 1, "invalid"},
      {"no sequence for the value", plus({"--mode", "9", "--value", "12"}), 1, "no command sequence for value 12"},
      {"no repetitions", plus({"--mode", "3", "--repeat", "0"}), 1, "--repeat 0"},
      {"out of the user band's reach",
       plus({"--lof1", "0", "--lof2", "0", "--unicable-slot", "1", "--unicable-frequency", "1210"}), 1, "user band"},
      {"no frequency", {"--polarisation", "v"}, 2, "missing --frequency"},
      {"no polarisation", {"--frequency", "11778"}, 2, "missing --polarisation"},
      {"bad polarisation", {"--frequency", "11778", "--polarisation", "x"}, 2, "--polarisation must be h or v"},
      {"frequency not a number", {"--frequency", "11.7", "--polarisation", "v"}, 2, "--frequency must be"},
      {"mode 15 is not a channel's", plus({"--mode", "15"}), 2, "--mode must be a whole number from 0 to 9"},
      {"ninth user band", plus({"--unicable-slot", "8", "--unicable-frequency", "1210"}), 2,
       "--unicable-slot must be a whole number from 0 to 7"},
      {"thirty-third JESS band", plus({"--jess", "--unicable-slot", "32", "--unicable-frequency", "1210"}), 2,
       "--unicable-slot must be a whole number from 0 to 31"},
      {"user band without frequency", plus({"--unicable-slot", "1"}), 2, "go together"},
      {"PIN without a router", plus({"--pin", "4"}), 2, "need --unicable-slot"},
      {"PIN past 255", plus({"--unicable-slot", "1", "--unicable-frequency", "1210", "--pin", "256"}), 2, "--pin"},
      {"user band frequency", plus({"--unicable-slot", "1", "--unicable-frequency", "900"}), 2,
       "--unicable-frequency must be"},
      {"latitude past the pole", plus({"--latitude", "95"}), 2, "--latitude must be"},
      {"position past 3599", plus({"--position", "3600"}), 2, "--position must be"},
      {"too many repetitions", plus({"--repeat", "17"}), 2, "--repeat must be"},
      {"a stray argument", plus({"extra"}), 2, "unexpected argument 'extra'"},
      {"an option without its value", plus({"--mode"}), 2, "--mode needs a value"},
      {"an option twice", plus({"--mode", "3", "--mode", "4"}), 2, "--mode is given more than once"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TArgs args = c.Args;
    args.insert(args.begin(), "diseqc");
    const TCliRun r = RunCli(args);
    EXPECT_EQ(r.Exit, c.Exit) << r.Out << r.Err;
    // rfind from position 0 can only match at the start, so the error must begin with the
    // command's prefix.
    EXPECT_EQ(r.Err.rfind("orvane-cli diseqc: ", 0), 0u) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    // The reason is the text before " (usage:", so a word that only appears in the usage text
    // cannot satisfy the check.
    const std::string reason = r.Err.substr(0, r.Err.find(" (usage:"));
    EXPECT_NE(reason.find(c.Error), std::string::npos) << r.Err;
    // Only exit 2 must print nothing; a failure with exit 1 may still print what would be sent, as
    // the run below shows.
    if (c.Exit == 2) {
      EXPECT_TRUE(r.Out.empty()) << r.Out;
    }
  }
  // What would be sent is still shown when it is nothing.
  const TCliRun failed = RunCli({"diseqc", "--frequency", "11778", "--polarisation", "v", "--position", "192", "--json"});
  // No latitude is given, so USALS cannot be worked out, yet the JSON still appears, with no
  // messages and a null usals_degrees.
  ASSERT_TRUE(test::IsValidJson(failed.Out)) << failed.Out;
  const auto j = nlohmann::json::parse(failed.Out);
  EXPECT_TRUE(j["messages"].empty());
  EXPECT_TRUE(j["usals_degrees"].is_null());
}

}  // namespace
}  // namespace orvane
