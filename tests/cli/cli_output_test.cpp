// Where -o OUT goes: a device or a FIFO directly, a regular file through the
// atomic save (links followed), never a half file or a lost old one.
#include "cli/cli_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;

// Views the string's own bytes without a copy, so the string must outlive the call that reads the
// span; each use here passes a temporary that lives until Write returns.
std::span<const uint8_t> Bytes(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// After Commit, /dev/null must still be a character device, not a regular file put in its place.
TEST(CliOutput, DevicesAndFifosAreWrittenDirectly) {
  test::TTempDir dir;
  std::string error;
  TOutputFile null;
  ASSERT_TRUE(null.Open("/dev/null", error)) << error;
  EXPECT_EQ(null.Kind(), TOutputFile::TKind::Direct);
  ASSERT_TRUE(null.Write(Bytes("gone"), error));
  ASSERT_TRUE(null.Commit(error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for reading waits for a writer, so the reader needs its own thread; it reads
  // until end of file, which comes when the writer closes.
  std::thread reader([&] {
    sys::TUniqueFd fd(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd.Get(), buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  });
  TOutputFile out;
  const bool opened = out.Open(fifo.string(), error);
  EXPECT_TRUE(opened) << error;
  if (opened) {
    EXPECT_EQ(out.Kind(), TOutputFile::TKind::Direct);
    EXPECT_TRUE(out.Write(Bytes("through the pipe"), error));
    EXPECT_TRUE(out.Commit(error));
  } else {
    sys::TUniqueFd release(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));  // lets the reader end
  }
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  // lstat looks at the path itself: it must still be the FIFO, not a file renamed over it.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  TOutputFile dash;
  ASSERT_TRUE(dash.Open("-", error));
  EXPECT_EQ(dash.Kind(), TOutputFile::TKind::StandardOutput);
  dash.Abandon();

  TOutputFile folder;
  // A folder is refused at Open, and the message must say so.
  EXPECT_FALSE(folder.Open(dir.Path().string(), error));
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

TEST(CliOutput, ARegularFileIsReplacedOnlyWhenComplete) {
  test::TTempDir dir;
  test::WriteFile(dir / "target.es", "old");
  ::chmod((dir / "target.es").c_str(), 0600);
  fs::create_symlink("target.es", dir / "link.es");
  std::string error;
  {
    TOutputFile out;
    ASSERT_TRUE(out.Open((dir / "link.es").string(), error)) << error;
    EXPECT_EQ(out.Kind(), TOutputFile::TKind::File);
    ASSERT_TRUE(out.Write(Bytes("new"), error));
    EXPECT_EQ(test::ReadFile(dir / "target.es"), "old") << "replaced before it was complete";
    ASSERT_TRUE(out.Commit(error)) << error;
  }
  EXPECT_EQ(test::ReadFile(dir / "target.es"), "new");
  // The write followed the link to target.es and left the link itself in place.
  EXPECT_TRUE(fs::is_symlink(dir / "link.es"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "target.es").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    // While this limit is in scope, a 4096-byte write must fail with "cannot write"; out is then
    // destroyed without Commit.
    test::TFileSizeLimit limit(1024);
    TOutputFile out;
    ASSERT_TRUE(out.Open((dir / "target.es").string(), error));
    EXPECT_FALSE(out.Write(Bytes(std::string(4096, 'x')), error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  }
  {
    TOutputFile out;
    ASSERT_TRUE(out.Open((dir / "fresh.es").string(), error));
    ASSERT_TRUE(out.Write(Bytes("abandoned"), error));
    out.Abandon();
  }
  // Neither the failed write nor the abandoned fresh.es may change target.es or leave any other
  // entry in the folder.
  EXPECT_EQ(test::ReadFile(dir / "target.es"), "new");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.es", "target.es"}));
}

}  // namespace
}  // namespace orvane::cli
