// orvane-cli channels, run as a real child process: an INI import listed and
// saved as "channels.dat", and a damaged file reported.
#include <gtest/gtest.h>

#include "channels/channel_list.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(CliChannels, ImportsListsAndSaves) {
  const std::string cli = test::BuiltProgram("orvane-cli");
  ASSERT_TRUE(fs::exists(cli)) << cli << " is not built";
  test::TTempDir dir;
  // Channel0's name contains quotes that the JSON output must escape. Channel1 repeats Channel0's
  // frequency, SID and VPID with another APID and is expected to end up as a sub-channel. Channel2
  // is a cable record with no orbital position.
  test::WriteFile(dir / "import.ini",
                  "[Channel0]\nName=Das \"Erste\"\nFrequency=11494\nPolarity=H\nSID=28106\nAPID=101\nVPID=100\n"
                  "[Channel1]\nName=Das Erste (eng)\nFrequency=11494\nSID=28106\nAPID=102\nVPID=100\nEncrypted=128\n"
                  "[Channel2]\nName=WDR\nTunerType=0\nFrequency=346000\nSID=28111\nAPID=201\n");
  test::TChild child;
  ASSERT_TRUE(child.Start({cli, "channels", (dir / "import.ini").string(), "--json", "--save",
                           (dir / "out.dat").string()}));
  // Exit code 0 means success; on failure the child's whole output is printed to explain it.
  ASSERT_EQ(child.Wait(30000), 0) << child.Output();
  const std::string& out = child.Output();
  EXPECT_NE(out.find("\"name\": \"Das \\\"Erste\\\"\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"tuning\": \"11494 H\""), std::string::npos);
  // The cable frequency 346000 appears as "346", the same text FrequencyText gives for a DVB-C
  // record.
  EXPECT_NE(out.find("\"tuning\": \"346\""), std::string::npos);
  EXPECT_NE(out.find("{\"name\": \"Das Erste (eng)\", \"apid\": 102"), std::string::npos);

  TChannelList list;
  // Three INI sections give two saved channels because the two "Das Erste" sections merge into one
  // channel with two sub-channels.
  ASSERT_EQ(list.LoadFromFile(dir / "out.dat"), 2);
  EXPECT_EQ(list.Get(0)->SubChannelCount(), 2);
  EXPECT_EQ(list.Get(1)->Name(), "WDR");
  // TunerType=0 with no position gives 4000, the default orbital position listed for tuner type 0
  // in the vocabulary test.
  EXPECT_EQ(list.Get(1)->Rec.OrbitalPos, 4000);

  // A four-byte file that is not a valid list must make the CLI exit with 1, and a missing file
  // argument with 2.
  test::WriteFile(dir / "broken.dat", "B2C2");
  test::TChild bad;
  ASSERT_TRUE(bad.Start({cli, "channels", (dir / "broken.dat").string()}));
  EXPECT_EQ(bad.Wait(30000), 1);
  test::TChild usage;
  ASSERT_TRUE(usage.Start({cli, "channels"}));
  EXPECT_EQ(usage.Wait(30000), 2);
}

}  // namespace
}  // namespace orvane
