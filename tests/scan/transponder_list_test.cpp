/*
 * Checks the readers of transponder lists. ParseTransponderEntry handles one comma-separated entry
 * per delivery type, ReadTransponderIni the format with a [SATTYPE] header and a counted [DVB]
 * section, and ReadDvbv5 the dvbv5 block format. TSatList gathers the lists of one reception type
 * from an INI folder and a dvbv5 folder. Results are compared as whole TTransponder values, so
 * each expected brace list must follow the struct's field order.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "channels/tuning_record.h"
#include "scan/transponder_list.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Traced from the cases: frequency and symbol rate given with three more digits are scaled down by
// 1000 (11778000 reads as 11778, 27500000 as 27500). V gives 1 and H 0, while a numeric third
// field is kept as is. The stream id stays -1 unless the DVB-T fourth field sets it (2 here).
// Parsing stops at the first field that is not a number or at a "|", leaving every later field
// zero.
TEST(TransponderEntry, FieldsByDeliveryType) {
  struct TCase {
    const char* Text;
    uint8_t Type;
    TTransponder Want;
  };
  // The fourth-field codes (34, 56, 910) and the modulation words are expected to map to the small
  // values shown; with "S2" the second-generation bit is or-ed into the modulation value.
  const TCase cases[] = {
      {"11778,V,27500,34,S2,8PSK", kTunerDVBS, {11778, 27500, 1, 3, uint8_t(kSatModSecondGen | 2), -1}},
      {"11778000,H,27500000,56", kTunerDVBS, {11778, 27500, 0, 4, 0, -1}},
      {"12000,1,22000,910,DVB-S,QPSK", kTunerDVBS, {12000, 22000, 1, 9, 1, -1}},
      {"12000,V,x,34", kTunerDVBS, {12000, 0, 1, 0, 0, -1}},  // stops at the first non-number
      {"12000,V,22000,|comment,56", kTunerDVBS, {12000, 22000, 1, 0, 0, -1}},
      {"346000,3,6900,0,2", kTunerDVBC, {346000, 6900, 3, 0, 2, -1}},
      {"506000,8,4,-1", kTunerDVBT, {506000, 0, 8, 0, 4, -1}},
      {"506000,8,4,2", kTunerDVBT, {506000, 0, 8, 0, 4, 2}},
      {"3758096385,1234", kTunerIPTV, {3758096385u, 1234, 0, 0, 0, -1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto t = ParseTransponderEntry(c.Text, c.Type);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, c.Want);
  }
  // An entry must begin with a number, so a leading polarity letter or an empty text gives no
  // result at all rather than a zeroed entry.
  EXPECT_FALSE(ParseTransponderEntry("V,11778", kTunerDVBS));
  EXPECT_FALSE(ParseTransponderEntry("", kTunerDVBC));
}

// A first SATTYPE value of 5000 is read as DVB-T here and 192 as a satellite at that position.
// "(EUR)" in the name sets European. The [DVB] count 3 covers three entries, but "bad" is dropped
// and the other two come back sorted by frequency, so 506000 comes first although it is listed
// second. With no keys 4 to 6, Lof1 and Switch come out as 9750 and 11700.
TEST(TransponderIni, ReadsSortsAndRefuses) {
  auto pos = ReadTransponderIni(
      "[SATTYPE]\n1=5000\n2=Germany (EUR)\n[DVB]\n0=3\n1=722000,8,0,-1\n2=506000,8,0,-1\n3=bad\n");
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->TunerType, kTunerDVBT);
  EXPECT_TRUE(pos->European);
  ASSERT_EQ(pos->Entries.size(), 2u);
  EXPECT_EQ(pos->Entries[0].Frequency, 506000u);
  EXPECT_EQ(pos->Lof1, 9750);
  EXPECT_EQ(pos->Switch, 11700);

  // Keys 4 to 6 are given here, and the name without "(EUR)" leaves European false.
  auto sat = ReadTransponderIni("[SATTYPE]\n1=192\n2=Astra\n4=9750\n5=10600\n6=11700\n[DVB]\n0=1\n1=11778,V,27500,34\n");
  ASSERT_TRUE(sat);
  EXPECT_EQ(sat->TunerType, kTunerDVBS);
  EXPECT_EQ(sat->Position, 192);
  EXPECT_FALSE(sat->European);

  // Each text is refused with an error message: the first lacks key 1, the second lacks the name
  // in key 2, and the third declares zero entries.
  for (const char* bad : {"[SATTYPE]\n2=No code\n[DVB]\n0=1\n1=1\n", "[SATTYPE]\n1=4000\n[DVB]\n0=1\n1=1\n",
                          "[SATTYPE]\n1=4000\n2=Empty\n[DVB]\n0=0\n"}) {
    std::string error;
    EXPECT_FALSE(ReadTransponderIni(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  // A count far beyond the entries there are reads what is there.
  int skipped = 0;
  // The reader stops at the entries that exist instead of trusting the count, and the third
  // argument receives how many declared entries it could not read.
  auto big = ReadTransponderIni("[SATTYPE]\n1=4000\n2=C\n[DVB]\n0=2000000000\n1=346000,3,6900\n", nullptr, &skipped);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Entries.size(), 1u);
  EXPECT_GT(skipped, 0);
}

// Blocks are sorted by frequency, so the DVBS block listed second comes back first. Hertz values
// are scaled down by 1000 (11362000 to 11362), and DVBS2 or-s the second-generation bit into the
// PSK/8 value.
TEST(TransponderDvbv5, ReadsEveryDeliverySystem) {
  const char* text =
      "# comment\n[CHANNEL]\n\tDELIVERY_SYSTEM = DVBS2\n\tFREQUENCY = 11362000\n\tPOLARIZATION = VERTICAL\n"
      "\tSYMBOL_RATE = 22000000\n\tINNER_FEC = 2/3\n\tMODULATION = PSK/8\n\n"
      "[CHANNEL]\n\tDELIVERY_SYSTEM = DVBS\n\tFREQUENCY = 10744000\n\tPOLARIZATION = HORIZONTAL\n"
      "\tSYMBOL_RATE = 22000000\n\tINNER_FEC = 9/10\n\tMODULATION = QPSK\n";
  auto pos = ReadDvbv5(text, "dvb-s/Test");
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->TunerType, kTunerDVBS);
  ASSERT_EQ(pos->Entries.size(), 2u);
  EXPECT_EQ(pos->Entries[0], (TTransponder{10744, 22000, 0, 9, 1, -1}));
  EXPECT_EQ(pos->Entries[1], (TTransponder{11362, 22000, 1, 2, uint8_t(kSatModSecondGen | 2), -1}));

  // For DVB-T2, BANDWIDTH_HZ 8000000 becomes 8 and STREAM_ID fills the last field, and the
  // second-generation bit alone is the modulation value.
  auto t2 = ReadDvbv5("[x]\nDELIVERY_SYSTEM = DVBT2\nFREQUENCY = 506000000\nBANDWIDTH_HZ = 8000000\nSTREAM_ID = 1\n", "t");
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->TunerType, kTunerDVBT);
  EXPECT_EQ(t2->Entries[0], (TTransponder{506000, 0, 8, 0, kSatModSecondGen, 1}));
  auto c = ReadDvbv5("[x]\nDELIVERY_SYSTEM = DVBC/ANNEX_A\nFREQUENCY = 346000000\nSYMBOL_RATE = 6900000\nMODULATION = QAM/256\n", "c");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Entries[0], (TTransponder{346000, 6900, 5, 0, 0, -1}));
  // 57028615 comes back as 57029, so the reader rounds to the nearest thousand rather than cutting
  // off.
  auto a = ReadDvbv5("[x]\nDELIVERY_SYSTEM = ATSC\nFREQUENCY = 57028615\nMODULATION = VSB/8\n", "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->TunerType, kTunerATSC);
  EXPECT_EQ(a->Entries[0].Frequency, 57029u);
  // An unknown delivery system fails the whole read.
  EXPECT_FALSE(ReadDvbv5("[x]\nDELIVERY_SYSTEM = NOPE\nFREQUENCY = 1\n", "n"));
}

// Every dvbv5 file of dtv-scan-tables reads, and no [block] of it is lost.
TEST(TransponderDvbv5, EveryDtvScanTablesFileReadsWithoutLoss) {
  // kDvbv5Folder comes from the test support; the assertion message names the script that installs
  // the tables.
  const fs::path root = kDvbv5Folder;
  ASSERT_TRUE(fs::is_directory(root)) << "dtv-scan-tables is not installed (scripts/install-deps)";
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Files whose path contains "dvb-legacy" are left out of the check.
    if (!e.is_regular_file() || e.path().string().find("dvb-legacy") != std::string::npos) continue;
    std::string text = test::ReadFile(e.path());
    int blocks = 0;
    // Counts every "[" that opens a line (after a newline, plus one at the very start), which is
    // the number of blocks the reader must return.
    for (size_t p = 0; (p = text.find("\n[", p)) != std::string::npos; ++p) ++blocks;
    if (text.rfind("[", 0) == 0) ++blocks;
    std::string error;
    // Starting at -1 makes the later check for 0 prove that the reader wrote the count.
    int skipped = -1;
    auto pos = ReadTransponderFile(e.path(), &error, &skipped);
    ASSERT_TRUE(pos) << e.path() << ": " << error;
    EXPECT_EQ(skipped, 0) << e.path();
    EXPECT_EQ(int(pos->Entries.size()), blocks) << e.path();
    ++files;
  }
  // More than 500 files read guards against a near-empty folder passing without checking anything.
  EXPECT_GT(files, 500);

  // Loading with a folder that does not exist still finds the dvbv5 lists. Find takes the path
  // below the root, and only lists of the loaded tuner type are found.
  TSatList sat;
  sat.Load(kTunerDVBS, "/nonexistent", root);
  EXPECT_TRUE(sat.Find("dvb-s/Astra-19.2E"));
  TSatList ter;
  ter.Load(kTunerDVBT, "/nonexistent", root);
  EXPECT_TRUE(ter.Find("dvb-t/de-Berlin"));
  EXPECT_FALSE(ter.Find("dvb-s/Astra-19.2E"));
}

// Only files named Transponders_*.ini are picked up. The satellite list is left out for the cable
// type, the broken one becomes the single issue, and other.ini is ignored although it declares a
// cable list.
TEST(TransponderList, LoadsIniListsOfTheReceptionType) {
  test::TTempDir dir;
  test::WriteFile(dir / "Transponders_c.ini", "[SATTYPE]\n1=4000\n2=Cable\n[DVB]\n0=1\n1=346000,3,6900\n");
  test::WriteFile(dir / "Transponders_s.ini", "[SATTYPE]\n1=192\n2=Astra\n[DVB]\n0=1\n1=11778,V,27500,34\n");
  test::WriteFile(dir / "Transponders_bad.ini", "[SATTYPE]\n2=Broken\n");
  test::WriteFile(dir / "other.ini", "[SATTYPE]\n1=4000\n2=Not a list\n[DVB]\n0=1\n1=1\n");
  TSatList list;
  list.Load(kTunerDVBC, dir.Path());
  ASSERT_EQ(list.Lists().size(), 1u);
  EXPECT_EQ(list.Lists()[0].Name, "Cable");
  EXPECT_EQ(list.Issues().size(), 1u);
}

}  // namespace
}  // namespace orvane
