// Recording files: names made from guide titles never carry control or
// forbidden characters, never exceed the file system's name limit (cut on a
// UTF-8 boundary) and never take a file that exists: each one is created
// exclusively, with a bounded "_NN" suffix.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "recording/capture_file_name.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

// The first three cases strip line breaks, tabs, DEL, the C1 controls (encoded as two bytes from
// C2 80 to C2 9F), path separators and the listed punctuation. The dots of "../.." survive, but
// without separators they cannot climb out of the folder. Valid sequences of two, three and four
// bytes pass unchanged. An invalid lead byte and a sequence cut short at the end of the input are
// both dropped.
TEST(CaptureName, ControlAndForbiddenCharactersNeverReachThePath) {
  struct TCase {
    const char* In;
    const char* Out;
  };
  const TCase cases[] = {
      {"Line\nbreak\rand\ttab", "Linebreakandtab"},
      {"del\x7F and C1 \xC2\x80\xC2\x85\xC2\x9F", "del and C1 "},
      {"../../etc/passwd", "....etcpasswd"},
      {"a/b:c*d?e\"f<g>h|i\\j'k+l", "abcdefghijkl"},
      {"\xC3\x88t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x93\xBA", "\xC3\x88t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x93\xBA"},
      {"overlong \xC0\xAF and cut \xE6\x97", "overlong  and cut "},
  };
  // The input is streamed after a failure so that the message shows which case broke.
  for (const TCase& c : cases) EXPECT_EQ(FilterCaptureName(c.In), c.Out) << c.In;
}

// CutUtf8 keeps at most Max bytes and drops a character that would be split. For example, "a" plus
// a two-byte character with Max 2 gives "a". Two three-byte characters with Max 5 give one. A
// four-byte character with Max 3 gives the empty string.
TEST(CaptureName, CutOnACharacterBoundary) {
  struct TCase {
    const char* In;
    size_t Max;
    const char* Out;
  };
  const TCase cases[] = {
      {"abc", 5, "abc"},     {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},  // é would be split
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE6\x97\xA5\xE6\x97\xA5", 5, "\xE6\x97\xA5"},
      {"\xF0\x9F\x93\xBA", 3, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(CutUtf8(c.In, c.Max), c.Out) << c.In << " " << c.Max;
}

// Only month, day, hour and minute are set, so the seconds print as 00. tm_mon is zero-based, so 0
// prints as "01".
TEST(RecordingFile, SameTitleInTheSameSecondGetsDistinctFilesAndNothingIsOverwritten) {
  TTempDir dir;
  std::tm t{};
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 20;
  t.tm_min = 15;
  const std::string folder = (dir.Path() / "new" / "deeper").string();
  // The name has no extension; CreateRecordingFile appends ".ts" itself.
  const std::string base = CaptureFileName("News", "Orvane Eins", t, folder, "/opt/orvane/", "");
  EXPECT_EQ(base, folder + "/01-02 20-15-00_Orvane Eins News");

  // The two missing folder levels are created, and the folder must not be writable by others.
  const TRecordingFile first = CreateRecordingFile(base);
  ASSERT_EQ(first.Error, 0) << first.ErrorText;
  EXPECT_EQ(first.Path, base + ".ts");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::others_write, fs::perms::none);
  WriteFile(first.Path, "first recording");
  // The same base again finds ".ts" taken and moves to "_01", leaving the first file's content as
  // it was.
  const TRecordingFile second = CreateRecordingFile(base);
  ASSERT_EQ(second.Error, 0) << second.ErrorText;
  EXPECT_EQ(second.Path, base + "_01.ts");
  EXPECT_EQ(ReadFile(first.Path), "first recording");

  // A symbolic link in the way is not followed: its target stays as it is.
  WriteFile(dir / "target", "keep");
  // A symbolic link at "_02" counts as a taken name, so the next free one is "_03".
  fs::create_symlink(dir / "target", base + "_02.ts");
  const TRecordingFile third = CreateRecordingFile(base);
  EXPECT_EQ(third.Path, base + "_03.ts");
  EXPECT_EQ(ReadFile(dir / "target"), "keep");

  // The suffix is bounded: with _01 .. _99 taken there is no name, and an error.
  for (int n = 4; n <= kMaxNameSuffix; ++n) {
    char s[8];
    std::snprintf(s, sizeof s, "_%.2d", n);
    WriteFile(base + s + ".ts", "");
  }
  const TRecordingFile none = CreateRecordingFile(base);
  EXPECT_TRUE(none.Path.empty());
  EXPECT_EQ(none.Error, EEXIST);
  EXPECT_NE(none.ErrorText.find("no free file name"), std::string::npos) << none.ErrorText;
}

// Eight threads race on one base name, and all eight paths must be different and non-empty. Each
// thread writes only its own slot of paths.
TEST(RecordingFile, RecordingsStartedAtOnceNeverShareAFile) {
  TTempDir dir;
  const std::string base = (dir.Path() / "01-02 20-15-00_Orvane Eins News").string();
  constexpr int kThreads = 8;
  std::vector<std::string> paths(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { paths[i] = CreateRecordingFile(base).Path; });
  for (auto& th : threads) th.join();
  const std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), size_t(kThreads));
  EXPECT_EQ(distinct.count(""), 0u);
}

