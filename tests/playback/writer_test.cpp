// TAsyncFileStream: the file holds exactly the accepted packets in order;
// memory pressure and write errors lose only whole packets, all counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/shell/main_queue.h"
#include "playback/async_file_stream.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using test::ReadBytes;
using test::TTempDir;

// Packet i: sync byte, its index in bytes 4..7, a body derived from it.
std::vector<uint8_t> Packets(uint32_t first, uint32_t count) {
  std::vector<uint8_t> out(size_t(count) * kTsPacketSize);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* p = out.data() + size_t(i) * kTsPacketSize;
    const uint32_t n = first + i;
    p[0] = 0x47;
    std::memcpy(p + 4, &n, 4);
    for (size_t k = 8; k < kTsPacketSize; ++k) p[k] = uint8_t(n * 31 + k);
  }
  return out;
}

// Checks that `bytes` are whole, intact packets with rising indices; returns
// the indices.
std::vector<uint32_t> Indices(const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(bytes.size() % kTsPacketSize, 0u);
  std::vector<uint32_t> out;
  for (size_t off = 0; off + kTsPacketSize <= bytes.size(); off += kTsPacketSize) {
    const uint8_t* p = bytes.data() + off;
    uint32_t n;
    std::memcpy(&n, p + 4, 4);
    EXPECT_EQ(p[0], 0x47) << "offset " << off;
    bool bodyOk = true;
    for (size_t k = 8; k < kTsPacketSize; ++k) bodyOk = bodyOk && p[k] == uint8_t(n * 31 + k);
    EXPECT_TRUE(bodyOk) << "packet " << n << " at offset " << off << " is not intact";
    if (!out.empty()) {
      EXPECT_GT(n, out.back());
    }
    out.push_back(n);
  }
  return out;
}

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
    EXPECT_EQ(w.BlockSize() % kTsPacketSize, 0u);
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
    std::thread drain([&] {
      const int flags = ::fcntl(rd, F_GETFL);
      ::fcntl(rd, F_SETFL, flags & ~O_NONBLOCK);
      uint8_t buf[65536];
      for (;;) {
        const ssize_t r = ::read(rd, buf, sizeof buf);
        if (r <= 0) break;
        received.insert(received.end(), buf, buf + r);
      }
    });
    w.Close();
    w.Flush();
    drain.join();
    const auto indices = Indices(received);
    // Counted drops plus packets written add up to all packets.
    EXPECT_EQ(indices.size() + dropped, 20000u);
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
