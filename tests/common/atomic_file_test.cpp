// The one atomic save: regular files only, links followed, the old file kept
// whenever anything fails.
#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Nothing but the named entries in the folder: no temporary file left over.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, ReplacesRegularFilesAndFollowsLinks) {
  test::TTempDir dir;
  test::WriteFile(dir / "old.ini", "old");
  ::chmod((dir / "old.ini").c_str(), 0640);
  test::WriteFile(dir / "real.ini", "real");
  ::chmod((dir / "real.ini").c_str(), 0604);
  fs::create_symlink("real.ini", dir / "link.ini");
  fs::create_symlink("later.ini", dir / "dangling.ini");
  fs::create_directories(dir / "sub");
  fs::create_symlink(dir / "sub" / "deep.ini", dir / "abs.ini");
  struct TCase {
    const char* Name;
    const char* Written;  // the file that holds the bytes afterwards
    unsigned Mode;        // its permission bits (0: not checked)
  } cases[] = {
      {"new.ini", "new.ini", 0},
      {"old.ini", "old.ini", 0640},     // the old file's bits stay
      {"link.ini", "real.ini", 0604},   // the file behind the link is replaced
      {"dangling.ini", "later.ini", 0}, // the link names a file still to be made
      {"abs.ini", "sub/deep.ini", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically((dir / c.Name).string(), "new bytes", &error)) << error;
    EXPECT_EQ(test::ReadFile(dir / c.Written), "new bytes");
    if (c.Mode) {
      EXPECT_EQ(ModeOf(dir / c.Written), c.Mode);
    }
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.ini"));
  EXPECT_TRUE(fs::is_symlink(dir / "abs.ini"));
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"abs.ini", "dangling.ini", "later.ini", "link.ini",
                                                           "new.ini", "old.ini", "real.ini", "sub"}));
}

TEST(AtomicFile, NeverReplacesADeviceAFifoOrAFolder) {
  test::TTempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  fs::create_symlink("/dev/null", dir / "null-link");
  for (const fs::path& p : {fs::path("/dev/null"), dir / "fifo", dir / "folder", dir / "null-link"}) {
    SCOPED_TRACE(p);
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(p.string(), "bytes", &error));
    EXPECT_NE(error.find("not a file that can be replaced"), std::string::npos) << error;
    TAtomicFile file;
    EXPECT_FALSE(file.Open(p.string()));
    // The staged steps refuse too, without blocking on the FIFO.
    EXPECT_FALSE(WriteFileSynced(p.string(), std::span<const uint8_t>()));
  }
  test::WriteFile(dir / "staged", "x");
  EXPECT_FALSE(ReplaceFile((dir / "staged").string(), "/dev/null"));
  EXPECT_FALSE(ReplaceFile((dir / "staged").string(), (dir / "fifo").string()));
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null must stay a device";
  ASSERT_EQ(::lstat((dir / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"fifo", "folder", "null-link", "staged"}));
}

TEST(AtomicFile, AFailedWriteOrAnAbandonedSaveKeepsTheOldFile) {
  test::TTempDir dir;
  const fs::path target = dir / "channels.ini";
  test::WriteFile(target, "the user's file");
  {
    // A full disk: writes past 4 KiB fail with EFBIG.
    test::TFileSizeLimit limit(4096);
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(target.string(), std::string(64 * 1024, 'x'), &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    TAtomicFile file;
    ASSERT_TRUE(file.Open(target.string()));
    EXPECT_TRUE(file.Write(std::string(1000, 'y')));
    EXPECT_FALSE(file.Write(std::string(8000, 'y')));
    EXPECT_FALSE(file.Commit());
  }
  {
    TAtomicFile file;
    ASSERT_TRUE(file.Open(target.string()));
    ASSERT_TRUE(file.Write("half"));
  }  // neither committed nor abandoned
  {
    TAtomicFile file;
    ASSERT_TRUE(file.Open(target.string()));
    ASSERT_TRUE(file.Write("moved"));
    TAtomicFile moved = std::move(file);
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(moved.Commit());
  }
  EXPECT_EQ(test::ReadFile(target), "moved");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"channels.ini"});
}

TEST(AtomicFile, ALongNameStillGetsATemporaryFile) {
  test::TTempDir dir;
  const std::string name(250, 'n');  // NAME_MAX is 255: no room for a suffix
  ASSERT_TRUE(WriteFileAtomically((dir / name).string(), "long"));
  EXPECT_EQ(test::ReadFile(dir / name), "long");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{name});
}

}  // namespace
}  // namespace orvane
