// "BDADevices.dat": round trip, matching, and files that lie about their tables.
#include <gtest/gtest.h>

#include "devices/bda_devices_db.h"

namespace orvane {
namespace {

std::vector<uint8_t> Sample() {
  TBDANameEntry name;
  name.Vendor = 11;
  name.Options = 4;
  name.Patterns[0] = {false, "wintv"};
  name.Patterns[1] = {true, "USB#VID_2040"};
  return BuildBDADevicesDb({{3, 1, 0x1131, 0x7160, 0}, {5, 0, 0x14F1, 0, 0x12345678}},
                           {{7, 2, 0x2040, 0x7070}, {9, 0, 0x0B48, 0}}, {name});
}

TEST(BDADevicesDbTest, ParsesAndMatches) {
  TBDADevicesDb db;
  ASSERT_TRUE(db.Parse(Sample())) << db.Error();
  EXPECT_EQ(db.Version(), 8);
  EXPECT_EQ(db.MatchPci(0x1131, 0x7160, 0xDEAD)->Vendor, 3);
  EXPECT_FALSE(db.MatchPci(0x1131, 0x7161, 0));
  EXPECT_EQ(db.MatchPci(0x14F1, 0x8852, 0x12345678)->Vendor, 5);  // any device id
  EXPECT_FALSE(db.MatchPci(0x14F1, 0x8852, 0x1));
  EXPECT_EQ(db.MatchUsb(0x0B48, 0x3011)->Vendor, 9);              // any product id
  EXPECT_EQ(db.MatchUsb(0x2040, 0x7070)->Options, 2);
  EXPECT_EQ(db.MatchName("Hauppauge WinTV-soloHD", "@\\\\?\\usb#vid_2040&pid_0264")->Vendor, 11);
  EXPECT_FALSE(db.MatchName("Hauppauge WinTV-soloHD", "@pci#ven_1131"));
}

TEST(BDADevicesDbTest, BadFilesAreRefusedOrCut) {
  const auto good = Sample();
  struct TCase {
    const char* Name;
    // SIZE_MAX is the sentinel that selects truncation to Keep bytes instead of a byte change.
    size_t At;         // byte to change (SIZE_MAX: truncate instead)
    uint8_t Value;
    size_t Keep;       // bytes kept when truncating
    bool Parses;
    size_t Pci, Usb, Names;
  };
  // A bad header or bad table order rejects the whole file. An oversized end offset or a file cut
  // short after the header still parses, with the tables cut where the data ends.
  const TCase cases[] = {
      {"wrong magic", 0, 'X', 0, false, 0, 0, 0},
      {"old header version", 4, 7, 0, false, 0, 0, 0},
      {"PCI table before the header", 6, 2, 0, false, 0, 0, 0},
      {"USB table before the PCI table", 8, 4, 0, false, 0, 0, 0},
      {"end offset past the file: cut at the file end", 13, 0xFF, 0, true, 2, 2, 1},
      {"file cut inside the name table", SIZE_MAX, 0, good.size() - 10, true, 2, 2, 0},
      {"file cut inside the header", SIZE_MAX, 0, 12, false, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bytes = good;
    if (c.At == SIZE_MAX)
      bytes.resize(c.Keep);
    else
      bytes[c.At] = c.Value;
    TBDADevicesDb db;
    // Counts are checked on failure too, so a refused file must leave every table empty.
    EXPECT_EQ(db.Parse(bytes), c.Parses);
    EXPECT_EQ(db.Pci().size(), c.Pci);
    EXPECT_EQ(db.Usb().size(), c.Usb);
    EXPECT_EQ(db.Names().size(), c.Names);
  }
}

}  // namespace
}  // namespace orvane
