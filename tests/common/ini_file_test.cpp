/*
 * Checks the INI document model. Text is parsed into sections and lines that keep their order,
 * spelling, comments and stray lines, and ToString writes them back with "\n" endings. Reads and
 * writes match section and key names in any case, and typed getters return the caller's default
 * when text does not parse. The last tests use LoadFromFile and SaveToFile, which report Missing
 * or Failed with LastError and write through the atomic save, so links, permission bits and the
 * old file survive.
 */
#include "common/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.h"

namespace orvane {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

// Uses CRLF endings, spaces around a key and its value, ";" and "#" comments, a blank line and a
// line with no "=", which the round trip must keep or normalise.
constexpr const char* kHandEdited =
    "; Orvane settings\r\n"
    "[General]\r\n"
    "Fullscreen=1\r\n"
    "  MyOwnKey = Some Value  \r\n"
    "# a comment\r\n"
    "LastAudio=55\r\n"
    "\r\n"
    "[Channellist]\r\n"
    "ftTV=1\r\n"
    "not a key line\r\n"
    "[Third]\r\n"
    "a=1\r\n";

TEST(IniFile, RoundTripKeepsOrderCaseAndCommentsOfTheFile) {
  TIniFile ini;
  ini.LoadFromString(kHandEdited);
  TIniFile again;
  // Reloading the output must give the same text: after one save, the written form no longer
  // changes.
  again.LoadFromString(ini.ToString());
  EXPECT_EQ(again.ToString(), ini.ToString());
  // Carriage returns are dropped and the spaces around the key and value are trimmed. Comments,
  // the blank line and the line with no "=" are kept in place.
  EXPECT_EQ(ini.ToString(),
            "; Orvane settings\n[General]\nFullscreen=1\nMyOwnKey=Some Value\n# a comment\nLastAudio=55\n\n"
            "[Channellist]\nftTV=1\nnot a key line\n[Third]\na=1\n");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "Channellist", "Third"}));
  // Only key names are listed, not comments or stray lines.
  EXPECT_EQ(ini.ReadSection("general"), (std::vector<std::string>{"Fullscreen", "MyOwnKey", "LastAudio"}));
}

TEST(IniFile, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling) {
  TIniFile ini;
  // The second header differs only in case, so its keys join the first section and the first
  // spelling is the one written back.
  ini.LoadFromString("[Channellist]\nItemIndex=3\n[CHANNELLIST]\nShowEPG=0\n");
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Channellist"});
  EXPECT_EQ(ini.ReadInteger("ChannelList", "itemindex", 2), 3);
  EXPECT_EQ(ini.ReadInteger("channellist", "SHOWEPG", 1), 0);
  // The value is replaced in place and keeps the stored key spelling; a new key goes to the end of
  // the merged section.
  ini.WriteInteger("CHANNELLIST", "ITEMINDEX", 7);
  ini.WriteString("channellist", "NewKey", "x");
  EXPECT_EQ(ini.ToString(), "[Channellist]\nItemIndex=7\nShowEPG=0\nNewKey=x\n");
}

TEST(IniFile, NewKeysAndSectionsAreAppendedInWritingOrder) {
  TIniFile ini;
  ini.LoadFromString("[General]\nA=1\n\n[Other]\nB=2\n");
  // New sections are appended in the order they are first written, not sorted, each after a blank
  // line.
  ini.WriteString("General", "C", "3");  // after A, before the blank line
  ini.WriteString("Zeta", "K", "v");
  ini.WriteString("Alpha", "K", "w");
  EXPECT_EQ(ini.ToString(), "[General]\nA=1\nC=3\n\n[Other]\nB=2\n\n[Zeta]\nK=v\n\n[Alpha]\nK=w\n");
}

TEST(IniFile, TypedValues) {
  TIniFile ini;
  ini.LoadFromString(
      "[S]\nneg=-1\nplus=+12\nhex=0x1F\ndollar=$FFFFFFFF\nbig=4294967296\nword=abc\nempty=\n"
      "half=12abc\nbool2=2\nboolText=true\nf=2.5\nfc=2,5\nfe=1e3\nnan=nan\n");
  struct {
    const char* key;
    int32_t want;
  } ints[] = {{"neg", -1}, {"plus", 12}, {"hex", 31}, {"dollar", -1}, {"big", 99},
              {"word", 99}, {"empty", 99}, {"half", 99}, {"missing", 99}};
  for (auto& c : ints) EXPECT_EQ(ini.ReadInteger("S", c.key, 99), c.want) << c.key;
  EXPECT_EQ(ini.ReadInt64("S", "big", 0), 4294967296);
  EXPECT_TRUE(ini.ReadBool("S", "bool2", false));
  EXPECT_TRUE(ini.ReadBool("S", "boolText", true));  // not a number: the default
  EXPECT_FALSE(ini.ReadBool("S", "boolText", false));
  // Any non-zero number reads as true, including -1 and 2.
  EXPECT_TRUE(ini.ReadBool("S", "neg", false));
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "f", 0), 2.5);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "fc", 0), 0);  // a comma is no separator under '.'
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "fc", 0, ','), 2.5);
  // A "." is still accepted when ',' is given as the separator.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "f", 0, ','), 2.5);  // written under another locale
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "fe", 0), 1000);
  // "nan" is refused and gives the default.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "nan", 7), 7);

  ini.WriteFloat("S", "w", 0.1, ',');
  EXPECT_EQ(ini.ReadString("S", "w"), "0,1");
  // A whole value is written without a fraction or separator.
  ini.WriteFloat("S", "w", 100, ',');
  EXPECT_EQ(ini.ReadString("S", "w"), "100");
  ini.WriteBool("S", "b", true);
  // INT64_MIN survives the round trip, so integers are written as 64-bit.
  ini.WriteInteger("S", "i", INT64_MIN);
  EXPECT_EQ(ini.ReadString("S", "b"), "1");
  EXPECT_EQ(ini.ReadInt64("S", "i", 0), INT64_MIN);
}

