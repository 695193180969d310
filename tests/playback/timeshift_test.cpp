// Timeshift: the private file, the reader chasing the growing file, pause at
// the live end and resume from there, seeks kept before the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "playback/live_test_packets.h"
#include "playback/timeshift.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::Indices;
using test::Packets;
using test::TTempDir;

// Collects what the reader hands over.
struct TSink {
  std::mutex lock;
  std::vector<uint8_t> bytes;
  std::vector<size_t> units;
  TTimeshiftReader::TCallback Callback() {
    return [this](const uint8_t* d, size_t n) {
      std::lock_guard<std::mutex> l(lock);
      bytes.insert(bytes.end(), d, d + n);
      units.push_back(n);
    };
  }
  size_t Size() {
    std::lock_guard<std::mutex> l(lock);
    return bytes.size();
  }
};

// Waits (generously, only to avoid a hang) until pred holds.
template <class F>
bool WaitFor(F pred) {
  for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pred();
}

TEST(Timeshift, FolderFromTheSetting) {
  struct TCase {
    const char* setting;
    const char* expected;
  };
  const TCase cases[] = {
      {"", "/home/u/Videos/"},
      {"/data/ts", "/data/ts/"},
      {"/data/ts/", "/data/ts/"},
      {"\\Timeshift\\", "/opt/orvane/Timeshift/"},
      {"D:\\shift", "D:/shift/"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeshiftFolder(c.setting, "/opt/orvane/", "/home/u/Videos/"), c.expected) << c.setting;
}

TEST(Timeshift, PrivateFileNeverTouchesFilesOrvaneDidNotCreate) {
  TTempDir dir;
  const auto base = dir.Path().string();
  test::WriteFile(dir.Path() / kTimeshiftFileName, "user data");  // somebody else's file
  {
    TTimeshiftFile file;
    ASSERT_TRUE(file.Create(base));
    EXPECT_NE(fs::path(file.Path()).parent_path(), dir.Path());
    EXPECT_EQ(fs::path(file.Path()).filename(), kTimeshiftFileName);
    struct stat st {};
    ASSERT_EQ(::stat(file.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::file_size(file.Path()), 0u);
    // Another instance gets a folder of its own.
    TTimeshiftFile other;
    ASSERT_TRUE(other.Create(base));
    EXPECT_NE(other.Folder(), file.Folder());
    file.Remove();
    EXPECT_FALSE(fs::exists(file.Path()));
    EXPECT_TRUE(fs::exists(other.Path()));
  }
  EXPECT_EQ(test::ReadFile(dir.Path() / kTimeshiftFileName), "user data");
  // A file put in place of ours (same name, another file) and a foreign file
  // in our folder both survive the removal.
  TTimeshiftFile file;
  ASSERT_TRUE(file.Create(base));
  const std::string path = file.Path();
  const std::string folder = file.Folder();
  test::WriteFile(fs::path(folder) / "new", "replaced");
  fs::rename(fs::path(folder) / "new", path);
  test::WriteFile(fs::path(folder) / "notes.txt", "mine");
  file.Remove();
  EXPECT_EQ(test::ReadFile(path), "replaced");
  EXPECT_EQ(test::ReadFile(fs::path(folder) / "notes.txt"), "mine");
  EXPECT_FALSE(file.Create((dir.Path() / "missing").string()));
  EXPECT_EQ(file.ErrorCode(), ENOENT);
}

TEST(Timeshift, ReaderChasesTheWriterInWholeUnits) {
  for (bool video : {true, false}) {
    SCOPED_TRACE(video ? "video" : "radio");
    TTempDir dir;
    TTimeshift ts(dir.Path().string());
    ASSERT_TRUE(ts.Start(video));
    EXPECT_TRUE(ts.On());
    EXPECT_TRUE(ts.Writing());
    EXPECT_TRUE(ts.WritesOnThread());  // radio too: the data thread never waits for the disk
    const size_t unit = video ? 24064 : 6016;
    EXPECT_EQ(ts.Reader()->Unit(), unit);
    TSink sink;
    ts.Reader()->SetCallback(sink.Callback());
    // The producer runs while the reader already waits at the end of the file.
    const uint32_t total = video ? 12800 : 3200;  // 100 units each
    const auto data = Packets(0, total);
    std::thread producer([&] {
      for (uint32_t i = 0; i < total; i += 64) {
        ts.Append(data.data() + size_t(i) * 188, 64 * 188);
        if (i % 1280 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    producer.join();
    ts.SetWriting(false);  // flushes; the file is complete, the reader goes on
    EXPECT_FALSE(ts.Writing());
    ASSERT_TRUE(WaitFor([&] { return sink.Size() == data.size(); })) << sink.Size();
    ts.Reader()->SetCallback({});
    std::lock_guard<std::mutex> l(sink.lock);
    EXPECT_EQ(sink.bytes, data);
    for (size_t n : sink.units) EXPECT_EQ(n, unit);
    EXPECT_EQ(ts.DroppedPackets(), 0u);
  }
}

TEST(Timeshift, PauseAtTheLiveEndResumesWithTheNextPacket) {
  TTempDir dir;
  TTimeshift ts(dir.Path().string());
  ASSERT_TRUE(ts.Start(true));
  const auto before = Packets(0, 1000);
  ts.Append(before.data(), before.size());
  // Pause: the reader waits at the live end (even while those bytes are still
  // in the writer's memory), the device packets go on into the file.
  ts.Reader()->SeekExact(ts.LiveEnd());
  EXPECT_EQ(ts.Reader()->Position(), 1000u * 188);
  const auto after = Packets(1000, 1280);
  ts.Append(after.data(), after.size());
  TSink sink;
  ts.Reader()->SetCallback(sink.Callback());  // resume
  ts.SetWriting(false);
  ASSERT_TRUE(WaitFor([&] { return sink.Size() >= 10 * 24064; }));
  ts.Reader()->SetCallback({});
  std::lock_guard<std::mutex> l(sink.lock);
  const auto idx = Indices(sink.bytes);
  ASSERT_FALSE(idx.empty());
  EXPECT_EQ(idx.front(), 1000u);
  EXPECT_EQ(idx.back(), 1000u + 1280 - 1);
}

TEST(Timeshift, SeeksStayBeforeTheEndAndOnPacketBoundaries) {
  TTempDir dir;
  TTimeshift ts(dir.Path().string());
  ASSERT_TRUE(ts.Start(false));
  const uint64_t size = 20000 * 188;  // 3.76 MB
  const auto data = Packets(0, 20000);
  for (size_t off = 0; off < data.size(); off += 188 * 16) {
    ts.Append(data.data() + off, 188 * 16);
    ts.Flush();  // radio's budget is smaller than the whole
  }
  ASSERT_EQ(ts.FileSize(), size);
  struct TCase {
    uint64_t offset;
    uint64_t expected;
  };
  const TCase cases[] = {
      {0, 0},
      {1000, 5 * 188},
      {size / 2, size / 2 / 188 * 188},
      {size, (size - kTimeshiftTailReserve) / 188 * 188},
      {size * 10, (size - kTimeshiftTailReserve) / 188 * 188},
  };
  for (const auto& c : cases) {
    ts.Reader()->Seek(c.offset);
    EXPECT_EQ(ts.Reader()->Position(), c.expected) << c.offset;
  }
  // After a seek the reader delivers from there, whole packets.
  ts.Reader()->Seek(size / 2);
  TSink sink;
  ts.Reader()->SetCallback(sink.Callback());
  ASSERT_TRUE(WaitFor([&] { return sink.Size() >= 6016; }));
  ts.Reader()->SetCallback({});
  std::lock_guard<std::mutex> l(sink.lock);
  EXPECT_EQ(Indices(sink.bytes).front(), size / 2 / 188);
  // A file smaller than the reserve seeks to its start.
  TTimeshift small(dir.Path().string());
  ASSERT_TRUE(small.Start(false));
  small.Append(data.data(), 188 * 100);
  small.Flush();
  small.Reader()->Seek(188 * 50);
  EXPECT_EQ(small.Reader()->Position(), 0u);
}

TEST(Timeshift, StopDeletesTheFileAndTicksGiveTheDuration) {
  TTempDir dir;
  int64_t now = 5000;
  TTimeshift ts(dir.Path().string(), [&] { return now; });
  ASSERT_TRUE(ts.Start(true));
  const std::string path = ts.Path();
  const std::string folder = fs::path(path).parent_path().string();
  EXPECT_TRUE(fs::exists(path));
  now = 65000;
  EXPECT_DOUBLE_EQ(ts.DurationSeconds(), 60.0);
  ts.SetWriting(false);
  now = 99000;
  EXPECT_DOUBLE_EQ(ts.DurationSeconds(), 60.0);  // writing ended at 65 s
  ts.Stop();
  EXPECT_FALSE(ts.On());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ts.DurationSeconds(), 0.0);
  // Restarting writing starts a new file.
  ASSERT_TRUE(ts.Start(true));
  const std::string first = ts.Path();
  ts.SetWriting(true);
  EXPECT_TRUE(ts.Writing());
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(ts.Path()));
  // Without a usable folder nothing is set up.
  TTimeshift broken((dir.Path() / "missing").string());
  EXPECT_FALSE(broken.Start(true));
  EXPECT_FALSE(broken.On());
  EXPECT_EQ(broken.ErrorCode(), ENOENT);
}

}  // namespace
}  // namespace orvane
