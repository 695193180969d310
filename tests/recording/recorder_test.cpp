// TRecorder: listed packets reach the file unchanged and in order, continuity
// errors are counted as a receiver sees them, and a file that cannot be
// written loses only whole packets, counted, and says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "recording/recorder.h"
#include "support/ts_builder.h"
#include "support/test_support.h"
#include "recording/recording_support.h"

namespace orvane {
namespace {

using test::Bytes;
using test::PacketsOf;
using test::ReadBytes;
using test::TPacket;
using test::TTempDir;

TPacket Pkt(uint16_t pid, uint8_t cc, bool payload = true, uint8_t serial = 0) {
  const Bytes b = test::Packet(pid, false, cc, {serial, 1, 2, 3}, payload ? -1 : 183, payload);
  TPacket p{};
  std::copy(b.begin(), b.end(), p.begin());
  return p;
}

TEST(Recorder, ContinuityIsCountedPerPidAsTheReceiverSeesIt) {
  struct TCase {
    const char* Name;
    std::vector<TPacket> Packets;
    uint64_t Errors;
  };
  const TCase cases[] = {
      {"in order, wrapping", {Pkt(0x100, 14), Pkt(0x100, 15), Pkt(0x100, 0), Pkt(0x100, 1)}, 0},
      {"a repeated counter is a duplicate", {Pkt(0x100, 3), Pkt(0x100, 3), Pkt(0x100, 4)}, 0},
      {"a gap", {Pkt(0x100, 3), Pkt(0x100, 5), Pkt(0x100, 6)}, 1},
      {"the first packet is never an error", {Pkt(0x100, 9)}, 0},
      {"adaptation-only packets do not count", {Pkt(0x100, 3), Pkt(0x100, 7, false), Pkt(0x100, 4)}, 0},
      {"each PID has its own counter", {Pkt(0x100, 3), Pkt(0x101, 9), Pkt(0x100, 4), Pkt(0x101, 10)}, 0},
      {"unlisted PIDs are not looked at", {Pkt(0x100, 3), Pkt(0x555, 0), Pkt(0x555, 7), Pkt(0x100, 4)}, 0},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    const auto file = dir / "cc.ts";
    TRecorder r;
    r.Start({{0x100, kPidKindVideo}, {0x101, kPidKindMpegAudio}}, file.string());
    for (const TPacket& p : c.Packets) EXPECT_TRUE(r.PushPacket(p.data()));
    r.Stop();
    EXPECT_EQ(r.CcErrors(), c.Errors) << c.Name;
    // Duplicates and adaptation-only packets are written like any other.
    std::vector<TPacket> listed;
    for (const TPacket& p : c.Packets)
      if (TsPid(p.data()) != 0x555) listed.push_back(p);
    EXPECT_EQ(PacketsOf(ReadBytes(file)), listed) << c.Name;
    EXPECT_EQ(r.Packets(), listed.size());
    EXPECT_EQ(r.IgnoredPackets(), c.Packets.size() - listed.size());
    EXPECT_EQ(r.BytesWritten(), listed.size() * 188);
  }
}

TEST(Recorder, BlockSizeFollowsTheServiceAndPidsAreAddedOnce) {
  struct TCase {
    TPidList Pids;
    size_t Block;
  };
  const TCase cases[] = {
      {{{0x401, kPidKindMpegAudio}, {0, kPidKindPat}, {0x400, kPidKindPmt}}, kRecordRadioBlockSize},
      {{{0x100, kPidKindVideo}, {0x101, kPidKindMpegAudio}}, kRecordVideoBlockSize},
      {{{0x100, kPidKindH264}}, kRecordVideoBlockSize},
      {{{0x100, kPidKindOtherVideo}}, kRecordVideoBlockSize},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    TRecorder r;
    r.SetMemoryBudget(0);  // raised to two blocks: never written on the data thread
    r.Start(c.Pids, (dir / "b.ts").string());
    EXPECT_EQ(r.BlockSize(), c.Block / 188 * 188);
    EXPECT_FALSE(r.AddPid(c.Pids[0].Pid, kPidKindPcr));
    EXPECT_TRUE(r.AddPid(0x1234, kPidKindSubtitles));
    EXPECT_FALSE(r.AddPid(0x1234, kPidKindSubtitles));
    EXPECT_EQ(r.Pids().back().Pid.Pid, 0x1234);
    r.Stop();
    EXPECT_FALSE(r.Accepting());
    EXPECT_FALSE(r.PushPacket(Pkt(0x1234, 0).data())) << "nothing enters after Stop";
  }
}

// Recording onto a device that is full from the start, and under a file
// size limit: the error is reported once (on the thread that pushes), the
// file holds whole packets only, and every packet is either on disk or
// counted as failed.
TEST(Recorder, WriteErrorsAreReportedAndLoseOnlyWholeCountedPackets) {
  struct TCase {
    const char* Name;
    bool DevFull;
    uint64_t Limit;  // RLIMIT_FSIZE; 0 none
    int Error;
  };
  const TCase cases[] = {
      {"/dev/full", true, 0, ENOSPC},
      {"file size limit inside a packet", false, 188 * 300 + 77, EFBIG},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string file = c.DevFull ? "/dev/full" : (dir / "limited.ts").string();
    std::vector<TPacket> packets;
    for (uint32_t i = 0; i < 2000; ++i) packets.push_back(Pkt(0x401, uint8_t(i & 15), true, uint8_t(i)));
    std::atomic<int> reported{0}, error{0};
    {
      std::unique_ptr<test::TFileSizeLimit> limit;
      if (c.Limit) limit = std::make_unique<test::TFileSizeLimit>(c.Limit);
      TRecorder r;
      r.SetFileErrorHandler([&](int e) {
        ++reported;
        error = e;
      });
      r.Start({{0x401, kPidKindMpegAudio}}, file);  // radio: small blocks, many writes
      for (const TPacket& p : packets) r.PushPacket(p.data());
      r.Stop();
      // Seen after Stop even when no packet came after the failure.
      EXPECT_EQ(r.FileError(), c.Error);
      EXPECT_EQ(r.DroppedPackets(), 0u);
      EXPECT_EQ(r.BytesWritten() / 188 + r.FailedPackets(), packets.size());
      EXPECT_EQ(r.BytesWritten() % 188, 0u);
      if (!c.DevFull) {
        EXPECT_EQ(r.BytesWritten(), 188u * 300);
        const auto onDisk = PacketsOf(ReadBytes(file));
        ASSERT_EQ(onDisk.size(), 300u);
        EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), packets.begin()));
        EXPECT_EQ(std::filesystem::file_size(file), 188u * 300);
      }
    }
    EXPECT_LE(reported.load(), 1);
    if (reported) {
      EXPECT_EQ(error.load(), c.Error);
    }
  }
}

