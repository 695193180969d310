// Single-cable routers: the channel-change commands of EN 50494 and EN 50607
// (JESS) for many user bands, banks and PINs, checked against the standards'
// formulas written out here; the frequency the tuner is given; hostile
// settings kept to their ranges wherever they come from.
#include <gtest/gtest.h>

#include <cmath>

#include "common/ini_file.h"
#include "devices/device_entry.h"
#include "devices/diseqc/diseqc_control.h"
#include "devices/dvb_device.h"
#include "devices/fake_device.h"
#include "devices/recording_lnb.h"

namespace orvane {
namespace {

using Strings = std::vector<std::string>;

// At 11700 MHz and above, a channel is in the high band, with LNB 10600 and selection 1; below
// that, LNB 9750 and selection 0. For example, 11778 gives LNB 10600. Polarity 0 is horizontal and
// 1 is vertical.
TTuningRecord Sat(uint32_t mhz, bool horizontal, uint8_t mode) {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = mhz;
  r.Symbolrate = 27500;
  const bool high = mhz >= 11700;
  r.LNB = high ? 10600 : 9750;
  r.LNBSelection = high ? 1 : 0;
  r.Polarity = horizontal ? 0 : 1;
  r.DiSEqC = mode;
  return r;
}

// Tuned stays empty when the single-cable transform refuses the record; Bytes and Flags then stay
// empty and zero.
struct TSent {
  std::optional<TTuningRecord> Tuned;
  std::vector<uint8_t> Bytes;
  uint8_t Flags = 0;
};

// Builds a fresh clock, tuner and sender for each call, so nothing carries over. count is the
// DiSEqC repeat count, and max(1, count) messages are expected, so a count of 0 still sends one.
// Bytes and Flags come from the last message.
TSent Send(const TTuningRecord& rec, const TUnicableSettings& u, int count = 1) {
  TManualClock clock;
  test::TRecordingTuner frontend(clock);
  test::TRecordingSender sender(clock, frontend);
  TDiSEqCControl control({count, u}, std::make_shared<TDiSEqCConfig>());
  TSent out;
  out.Tuned = control.UnicableRecord(rec);
  if (!out.Tuned) return out;
  EXPECT_TRUE(control.SendChannelDiSEqC(*out.Tuned, sender));
  EXPECT_EQ(sender.Sent.size(), static_cast<size_t>(std::max(1, count)));
  if (sender.Sent.empty()) return out;
  const auto& m = sender.Sent.back().Message;
  out.Bytes.assign(m.Bytes().begin(), m.Bytes().end());
  out.Flags = m.Flags;
  return out;
}

TEST(Unicable, TheWorkedExampleOfASingleCableTune) {
  TTuningRecord rec = Sat(11778, false, kDiSEqCPosAOptA);
  const TSent s = Send(rec, {TUnicableStandard::EN50494, 0, 1210, false, 0});
  ASSERT_TRUE(s.Tuned);
  // Worked example: f_IF = 11778 - 10600 = 1178, and T = (1178 + 1210) / 4 - 350 = 247 = 0xF7. The
  // tuner is moved to 9750 + 1210 = 10960, the user band seen through the low-band LNB.
  EXPECT_EQ(s.Tuned->Frequency, 10960u);
  EXPECT_EQ(s.Tuned->LNB, 9750);
  EXPECT_EQ(s.Tuned->DiSEqCValue, 1271);
  EXPECT_EQ(s.Tuned->DiSEqC, kDiSEqCModeUnicable);
  // Vertical, horizontal and the band all go into the command, so the tuner itself always stays on
  // 13 V and the low band.
  EXPECT_EQ(s.Tuned->Polarity, 1);  // 13 V
  EXPECT_EQ(s.Tuned->LNBSelection, 0);
  // Position A, vertical and high band give bank 1, so d1 = 0 << 5 | 1 << 2 | 247 >> 8 = 0x04.
  EXPECT_EQ(s.Bytes, (std::vector<uint8_t>{0xE0, 0x10, 0x5A, 0x04, 0xF7}));
  EXPECT_EQ(s.Flags, 0x12);
}

// Position and option of the channel's committed-switch mode.
struct TInput {
  uint8_t Mode;
  int PositionB, OptionB;
};
// kDiSEqCSimpleB counts as position B, and no DiSEqC counts as position A and option A.
constexpr TInput kInputs[] = {{kDiSEqCPosAOptA, 0, 0}, {kDiSEqCPosBOptA, 1, 0}, {kDiSEqCPosAOptB, 0, 1},
                              {kDiSEqCPosBOptB, 1, 1}, {kDiSEqCSimpleB, 1, 0}, {kDiSEqCNone, 0, 0}};

TEST(Unicable, EN50494CommandsFollowTheStandardsFormula) {
  int checked = 0;
  for (int slot : {0, 1, 3, 7})
    for (int fub : {1210, 1420, 1680, 2040})
      for (uint32_t mhz : {10714u, 11303u, 11700u, 12188u, 12722u})
        for (bool horizontal : {false, true})
          for (const TInput& in : kInputs)
            for (int pin : {-1, 0, 12, 255}) {
              SCOPED_TRACE(testing::Message() << "slot " << slot << " ub " << fub << " f " << mhz << " H "
                                              << horizontal << " mode " << int(in.Mode) << " pin " << pin);
              const TTuningRecord rec = Sat(mhz, horizontal, in.Mode);
              // A PIN of -1 stands for no PIN; it is sent as disabled with value 0.
              const TSent s = Send(rec, {TUnicableStandard::EN50494, slot, fub, pin >= 0, std::max(pin, 0)});
              // EN 50494: T = round((f_IF + f_UB) / 4) - 350 in 4 MHz steps; the
              // bank is position B, horizontal, high band.
              const int fif = std::abs(static_cast<int>(mhz) - rec.LNB);
              // Example: 10714 MHz on the low LNB gives f_IF 964; (964 + 1210) / 4 = 543.5, which
              // rounds to 544, so T = 194.
              const long t = std::lround((fif + fub) / 4.0) - 350;
              const int bank = in.PositionB << 2 | (horizontal ? 1 : 0) << 1 | (mhz >= 11700 ? 1 : 0);
              std::vector<uint8_t> want = {0xE0, 0x10, uint8_t(pin >= 0 ? 0x5C : 0x5A),
                                           uint8_t(slot << 5 | bank << 2 | t >> 8), uint8_t(t & 0xFF)};
              if (pin >= 0) want.push_back(static_cast<uint8_t>(pin));
              ASSERT_TRUE(s.Tuned);
              EXPECT_EQ(s.Bytes, want);
              EXPECT_EQ(s.Flags, 0x12);
              // The router puts the transponder at 4 (T + 350) - f_IF: the tuner
              // looks there, within 2 MHz of the user band.
              const long out = 4 * (t + 350) - fif;
              // Continuing the example: 4 * 544 - 964 = 1212, which is 2 MHz from the 1210 user
              // band and inside the tolerance.
              EXPECT_EQ(static_cast<long>(s.Tuned->Frequency) - s.Tuned->LNB, out);
              EXPECT_LE(std::abs(out - fub), 2);
              ++checked;
            }
  // 4 slots times 4 bands times 5 frequencies times 2 polarisations times 6 inputs times 4 PINs is
  // 3840 commands.
  EXPECT_EQ(checked, 4 * 4 * 5 * 2 * 6 * 4);
}

TEST(Unicable, EN50607CommandsFollowTheStandardsFormula) {
  for (int slot : {0, 5, 8, 17, 31})
    for (int fub : {975, 1210, 1800, 2148})
      for (uint32_t mhz : {10714u, 11303u, 11700u, 12188u, 12722u})
        for (bool horizontal : {false, true})
          for (const TInput& in : kInputs)
            for (int pin : {-1, 0, 77, 255}) {
              SCOPED_TRACE(testing::Message() << "slot " << slot << " ub " << fub << " f " << mhz << " H "
                                              << horizontal << " mode " << int(in.Mode) << " pin " << pin);
              const TTuningRecord rec = Sat(mhz, horizontal, in.Mode);
              const int fubClamped = std::min(fub, 2150);
              const TSent s = Send(rec, {TUnicableStandard::EN50607, slot, fub, pin >= 0, std::max(pin, 0)});
              // EN 50607: T = f_IF - 100 in 1 MHz steps, eleven bits; the user band
              // in five bits; the bank byte: input (position, option), horizontal,
              // high band.
              const int fif = std::abs(static_cast<int>(mhz) - rec.LNB);
              // Example: 11303 MHz gives f_IF 1553 and T 1453 = 0x5AD. With slot 17 the first data
              // byte is 17 << 3 | 5 = 0x8D and the second is 0xAD.
              const int t = fif - 100;
              // Position B is bit 0 of the input and option B is bit 1; EN 50494 above uses only
              // the position.
              const int input = in.PositionB | in.OptionB << 1;
              const int bank = input << 2 | (horizontal ? 1 : 0) << 1 | (mhz >= 11700 ? 1 : 0);
              std::vector<uint8_t> want = {uint8_t(pin >= 0 ? 0x71 : 0x70), uint8_t(slot << 3 | t >> 8),
                                           uint8_t(t & 0xFF), uint8_t(bank)};
              if (pin >= 0) want.push_back(static_cast<uint8_t>(pin));
              ASSERT_TRUE(s.Tuned);
              EXPECT_EQ(s.Bytes, want);
              EXPECT_EQ(s.Flags, 0x12);
              // The transponder comes out exactly on the user band.
              EXPECT_EQ(static_cast<int>(s.Tuned->Frequency) - s.Tuned->LNB, fubClamped);
            }
}

TEST(Unicable, TranspondersOutOfTheWordsReachAreNotTunedAtAll) {
  struct TCase {
    const char* Name;
    TUnicableStandard Standard;
    uint32_t Mhz;
    uint16_t Lnb;
  };
  // For EN 50494, IF 190 gives (190 + 1210) / 4 - 350 = 0, the word that switches the user band
  // off. For EN 50607, IF 2148 gives T 2048, past eleven bits, and IF 100 gives T 0.
  const TCase cases[] = {
      // A zero LNB would put 11778 + 1210 into the 10-bit word and spill into the bank bits.
      {"EN 50494, no LNB", TUnicableStandard::EN50494, 11778, 0},
      {"EN 50494, word 0 (user band off)", TUnicableStandard::EN50494, 9750 + 190, 9750},
      {"EN 50607, IF above 2147", TUnicableStandard::EN50607, 9750 + 2148, 9750},
      {"EN 50607, IF 100 (user band off)", TUnicableStandard::EN50607, 9750 + 100, 9750},
      {"EN 50607, no LNB", TUnicableStandard::EN50607, 11778, 0},
  };
  for (const TCase& c : cases) {
    TTuningRecord rec = Sat(c.Mhz, false, 0);
    rec.LNB = c.Lnb;
    EXPECT_FALSE(UnicableTransform(rec, {c.Standard, 0, 1210, false, 0})) << c.Name;
  }
  // IF 2147 gives T 2047, the largest eleven-bit word, which is still accepted.
  TTuningRecord edge = Sat(9750 + 2147, false, 0);
  edge.LNB = 9750;
  EXPECT_TRUE(UnicableTransform(edge, {TUnicableStandard::EN50607, 0, 1210, false, 0}));
}

TEST(Unicable, HostileSettingsNeverAddressAnotherUsersBand) {
  struct TCase {
    const char* Name;
    TUnicableSettings In, Want;
  };
  using S = TUnicableStandard;
  // EN 50494 slots are kept to 0 to 7 and EN 50607 slots to 0 to 31. PINs are kept to 0 to 255 and
  // frequencies to 950 to 2150 MHz, but a negative frequency becomes 0. An unknown standard falls
  // back to EN 50494 with its slot range.
  const TCase cases[] = {
      {"slot past the eighth", {S::EN50494, 200, 1210, true, 999}, {S::EN50494, 7, 1210, true, 255}},
      {"negative slot and PIN", {S::EN50494, -1, 1210, true, -3}, {S::EN50494, 0, 1210, true, 0}},
      {"JESS slot past 32", {S::EN50607, 40, 1210, false, 0}, {S::EN50607, 31, 1210, false, 0}},
      {"frequency below the band", {S::EN50494, 2, 10, false, 0}, {S::EN50494, 2, 950, false, 0}},
      {"frequency above the band", {S::EN50607, 2, 99999, false, 0}, {S::EN50607, 2, 2150, false, 0}},
      {"negative frequency: no router", {S::EN50494, 2, -5, false, 0}, {S::EN50494, 2, 0, false, 0}},
      {"unknown standard", {static_cast<S>(9), 20, 1210, false, 0}, {S::EN50494, 7, 1210, false, 0}},
  };
  for (const TCase& c : cases) EXPECT_EQ(ClampUnicable(c.In), c.Want) << c.Name;

  // The command built with a hostile slot carries the last user band, nothing more.
  const TSent s = Send(Sat(11778, true, kDiSEqCPosBOptB), {S::EN50494, 200, 1210, false, 0});
  ASSERT_TRUE(s.Tuned);
  EXPECT_EQ(test::DecodeDiSEqC(s.Bytes), "EN50494 ub 7 bank 7 t 247");

  // The dialog refuses what it cannot send ("Insufficient input!").
  EXPECT_TRUE(UnicableInputValid(S::EN50494, 1, 950, 0));
  EXPECT_TRUE(UnicableInputValid(S::EN50494, 8, 2150, 255));
  EXPECT_FALSE(UnicableInputValid(S::EN50494, 0, 1210, 0));
  EXPECT_FALSE(UnicableInputValid(S::EN50494, 9, 1210, 0));
  EXPECT_TRUE(UnicableInputValid(S::EN50607, 32, 1210, 0));
  EXPECT_FALSE(UnicableInputValid(S::EN50607, 33, 1210, 0));
  EXPECT_FALSE(UnicableInputValid(S::EN50494, 1, 949, 0));
  EXPECT_FALSE(UnicableInputValid(S::EN50494, 1, 2151, 0));
  EXPECT_FALSE(UnicableInputValid(S::EN50494, 1, 1210, 256));
  EXPECT_FALSE(UnicableInputValid(S::EN50494, 1, 1210, -1));
}

TEST(Unicable, HardwareListKeepsSingleCableValuesInRange) {
  TIniFile ini;
  // @a keeps the default standard, so slot 40 becomes 7, 99999 becomes 2150 and PIN 999 becomes
  // 255. @b is EN 50607, so slot 40 becomes 31 and 12 becomes 950. @c names unknown standard 7.
  // @d's slot 20 fits EN 50607.
  ini.LoadFromString(
      "[@a]\nDeviceType=1\nName=A\nInstID=a\nDeviceNr=0\nSlot=40\nSlotFrequency=99999\nUnicablePIN=999\n"
      "[@b]\nDeviceType=1\nName=B\nInstID=b\nDeviceNr=1\nSlot=40\nSlotFrequency=12\nUnicableStandard=1\n"
      "[@c]\nDeviceType=1\nName=C\nInstID=c\nDeviceNr=2\nSlot=5\nSlotFrequency=1400\nUnicableStandard=7\n"
      "[@d]\nDeviceType=1\nName=D\nInstID=d\nDeviceNr=3\nSlot=20\nSlotFrequency=1400\nUnicableStandard=1\n");
  test::TFakeScript script;
  test::TFakeClass cls(script);
  TDVBDevice classes;
  classes.SetDeviceClass(1, &cls);
  const auto entries = ReadHardwareList(ini, classes);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Slot, 7);
  EXPECT_EQ(entries[0].SlotFrequency, 2150);
  EXPECT_EQ(entries[0].UnicablePIN, 255);
  EXPECT_EQ(entries[1].Slot, 31);
  EXPECT_EQ(entries[1].SlotFrequency, 950);
  EXPECT_EQ(entries[2].UnicableStandard, 0);  // an unknown standard is the first one
  EXPECT_EQ(entries[2].Slot, 5);
  EXPECT_EQ(entries[3].Slot, 20);

