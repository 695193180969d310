// TAsyncFileStream: the file holds exactly the accepted packets in order;
// memory pressure and write errors lose only whole packets, all counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/main_queue.h"
#include "playback/async_file_stream.h"
#include "playback/live_test_packets.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using test::ReadBytes;
using test::TTempDir;
using test::Indices;
using test::Packets;

void WriteInChunks(TAsyncFileStream& w, const std::vector<uint8_t>& data, size_t chunk) {
  for (size_t off = 0; off < data.size(); off += chunk) w.Write(data.data() + off, std::min(chunk, data.size() - off));
}

TEST(AsyncFileStream, FileHoldsEveryPacketInOrderForAnyChunking) {
  struct TCase {
    int64_t budget;
    size_t blockSize;
    size_t chunk;
  };
  const TCase cases[] = {
      {2 << 20, 512 << 10, 188},     // timeshift with video, one packet per call
      {1 << 20, 1000, 1000},         // block size rounded down to 5 packets
      {1 << 20, 188 * 4, 7},         // calls that split packets
      {1 << 20, 188 * 4, 188 * 9 + 5},
      {0, 188 * 4, 188},             // synchronous (radio): on the caller's thread
      {-1, 188 * 4, 333},
  };
  const auto data = Packets(0, 3000);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "budget " << c.budget << " block " << c.blockSize << " chunk " << c.chunk);
    TTempDir dir;
    const auto file = dir.Path() / "out.ts";
    TAsyncFileStream w(c.budget, c.blockSize);
    EXPECT_EQ(w.BlockSize() % kStreamPacketSize, 0u);
    EXPECT_EQ(w.Synchronous(), c.budget <= 0);
    w.Open(file.string());
    WriteInChunks(w, data, c.chunk);
    w.Flush();
    EXPECT_EQ(w.Total(), data.size());
    EXPECT_EQ(w.Written(), data.size());
    EXPECT_EQ(w.DroppedPackets(), 0u);
    EXPECT_EQ(w.WriteError(), 0);
    w.Close();
    w.Flush();
    EXPECT_EQ(ReadBytes(file), data);
  }
}

