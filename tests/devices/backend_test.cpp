// The device over its tuner backend: what TDVBHardware asks of an
// ITunerBackend and in which order, what the backend's data thread delivers,
// signal and DiSEqC, and that a closed backend delivers nothing more.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "devices/fake_device.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using test::TFakeClass;
using test::TFakeHardware;
using test::TFakeScript;

std::array<uint8_t, 188> Packet(uint16_t pid, uint8_t tag) {
  std::array<uint8_t, 188> p{};
  p.fill(0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = pid & 0xFF;
  p[3] = 0x10;
  p[4] = tag;
  return p;
}

struct TTags {
  std::vector<uint8_t> Seen;
  static void On(void* c, const uint8_t* p) { static_cast<TTags*>(c)->Seen.push_back(p[4]); }
};

class BackendTest : public ::testing::Test {
 protected:
  BackendTest() : cls_(script_) { script_.Clock = &clock_; }
  TPumpedMainQueue queue_;
  TManualClock clock_{1000};
  TFakeScript script_;
  TFakeClass cls_;
};

TEST_F(BackendTest, TheDeviceDrivesItsTunerInOrder) {
  {
    TFakeHardware hw(test::FakeEntry(cls_, "A"), &queue_, script_);
    ASSERT_TRUE(hw.Open());
    clock_.Advance(10);
    ASSERT_TRUE(hw.SetTuner(test::SatRecord(11778), true));
    clock_.Advance(10);
    TTags tags;
    ASSERT_TRUE(hw.AddPIDFilter(0x200, 0, TTags::On, &tags));
    ASSERT_TRUE(hw.AddPIDFilter(0x100, 0, TTags::On, &tags));
    // The backend is told the PIDs wanted, sorted, after each change.
    EXPECT_EQ(script_.LastPids, (std::vector<uint16_t>{0x100, 0x200}));
    hw.BeginFilterUpdate();
    hw.RemovePIDFilter(kAllPids, TTags::On, &tags);
    EXPECT_EQ(script_.LastPids.size(), 2u);  // not while the update is open
    hw.EndFilterUpdate();
    EXPECT_TRUE(script_.LastPids.empty());
  }
  EXPECT_EQ(script_.Calls, (std::vector<std::string>{"open A", "tune A 11778", "close A"}));
  EXPECT_EQ(script_.CallTimes, (std::vector<int64_t>{1000, 1010, 1020}));
  EXPECT_TRUE(script_.OpenIds.empty());
}

TEST_F(BackendTest, DataFromTheTunerThreadReachesThePidReceiversUntilClose) {
  TFakeHardware hw(test::FakeEntry(cls_, "A"), &queue_, script_);
  ASSERT_TRUE(hw.Open());
  ASSERT_TRUE(hw.SetTuner(test::SatRecord(11778), true));
  TTags tags;
  ASSERT_TRUE(hw.AddPIDFilter(0x100, 0, TTags::On, &tags));
  // The tuner's data thread, splitting packets anywhere.
  std::vector<uint8_t> stream;
  for (uint8_t i = 0; i < 20; ++i) {
    auto p = Packet(i % 2 ? 0x100 : 0x101, i);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  std::thread data([&] {
    for (size_t pos = 0; pos < stream.size(); pos += 100)
      hw.Tuner().Push(std::span<const uint8_t>(stream).subspan(pos, std::min<size_t>(100, stream.size() - pos)));
  });
  data.join();
  EXPECT_EQ(tags.Seen, (std::vector<uint8_t>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19}));
  EXPECT_EQ(hw.PacketCount(), 20u);
  hw.Close();
  EXPECT_FALSE(hw.Tuner().IsOpen());
  auto p = Packet(0x100, 99);
  hw.Tuner().Push(p);  // a closed tuner has no sink: nothing arrives
  EXPECT_EQ(tags.Seen.size(), 10u);
}

TEST_F(BackendTest, ASecondOpenOfOneTunerIsRefusedUntilTheFirstCloses) {
  TFakeHardware first(test::FakeEntry(cls_, "T"), &queue_, script_);
  TFakeHardware second(test::FakeEntry(cls_, "T", 2), &queue_, script_);  // the same tuner, other delivery system
  ASSERT_TRUE(first.Open());
  EXPECT_FALSE(second.Open());
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  EXPECT_TRUE(second.Open());
}

TEST_F(BackendTest, SignalLocksOnlyOnATransponderOnAir) {
  script_.OnAir = {11778};
  script_.Level = 64;
  TFakeHardware hw(test::FakeEntry(cls_, "A"), &queue_, script_);
  ASSERT_TRUE(hw.Open());
  struct TCase {
    uint32_t Mhz;
    bool Locked;
    int Level;
  } cases[] = {{11778, true, 64}, {12000, false, 0}, {11778, true, 64}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mhz);
    ASSERT_TRUE(hw.SetTuner(test::SatRecord(c.Mhz), true));
    EXPECT_EQ(hw.SignalLocked(), c.Locked);
    EXPECT_EQ(hw.SignalPresent(), c.Locked);
    EXPECT_EQ(hw.SignalLevel(), c.Level);
  }
  script_.FailTunes = 1;
  EXPECT_FALSE(hw.SetTuner(test::SatRecord(11778), true));
  EXPECT_FALSE(hw.SignalLocked());
}

TEST_F(BackendTest, DiSEqCReachesTheEquipmentAsSent) {
  auto e = test::FakeEntry(cls_, "U", 1, {THardwareOption::LNBOff, THardwareOption::AutoLNBOff});
  e.SlotFrequency = 1210;
  e.Slot = 5;
  {
    TFakeHardware hw(e, &queue_, script_);
    ASSERT_TRUE(hw.Open());
    // The 12-byte message: length 4, final, E0 10 38 F7 (port 1, horizontal, high band).
    const std::array<uint8_t, 12> committed = {4, 0x02, 0, 0, 0xE0, 0x10, 0x38, 0xF7, 0, 0, 0, 0};
    EXPECT_TRUE(hw.SendDiSEqC(committed));
    ASSERT_TRUE(hw.SetTuner(test::SatRecord(11778, 1), true));
  }
  // The Unicable channel change before the tune; closing switches the user band off.
  EXPECT_EQ(script_.DiSEqC, (std::vector<std::string>{"committed port 1 H high", "unicable band 5 word 247",
                                                      "unicable band 5 off"}));
}

// A class without a backend cannot open; the rest of the tuner operations
// answer as the base does.
TEST_F(BackendTest, ADeviceWithoutABackendDoesNotOpen) {
  TDVBHardware bare(test::FakeEntry(cls_, "none"), &queue_);
  EXPECT_FALSE(bare.Open());
  EXPECT_EQ(bare.Backend(), nullptr);
  EXPECT_EQ(bare.SignalLevel(), 0);
  EXPECT_TRUE(bare.SignalLocked());
  const std::array<uint8_t, 3> m = {0xE0, 0x10, 0x00};
  EXPECT_FALSE(bare.SendDiSEqC(m));
}

}  // namespace
}  // namespace orvane
