// The guide parser a device starts after a tune, and the PIDs it asks for.
#include <gtest/gtest.h>

#include <thread>

#include "devices/fake_device.h"

namespace orvane {
namespace {

struct TGuide : IDeviceGuideParser {
  explicit TGuide(bool atsc) : Atsc(atsc) {}
  void OnPacket(const uint8_t*) override { ++Packets; }
  bool Atsc;
  int Packets = 0;
};

class GuideTest : public ::testing::Test {
 protected:
  // cls_ is built from script_, and members are initialised in declaration order, so script_ being
  // declared before cls_ is what makes this valid.
  GuideTest() : cls_(script_) {
    // The factory keeps a raw pointer to each parser it makes in made_, in creation order, while
    // ownership leaves with the returned unique_ptr; those pointers are only usable while the
    // hardware keeps its parser.
    SetGuideParserFactory([this](TDVBHardware&, bool atsc) {
      auto g = std::make_unique<TGuide>(atsc);
      made_.push_back(g.get());
      return g;
    });
  }
  // The factory captures this, so it is cleared before the fixture is destroyed and cannot be
  // called into a dead fixture by a later test.
  ~GuideTest() override { SetGuideParserFactory(nullptr); }
  TPumpedMainQueue queue_;
  test::TFakeScript script_;
  test::TFakeClass cls_;
  std::vector<TGuide*> made_;
};

TEST_F(GuideTest, StartedAfterATuneUnlessSwitchedOff) {
  using H = THardwareOption;
  struct TCase {
    const char* Name;
    uint8_t TunerType;
    THardwareOptions Options;
    bool NoGuide;
    uint8_t OwnerKind;
    int ExpectPid;  // 0: no parser
  };
  const TCase cases[] = {
      {"DVB on PID 18", 1, {}, false, kOwnerLiveView, 18},
      {"caller wants none", 1, {}, true, kOwnerLiveView, 0},
      {"DisableEPG", 1, {H::DisableEPG}, false, kOwnerLiveView, 0},
      {"a scanner owns the device", 1, {}, false, kOwnerScanner, 0},
      {"ATSC with the whole stream", 3, {H::UseHardwareFilter}, false, kOwnerLiveView, 0x1FFB},
      {"ATSC on a low-bandwidth device", 3, {H::UseHardwareFilter, H::LowBandWidth}, false, kOwnerLiveView, 0},
      {"ATSC without the whole stream", 3, {}, false, kOwnerLiveView, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Cleared per case so that made_.at(0) below is the parser made by this case's tune and not
    // one left from an earlier case.
    made_.clear();
    auto e = test::FakeEntry(cls_, "g", c.TunerType, c.Options);
    test::TFakeHardware hw(e, &queue_, script_);
    TDeviceOwner owner;
    owner.Kind = c.OwnerKind;
    // The owner is attached before Open and SetTuner, so its Kind is in place when the tune
    // decides whether to start a parser.
    hw.AddOwner(&owner);
    ASSERT_TRUE(hw.Open());
    TTuningRecord r = test::SatRecord(11778);
    r.TunerType = c.TunerType;
    ASSERT_TRUE(hw.SetTuner(r, c.NoGuide));
    EXPECT_EQ(hw.GuideParser() != nullptr, c.ExpectPid != 0);
    if (c.ExpectPid) {
      // Only the case expecting 0x1FFB asks the factory for the ATSC kind; the DVB case on PID 18
      // must get the other kind.
      EXPECT_EQ(made_.at(0)->Atsc, c.ExpectPid == 0x1FFB);
      EXPECT_EQ(hw.FilteredPIDs(), std::vector<uint16_t>{static_cast<uint16_t>(c.ExpectPid)});
    }
    // The owner lives on the loop's stack, so it is detached before both it and hw go out of
    // scope.
    hw.RemoveOwner(&owner);
  }
}

TEST_F(GuideTest, ParserPidsArriveThroughTheQueueAndGoWithTheNextTune) {
  auto e = test::FakeEntry(cls_, "g");
  test::TFakeHardware hw(e, &queue_, script_);
  ASSERT_TRUE(hw.Open());
  ASSERT_TRUE(hw.SetTuner(test::SatRecord(11778), false));
  // PIDs are posted from another thread and only take effect once queue_.Pump runs them here;
  // 0x1000 is added and removed again, so only 18 should remain.
  std::thread parser([&] {
    hw.PostGuidePid(true, 0x12);
    hw.PostGuidePid(true, 0x1000);
    hw.PostGuidePid(false, 0x1000);
  });
  parser.join();
  queue_.Pump();
  EXPECT_EQ(hw.FilteredPIDs(), std::vector<uint16_t>{18});  // 0x12 is 18: counted twice, one PID
  std::array<uint8_t, 188> p{};
  // A minimal 188-byte packet: sync byte 0x47, PID 18 in the low byte of the PID field, and 0x10
  // in byte 3 for payload only.
  p[0] = 0x47;
  p[2] = 18;
  p[3] = 0x10;
  hw.DeliverData(p.data(), p.size());
  EXPECT_EQ(made_.at(0)->Packets, 1);  // one receiver, however often it was added
  // A retune asking for no guide drops the parser and with it its PID filter.
  ASSERT_TRUE(hw.SetTuner(test::SatRecord(12000, 1), true));
  EXPECT_EQ(hw.GuideParser(), nullptr);
  EXPECT_TRUE(hw.FilteredPIDs().empty());
}

}  // namespace
}  // namespace orvane
