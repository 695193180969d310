// PID dispatch: packet cutting over arbitrary chunks, receiver chains and the
// cross-thread filter rules.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>

#include "devices/fake_device.h"
#include "support/test_support.h"
#include "tswriter/ts_writer.h"

namespace orvane {
namespace {

using test::TFakeClass;
using test::TFakeScript;

// Builds a test packet: sync 0x47, the TEI bit if asked, the 13-bit PID, payload only with the
// serial's low four bits as continuity counter, the serial little-endian in bytes 4 to 7, and 0xFF
// elsewhere.
std::array<uint8_t, 188> Packet(uint16_t pid, uint32_t serial, bool tei = false) {
  std::array<uint8_t, 188> p{};
  p.fill(0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((tei ? 0x80 : 0) | (pid >> 8));
  p[2] = pid & 0xFF;
  p[3] = 0x10 | (serial & 0x0F);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(serial >> (8 * i));
  return p;
}

// Reads the serial back; the top byte is widened first so the shift by 24 stays unsigned.
uint32_t Serial(const uint8_t* p) { return p[4] | (p[5] << 8) | (p[6] << 16) | (uint32_t(p[7]) << 24); }

struct TRecorder {
  std::vector<uint32_t> Serials;
  std::vector<uint16_t> Pids;
  // Matches the PID receiver signature with the recorder as context; serials and PIDs are kept in
  // arrival order.
  static void On(void* ctx, const uint8_t* p) {
    auto* r = static_cast<TRecorder*>(ctx);
    r->Serials.push_back(Serial(p));
    r->Pids.push_back(TsPid(p));
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  // script_ is declared before cls_ and so is built first, which lets cls_ take it here; hw_ posts
  // filter changes from other threads to queue_, and they run only when it is pumped.
  DispatchTest() : cls_(script_) {
    auto e = test::FakeEntry(cls_, "dev");
    hw_ = std::make_unique<test::TFakeHardware>(e, &queue_, script_);
  }
  TPumpedMainQueue queue_;
  TFakeScript script_;
  TFakeClass cls_;
  std::unique_ptr<test::TFakeHardware> hw_;
};

// Junk never contains a sync byte, so every packet must come through exactly once.
TEST_F(DispatchTest, EveryPacketArrivesOnceOverRandomChunksAndJunk) {
  struct TCase {
    const char* Name;
    size_t LeadingJunk;
    int JunkEvery;  // junk after every n-th packet (0: none)
    bool WithTei;
  };
  // Junk is 0x11 in front and 0x5A between packets, neither of them 0x47.
  const TCase cases[] = {
      {"clean", 0, 0, false},
      {"100 junk bytes first", 100, 0, false},
      {"junk between packets", 7, 5, false},
      {"transport errors dropped", 0, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (unsigned seed = 1; seed <= 5; ++seed) {
      std::mt19937 rng(seed);
      std::vector<uint8_t> stream(c.LeadingJunk, 0x11);
      std::vector<uint32_t> expected;
      for (uint32_t i = 0; i < 3000; ++i) {
        // Every seventh packet from the fourth on has the TEI bit and is left out of the expected
        // serials.
        const bool tei = c.WithTei && i % 7 == 3;
        auto p = Packet(static_cast<uint16_t>(100 + i % 3), i, tei);
        stream.insert(stream.end(), p.begin(), p.end());
        if (!tei) expected.push_back(i);
        // Junk ends a run of packets, never the first one: a packet followed
        // by junk cannot prove its sync byte while the stream is out of step.
        if (c.JunkEvery && i % c.JunkEvery == c.JunkEvery - 1) stream.insert(stream.end(), 1 + rng() % 300, 0x5A);
      }
      // Junk is whatever the stream holds beyond the 3000 packets.
      const uint64_t junk = stream.size() - 3000 * 188;
      TRecorder rec;
      auto e = test::FakeEntry(cls_, "d");
      // A fresh device per seed, so its error and skip counters start at zero.
      test::TFakeHardware hw(e, &queue_, script_);
      for (uint16_t pid = 100; pid < 103; ++pid) ASSERT_TRUE(hw.AddPIDFilter(pid, 0, TRecorder::On, &rec));
      size_t pos = 0;
      while (pos < stream.size()) {
        // Seed 1 cuts chunks of 1 to 7 bytes, splitting nearly every packet; the other seeds use
        // up to 60000 bytes.
        const size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % (seed == 1 ? 7 : 60000));
        hw.DeliverData(stream.data() + pos, n);
        pos += n;
      }
      EXPECT_EQ(rec.Serials, expected);
      // Each TEI packet counts as an error packet and reaches no receiver.
      EXPECT_EQ(hw.ErrorPackets(), c.WithTei ? 3000u - expected.size() : 0u);
      // Every byte passed over to find the packets again is counted.
      EXPECT_EQ(hw.SkippedBytes(), junk);
    }
  }
}

TEST_F(DispatchTest, RealStreamDeliversEveryPacketPerPid) {
  // Makes a one-second MPEG-2 video and MP2 audio transport stream with ffmpeg; an empty path
  // fails the test.
  auto ts = test::FfmpegFixture("devices_small.ts",
                                "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi -i sine=duration=1 "
                                "-c:v mpeg2video -c:a mp2 -f mpegts");
  ASSERT_FALSE(ts.empty());
  auto bytes = test::ReadBytes(ts);
  // The file must hold whole packets so the per-PID counts are exact.
  ASSERT_EQ(bytes.size() % 188, 0u);
  std::map<uint16_t, size_t> expected;
  // Counts packets per PID straight from the file, the reference the dispatch must match.
  for (size_t i = 0; i < bytes.size(); i += 188) ++expected[TsPid(bytes.data() + i)];
  TRecorder rec;
  for (auto& [pid, n] : expected) ASSERT_TRUE(hw_->AddPIDFilter(pid, 0, TRecorder::On, &rec));
  std::mt19937 rng(7);
  for (size_t pos = 0; pos < bytes.size();) {
    size_t n = std::min<size_t>(bytes.size() - pos, 1 + rng() % 5000);
    hw_->DeliverData(bytes.data() + pos, n);
    pos += n;
  }
  std::map<uint16_t, size_t> got;
  for (uint16_t pid : rec.Pids) ++got[pid];
  // Every PID's count must match, so no packet is lost or repeated across chunk borders.
  EXPECT_EQ(got, expected);
  // PacketCount covers every dispatched packet.
  EXPECT_EQ(hw_->PacketCount(), bytes.size() / 188);
}

TEST_F(DispatchTest, ReceiversRunByPriorityAndCountReferences) {
  std::vector<std::string> order;
  struct TTag {
    std::vector<std::string>* Order;
    std::string Name;
  };
  TTag a{&order, "a"}, b{&order, "b"}, c{&order, "c"};
  auto cb = [](void* ctx, const uint8_t*) {
    auto* t = static_cast<TTag*>(ctx);
    t->Order->push_back(t->Name);
  };
  // Priorities 1, 5 and 1, then a repeat of a at 1.
  ASSERT_TRUE(hw_->AddPIDFilter(50, 1, cb, &a));
  ASSERT_TRUE(hw_->AddPIDFilter(50, 5, cb, &b));
  ASSERT_TRUE(hw_->AddPIDFilter(50, 1, cb, &c));  // after a: equal priority goes behind
  ASSERT_TRUE(hw_->AddPIDFilter(50, 1, cb, &a));  // again: only the count rises
  auto p = Packet(50, 1);
  hw_->DeliverData(p.data(), p.size());
  // Higher priority runs first, a and c keep their add order, and the repeated a is called once.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
  order.clear();
  // Lowers a's count from 2 to 1.
  ASSERT_TRUE(hw_->RemovePIDFilter(50, cb, &a));  // count 2 -> 1: still called
  hw_->DeliverData(p.data(), p.size());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
  order.clear();
  ASSERT_TRUE(hw_->AddPIDFilter(60, 0, cb, &a));
  // Also removes a from PID 60, where its count is 1.
  ASSERT_TRUE(hw_->RemovePIDFilter(kAllPids, cb, &a));  // every PID of a, whatever its count
  hw_->DeliverData(p.data(), p.size());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c"}));
  // With a gone from 60, no receiver is left there and the PID is no longer filtered.
  EXPECT_FALSE(hw_->IsPIDFiltered(60));
  // Removing a receiver that is not registered for that PID fails.
  EXPECT_FALSE(hw_->RemovePIDFilter(70, cb, &a));
  // PIDs are 13 bits wide, so 8192 is out of range.
  EXPECT_FALSE(hw_->AddPIDFilter(8192, 0, cb, &a));
}

TEST_F(DispatchTest, PacketReceiversAreLimitedToTenAndSeeEveryPacket) {
  std::array<int, 11> counts{};
  // Adds 1 for a 188-byte call and 1000 for any other size, so a wrong size shows in the count.
  auto cb = [](void* ctx, const uint8_t*, size_t n) { *static_cast<int*>(ctx) += n == 188 ? 1 : 1000; };
  // Ten receivers fill the table.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(hw_->AddPacketReceiver(cb, &counts[i]));
  EXPECT_FALSE(hw_->AddPacketReceiver(cb, &counts[10]));
  EXPECT_FALSE(hw_->AddPacketReceiver(cb, &counts[0]));  // no duplicates
  auto p = Packet(7, 1);
  hw_->DeliverData(p.data(), p.size());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(counts[i], 1);
  EXPECT_EQ(counts[10], 0);
  // The removed receiver's counter must stay at 1 while the others reach 2.
  ASSERT_TRUE(hw_->RemovePacketReceiver(cb, &counts[3]));
  hw_->DeliverData(p.data(), p.size());
  EXPECT_EQ(counts[3], 1);
  EXPECT_EQ(counts[4], 2);
}

TEST_F(DispatchTest, MaxPidsLimitsTheTable) {
  auto e = test::FakeEntry(cls_, "small");
  // With a table of two, a third PID is refused, while more receivers on a PID already present are
  // not.
  e.MaxPIDs = 2;
  test::TFakeHardware hw(e, &queue_, script_);
  TRecorder r;
  EXPECT_TRUE(hw.AddPIDFilter(1, 0, TRecorder::On, &r));
  EXPECT_TRUE(hw.AddPIDFilter(2, 0, TRecorder::On, &r));
  EXPECT_TRUE(hw.AddPIDFilter(2, 0, TRecorder::On, nullptr));  // same PID: no new entry
  EXPECT_FALSE(hw.AddPIDFilter(3, 0, TRecorder::On, &r));
}

// Receivers that change filters while the chain is walked.
struct TSelfEditing {
  TDVBHardware* Hw = nullptr;
  int Calls = 0, OtherCalls = 0, AddedCalls = 0;
  static void Other(void* ctx, const uint8_t*) { ++static_cast<TSelfEditing*>(ctx)->OtherCalls; }
  static void Added(void* ctx, const uint8_t*) { ++static_cast<TSelfEditing*>(ctx)->AddedCalls; }
  // At priority 9 it runs before Other at 1, so it edits the chain while Other still waits in it.
  static void First(void* ctx, const uint8_t*) {
    auto* s = static_cast<TSelfEditing*>(ctx);
    ++s->Calls;
    s->Hw->RemovePIDFilter(40, Other, s);  // behind us in the same chain
    s->Hw->RemovePIDFilter(40, First, s);  // ourselves
    s->Hw->AddPIDFilter(40, 0, Added, s);  // posted to the creating thread
  }
};

TEST_F(DispatchTest, FilterChangesFromInsideAReceiverDoNotDisturbTheWalk) {
  TSelfEditing s;
  s.Hw = hw_.get();
  // Both receivers sit on PID 40: First at priority 9, Other at 1.
  ASSERT_TRUE(hw_->AddPIDFilter(40, 9, TSelfEditing::First, &s));
  ASSERT_TRUE(hw_->AddPIDFilter(40, 1, TSelfEditing::Other, &s));
  auto p = Packet(40, 1);
  hw_->DeliverData(p.data(), p.size());
  // On the second delivery First has removed itself, so Calls stays 1, and Added is not yet in the
  // chain.
  hw_->DeliverData(p.data(), p.size());
  EXPECT_EQ(s.Calls, 1);
  EXPECT_EQ(s.OtherCalls, 0);  // removed before its turn came
  EXPECT_EQ(s.AddedCalls, 0);  // not yet: the add waits for the creating thread
  // Running the queued add on this thread makes Added a receiver of 40.
  queue_.Pump();
  hw_->DeliverData(p.data(), p.size());
  EXPECT_EQ(s.AddedCalls, 1);
  // Only PID 40 stays filtered, now with Added alone.
  EXPECT_EQ(hw_->FilteredPIDs(), std::vector<uint16_t>{40});
}

TEST_F(DispatchTest, RemovalFromAnotherThreadIsFinalOnReturn) {
  struct TState {
    std::atomic<bool> Removed{false};
    std::atomic<int> Calls{0};
    std::atomic<int> LateCalls{0};
  } st;
  // Counts every call, and separately each call after the remover has returned.
  auto cb = [](void* ctx, const uint8_t*) {
    auto* s = static_cast<TState*>(ctx);
    if (s->Removed) ++s->LateCalls;
    ++s->Calls;
  };
  ASSERT_TRUE(hw_->AddPIDFilter(33, 0, cb, &st));
  std::atomic<bool> stop{false};
  // The data thread delivers 50-packet chunks until stopped.
  std::thread data([&] {
    std::vector<uint8_t> chunk;
    // Packets with serials 0 to 49 make one chunk, delivered over and over.
    for (int i = 0; i < 50; ++i) {
      auto p = Packet(33, i);
      chunk.insert(chunk.end(), p.begin(), p.end());
    }
    while (!stop) hw_->DeliverData(chunk.data(), chunk.size());
  });
  while (st.Calls < 1000) std::this_thread::yield();
  // The removal runs on a third thread; Removed is set only after it returns, so any later call
  // would show a removal that was incomplete on return.
  std::thread other([&] {
    ASSERT_TRUE(hw_->RemovePIDFilter(33, cb, &st));
    st.Removed = true;
  });
  other.join();
  // At least 5000 more packets must pass before stopping, giving any late call time to show.
  const uint64_t seen = hw_->PacketCount();
  while (hw_->PacketCount() < seen + 5000) std::this_thread::yield();
  stop = true;
  data.join();
  EXPECT_EQ(st.LateCalls, 0);
  // ApplyFilters runs on the creating thread once it pumps.
  const int applies = script_.Applies;
  queue_.Pump();
  // The removal posted exactly one ApplyFilters.
  EXPECT_EQ(script_.Applies, applies + 1);
}

TEST_F(DispatchTest, AddsFromOtherThreadsArePostedAndAppliedInOrder) {
  TRecorder rec;
  std::thread t([&] {
    // The bracket groups both adds into one posted update.
    hw_->BeginFilterUpdate();
    hw_->AddPIDFilter(10, 0, TRecorder::On, &rec);
    hw_->AddPIDFilter(11, 0, TRecorder::On, &rec);
    hw_->EndFilterUpdate();
  });
  t.join();
  // Nothing is visible before the creating thread pumps.
  EXPECT_FALSE(hw_->IsPIDFiltered(10));
  // Records Applies so the pump can be shown to add exactly one.
  const int applies = script_.Applies;
  queue_.Pump();
  EXPECT_TRUE(hw_->IsPIDFiltered(10));
  EXPECT_TRUE(hw_->IsPIDFiltered(11));
  EXPECT_EQ(script_.Applies, applies + 1);  // one ApplyFilters for the whole bracket
}

TEST_F(DispatchTest, NestedUpdateBracketAppliesOnceAtTheOuterEnd) {
  TRecorder rec;
  const int applies = script_.Applies;
  // Applies only at the outermost End; the inner End changes nothing visible.
  hw_->BeginFilterUpdate();
  hw_->AddPIDFilter(1, 0, TRecorder::On, &rec);
  hw_->BeginFilterUpdate();
  hw_->AddPIDFilter(2, 0, TRecorder::On, &rec);
  hw_->EndFilterUpdate();
  EXPECT_EQ(script_.Applies, applies);
  hw_->EndFilterUpdate();
  EXPECT_EQ(script_.Applies, applies + 1);
  // Outside any bracket an add on this thread applies at once.
  hw_->AddPIDFilter(3, 0, TRecorder::On, &rec);
  EXPECT_EQ(script_.Applies, applies + 2);
}

TEST_F(DispatchTest, PendingAddIsDroppedByALaterRemoval) {
  TRecorder rec;
  // Added on another thread, so it is only posted.
  std::thread t([&] { hw_->AddPIDFilter(10, 0, TRecorder::On, &rec); });
  t.join();
  hw_->RemovePIDFilter(kAllPids, TRecorder::On, &rec);  // nothing filtered yet: only the pending add goes
  queue_.Pump();
  // The pending add was dropped, so the pump filters nothing.
  EXPECT_FALSE(hw_->IsPIDFiltered(10));
}

TEST_F(DispatchTest, ExceptionsOfReceiversAreSwallowed) {
  TRecorder rec;
  auto thrower = [](void*, const uint8_t*) { throw std::runtime_error("receiver fault"); };
  // The thrower has the higher priority, so it runs first and the recorder after it must still get
  // the packet.
  ASSERT_TRUE(hw_->AddPIDFilter(5, 9, thrower, nullptr));
  ASSERT_TRUE(hw_->AddPIDFilter(5, 0, TRecorder::On, &rec));
  auto p = Packet(5, 42);
  EXPECT_NO_THROW(hw_->DeliverData(p.data(), p.size()));
  // The recorder still gets serial 42 after the thrower failed.
  EXPECT_EQ(rec.Serials, std::vector<uint32_t>{42});
  // Swallowed, but each one counted.
  EXPECT_EQ(hw_->ReceiverFaults(), 1u);
}

// Packet, block and PID receivers that throw: the data thread goes on with
// the next receiver and packet, and every failed call is counted.
TEST_F(DispatchTest, EveryReceiverThatThrowsIsCounted) {
  struct TCounts {
    int Packets = 0, Blocks = 0;
  } counts;
  // Each kind has a thrower added before a counting receiver, so the counters show the next
  // receiver still runs.
  auto throwingPacket = [](void*, const uint8_t*, size_t) { throw 7; };  // not even a std::exception
  auto countingPacket = [](void* c, const uint8_t*, size_t) { ++static_cast<TCounts*>(c)->Packets; };
  auto throwingBlock = [](void*, const uint8_t*, size_t) { throw std::runtime_error("block"); };
  auto countingBlock = [](void* c, const uint8_t*, size_t) { ++static_cast<TCounts*>(c)->Blocks; };
  auto throwingPid = [](void*, const uint8_t*) { throw std::logic_error("pid"); };
  ASSERT_TRUE(hw_->AddPacketReceiver(throwingPacket, nullptr));
  ASSERT_TRUE(hw_->AddPacketReceiver(countingPacket, &counts));
  ASSERT_TRUE(hw_->AddBlockReceiver(throwingBlock, nullptr));
  ASSERT_TRUE(hw_->AddBlockReceiver(countingBlock, &counts));
  TRecorder rec;
  ASSERT_TRUE(hw_->AddPIDFilter(9, 5, throwingPid, nullptr));
  ASSERT_TRUE(hw_->AddPIDFilter(9, 0, TRecorder::On, &rec));
  std::vector<uint8_t> chunk;
  // Four packets in one chunk give one block call and four packet and PID calls per receiver.
  for (uint32_t i = 0; i < 4; ++i) {
    auto p = Packet(9, i);
    chunk.insert(chunk.end(), p.begin(), p.end());
  }
  EXPECT_NO_THROW(hw_->DeliverData(chunk.data(), chunk.size()));
  EXPECT_EQ(rec.Serials, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(counts.Packets, 4);
  // The 752-byte chunk arrives as one block.
  EXPECT_EQ(counts.Blocks, 1);
  // One block call, four packet calls and four PID calls failed.
  EXPECT_EQ(hw_->ReceiverFaults(), 1u + 4u + 4u);
  // All four packets still count as dispatched.
  EXPECT_EQ(hw_->PacketCount(), 4u);
}

// Block receivers see the delivered bytes once each, in order, in pieces of
// at most kDeliverBufferSize, before the packets in them are dispatched.
TEST_F(DispatchTest, BlockReceiversSeeEveryByteOnceBeforeItsPackets) {
  struct TBlocks {
    std::vector<uint8_t> Bytes;
    size_t Largest = 0;
    size_t PacketsBefore = 0;  // packets dispatched when the last block arrived
    const TDVBHardware* Hw = nullptr;
  } blocks;
  blocks.Hw = hw_.get();
  // Collects every byte, the largest block and the packet count when the block arrived.
  auto onBlock = [](void* c, const uint8_t* d, size_t n) {
    auto* b = static_cast<TBlocks*>(c);
    b->Bytes.insert(b->Bytes.end(), d, d + n);
    b->Largest = std::max(b->Largest, n);
    b->PacketsBefore = b->Hw->PacketCount();
  };
  ASSERT_TRUE(hw_->AddBlockReceiver(onBlock, &blocks));
  // 33 junk bytes, then 600 packets on PIDs 0 to 4.
  std::vector<uint8_t> stream(33, 0x11);  // junk first: block receivers get it too
  for (uint32_t i = 0; i < 600; ++i) {
    auto p = Packet(static_cast<uint16_t>(i % 5), i);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  std::mt19937 rng(3);
  for (size_t pos = 0; pos < stream.size();) {
    // Chunk sizes vary up to 70000 bytes; the blocks must still come out no larger than
    // kDeliverBufferSize.
    const size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % 70000);
    hw_->DeliverData(stream.data() + pos, n);
    pos += n;
  }
  // Block receivers see every byte, junk included, in order.
  EXPECT_EQ(blocks.Bytes, stream);
  EXPECT_LE(blocks.Largest, kDeliverBufferSize);
  // The last block arrives before all 600 packets are dispatched, so blocks go first.
  EXPECT_LT(blocks.PacketsBefore, 600u);
  EXPECT_EQ(hw_->PacketCount(), 600u);
  // Only the leading junk is skipped.
  EXPECT_EQ(hw_->SkippedBytes(), 33u);
}

// WaitForData sleeps until the data thread delivers, whenever that is.
TEST_F(DispatchTest, WaitForDataWakesWhenPacketsArrive) {
  // Nothing is delivered, so a 1 ms wait times out.
  EXPECT_FALSE(hw_->WaitForData(1));  // nothing comes
  std::atomic<bool> done{false};
  bool arrived = false;
  std::thread waiter([&] {
    // A long timeout that only arriving data should end.
    arrived = hw_->WaitForData(60000);
    done = true;
  });
  auto p = Packet(3, 1);
  // Delivers over and over until the waiter returns, since it may start waiting after an earlier
  // delivery.
  while (!done) {
    hw_->DeliverData(p.data(), p.size());
    std::this_thread::yield();
  }
  waiter.join();
  EXPECT_TRUE(arrived);
}

TEST_F(DispatchTest, PatCounterCountsNewPatsOutsideTuning) {
  // The device is opened before any PAT is sent.
  ASSERT_TRUE(hw_->Open());
  using namespace tswriter;
  // Packetizes sections on PID 0, the PAT PID.
  TSectionPacketizer pz(0);
  auto send = [&](const TBytes& section) {
    for (auto& p : pz.Packetize(section)) hw_->DeliverData(p.data(), p.size());
  };
  // Version 0 with one program, version 1 with two.
  const TBytes v0 = BuildPAT(1, 0, {{1, 0x100}});
  const TBytes v1 = BuildPAT(1, 1, {{1, 0x100}, {2, 0x200}});
  EXPECT_EQ(hw_->NewPATCount(), 0);
  // The first PAT seen counts.
  send(v0);
  send(v0);  // repeated: not new
  EXPECT_EQ(hw_->NewPATCount(), 1);
  TBytes broken = v1;
  // Flips a bit of the last byte, which lies in the CRC, so the section fails its check.
  broken.back() ^= 1;  // bad CRC
  send(broken);
  EXPECT_EQ(hw_->NewPATCount(), 1);
  send(v1);
  // A changed version counts.
  EXPECT_EQ(hw_->NewPATCount(), 2);
  // A long PAT spread over several packets counts once it is complete.
  std::vector<TPatProgram> many;
  // 100 programs make the section longer than one packet.
  for (uint16_t i = 1; i <= 100; ++i) many.push_back({i, static_cast<uint16_t>(0x100 + i)});
  send(BuildPAT(1, 2, many));
  // Counts once, when the last packet completes the section.
  EXPECT_EQ(hw_->NewPATCount(), 3);
  // Any delivered data sets the arrival flag.
  EXPECT_TRUE(hw_->DataArrived());
}

}  // namespace
}  // namespace orvane
