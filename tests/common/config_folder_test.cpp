/*
 * Checks how the configuration folder is chosen and prepared. Each test lays out a program folder,
 * a per-user base and a shared base under one temporary folder, writes a UserMode.ini, then calls
 * Init so InitConfigFolder reads it. Tests then check ConfigFolder, UserMode, the folders'
 * permission bits and the files ConfigFilePath copies from the program folder. The choice is
 * cached after Init, so every case that changes UserMode.ini must call Init again.
 */
#include "common/config_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

// Fixture whose three base folders sit side by side in one temporary folder, so a UserMode.ini in
// that parent is seen as the program folder's parent.
class ConfigFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Program());
    fs::create_directories(User());
    fs::create_directories(Common());
  }
  // Re-initialises with a program folder that is never created, so the global state no longer
  // names this test's folders once the temporary folder is removed.
  void TearDown() override { InitConfigFolder({tmp_.Path().string() + "/gone"}); }
  // Only the program folder carries a trailing slash, so it compares directly with ConfigFolder();
  // the user and common bases need "/" added before a sub-path.
  std::string Program() const { return (tmp_ / "prog").string() + "/"; }
  std::string User() const { return (tmp_ / "user").string(); }
  std::string Common() const { return (tmp_ / "common").string(); }
  void Init() { InitConfigFolder({Program(), User(), Common()}); }
  void UserModeIni(const std::string& text) { WriteFile(Program() + "UserMode.ini", text); }

  TTempDir tmp_;
};

