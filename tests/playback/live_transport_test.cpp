// Live transport with timeshift: the real packet path, timeshift file and
// reader in a temporary folder; the graph is a recorder of the calls made to
// it (the GStreamer graph itself is tested with the renderer).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback/live_test_packets.h"
#include "playback/live_transport.h"
#include "support/test_support.h"

namespace orvane {
namespace {

struct TGraphCalls : ILiveGraph {
  std::vector<std::string> calls;
  bool blocking = false;
  bool RunGraph() override { calls.push_back("run"); return true; }
  bool PauseGraph() override { calls.push_back("pause"); return true; }
  bool StopGraph() override { calls.push_back("stop"); return true; }
  void SetBlockingMode(bool on) override { blocking = on; }
};

// Numbered packets on PID 0x200 (the channel's video PID).
std::vector<uint8_t> Numbered(uint32_t first, uint32_t count) {
  auto d = test::Packets(first, count);
  for (size_t off = 0; off < d.size(); off += 188) {
    d[off + 1] = 0x02;
    d[off + 2] = 0x00;
    d[off + 3] = 0x10;
  }
  return d;
}

struct TFixture {
  test::TTempDir dir;
  int64_t now = 1000;
  TTuningRecord rec;
  std::unique_ptr<TLivePacketPath> path;
  TGraphCalls graph;
  std::unique_ptr<TLiveTransport> transport;
  std::mutex lock;
  std::vector<uint32_t> seen;  // packet numbers that reached the stream source

  explicit TFixture(bool video = true) {
    rec.VPID = video ? 0x200 : 0;
    rec.APID = 0x201;
    rec.PCRPID = 0x201;
    path = std::make_unique<TLivePacketPath>(rec, nullptr, kNoReceiver, [this] { return now; });
    path->SetReceive([this](const uint8_t* d, size_t n) {
      std::lock_guard<std::mutex> l(lock);
      for (size_t off = 0; off < n; off += 188) {
        uint32_t k;
        std::memcpy(&k, d + off + 4, 4);
        seen.push_back(k);
      }
      return true;
    });
    transport = std::make_unique<TLiveTransport>(*path, graph, dir.Path().string(), [this] { return now; });
  }
  void Feed(uint32_t first, uint32_t count) {
    const auto d = Numbered(first, count);
    for (size_t off = 0; off < d.size(); off += 188) transport->OnPacket(d.data() + off);
  }
  size_t SeenCount() {
    std::lock_guard<std::mutex> l(lock);
    return seen.size();
  }
  std::vector<uint32_t> TakeSeen() {
    std::lock_guard<std::mutex> l(lock);
    return std::exchange(seen, {});
  }
  bool WaitSeen(size_t n) {
    for (int i = 0; i < 2000 && SeenCount() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return SeenCount() >= n;
  }
};

void ExpectRun(const std::vector<uint32_t>& seen, uint32_t first, uint32_t count) {
  ASSERT_EQ(seen.size(), count);
  for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], first + i) << "at " << i;
}

TEST(LiveTransport, LiveWithoutTimeshiftStaysLiveAcrossStopAndRun) {
  TFixture f;
  ASSERT_TRUE(f.transport->Run());
  f.Feed(0, 10);
  ExpectRun(f.TakeSeen(), 0, 10);
  EXPECT_FALSE(f.transport->TimeshiftOn());
  EXPECT_TRUE(f.transport->Stop());
  EXPECT_TRUE(f.transport->Run());
  EXPECT_FALSE(f.transport->PlayingFromFile());
  EXPECT_FALSE(f.graph.blocking);
  f.Feed(10, 5);
  ExpectRun(f.TakeSeen(), 10, 5);
  EXPECT_EQ(f.transport->Position(), 1.0);
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.Path()));  // no file was made
}