TEST(RecordingFile, LongTitlesAreCutToTheNameLimitOnACharacterBoundary) {
  TTempDir dir;
  // This is the name length limit of the file system that holds the temporary folder.
  const size_t nameMax = static_cast<size_t>(::pathconf(dir.Path().c_str(), _PC_NAME_MAX));
  // Three-byte characters, so that the limit falls inside one.
  std::string title;
  while (title.size() < 2 * nameMax) title += "\xE6\x97\xA5";
  // The leading "x" moves the three-byte boundaries off by one. The title is twice the limit long,
  // so it must be cut.
  const std::string base = (dir.Path() / ("x" + title)).string();
  const TRecordingFile a = CreateRecordingFile(base);
  ASSERT_EQ(a.Error, 0) << a.ErrorText;
  const TRecordingFile b = CreateRecordingFile(base);
  ASSERT_EQ(b.Error, 0) << b.ErrorText;
  for (const std::string& p : {a.Path, b.Path}) {
    const std::string name = fs::path(p).filename().string();
    EXPECT_LE(name.size(), nameMax);
    // The name may fall up to five bytes short of the limit. That allows for dropping the bytes of
    // a character split by the cut.
    EXPECT_GT(name.size(), nameMax - 6);
    EXPECT_EQ(name.substr(name.size() - 3), ".ts");
    // FilterCaptureName drops broken sequences, so a name that equals its filtered form contains
    // no split character.
    EXPECT_EQ(FilterCaptureName(name), name) << "no broken UTF-8 sequence";
    EXPECT_TRUE(fs::exists(p));
  }
  // The suffix survives the cut, so "_01" still comes before ".ts".
  EXPECT_EQ(b.Path.substr(b.Path.size() - 6), "_01.ts");
}

TEST(RecordingFile, ExactFilesAndFoldersThatCannotBeMade) {
  TTempDir dir;
  const std::string exact = (dir.Path() / "sub" / "given.ts").string();
  // The exact path is used as given, and its missing parent folder is created.
  EXPECT_EQ(CreateExactRecordingFile(exact).Path, exact);
  WriteFile(exact, "kept");
  const TRecordingFile again = CreateExactRecordingFile(exact);
  EXPECT_EQ(again.Error, EEXIST);
  EXPECT_EQ(ReadFile(exact), "kept");

  WriteFile(dir / "plain", "x");
  // A regular file standing where a folder is needed gives ENOTDIR and no path.
  const TRecordingFile underFile = CreateRecordingFile((dir.Path() / "plain" / "name").string());
  EXPECT_TRUE(underFile.Path.empty());
  EXPECT_EQ(underFile.Error, ENOTDIR) << underFile.ErrorText;
  // Appending "" leaves a trailing separator and no file name, which is refused with EINVAL.
  EXPECT_EQ(CreateRecordingFile((dir.Path() / "").string()).Error, EINVAL);
}

}  // namespace
}  // namespace orvane