// A disk that does not keep up (a pipe nobody reads yet): the recorder takes
// no more memory than its budget allows, drops whole packets only, counts
// them, and what reaches the disk is the rest, unchanged and in order.
TEST(Recorder, ADiskThatDoesNotKeepUpLosesOnlyWholeCountedPackets) {
  TTempDir dir;
  const auto fifo = dir / "slow.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(rd, 0);
  std::vector<TPacket> packets;
  for (uint32_t i = 0; i < 20000; ++i) packets.push_back(Pkt(0x401, uint8_t(i & 15), true, uint8_t(i)));
  std::vector<uint8_t> received;
  TRecorder r;
  r.SetMemoryBudget(1);  // raised to two blocks
  r.Start({{0x401, kPidKindMpegAudio}}, fifo.string());
  for (const TPacket& p : packets) r.PushPacket(p.data());
  EXPECT_GT(r.DroppedPackets(), 0u);
  // Drain until the recorder has closed its end.
  std::atomic<bool> stopped{false};
  std::thread drain([&] {
    uint8_t buf[65536];
    for (;;) {
      const bool done = stopped;
      const ssize_t n = ::read(rd, buf, sizeof buf);
      if (n > 0) {
        received.insert(received.end(), buf, buf + n);
        continue;
      }
      if (done) break;
      std::this_thread::yield();
    }
  });
  r.Stop();
  stopped = true;
  drain.join();
  ::close(rd);
  EXPECT_EQ(received.size() % 188, 0u);
  EXPECT_EQ(received.size() / 188 + r.DroppedPackets(), packets.size());
  EXPECT_EQ(r.BytesWritten(), received.size());
  EXPECT_EQ(r.FileError(), 0);
  EXPECT_TRUE(test::InOrderWithin(PacketsOf(received), packets));
}

TEST(Recorder, AFileThatCannotBeOpenedIsAnError) {
  TTempDir dir;
  TRecorder r;
  r.Start({{0x100, kPidKindVideo}}, (dir / "missing-folder" / "x.ts").string(), TAsyncFileStream::TOpenMode::Existing);
  for (int i = 0; i < 10; ++i) r.PushPacket(Pkt(0x100, uint8_t(i)).data());
  r.Stop();
  EXPECT_EQ(r.FileError(), ENOENT);
  EXPECT_EQ(r.BytesWritten(), 0u);
  EXPECT_EQ(r.FailedPackets(), 10u);
}

}  // namespace
}  // namespace orvane
