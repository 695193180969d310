// The device model with satellite equipment: SetTuner decides whether DiSEqC
// must go out, the device switches tone, voltage and DiSEqC through its tuner
// backend before each tune, single-cable devices tune the user band after
// their channel change, and closing switches the user band off. The backend
// is a recording fake with a clock that only the waits move.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/main_queue.h"
#include "devices/diseqc/diseqc_config.h"
#include "devices/dvb_hardware.h"
#include "devices/fake_device.h"
#include "devices/recording_lnb.h"

namespace orvane {
namespace {

using Strings = std::vector<std::string>;
using H = THardwareOption;

// A device over a recording tuner whose DiSEqC waits move the manual clock.
class TSatTuner final : public TDVBHardware {
 public:
  TSatTuner(const TDeviceEntry& e, IMainQueue* q, TManualClock& clock)
      : TDVBHardware(e, q, std::make_unique<test::TRecordingTuner>(clock)),
        Tuner(static_cast<test::TRecordingTuner&>(*Backend())) {}
  ~TSatTuner() override { Close(); }
  void DiSEqCWait(int ms) override { Tuner.Wait(ms); }
  Strings Tunes() const { return Tuner.Tunes(); }

  test::TRecordingTuner& Tuner;
};

class DiSEqCDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDiSEqCConfig(std::make_shared<TDiSEqCConfig>()); }
  void TearDown() override { SetDiSEqCConfig(nullptr); }

  TDeviceEntry Entry(const std::string& id, THardwareOptions options = {}) {
    return test::FakeEntry(cls_, id, kTunerDVBS, options);
  }
  static TTuningRecord Rec(uint32_t mhz, uint8_t pol, uint8_t mode, uint16_t value = 0) {
    TTuningRecord r = test::SatRecord(mhz, pol);
    r.DiSEqC = mode;
    r.DiSEqCValue = value;
    return r;
  }

  TPumpedMainQueue queue_;
  TManualClock clock_;
  test::TFakeScript script_;
  test::TFakeClass cls_{script_};
};

TEST_F(DiSEqCDeviceTest, TheSwitchIsCommandedWhenTheChannelNeedsAnotherPort) {
  TSatTuner tuner(Entry("S"), &queue_, clock_);
  ASSERT_TRUE(tuner.Open());
  struct TStep {
    const char* Name;
    TTuningRecord Rec;
    Strings Commands;
  };
  const TStep steps[] = {
      {"first tune", Rec(11000, 1, kDiSEqCPosBOptA), {"switch option A position B low V"}},
      {"same port and band", Rec(11100, 1, kDiSEqCPosBOptA), {}},
      {"horizontal", Rec(11100, 0, kDiSEqCPosBOptA), {"switch option A position B low H"}},
      {"high band", Rec(12100, 0, kDiSEqCPosBOptA), {"switch option A position B high H"}},
      {"other port", Rec(12100, 0, kDiSEqCPosAOptB), {"switch option B position A high H"}},
      {"no DiSEqC", Rec(12100, 1, kDiSEqCNone), {}},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    tuner.Tuner.Commands.clear();
    ASSERT_TRUE(tuner.SetTuner(step.Rec, true));
    EXPECT_EQ(tuner.Tuner.Decoded(), step.Commands);
    EXPECT_EQ(tuner.Tuner.Tone, ToneOn(step.Rec));
    EXPECT_EQ(tuner.Tuner.Voltage, VoltageFor(step.Rec));
  }
  // The switch gets its settling time before the tone goes back on.
  tuner.Tuner.Calls.clear();
  ASSERT_TRUE(tuner.SetTuner(Rec(11000, 1, kDiSEqCPosAOptA), true));
  ASSERT_EQ(tuner.Tuner.Calls.size(), 5u);
  EXPECT_EQ(tuner.Tuner.Calls[2].Text, "cmd E0 10 38 F0");
  EXPECT_EQ(tuner.Tuner.Calls[2].AtMs - tuner.Tuner.Calls[1].AtMs, kDiSEqCQuietMs);
  EXPECT_EQ(tuner.Tuner.Calls[3].Text, "tone off");
  EXPECT_EQ(tuner.Tuner.Calls[3].AtMs - tuner.Tuner.Calls[2].AtMs, kDiSEqCQuietMs + kSwitchSettleMs);
  EXPECT_EQ(tuner.Tuner.Calls[4].Text, "tune IF 1250 diseqc");
}

