/*
 * Drives the scan command through RunCli on a scratch configuration folder. The folder holds the
 * fixture streams, the program's hardware.ini and a three-entry transponder list: entry 1 is the
 * Alpha stream, entry 2 the umlaut stream, entry 3 the dead one. Scan() always adds --config-dir,
 * so each run reads and writes only that folder, and Channels() reloads channels.dat after a run
 * to count what was saved. The tests check the JSON report, saving and updating, exit codes, and
 * that a channel list that fails to load is not written over.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "channels/channel_list.h"
#include "scan_support.h"
#include "support/test_support.h"
#include "cli/cli_run.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ScanCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // An empty map path means ffmpeg could not make a fixture, and error says why.
    ASSERT_FALSE(test::MakeScanTransponders(dir_.Path(), error).empty()) << error;
    fs::copy_file(fs::path(ORVANE_SOURCE_DIR) / "data" / "hardware.ini", dir_ / "hardware.ini");
    // Symbol rate 0: the file device paces the files by their PCR.
    test::WriteFile(dir_ / "Transponders_test.ini",
                    "[SATTYPE]\n1=192\n2=Test\n[DVB]\n0=3\n1=" + std::to_string(test::kFreqAlpha) + ",H,0,34\n2=" +
                        std::to_string(test::kFreqUmlaut) + ",V,0,34\n3=" + std::to_string(test::kFreqDead) + ",H,0,34\n");
  }
  // The caller's arguments go after the scan command and before --config-dir.
  test::TCliRun Scan(std::vector<std::string> args) {
    std::vector<std::string> all = {"scan"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--config-dir");
    all.push_back(dir_.Path().string());
    return test::RunCli(all);
  }
  // The configuration folder starts with the program's default channel list.
  int Channels() {
    TChannelList list;
    list.LoadFromFile(dir_ / "channels.dat");
    return list.Count();
  }
  std::string List() const { return (dir_ / "Transponders_test.ini").string(); }

  test::TTempDir dir_;
};

TEST_F(ScanCliTest, ScansSavesAndUpdates) {
  // Its exit status is not checked: in ExitStatus, a scan of the dead entry alone finds nothing
  // and ends with 1.
  auto r = Scan({"--list", List(), "--entries", "3-3", "--save"});  // brings in the default list
  const int before = Channels();
  r = Scan({"--list", List(), "--json", "--save"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  ASSERT_TRUE(test::IsValidJson(r.Out)) << r.Out;
  const json j = json::parse(r.Out);
  // All three entries are reported, the dead third one included, as not locked.
  ASSERT_EQ(j["transponders"].size(), 3u);
  EXPECT_EQ(j["transponders"][0]["tsid"], 1001);
  EXPECT_EQ(j["transponders"][2]["locked"], false);
  const json& alpha = j["transponders"][0]["services"][0];
  EXPECT_EQ(alpha["name"], "Alpha");
  EXPECT_EQ(alpha["video"]["kind"], "mpeg2");
  ASSERT_EQ(alpha["audio"].size(), 2u);
  EXPECT_EQ(alpha["audio"][1]["language"], "eng");
  EXPECT_EQ(j["transponders"][1]["services"][0]["name"], "Grüße");
  // Four services, Alpha and Beta from 10900 and Grüße and Zwei from 11000, and all four become
  // new channels.
  EXPECT_EQ(j["services_found"], 4);
  EXPECT_EQ(j["channels_added"], 4);
  // Progress goes to stderr, which keeps stdout for the JSON.
  EXPECT_NE(r.Err.find("transponder 3/3"), std::string::npos);
  EXPECT_EQ(Channels(), before + 4);

  // Scanned again with --update: the same channels, refreshed.
  r = Scan({"--list", List(), "--entries", "1-2", "--update", "--save", "--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const json k = json::parse(r.Out);
  EXPECT_EQ(k["transponders"].size(), 2u);
  EXPECT_EQ(k["channels_added"], 0);
  EXPECT_EQ(k["channels_updated"], 4);
  EXPECT_EQ(Channels(), before + 4);
}

TEST_F(ScanCliTest, NetworkScanFromADvbv5List) {
  // The dvbv5 FREQUENCY is in kHz, hence the MHz constant times 1000.
  test::WriteFile(dir_ / "nit.conf", "[CHANNEL]\n\tDELIVERY_SYSTEM = DVBS\n\tFREQUENCY = " +
                                         std::to_string(test::kFreqNit * 1000) +
                                         "\n\tPOLARIZATION = HORIZONTAL\n\tSYMBOL_RATE = 0\n");
  auto r = Scan({"--dvbv5", (dir_ / "nit.conf").string(), "--network", "--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const json j = json::parse(r.Out);
  // The listed transponder, plus the 11000 V one that its NIT names.
  ASSERT_EQ(j["transponders"].size(), 2u);
  EXPECT_EQ(j["transponders"][1]["from_network"], true);
  EXPECT_EQ(j["transponders"][1]["tsid"], 1002);
  EXPECT_EQ(j["transponders"][0]["services"][0]["name"], "Café");
  EXPECT_EQ(j["saved"], false);  // nothing saved without --save
}

TEST_F(ScanCliTest, ExitStatus) {
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
  };
  const TCase cases[] = {
      {{}, 2},
      {{"--list", List(), "--dvbv5", List()}, 2},
      {{"--list", List(), "--entries", "0-1"}, 2},
      {{"--list", List(), "--entries", "2-1"}, 2},
      {{"--list", List(), "--entries", "x"}, 2},
      {{"--list", (dir_ / "missing.ini").string()}, 1},
      {{"--list", List(), "--entries", "3-3"}, 1},  // nothing found on a dead transponder
      {{"--list", List(), "--entries", "9-9"}, 1},
  };
  for (const TCase& c : cases) {
    auto r = Scan(c.Args);
    EXPECT_EQ(r.Exit, c.Exit) << r.Command << "\n" << r.Err;
  }
}

TEST_F(ScanCliTest, SaveNeverWritesOverAListThatDidNotLoad) {
  // 300 bytes that do not load as a channel list; the scan still succeeds but must leave them byte
  // for byte.
  const std::string junk(300, '\x5A');
  test::WriteFile(dir_ / "channels.dat", junk);
  auto r = Scan({"--list", List(), "--entries", "1-1", "--save"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(test::ReadFile(dir_ / "channels.dat"), junk);
}

}  // namespace
}  // namespace orvane