TEST(LiveTransport, PauseResumesWithThePacketAfterThePauseAndReturnsToLive) {
  TFixture f;
  f.transport->Run();
  f.Feed(0, 100);
  ExpectRun(f.TakeSeen(), 0, 100);
  f.graph.calls.clear();
  ASSERT_TRUE(f.transport->Pause());
  EXPECT_TRUE(f.transport->TimeshiftOn());
  EXPECT_TRUE(f.transport->PlayingFromFile());
  EXPECT_TRUE(f.graph.blocking);
  EXPECT_EQ(f.graph.calls, (std::vector<std::string>{"pause", "stop"}));
  EXPECT_EQ(f.transport->State(), TLiveTransport::kPaused);
  EXPECT_TRUE(std::filesystem::exists(f.transport->Timeshift().Path()));
  // While paused the device goes on into the file only.
  f.Feed(100, 3000);
  EXPECT_EQ(f.SeenCount(), 0u);
  // Resume: the reader chases the writer from the pause point, whole units.
  f.transport->Run();
  f.Feed(3100, 1000);  // live goes on while the file plays
  ASSERT_TRUE(f.WaitSeen(128 * 20));
  f.now += 4000;
  double duration = 0, position = 0;
  f.transport->Times(duration, position);
  EXPECT_DOUBLE_EQ(duration, 4.0);
  EXPECT_GT(position, 0.0);
  EXPECT_LT(position, 4.0);
  // Back to live: the device feeds the path again, not blocking.
  ASSERT_TRUE(f.transport->SetPosition(1.0));
  EXPECT_FALSE(f.transport->PlayingFromFile());
  EXPECT_FALSE(f.graph.blocking);
  EXPECT_EQ(f.transport->State(), TLiveTransport::kRunning);
  const auto fromFile = f.TakeSeen();
  ASSERT_GE(fromFile.size(), 128u * 20);
  EXPECT_EQ(fromFile.size() % 128, 0u);
  ExpectRun(fromFile, 100, static_cast<uint32_t>(fromFile.size()));
  f.Feed(5000, 10);
  ExpectRun(f.TakeSeen(), 5000, 10);
  EXPECT_EQ(f.transport->DroppedPackets(), 0u);
}

TEST(LiveTransport, SeekAndStopPlayFromTheFile) {
  TFixture f(false);  // radio: smaller units
  ASSERT_TRUE(f.transport->SetTimeshift(true));
  ASSERT_TRUE(f.transport->Run());
  auto& timeshift = const_cast<TTimeshift&>(f.transport->Timeshift());
  for (uint32_t i = 0; i < 20000; i += 1000) {  // 3.76 MB, live, at a pace the disk keeps
    f.Feed(i, 1000);
    timeshift.Flush();
  }
  EXPECT_EQ(f.transport->DroppedPackets(), 0u);
  f.TakeSeen();
  // Half way, while stopped: the reader waits at a packet boundary near the middle.
  f.transport->Stop();
  ASSERT_TRUE(f.transport->SetPosition(0.5));
  EXPECT_TRUE(f.transport->PlayingFromFile());
  EXPECT_TRUE(f.graph.blocking);
  EXPECT_NEAR(f.transport->Position(), 0.5, 0.01);
  f.TakeSeen();
  f.transport->Run();
  ASSERT_TRUE(f.WaitSeen(32 * 4));
  auto seen = f.TakeSeen();
  EXPECT_NEAR(double(seen.front()), 10000.0, 50.0);
  ExpectRun(seen, seen.front(), static_cast<uint32_t>(seen.size()));
  // Stop with timeshift on: the next Run starts at the beginning of the file.
  ASSERT_TRUE(f.transport->Stop());
  EXPECT_EQ(f.transport->State(), TLiveTransport::kStopped);
  f.TakeSeen();
  f.transport->Run();
  ASSERT_TRUE(f.WaitSeen(32));
  seen = f.TakeSeen();
  EXPECT_EQ(seen.front(), 0u);
  // Turning timeshift off returns to live and deletes the file.
  const std::string file = f.transport->Timeshift().Path();
  ASSERT_TRUE(f.transport->SetTimeshift(false));
  EXPECT_FALSE(f.transport->PlayingFromFile());
  EXPECT_FALSE(std::filesystem::exists(file));
  f.TakeSeen();
  f.Feed(30000, 3);
  ExpectRun(f.TakeSeen(), 30000, 3);
  EXPECT_EQ(f.transport->Position(), 1.0);
  EXPECT_FALSE(f.transport->SeekSeconds(10));  // nothing to seek in
}

}  // namespace
}  // namespace orvane