TEST(IniFile, TextThatWouldBreakTheFileIsNotWrittenAsStructure) {
  TIniFile ini;
  // Each CR and LF becomes a space, so the value cannot start a line of its own.
  ini.WriteString("S", "k", "one\r\n[General]\r\nFullscreen=1");
  // Keys containing "=", starting with "[" or empty, and section names containing "]", are not
  // written at all.
  ini.WriteString("S", "bad=key", "x");
  ini.WriteString("S", "[x", "x");
  ini.WriteString("S", "", "x");
  ini.WriteString("a]b", "k", "x");
  TIniFile back;
  back.LoadFromString(ini.ToString());
  EXPECT_EQ(back.ReadSections(), std::vector<std::string>{"S"});
  EXPECT_EQ(back.ReadSectionValues("S"),
            (std::vector<std::pair<std::string, std::string>>{{"k", "one  [General]  Fullscreen=1"}}));
}

TEST(IniFile, EditingOperations) {
  TIniFile ini;
  // Begins with a UTF-8 byte order mark, which is kept on output, and has a key before any section
  // header.
  ini.LoadFromString("\xEF\xBB\xBFtop=1\n[A]\nx=1\nX=2\ny=3\n[B]\nz=4\n");
  // Keys before the first header are read under the section name "".
  EXPECT_EQ(ini.ReadString("", "top"), "1");  // keys before the first section
  EXPECT_EQ(ini.ReadString("A", "x"), "1");   // the first of two spellings wins
  // Both spellings are removed: after deleting "X", "x" no longer exists and the output keeps only
  // y.
  ini.DeleteKey("a", "X");
  EXPECT_FALSE(ini.ValueExists("A", "x"));
  EXPECT_TRUE(ini.ValueExists("A", "y"));
  ini.EraseSection("b");
  EXPECT_FALSE(ini.SectionExists("B"));
  // After EraseSection, writing "B" appends a fresh section after a blank line.
  ini.WriteString("B", "z", "5");
  EXPECT_EQ(ini.ToString(), "\xEF\xBB\xBFtop=1\n[A]\ny=3\n\n[B]\nz=5\n");
}

TEST(IniFile, FilesLoadAndSaveAtomically) {
  TTempDir dir;
  std::string path = (dir / "dvboptions.ini").string();
  TIniFile ini;
  // A file that does not exist is reported as Missing, not Failed.
  EXPECT_EQ(ini.LoadFromFile(path), TIniFile::TLoadResult::Missing);
  ini.WriteString("General", "Language", "English");
  ASSERT_TRUE(ini.SaveToFile(path)) << ini.LastError();
  EXPECT_EQ(ReadFile(path), "[General]\nLanguage=English\n");
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

  // The mode of the file the user set survives a save.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(ini.SaveToFile(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Checked with 0777 so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link to the settings stays a link; its target gets the document.
  std::string real = (dir / "real.ini").string();
  std::string link = (dir / "link.ini").string();
  WriteFile(real, "[Old]\n");
  std::filesystem::create_symlink(real, link);
  ASSERT_TRUE(ini.SaveToFile(link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "[General]\nLanguage=English\n");

  TIniFile loaded;
  EXPECT_EQ(loaded.LoadFromFile(path), TIniFile::TLoadResult::Ok);
  EXPECT_EQ(loaded.ReadString("GENERAL", "language"), "English");
}

TEST(IniFile, FailuresLeaveTheOldFileAndSayWhy) {
  TTempDir dir;
  TIniFile ini;
  // The folder path itself is loaded, which fails with a message.
  EXPECT_EQ(ini.LoadFromFile(dir.Path().string()), TIniFile::TLoadResult::Failed);  // a folder
  EXPECT_FALSE(ini.LastError().empty());

  std::string path = (dir / "sub" / "x.ini").string();
  ini.WriteString("S", "k", "v");
  // The "sub" folder is never created, so the save cannot create its file.
  EXPECT_FALSE(ini.SaveToFile(path));  // folder missing
  EXPECT_NE(ini.LastError().find("cannot create"), std::string::npos);

  std::string kept = (dir / "x.ini").string();
  WriteFile(kept, "[Old]\nk=1\n");
  ini.WriteString("S", "long", std::string(10000, 'v'));
  {
    // The 10000-byte value takes the document past the 4096-byte limit.
    test::TFileSizeLimit limit(4096);  // writes past 4 KiB fail as on a full disk
    EXPECT_FALSE(ini.SaveToFile(kept));
  }
  EXPECT_NE(ini.LastError().find("cannot write"), std::string::npos) << ini.LastError();
  EXPECT_EQ(ReadFile(kept), "[Old]\nk=1\n");
  // Only x.ini is left: the missing "sub" folder was never made and no temporary file remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);  // no temporary file left
}

}  // namespace
}  // namespace orvane