TEST(AsyncFileStream, StalledDiskDropsOnlyWholeCountedPacketsAndNeverBlocksTheProducer) {
  // A pipe nobody drains stands for a disk that does not keep up: the writer
  // thread hangs in write() once the pipe is full, while the producer goes on.
  TTempDir dir;
  const auto fifo = dir.Path() / "stall.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(rd, 0);
  const size_t blockSize = 188 * 20;
  const auto data = Packets(0, 20000);  // far more than pipe + two blocks
  std::vector<uint8_t> received;
  {
    TAsyncFileStream w(2 * blockSize, blockSize);
    w.Open(fifo.string());
    WriteInChunks(w, data, 1000);  // chunks that end mid-packet
    EXPECT_EQ(w.Total(), data.size());
    EXPECT_GT(w.DroppedPackets(), 0u);
    EXPECT_LE(w.AllocatedBytes(), 2 * blockSize);
    const uint64_t dropped = w.DroppedPackets();
    // The packets after the drop: the writer catches up once the disk does.
    // EOF on a FIFO also shows before the writer thread opened it, so the
    // drain only stops once the writer has closed its end.
    std::atomic<bool> closed{false};
    std::thread drain([&] {
      uint8_t buf[65536];
      for (;;) {
        const bool wasClosed = closed;  // everything is in the pipe then
        const ssize_t r = ::read(rd, buf, sizeof buf);
        if (r > 0) {
          received.insert(received.end(), buf, buf + r);
          continue;
        }
        if (wasClosed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    w.Close();
    w.Flush();
    closed = true;
    drain.join();
    const auto indices = Indices(received);
    // Counted drops plus packets written add up to all packets.
    EXPECT_EQ(indices.size() + dropped, 20000u) << "accepted " << w.Accepted() << " received " << received.size() << " total " << w.Total() << " failed " << w.FailedPackets() << " written " << w.Written();
    EXPECT_EQ(w.DroppedPackets(), dropped);
    EXPECT_EQ(indices.front(), 0u);
    EXPECT_EQ(w.Accepted(), received.size());
  }
  ::close(rd);
}

TEST(AsyncFileStream, FullDiskIsReportedAndCounted) {
  for (int64_t budget : {int64_t(1) << 20, int64_t(0)}) {
    SCOPED_TRACE(budget);
    TAsyncFileStream w(budget, 188 * 8);
    w.Open("/dev/full");
    const auto data = Packets(0, 100);
    WriteInChunks(w, data, 188);
    w.Flush();
    EXPECT_EQ(w.ErrorCode(), 0);
    EXPECT_EQ(w.WriteError(), ENOSPC);
    EXPECT_EQ(w.Written(), 0u);
    EXPECT_EQ(w.FailedPackets(), 100u);
  }
}

TEST(AsyncFileStream, FileSizeLimitCutsBackToTheLastWholePacket) {
  TTempDir dir;
  const auto file = dir.Path() / "limited.ts";
  const auto data = Packets(0, 50);
  {
    test::TFileSizeLimit limit(188 * 10 + 100);  // the 11th packet only fits in part
    TAsyncFileStream w(1 << 20, 188 * 4);
    w.Open(file.string());
    WriteInChunks(w, data, 188);
    w.Flush();
    EXPECT_EQ(w.WriteError(), EFBIG);
    EXPECT_EQ(w.Written(), 188u * 10);
    EXPECT_EQ(w.FailedPackets(), 40u);
    w.Close();
    w.Flush();
  }
  const auto bytes = ReadBytes(file);
  ASSERT_EQ(bytes.size(), 188u * 10);
  EXPECT_EQ(Indices(bytes).back(), 9u);
}

TEST(AsyncFileStream, OpenFailuresAreReportedAndExistingModeCreatesNothing) {
  TTempDir dir;
  const auto target = dir.Path() / "target.ts";
  test::WriteFile(target, "keep");
  const auto link = dir.Path() / "link.ts";
  std::filesystem::create_symlink(target, link);
  struct TCase {
    std::filesystem::path path;
    TAsyncFileStream::TOpenMode mode;
    int error;
  };
  const TCase cases[] = {
      {dir.Path() / "missing" / "x.ts", TAsyncFileStream::TOpenMode::Truncate, ENOENT},
      {dir.Path() / "absent.ts", TAsyncFileStream::TOpenMode::Existing, ENOENT},
      {link, TAsyncFileStream::TOpenMode::Existing, ELOOP},
      {link, TAsyncFileStream::TOpenMode::Truncate, ELOOP},
      {dir.Path(), TAsyncFileStream::TOpenMode::Existing, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    TAsyncFileStream w(1 << 20, 188 * 4);
    w.Open(c.path.string(), c.mode);
    const auto data = Packets(0, 8);
    WriteInChunks(w, data, 188);
    w.Flush();
    EXPECT_EQ(w.ErrorCode(), c.error);
    EXPECT_EQ(w.FailedPackets(), 8u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "absent.ts"));
  EXPECT_EQ(test::ReadFile(target), "keep");
}

TEST(AsyncFileStream, AnAgedPartlyFilledBlockGoesToTheDisk) {
  TTempDir dir;
  const auto data = Packets(0, 2);
  TAsyncFileStream w(2 << 20, 512 << 10);
  w.SetMaxBlockAge(20);
  w.Open((dir.Path() / "out.ts").string());
  w.Write(data.data(), 188);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  w.Write(data.data() + 188, 188);  // the block is old enough now
  for (int i = 0; i < 1000 && w.Written() < 376; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(w.Written(), 376u);
  EXPECT_EQ(ReadBytes(dir.Path() / "out.ts"), data);
}

TEST(AsyncFileStream, DestructionWritesEverythingAndRunsNoMainThreadMessages) {
  TPumpedMainQueue queue;
  IMainQueue* old = MainQueue();
  SetMainQueue(&queue);
  int handled = 0;
  TQueueReceiver receiver(queue, [&](const TMessage&) { ++handled; });
  receiver.Post(1);
  TTempDir dir;
  const auto file = dir.Path() / "out.ts";
  const auto data = Packets(0, 2000);
  {
    TAsyncFileStream w(4 << 20, 188 * 64);
    w.Open(file.string());
    WriteInChunks(w, data, 188 * 3 + 1);
  }
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(ReadBytes(file), data);
  SetMainQueue(old);
}

}  // namespace
}  // namespace orvane