// Masks with 07777 rather than 0777 so the set-group-id bit shows in the result; if stat fails,
// the path is reported and the bits read as 0.
unsigned ModeOf(const std::string& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(ConfigFolderTest, UserModeTable) {
  struct {
    const char* Ini;  // nullptr: no UserMode.ini
    int Mode;
    // ConfigFolder always ends in "/", so every expected folder here does too.
    const char* Folder;  // below tmp, or "prog/" for the program folder
  } cases[] = {
      {nullptr, 2, "common/Jorv/Orvane Player/"},
      {"[Mode]\nUserMode=0\n", 0, "prog/"},
      {"[Mode]\nUserMode=3\n", 0, "prog/"},
      {"[Mode]\nUserMode=1\n", 1, "user/Jorv/Orvane Player/"},
      {"[mode]\nusermode=1\nroot=Mine\n", 1, "user/Mine/"},
      {"[Mode]\nUserMode=1\nRoot=\n", 0, "prog/"},
      {"[Mode]\nUserMode=2\nRoot=A\\B\\C\n", 2, "common/A/B/C/"},
      {"[Mode]\nUserMode=abc\n", 2, "common/Jorv/Orvane Player/"},
  };
  for (auto& c : cases) {
    // The ini from the previous row is removed first, so a row without one really has none.
    fs::remove(Program() + "UserMode.ini");
    if (c.Ini) UserModeIni(c.Ini);
    Init();
    EXPECT_EQ(UserMode(), c.Mode) << (c.Ini ? c.Ini : "(none)");
    EXPECT_EQ(ConfigFolder(), tmp_.Path().string() + "/" + c.Folder) << (c.Ini ? c.Ini : "(none)");
    EXPECT_TRUE(fs::is_directory(ConfigFolder()));
  }
}

TEST_F(ConfigFolderTest, UserModeIniInTheParentFolder) {
  // The ini is placed one level above the program folder.
  WriteFile(tmp_ / "UserMode.ini", "[Mode]\nUserMode=1\nRoot=Parent\n");
  Init();
  EXPECT_EQ(ConfigFolder(), User() + "/Parent/");
  // One next to the program wins.
  UserModeIni("[Mode]\nUserMode=0\n");
  Init();
  EXPECT_EQ(ConfigFolder(), Program());
}

TEST_F(ConfigFolderTest, SharedModeFoldersAreGroupSharedNeverWorldWritable) {
  UserModeIni("[Mode]\nUserMode=2\nRoot=Jorv\\Orvane Player\n");
  Init();
  ASSERT_EQ(ConfigFolder(), Common() + "/Jorv/Orvane Player/");
  // 02770 is set-group-id plus full access for owner and group and nothing for others, so new
  // entries inherit the folder's group.
  EXPECT_EQ(ModeOf(Common() + "/Jorv"), 02770u);
  EXPECT_EQ(ModeOf(Common() + "/Jorv/Orvane Player"), 02770u);
  // Files copied there are group-shared too.
  WriteFile(Program() + "dvboptions.ini", "[General]\n");
  // Passing true copies the default from the program folder; the copy is made 0660, open to the
  // group but not to others.
  EXPECT_EQ(ModeOf(ConfigFilePath("dvboptions.ini", true)), 0660u);
}

TEST_F(ConfigFolderTest, PrivateModeFoldersAreClosedToOthers) {
  UserModeIni("[Mode]\nUserMode=1\n");
  Init();
  EXPECT_EQ(ConfigFolder(), User() + "/Jorv/Orvane Player/");
  EXPECT_EQ(ModeOf(User() + "/Jorv"), 0700u);
  EXPECT_EQ(ModeOf(User() + "/Jorv/Orvane Player"), 0700u);
}

TEST_F(ConfigFolderTest, FallsBackToTheProgramFolderWhenTheFolderCannotBeMade) {
  UserModeIni("[Mode]\nUserMode=2\n");
  fs::remove_all(Common());
  // A regular file where the common base should be makes creating the folder fail.
  WriteFile(Common(), "a file where the base folder should be");
  Init();
  EXPECT_EQ(ConfigFolder(), Program());
}

TEST_F(ConfigFolderTest, IsComputedOnceAndCached) {
  UserModeIni("[Mode]\nUserMode=1\n");
  Init();
  std::string first = ConfigFolder();
  // The new ini is written without calling Init, so the cached folder must not change.
  UserModeIni("[Mode]\nUserMode=0\n");
  EXPECT_EQ(ConfigFolder(), first);
}

TEST_F(ConfigFolderTest, ConfigFilePathCopiesDefaultsOnce) {
  UserModeIni("[Mode]\nUserMode=1\n");
  // 10000 bytes is two full 4096-byte blocks plus a last block of 1808. The i*7 pattern includes
  // zero bytes, so a copy that stopped at a NUL would not match.
  std::string big(10000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  WriteFile(Program() + "channels.dat", big);
  Init();
  std::string cfg = ConfigFolder();

  // Copied in 4096-byte blocks, byte for byte.
  EXPECT_EQ(ConfigFilePath("channels.dat", true), cfg + "channels.dat");
  EXPECT_EQ(ReadFile(cfg + "channels.dat"), big);
  // The user's copy is never replaced.
  WriteFile(cfg + "channels.dat", "mine");
  EXPECT_EQ(ConfigFilePath("channels.dat", true), cfg + "channels.dat");
  EXPECT_EQ(ReadFile(cfg + "channels.dat"), "mine");
  // No copy requested, or no default to copy: the path in the configuration folder.
  EXPECT_EQ(ConfigFilePath("epg.dat", false), cfg + "epg.dat");
  EXPECT_FALSE(fs::exists(cfg + "epg.dat"));
  EXPECT_EQ(ConfigFilePath("recordings.ini", true), cfg + "recordings.ini");
  EXPECT_FALSE(fs::exists(cfg + "recordings.ini"));
  // No temporary files left behind.
  for (auto& e : fs::directory_iterator(cfg)) EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST_F(ConfigFolderTest, WildCardsCopyEveryMissingFileIntoTheSubFolder) {
  UserModeIni("[Mode]\nUserMode=1\n");
  WriteFile(Program() + "Transponders/Astra 19.2E.ini", "astra");
  WriteFile(Program() + "Transponders/Hotbird.ini", "hotbird");
  WriteFile(Program() + "Transponders/readme.txt", "not a list");
  Init();
  std::string cfg = ConfigFolder();
  // The backslash is turned into "/", and the returned path keeps the wildcard. Only names
  // matching *.ini are copied.
  EXPECT_EQ(ConfigFilePath("Transponders\\*.ini", true), cfg + "Transponders/*.ini");
  EXPECT_EQ(ReadFile(cfg + "Transponders/Astra 19.2E.ini"), "astra");
  EXPECT_EQ(ReadFile(cfg + "Transponders/Hotbird.ini"), "hotbird");
  EXPECT_FALSE(fs::exists(cfg + "Transponders/readme.txt"));

  // A list the user edited stays; a list added to the program later arrives.
  WriteFile(cfg + "Transponders/Hotbird.ini", "edited");
  WriteFile(Program() + "Transponders/Thor.ini", "thor");
  // A second call copies only files still missing in the configuration folder.
  ConfigFilePath("Transponders\\*.ini", true);
  EXPECT_EQ(ReadFile(cfg + "Transponders/Hotbird.ini"), "edited");
  EXPECT_EQ(ReadFile(cfg + "Transponders/Thor.ini"), "thor");
}

TEST_F(ConfigFolderTest, SubFoldersAreMadeEvenWithoutCopying) {
  UserModeIni("[Mode]\nUserMode=1\n");
  Init();
  std::string cfg = ConfigFolder();
  EXPECT_EQ(ConfigFilePath("Language\\Deutsch.lng", false), cfg + "Language/Deutsch.lng");
  EXPECT_TRUE(fs::is_directory(cfg + "Language"));
}

TEST_F(ConfigFolderTest, AFolderMatchingTheNameIsNotCopied) {
  UserModeIni("[Mode]\nUserMode=1\n");
  // A folder in the program folder that has the requested name is not copied.
  fs::create_directories(Program() + "Skins.ini");
  Init();
  EXPECT_EQ(ConfigFilePath("Skins.ini", true), ConfigFolder() + "Skins.ini");
  EXPECT_FALSE(fs::exists(ConfigFolder() + "Skins.ini"));
}

TEST_F(ConfigFolderTest, AFailedCopyUsesTheProgramFoldersFile) {
  UserModeIni("[Mode]\nUserMode=1\n");
  WriteFile(Program() + "Transponders/A.ini", "a");
  Init();
  std::string cfg = ConfigFolder();
  // A file where the sub-folder should be: the copy cannot be made.
  WriteFile(cfg + "Transponders", "in the way");
  // When the copy cannot be made, the path into the program folder is returned. A "/" separator is
  // accepted here as well as "\".
  EXPECT_EQ(ConfigFilePath("Transponders/*.ini", true), Program() + "Transponders/*.ini");
  EXPECT_EQ(ReadFile(cfg + "Transponders"), "in the way");
}

TEST_F(ConfigFolderTest, ModeZeroUsesTheProgramFolderAsItIs) {
  UserModeIni("[Mode]\nUserMode=0\n");
  WriteFile(Program() + "Transponders/A.ini", "a");
  Init();
  // In mode 0 the configuration folder is the program folder, so the path stays there and nothing
  // is copied.
  EXPECT_EQ(ConfigFilePath("Transponders\\*.ini", true), Program() + "Transponders/*.ini");
  EXPECT_EQ(ProgramFolder(), Program());
}

}  // namespace
}  // namespace orvane