  // Written back: the standard only where it is not the default.
  std::vector<const TDeviceEntry*> list;
  for (const auto& e : entries) list.push_back(&e);
  TIniFile out;
  WriteHardwareList(out, list);
  EXPECT_FALSE(out.ValueExists("@a", "UnicableStandard"));
  EXPECT_EQ(out.ReadInteger("@d", "UnicableStandard", 0), 1);
  EXPECT_EQ(out.ReadInteger("@d", "Slot", 0), 20);

  // And an entry built in code is clamped when the device is made from it.
  TDeviceEntry e = test::FakeEntry(cls, "x");
  e.Slot = 99;
  e.SlotFrequency = 4000;
  // The clamp also runs when the device settings are made from an entry, not only when the list is
  // read.
  const TDiSEqCDeviceSettings s = DiSEqCSettingsOf(e);
  EXPECT_EQ(s.Unicable.Slot, 7);
  EXPECT_EQ(s.Unicable.SlotFrequency, 2150);
}

TEST(Unicable, PowerOffSwitchesTheUserBandOff) {
  using S = TUnicableStandard;
  // Power-off is a command with T 0 and bank 0. EN 50494 slot 3 gives 3 << 5 = 0x60, and PIN 42 is
  // 0x2A. EN 50607 slot 17 gives 0x88 and slot 31 gives 0xF8.
  const std::pair<TUnicableSettings, const char*> cases[] = {
      {{S::EN50494, 3, 1210, false, 0}, "E0 10 5A 60 00"},
      {{S::EN50494, 3, 1210, true, 42}, "E0 10 5C 60 00 2A"},
      {{S::EN50607, 17, 1210, false, 0}, "70 88 00 00"},
      {{S::EN50607, 31, 1210, true, 1}, "71 F8 00 00 01"},
  };
  for (const auto& [settings, hex] : cases) {
    TManualClock clock;
    test::TRecordingTuner frontend(clock);
    test::TRecordingSender sender(clock, frontend);
    TDiSEqCControl control({0, settings}, std::make_shared<TDiSEqCConfig>());
    ASSERT_TRUE(control.SendUnicablePowerOff(sender));  // sent even with a DiSEqC count of 0
    EXPECT_EQ(sender.Texts(), Strings{std::string(hex) + "/12"});
    // 18 V for the command, back to 13 V, then the power-off wait.
    EXPECT_EQ(frontend.Texts(), (Strings{"voltage 18", "cmd " + std::string(hex), "voltage 13"}));
    // The clock moves only through waits, so it stands at two voltage settling times plus the
    // power-off time.
    EXPECT_EQ(clock.NowMs(), 2 * kUnicableVoltageMs + kUnicablePowerOffMs);
  }
}

}  // namespace
}  // namespace orvane
