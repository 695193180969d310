// The process-wide channel list and favourites live in the configuration
// folder; the program folder only supplies the first copy of "channels.dat".
#include <gtest/gtest.h>

#include "common/config_folder.h"
#include "channels/channel_list.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(ProcessWideChannelList, LivesInTheConfigurationFolder) {
  test::TTempDir dir;
  const fs::path prog = dir / "prog", user = dir / "user";
  fs::create_directories(prog);
  fs::create_directories(user);
  // UserMode=1 with Root "Orvane Test" makes the configuration folder user/"Orvane Test", as
  // checked below.
  test::WriteFile(prog / "UserMode.ini", "[Mode]\nUserMode=1\nRoot=Orvane Test\n");
  {
    TChannelList defaults;
    TTuningRecord r;
    r.TunerType = kTunerDVBS;
    r.Frequency = 11778;
    r.SID = 1;
    r.APID = 2;
    defaults.Add(std::make_unique<TBaseChannel>(r, "Astra", "TV", "Default", nullptr));
    defaults.SetModified();
    // The shipped default list is written only to the program folder.
    ASSERT_EQ(defaults.Save(prog / "channels.dat"), TSaveResult::Saved);
  }
  const std::string shipped = test::ReadFile(prog / "channels.dat");
  // Program, user and common folders are given in that order, each ending in a slash.
  InitConfigFolder({prog.string() + "/", user.string() + "/", (dir / "common").string() + "/"});
  const fs::path config = user / "Orvane Test";

  // The configuration folder has no channels.dat yet, so loading first copies the program folder's
  // file there byte for byte.
  ASSERT_EQ(LoadChannelList(), 1);
  EXPECT_EQ(test::ReadFile(config / "channels.dat"), shipped);  // the default was copied
  // A freshly loaded list is not modified, so saving writes nothing.
  EXPECT_EQ(SaveChannelList(), TSaveResult::NotModified);

  TTuningRecord r = ChannelList().Get(0)->Rec;
  r.SID = 5;
  ChannelList().Add(std::make_unique<TBaseChannel>(r, "Astra", "TV", "Mine", nullptr));
  ChannelList().SetModified();
  ASSERT_EQ(SaveChannelList(), TSaveResult::Saved);
  // 7 bytes plus 132 per channel: 7 + 2 × 132 = 271 bytes for the two channels.
  EXPECT_EQ(fs::file_size(config / "channels.dat"), 7u + 2u * 132u);
  // The replaced file is kept as channels.bak, and the program folder's copy is left as it was.
  EXPECT_EQ(test::ReadFile(config / "channels.bak"), shipped);
  EXPECT_EQ(test::ReadFile(prog / "channels.dat"), shipped);  // the program folder is never written

  // There is no favourites.ini yet, so loading reports false.
  EXPECT_FALSE(LoadFavourites());
  ASSERT_TRUE(Favourites().Append(*ChannelList().Get(1)));
  ASSERT_EQ(SaveFavourites(), TSaveResult::Saved);
  // Each favourite is stored as one ChannelIDString line ending in CRLF.
  EXPECT_EQ(test::ReadFile(config / "favourites.ini"), ChannelList().Get(1)->ChannelIDString() + "\r\n");
  ASSERT_TRUE(LoadFavourites());
  // Reloading resolves the stored ID back to the same channel object in the process-wide list.
  EXPECT_EQ(Favourites().Channel(0), ChannelList().Get(1));
  InitConfigFolder();
}

}  // namespace
}  // namespace orvane