TEST_F(DiSEqCDeviceTest, ASingleCableDeviceChangesChannelBeforeEveryTune) {
  TDeviceEntry e = Entry("U");
  e.SlotFrequency = 1210;
  e.Slot = 3;
  e.DiSEqCCount = 0;  // even so: without its command the tuner gets another user's band
  TSatTuner tuner(e, &queue_, clock_);
  ASSERT_TRUE(tuner.Open());
  const TTuningRecord rec = Rec(11778, 1, kDiSEqCPosBOptA);
  EXPECT_TRUE(tuner.DiSEqCNeeded(rec));
  ASSERT_TRUE(tuner.SetTuner(rec, true));
  ASSERT_TRUE(tuner.SetTuner(rec, true));  // the same transponder again: another user may have spoken since
  EXPECT_EQ(tuner.Tuner.Decoded(), (Strings{"EN50494 ub 3 bank 5 t 247", "EN50494 ub 3 bank 5 t 247"}));
  // Two tunes per SetTuner, at the user band; the command goes with the first.
  EXPECT_EQ(tuner.Tunes(), (Strings{"tune IF 1210 diseqc", "tune IF 1210", "tune IF 1210 diseqc", "tune IF 1210"}));
  EXPECT_EQ(tuner.Tuner.Voltage, TLnbVoltage::V13);
  EXPECT_FALSE(tuner.Tuner.Tone);
  EXPECT_EQ(tuner.CurrentRecord(), rec);  // the channel's own record is the current one

  // A transponder the router cannot reach is not tuned at all.
  TTuningRecord far = rec;
  far.LNB = 0;
  const size_t tunesBefore = tuner.Tunes().size();
  EXPECT_FALSE(tuner.SetTuner(far, true));
  EXPECT_EQ(tuner.Tunes().size(), tunesBefore);
  EXPECT_EQ(tuner.Tuner.Commands.size(), 2u);
}

TEST_F(DiSEqCDeviceTest, ClosingSwitchesTheUserBandOffAt18Volts) {
  TDeviceEntry e = Entry("J", {H::LNBOff, H::AutoLNBOff, H::UseUnicablePIN});
  e.UnicableStandard = static_cast<uint8_t>(TUnicableStandard::EN50607);
  e.SlotFrequency = 1400;
  e.Slot = 17;
  e.UnicablePIN = 200;
  {
    TSatTuner tuner(e, &queue_, clock_);
    ASSERT_TRUE(tuner.Open());
    ASSERT_TRUE(tuner.SetTuner(Rec(12188, 0, kDiSEqCPosAOptB), true));
    EXPECT_EQ(tuner.Tuner.Decoded(), Strings{"EN50607 ub 17 bank 11 t 1488 pin 200"});
    tuner.Tuner.Calls.clear();
    tuner.Close();
    const Strings texts = tuner.Tuner.Texts();
    // The user band at 18 V first, the 22 kHz tone kept off the shared cable.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "tone on"), 0) << testing::PrintToString(texts);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "tune IF 1400"), texts.end());
    ASSERT_GE(texts.size(), 3u);
    const Strings tail(texts.end() - 3, texts.end());
    EXPECT_EQ(tail, (Strings{"voltage 18", "cmd 71 88 00 00 C8", "voltage 13"}));
    EXPECT_EQ(tuner.Tuner.Decoded().back(), "EN50607 ub 17 bank 0 t 0 pin 200");
  }
}

TEST_F(DiSEqCDeviceTest, HostileSingleCableSettingsAreClampedWhenTheDeviceIsMade) {
  TDeviceEntry e = Entry("X");
  e.Slot = 200;
  e.SlotFrequency = 99999;
  TSatTuner tuner(e, &queue_, clock_);
  EXPECT_EQ(tuner.Slot(), 7);
  EXPECT_EQ(tuner.SlotFrequency(), 2150);
  ASSERT_TRUE(tuner.Open());
  ASSERT_TRUE(tuner.SetTuner(Rec(11778, 1, kDiSEqCNone), true));
  EXPECT_EQ(tuner.Tuner.Decoded(), Strings{"EN50494 ub 7 bank 1 t 482"});
  EXPECT_EQ(tuner.Tunes().front(), "tune IF 2150 diseqc");
}

TEST_F(DiSEqCDeviceTest, APositionerSequenceThatPatchesTheBandIsResentWhenTheBandChanges) {
  auto config = std::make_shared<TDiSEqCConfig>();
  config->SetSequence(192, "[E0 31 6B 01] W200 {E0 10 38 F0}");
  config->SetSequence(130, "[E0 31 6B 02]");
  SetDiSEqCConfig(config);
  TSatTuner tuner(Entry("P"), &queue_, clock_);
  ASSERT_TRUE(tuner.Open());
  ASSERT_TRUE(tuner.SetTuner(Rec(11000, 1, kDiSEqCOwnAngular, 192), true));
  EXPECT_EQ(tuner.Tuner.Decoded(), (Strings{"goto stored 1", "switch option A position A low V"}));
  EXPECT_TRUE(tuner.DiSEqCNeeded(Rec(11000, 0, kDiSEqCOwnAngular, 192)));
  ASSERT_TRUE(tuner.SetTuner(Rec(11000, 1, kDiSEqCOwnAngular, 130), true));
  EXPECT_FALSE(tuner.DiSEqCNeeded(Rec(12000, 0, kDiSEqCOwnAngular, 130)));
  // A missing sequence sends nothing, and the tune goes on.
  tuner.Tuner.Commands.clear();
  EXPECT_TRUE(tuner.SetTuner(Rec(11000, 1, kDiSEqCOwnAngular, 555), true));
  EXPECT_TRUE(tuner.Tuner.Commands.empty());
  EXPECT_EQ(tuner.DiSEqC().Stats().Unsendable, 1u);
}

}  // namespace
}  // namespace orvane
