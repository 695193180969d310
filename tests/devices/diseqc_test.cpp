// DiSEqC control: the messages a channel's record becomes, their repetitions
// and waits, the driver calls a tuner receives for them, the command sequence
// grammar, "DiSEqC.ini" with the site and the city table, and the LNB model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "channels/base_channel.h"
#include "common/ini_file.h"
#include "devices/diseqc/city_table.h"
#include "devices/diseqc/command_sequence.h"
#include "devices/diseqc/diseqc_control.h"
#include "devices/diseqc/lnb.h"
#include "devices/recording_lnb.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using Strings = std::vector<std::string>;

// Builds a DVB-S record at 27500 symbols: horizontal gives polarity 0 and vertical 1, and the high
// flag picks the 10600 oscillator with LNBSelection 1, low the 9750 one with 0. Callers pass a
// frequency on the matching side of the band, e.g. 12000 for high and 11000 for low, so the record
// stays consistent.
TTuningRecord Sat(uint32_t mhz, bool horizontal, bool high, uint8_t mode = 0, uint16_t value = 0) {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = mhz;
  r.Symbolrate = 27500;
  r.Polarity = horizontal ? 0 : 1;
  r.LNB = high ? 10600 : 9750;
  r.LNBSelection = high ? 1 : 0;
  r.DiSEqC = mode;
  r.DiSEqCValue = value;
  return r;
}

// Returns a shared read-only config so one instance can back several controls; each pair is stored
// through SetSequence under its DiSEqC value.
std::shared_ptr<const TDiSEqCConfig> Config(TSiteLocation site = {},
                                            std::vector<std::pair<uint16_t, std::string>> sequences = {}) {
  auto c = std::make_shared<TDiSEqCConfig>();
  c->Site = site;
  for (auto& [v, text] : sequences) c->SetSequence(v, text);
  return c;
}

// Clock, tuner and sender share one manual clock and are declared in that order so each is built
// from the ones before it; what the sender accepts reaches the tuner, whose recorded calls and
// decoded texts the tests compare.
struct TRig {
  TManualClock Clock;
  test::TRecordingTuner Tuner{Clock};
  test::TRecordingSender Sender{Clock, Tuner};
};

// ---- messages -------------------------------------------------------------------

TEST(DiSEqCMessage, TwelveBytesRoundTripAndBadBlocksAreRefused) {
  // An angle template with the two angle bytes passed in; the block is always twelve bytes
  // whatever the message length, with the length first, the flags second and unused bytes zero,
  // and FromBytes must rebuild an equal message from it.
  const TDiSEqCMessage m = AngleTemplate(0xD0, 0x92);
  const auto block = m.ToBytes();
  const uint8_t expected[] = {5, 0x02, 0, 0, 0xE0, 0x31, 0x6E, 0xD0, 0x92, 0, 0, 0};
  EXPECT_EQ(std::memcmp(block.data(), expected, sizeof expected), 0);
  EXPECT_EQ(TDiSEqCMessage::FromBytes(block), m);
  // A delay block has a zero length and its milliseconds from the fifth byte on; an all-zero block
  // would be a delay of nothing and is refused below.
  const auto delay = TDiSEqCMessage::Delay(100).ToBytes();
  const uint8_t delayBytes[] = {0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(delay.data(), delayBytes, sizeof delayBytes), 0);
  EXPECT_EQ(TDiSEqCMessage::FromBytes(delay)->DelayMs(), 100u);

  struct TCase {
    const char* Name;
    std::vector<uint8_t> Block;
  };
  // Each block is refused for one reason: a size other than twelve (8 or 13 here), a length byte a
  // command may not have, or a delay of 0 ms.
  const TCase bad[] = {
      {"short block", {4, 0, 0, 0, 0xE0, 0x10, 0x38, 0xF0}},
      {"long block", std::vector<uint8_t>(13, 0)},
      {"length 2", {2, 0, 0, 0, 0xE0, 0x10, 0, 0, 0, 0, 0, 0}},
      {"length 9", {9, 0, 0, 0, 0xE0, 0x10, 0x38, 0xF0, 0, 0, 0, 0}},
      {"delay of 0 ms", std::vector<uint8_t>(12, 0)},
  };
  // FromBytes returns an empty optional on refusal, so only its truth value is checked.
  for (const TCase& c : bad) EXPECT_FALSE(TDiSEqCMessage::FromBytes(c.Block)) << c.Name;
}

TEST(DiSEqCMessage, RangeValueFollowsPositionAndOption) {
  TDiSEqCControl control({1, {}}, Config());
  // Pairs of mode and expected range value: modes 3 to 6 give option times 256 plus position, e.g.
  // mode 6 is option B and position B, 1 * 256 + 1 = 257; the simple modes 1 and 2 report only
  // their position.
  const std::pair<uint8_t, int> cases[] = {{3, 0}, {4, 1}, {5, 256}, {6, 257}, {1, 0}, {2, 1}};
  for (auto [mode, range] : cases) {
    const auto m = control.ChannelMessages(Sat(12000, true, true, mode));
    ASSERT_TRUE(m && m->size() == 1);
    EXPECT_EQ(DiSEqCRangeValue(m->front()), range) << int(mode);
  }
  // A stored-position message reports -1, like any message that was not made from a switch mode.
  EXPECT_EQ(DiSEqCRangeValue(StoredPositionTemplate(3)), -1);
  EXPECT_EQ(DiSEqCRangeValue(*ParseCommandSequence("{E0 10 38 F4}")->begin()), -1);  // not built from a mode
}

// ---- SendChannelDiSEqC ------------------------------------------------------------

// DiSEqC 1.0 committed switch, written out from the standard: data = 1111
// option position band polarisation; options A/B and positions A/B of the
// four-input switch; simple A/B add a tone burst.
TEST(DiSEqCControl, EveryModeAndBandSwitchesItsCommittedPort) {
  struct TMode {
    uint8_t Mode;
    int Option, Position;
    std::optional<TToneBurst> Burst;
  };
  // Per mode, the option and position bits (0 for A, 1 for B) and the burst that only the simple
  // modes 1 and 2 add.
  const TMode modes[] = {{1, 0, 0, TToneBurst::A}, {2, 0, 1, TToneBurst::B}, {3, 0, 0, {}},
                         {4, 0, 1, {}},            {5, 1, 0, {}},            {6, 1, 1, {}}};
  // All six modes times both polarisations times both bands, 24 runs, each on a fresh rig and
  // control so clock and counters start at zero.
  for (const TMode& mode : modes)
    for (bool horizontal : {false, true})
      for (bool high : {false, true}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode.Mode) << (horizontal ? " H" : " V")
                                        << (high ? " high" : " low"));
        // The expected data byte: mode 6 horizontal high gives 0xF0 | 8 | 4 | 2 | 1 = 0xFF; mode 1
        // vertical low stays 0xF0.
        const uint8_t data = static_cast<uint8_t>(0xF0 | mode.Option << 3 | mode.Position << 2 |
                                                  (horizontal ? 2 : 0) | (high ? 1 : 0));
        // Expected flags with a count of 1: 0x23 always, 0x04 when a burst follows and 0x08 for
        // position B, so mode 2 gives 0x23 | 0x04 | 0x08 = 0x2F.
        const uint8_t flags = static_cast<uint8_t>(0x23 | (mode.Burst ? 0x04 : 0) | (mode.Position ? 0x08 : 0));
        TRig rig;
        TDiSEqCControl control({1, {}}, Config());
        ASSERT_TRUE(control.SendChannelDiSEqC(Sat(high ? 12000 : 11000, horizontal, high, mode.Mode), rig.Sender));
        ASSERT_EQ(rig.Sender.Sent.size(), 1u);
        const TDiSEqCMessage& m = rig.Sender.Sent[0].Message;
        const std::vector<uint8_t> bytes(m.Bytes().begin(), m.Bytes().end());
        EXPECT_EQ(bytes, (std::vector<uint8_t>{0xE0, 0x10, 0x38, data}));
        EXPECT_EQ(m.Flags, flags);
        // The tuner must see exactly the command and, for modes 1 and 2, the burst after it, and
        // no other call.
        Strings calls = {"cmd " + DiSEqCHex(m)};
        if (mode.Burst) calls.push_back(*mode.Burst == TToneBurst::B ? "burst B" : "burst A");
        EXPECT_EQ(rig.Tuner.Texts(), calls);
        // The tuner's own decoding of the first call must name the port, band and polarisation the
        // bits were built from, a check independent of the byte arithmetic above.
        EXPECT_EQ(rig.Tuner.Decoded().front(),
                  std::string("switch option ") + (mode.Option ? 'B' : 'A') + " position " +
                      (mode.Position ? 'B' : 'A') + (high ? " high " : " low ") + (horizontal ? 'H' : 'V'));
      }
}

TEST(DiSEqCControl, EdgeCasesOfTheCommittedSwitch) {
  struct TCase {
    const char* Name;
    TTuningRecord Rec;
    const char* Sent;
  };
  // Expected texts are hex bytes, a slash and the flags; they agree with the formula of the test
  // above, e.g. mode 4 vertical low gives F0 | 4 = F4 and flags 0x23 | 0x08 = 0x2B.
  const TCase cases[] = {
      {"pos B/opt A, vertical, tone off", Sat(11000, false, false, 4), "E0 10 38 F4/2B"},
      {"pos B/opt B, horizontal, tone on", Sat(12000, true, true, 6), "E0 10 38 FF/2B"},
      {"simple A", Sat(11000, false, false, 1), "E0 10 38 F0/27"},
      {"simple B, horizontal, tone on", Sat(12000, true, true, 2), "E0 10 38 F7/2F"},
  };
  for (const TCase& c : cases) {
    TRig rig;
    TDiSEqCControl control({1, {}}, Config());
    EXPECT_TRUE(control.SendChannelDiSEqC(c.Rec, rig.Sender)) << c.Name;
    EXPECT_EQ(rig.Sender.Texts(), Strings{c.Sent}) << c.Name;
  }
}

TEST(DiSEqCControl, RepetitionsMarkOnlyTheLastFinalAndStopAtTheFirstRefusal) {
  {
    TRig rig;
    // With a count of 3 the same command goes out three times, and only the last copy keeps the
    // 0x02 flag bit: 0x29 against 0x2B.
    TDiSEqCControl control({3, {}}, Config());
    ASSERT_TRUE(control.SendChannelDiSEqC(Sat(11000, false, false, 4), rig.Sender));
    EXPECT_EQ(rig.Sender.Texts(), (Strings{"E0 10 38 F4/29", "E0 10 38 F4/29", "E0 10 38 F4/2B"}));
    // Each command is followed by the quiet time; the switch gets 100 ms after the last.
    EXPECT_EQ(rig.Sender.Sent[1].AtMs - rig.Sender.Sent[0].AtMs, kDiSEqCQuietMs);
    // Three quiet times and one settling wait, all on the manual clock, so the total is exact.
    EXPECT_EQ(rig.Clock.NowMs(), 3 * kDiSEqCQuietMs + kSwitchSettleMs);
    EXPECT_EQ(control.Stats().Sent, 3u);
  }
  {
    TRig rig;
    // The sender accepts one message and refuses the second, so sending stops after one message
    // and its quiet time.
    rig.Sender.RefuseAfter = 1;
    TDiSEqCControl control({3, {}}, Config());
    EXPECT_FALSE(control.SendChannelDiSEqC(Sat(11000, false, false, 4), rig.Sender));
    EXPECT_EQ(rig.Sender.Sent.size(), 1u);
    EXPECT_EQ(rig.Clock.NowMs(), kDiSEqCQuietMs);  // no settling wait after a failure
    EXPECT_EQ(control.Stats().Failed, 1u);
  }
  {
    TRig rig;
    // A repetition count of 0 is refused rather than read as sending nothing, while mode 0
    // succeeds with no message at all.
    TDiSEqCControl control({0, {}}, Config());
    EXPECT_FALSE(control.SendChannelDiSEqC(Sat(11000, false, false, 4), rig.Sender));  // count 0 fails
    EXPECT_TRUE(rig.Sender.Sent.empty());
    EXPECT_TRUE(control.SendChannelDiSEqC(Sat(11000, false, false, 0), rig.Sender));  // mode 0: nothing to do
    EXPECT_TRUE(rig.Sender.Sent.empty());
  }
}

TEST(DiSEqCControl, PositionersGoToStoredPositionsAndAnglesOnlyWithASite) {
  // Given with west-positive longitude, as in the city table, so a place east of Greenwich is
  // negative.
  const TSiteLocation erfurt{50.975, -10.9578};
  struct TCase {
    const char* Name;
    TSiteLocation Site;
    TTuningRecord Rec;
    Strings Decoded;  // empty: nothing is sent
  };
  // The stored value 0x0112 sends only its low byte, 0x12 = 18; as the case names read, 192 stands
  // for 19.2 E and 3300 for 30 W, while 3600 is refused.
  const TCase cases[] = {
      {"stored position takes the low byte", {}, Sat(11000, false, false, 7, 0x0112), {"goto stored 18"}},
      {"angle for 19.2E from Erfurt", erfurt, Sat(11000, false, false, 8, 192), {"goto angle 9.125 E"}},
      {"angle for 30W from Erfurt", erfurt, Sat(11000, false, false, 8, 3300), {"goto angle 44.8125 W"}},
      {"a satellite below the horizon", erfurt, Sat(11000, false, false, 8, 1600), {}},
      {"latitude 0 disables angles", {0, -10.9578}, Sat(11000, false, false, 8, 192), {}},
      {"a DiSEqC value that is no orbital position", erfurt, Sat(11000, false, false, 8, 3600), {}},
      {"an unknown mode", erfurt, Sat(11000, false, false, 12), {}},
      {"a single-cable command without a router", erfurt, Sat(11000, false, false, 15, 1271), {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig;
    TDiSEqCControl control({1, {}}, Config(c.Site));
    // Success is expected exactly when something is decoded, so every refused case must also send
    // nothing.
    EXPECT_EQ(control.SendChannelDiSEqC(c.Rec, rig.Sender), !c.Decoded.empty());
    EXPECT_EQ(rig.Tuner.Decoded(), c.Decoded);
    if (!c.Decoded.empty()) {
      // A positioner command gets one quiet time and the settling wait, like a single switch
      // command.
      EXPECT_EQ(rig.Clock.NowMs(), kDiSEqCQuietMs + kSwitchSettleMs);
    }
  }
}

TEST(DiSEqCControl, TunersThatSwitchTheLnbThemselvesGetToneVoltageCommandBurstInOrder) {
  TRig rig;
  // Count 2, mode 2 at high band and horizontal; the final true lets the DiSEqC go out, which the
  // false below does not.
  TDiSEqCControl control({2, {}}, Config());
  ASSERT_TRUE(SwitchSatelliteEquipment(rig.Tuner, rig.Sender, control, Sat(12000, true, true, 2), true));
  std::vector<std::pair<int64_t, std::string>> calls;
  for (const auto& c : rig.Tuner.Calls) calls.emplace_back(c.AtMs, c.Text);
  // Tone off and voltage come before any command; each command and burst lies 15 ms after the step
  // before, and the tone for the high band comes back on 115 ms after the last burst.
  const std::vector<std::pair<int64_t, std::string>> expected = {
      {0, "tone off"},   {0, "voltage 18"},  {15, "cmd E0 10 38 F7"}, {30, "burst B"},
      {45, "cmd E0 10 38 F7"}, {60, "burst B"}, {175, "tone on"},
  };
  EXPECT_EQ(calls, expected);
  // The tuner ends where the record asks: tone on for the high band, 18 V for horizontal.
  EXPECT_TRUE(rig.Tuner.Tone);
  EXPECT_EQ(rig.Tuner.Voltage, TLnbVoltage::V18);

  // Without DiSEqC only tone and voltage change.
  TRig quiet;
  // Mode 4 is left unsent, vertical and low band give 13 V and the tone stays off; no wait runs,
  // so the clock stays at 0.
  ASSERT_TRUE(SwitchSatelliteEquipment(quiet.Tuner, quiet.Sender, control, Sat(11000, false, false, 4), false));
  EXPECT_EQ(quiet.Tuner.Texts(), (Strings{"tone off", "voltage 13", "tone off"}));
  EXPECT_EQ(quiet.Clock.NowMs(), 0);
}

// ---- command sequences --------------------------------------------------------------

TEST(CommandSequence, GrammarTable) {
  struct TCase {
    const char* Text;
    std::optional<Strings> Elements;  // "bytes/flags" or "W<ms>"; nullopt = invalid
  };
  // Formats each element as hex bytes, a slash and two-digit flags, or W and milliseconds for a
  // delay, so a whole parse compares as one vector.
  auto show = [](const std::vector<TDiSEqCMessage>& ms) {
    Strings out;
    char buf[8];
    for (const auto& m : ms) {
      if (m.IsDelay()) {
        out.push_back("W" + std::to_string(m.DelayMs()));
        continue;
      }
      std::snprintf(buf, sizeof buf, "/%02X", m.Flags);
      out.push_back(DiSEqCHex(m) + buf);
    }
    return out;
  };
  // As the cases show, hex digits are case-free with one or two per byte, a command has 3 to 6
  // bytes starting E0 to E7, brackets and braces must pair, any W token must be a wait of 1 to
  // 60000 ms, and all waits together may not pass 60000. Braces add flag 0x01, the last command
  // gets 0x02, and A and B become committed-switch commands.
  const TCase cases[] = {
      {"[E0 10 38 F0] W100 {E0 10 39 F1}", Strings{"E0 10 38 F0/00", "W100", "E0 10 39 F1/03"}},
      {"A W50 B", Strings{"E0 10 38 F0/07", "W50", "E0 10 38 F4/0F"}},
      {"  [e0 31 6b 5]\t", Strings{"E0 31 6B 05/02"}},
      {"[E0 10 38 F0 00 00] W1", Strings{"E0 10 38 F0 00 00/02", "W1"}},
      {"[E7 10 38]", Strings{"E7 10 38/02"}},
      {"hello [E0 10 38 F0] ] } world", Strings{"E0 10 38 F0/02"}},  // other tokens are ignored
      {"a b w100 Wait?", std::nullopt},                                 // but a W starts a wait
      {"a b w100", Strings{}},                                          // letters are capitals
      {"W60000", Strings{"W60000"}},
      {"", Strings{}},
      {"[E0 10 38 F0 00 00 00]", std::nullopt},   // seven bytes
      {"[E0 10]", std::nullopt},                  // two bytes
      {"[D0 10 38 F0]", std::nullopt},            // not a command framing
      {"[E8 10 38 F0]", std::nullopt},
      {"[E0 10 38 F0", std::nullopt},             // unclosed
      {"{E0 10 38 F0]", std::nullopt},
      {"[E0 10 38 0F0]", std::nullopt},           // three digits
      {"[E0 10 38 G0]", std::nullopt},
      {"[E0 [10] 38 F0]", std::nullopt},
      {"[E0 10 38 F0] W0", std::nullopt},         // a wait of nothing
      {"[E0 10 38 F0] W", std::nullopt},
      {"W12x", std::nullopt},
      {"W60001", std::nullopt},                   // longer than any equipment needs
      {"W30000 A W30000", Strings{"W30000", "E0 10 38 F0/07", "W30000"}},
      {"W30000 A W30001", std::nullopt},          // so are all waits together
      {"W99999999999999999999", std::nullopt},
  };
  for (const TCase& c : cases) {
    const auto parsed = ParseCommandSequence(c.Text);
    // Validity is compared first so that a mismatch stops before an empty result is dereferenced.
    ASSERT_EQ(parsed.has_value(), c.Elements.has_value()) << c.Text;
    if (parsed) {
      EXPECT_EQ(show(*parsed), *c.Elements) << c.Text;
    }
  }
  // Bounded input: too long a text, too many elements.
  EXPECT_FALSE(ParseCommandSequence(std::string(kMaxSequenceText + 1, ' ')));
  std::string many;
  // The loop runs kMaxSequenceElements + 1 times, one element over the limit.
  for (size_t i = 0; i <= kMaxSequenceElements; ++i) many += "A ";
  EXPECT_FALSE(ParseCommandSequence(many));
  // Dropping the last "A " leaves exactly kMaxSequenceElements, which must still parse.
  many.erase(many.size() - 2);
  EXPECT_TRUE(ParseCommandSequence(many));
}

TEST(CommandSequence, BracesTakeTheChannelsBandAndPolarisationAndAnglesTheSitesUsals) {
  const TSiteLocation site{50.975, -10.9578};
  // Parses, fits to the record and site, and formats like the grammar table except that a delay
  // shows only as W; an empty optional means FitSequence dropped the whole sequence. Each text
  // must parse, since the parse result is dereferenced.
  auto fit = [&](const char* text, const TTuningRecord& rec, TSiteLocation s) -> std::optional<Strings> {
    auto fitted = FitSequence(*ParseCommandSequence(text), rec, s);
    if (!fitted) return std::nullopt;
    Strings out;
    char buf[8];
    for (const auto& m : *fitted) {
      std::snprintf(buf, sizeof buf, "/%02X", m.Flags);
      out.push_back(m.IsDelay() ? "W" : DiSEqCHex(m) + buf);
    }
    return out;
  };
  // Both records use mode 9 with value 192 and differ only in band and polarisation.
  const TTuningRecord highH = Sat(12000, true, true, 9, 192);
  const TTuningRecord lowV = Sat(11000, false, false, 9, 192);
  // Braced committed-switch data keeps its upper bits and takes the record's: horizontal adds 2
  // and high adds 1, so F0 becomes F3, flagged 0x01 for the braces and 0x02 as the last command.
  EXPECT_EQ(fit("{E0 10 38 F0}", highH, site), (Strings{"E0 10 38 F3/03"}));
  EXPECT_EQ(fit("{E0 10 38 F7}", lowV, site), (Strings{"E0 10 38 F4/0B"}));  // bits replaced, B flagged
  EXPECT_EQ(fit("[E0 10 38 F0]", highH, site), (Strings{"E0 10 38 F0/02"}));  // brackets are left alone
  EXPECT_EQ(fit("{E0 11 38 F8}", highH, site), (Strings{"E0 11 38 FB/03"}));  // any switch address 1n
  EXPECT_EQ(fit("B", highH, site), (Strings{"E0 10 38 F7/0F"}));
  // A third byte of 39 is no committed-switch command, so the braces change only the flag.
  EXPECT_EQ(fit("{E0 10 39 F0}", highH, site), (Strings{"E0 10 39 F0/03"}));  // not a committed switch
  // An angle command written without its two angle bytes, or with zeros there, gets the same bytes
  // for the record's value from the site in both forms; only the last command is flagged 0x02.
  EXPECT_EQ(fit("[E0 31 6E] W10 [E0 31 6E 00 00]", lowV, site),
            (Strings{"E0 31 6E E0 92/00", "W", "E0 31 6E E0 92/02"}));
  // The default site has latitude 0, which disables angles, so no angle can be filled and not even
  // the A command survives.
  EXPECT_EQ(fit("A [E0 31 6E 00 00]", lowV, {}), std::nullopt);  // no angle: the whole sequence goes
}

TEST(CommandSequence, ModeNineSendsTheValuesSequenceOrNothing) {
  const TSiteLocation site{50.975, -10.9578};
  // Three sequences: 192 uses braces, 130 cannot parse because of its seven-byte command, and 235
  // is an angle command alone.
  auto config = Config(site, {{192, "[E0 10 38 F0] W100 {E0 10 38 F0}"},
                              {130, "[E0 10 38 F0] W100 [E0 10 38 F0 00 00 00]"},
                              {235, "[E0 31 6E 00 00]"}});
  {
    TRig rig;
    TDiSEqCControl control({2, {}}, config);
    ASSERT_TRUE(control.SendChannelDiSEqC(Sat(12000, true, true, 9, 192), rig.Sender));
    // With count 2 each command goes out twice and the wait between them once; both copies of the
    // braced command are fitted to F3, and only the very last copy keeps 0x02.
    EXPECT_EQ(rig.Sender.Texts(), (Strings{"E0 10 38 F0/00", "E0 10 38 F0/00", "E0 10 38 F3/01", "E0 10 38 F3/03"}));
    // Two commands with their quiet times, the sequence's own wait, two more; no settling wait.
    EXPECT_EQ(rig.Clock.NowMs(), 2 * kDiSEqCQuietMs + 100 + 2 * kDiSEqCQuietMs);
    // The third message follows both copies of the first command and the 100 ms wait, so the wait
    // runs once and not once per repetition.
    EXPECT_EQ(rig.Sender.Sent[2].AtMs, 2 * kDiSEqCQuietMs + 100);
  }
  // 130 is stored but does not parse and 999 is absent; both count as unsendable and send nothing,
  // and a new control per value keeps that count at 1.
  for (uint16_t value : {130, 999}) {  // invalid, missing
    TRig rig;
    TDiSEqCControl control({1, {}}, config);
    EXPECT_FALSE(control.SendChannelDiSEqC(Sat(12000, true, true, 9, value), rig.Sender)) << value;
    EXPECT_TRUE(rig.Sender.Sent.empty()) << value;
    EXPECT_EQ(control.Stats().Unsendable, 1u);
  }
  for (int accepted : {0, 1}) {
    TRig rig;
    // RefuseAfter 0 refuses the first message; 1 accepts one and refuses the next.
    rig.Sender.RefuseAfter = accepted;
    TDiSEqCControl control({1, {}}, config);
    EXPECT_FALSE(control.SendChannelDiSEqC(Sat(12000, true, true, 9, 192), rig.Sender));
    EXPECT_EQ(rig.Sender.Sent.size(), static_cast<size_t>(accepted));
    // The sequence stops at the refusal: nothing after it runs, not even a wait.
    EXPECT_EQ(rig.Clock.NowMs(), accepted ? kDiSEqCQuietMs + 100 : 0);
  }
  TDiSEqCControl control({1, {}}, config);
  // Only a sequence with braces needs the band; an angle-only sequence or a missing value does
  // not.
  EXPECT_TRUE(control.PositionerNeedsBand(192));
  EXPECT_FALSE(control.PositionerNeedsBand(235));
  EXPECT_FALSE(control.PositionerNeedsBand(999));
}

// ---- "DiSEqC.ini", the site and the city table ------------------------------------------

TEST(DiSEqCConfig, ReadsSiteAndSequencesAndCountsWhatItLeavesOut) {
  test::TTempDir dir;
  const std::string path = (dir / "DiSEqC.ini").string();
  // The file carries a comment and a foreign section that saving must keep, a latitude with a
  // decimal comma, 130 spelt twice, abc and 70000 as keys that are no DiSEqC values, and an
  // unclosed command under 0235.
  test::WriteFile(path,
                  "; the user's own\n[DiSEqC]\nLatitude=50,975\nLongitude=-10.9578\n"
                  "[Commands2]\n0192=[E0 10 38 F0] W100 {E0 10 38 F0}\n130=A\n0130=B\nabc=A\n70000=A\n"
                  "0235=[E0 10\n[Other]\nKeep=1\n");
  TDiSEqCConfig c;
  ASSERT_TRUE(c.LoadFromFile(path));
  // The decimal comma is read as a point, so "50,975" becomes 50.975.
  EXPECT_EQ(c.Site, (TSiteLocation{50.975, -10.9578}));
  ASSERT_NE(c.Sequence(192), nullptr);
  EXPECT_EQ(*c.Sequence(130), "A");  // the first spelling of a value wins
  EXPECT_NE(c.Sequence(235), nullptr);  // kept as written; it sends nothing
  // No refused site value, three keys that give no sequence (the second 130, abc and 70000) and
  // one kept sequence that does not parse.
  EXPECT_EQ(c.Stats(), (TDiSEqCConfig::TLoadStats{0, 3, 1}));

  // The options dialog chooses a city and saves: the site changes, the rest stays.
  ASSERT_TRUE(c.ChooseCity(kDefaultCityIndex));
  EXPECT_FALSE(c.ChooseCity(static_cast<int>(kCityCount)));
  c.SetSequence(7, "[E0 31 6B 07]");
  ASSERT_TRUE(c.SaveToFile(path));
  const std::string text = test::ReadFile(path);
  // Saved keys are written with four digits.
  EXPECT_NE(text.find("0007=[E0 31 6B 07]"), std::string::npos) << text;
  EXPECT_NE(text.find("Keep=1"), std::string::npos);
  EXPECT_NE(text.find("; the user's own"), std::string::npos);
  TDiSEqCConfig again;
  ASSERT_TRUE(again.LoadFromFile(path));
  EXPECT_EQ(again.Site, (TSiteLocation{CityAt(kDefaultCityIndex)->Latitude, CityAt(kDefaultCityIndex)->Longitude}));
  // The reload must give the chosen city's coordinates and the same sequences, the unparsable one
  // included.
  EXPECT_EQ(again.Sequences(), c.Sequences());
}

TEST(DiSEqCConfig, SiteValuesThatAreNoCoordinatesBecomeZero) {
  // Each text with its expected counts: the first field counts refused site values, which fall
  // back to 0. 200 is past 180, 91 past 90, 1e999 overflows, nan and the second separator in
  // "1.5,2" are no numbers, while -180 is accepted.
  const std::pair<const char*, TDiSEqCConfig::TLoadStats> cases[] = {
      {"Latitude=north\nLongitude=200\n", {2, 0, 0}},
      {"Latitude=91\nLongitude=1e999\n", {2, 0, 0}},
      {"Latitude=nan\nLongitude=-180\n", {1, 0, 0}},
      {"Latitude=1.5,2\n", {1, 0, 0}},
  };
  for (auto [text, stats] : cases) {
    TIniFile ini;
    // Loads from an in-memory INI, so no file is needed.
    ini.LoadFromString(std::string("[DiSEqC]\n") + text);
    TDiSEqCConfig c;
    c.Load(ini);
    EXPECT_EQ(c.Stats(), stats) << text;
    // Refused or overflowing text must still leave finite numbers.
    EXPECT_TRUE(std::isfinite(c.Site.Latitude) && std::isfinite(c.Site.Longitude)) << text;
    EXPECT_EQ(c.Site.Latitude, 0) << text;
  }
  TDiSEqCConfig missing;
  // A missing file is no error: the site stays all zero, and its zero latitude disables angles.
  EXPECT_TRUE(missing.LoadFromFile("/nonexistent/DiSEqC.ini"));
  EXPECT_EQ(missing.Site, TSiteLocation{});
}

TEST(CityTable, SortedPlacesWithErfurtAtTheDefaultIndex) {
  // CityAt returns a pointer, nullptr for any index outside 0 to kCityCount - 1.
  const auto cities = Cities();
  ASSERT_EQ(cities.size(), kCityCount);
  EXPECT_STREQ(CityAt(kDefaultCityIndex)->Name, "Erfurt");
  EXPECT_EQ(CityAt(-1), nullptr);
  EXPECT_EQ(CityAt(static_cast<int>(kCityCount)), nullptr);
  // Name lookup gives a non-negative index for each of these.
  for (const char* name : {"Aachen", "Zwickau", "Berlin", "Vienna", "London"}) EXPECT_GE(CityIndex(name), 0) << name;
  // Erfurt lies east of Greenwich: west-positive longitudes make it negative.
  EXPECT_NEAR(CityAt(kDefaultCityIndex)->Latitude, 50.98, 0.05);
  EXPECT_NEAR(CityAt(kDefaultCityIndex)->Longitude, -11.03, 0.1);
  // Names are compared case-folded, the order the table is checked against.
  auto fold = [](const char* s) { return FoldCase(s); };
  // Names with non-ASCII bytes are skipped in the order check and never become the previous name.
  auto ascii = [](const char* s) {
    for (; *s; ++s)
      if (static_cast<unsigned char>(*s) >= 0x80) return false;
    return true;
  };
  const char* previous = nullptr;
  for (const TCity& c : cities) {
    EXPECT_TRUE(c.Latitude >= -90 && c.Latitude <= 90 && c.Longitude >= -180 && c.Longitude <= 180) << c.Name;
    // A chosen city with latitude 0 would disable angles, so none may have it.
    EXPECT_NE(c.Latitude, 0) << c.Name;
    if (!ascii(c.Name)) continue;
    if (previous) {
      // Strictly less, so no two ASCII names may fold to the same text.
      EXPECT_LT(fold(previous), fold(c.Name));
    }
    previous = c.Name;
  }
}

// ---- LNB ------------------------------------------------------------------------------

TEST(LnbModel, BandsPresetsAndTheRootEditor) {
  struct TCase {
    const char* Name;
    TLnbBand Band;
    uint32_t Frequency;
    uint16_t Lnb;
    uint8_t Tone;
  };
  // Band fields are LOF 1, LOF 2 and the switch frequency, and a frequency at the switch already
  // counts as high. With only LOF 1, NormalisedBand moves the switch to 65535 so every frequency
  // is low; with only LOF 2, to 0 so every frequency is high.
  const TCase cases[] = {
      {"universal low", {9750, 10600, 11700}, 11699, 9750, 0},
      {"universal high at the switch", {9750, 10600, 11700}, 11700, 10600, 1},
      {"LOF 1 only", NormalisedBand({10750, 0, 0}), 12500, 10750, 0},
      {"LOF 2 only", NormalisedBand({0, 10600, 65535}), 10800, 10600, 1},
      {"Ku-C", LnbPresets()[1].Band, 12000, 10750, 1},
      {"C Band", LnbPresets()[2].Band, 3800, 5150, 1},
  };
  for (const TCase& c : cases) {
    // Starts from a low, vertical record so that only ApplyLnbBand can set the high LNB and the
    // tone.
    TTuningRecord r = Sat(c.Frequency, false, false);
    ApplyLnbBand(r, c.Band);
    EXPECT_EQ(r.LNB, c.Lnb) << c.Name;
    EXPECT_EQ(r.LNBSelection, c.Tone) << c.Name;
  }
  EXPECT_EQ(NormalisedBand({10750, 0, 11700}).Switch, 65535);
  EXPECT_EQ(NormalisedBand({0, 10600, 11700}).Switch, 0);
  EXPECT_EQ(LnbPresets()[0].Name, "Ku-L");
  EXPECT_EQ(LnbPresets()[0].Band, (TLnbBand{9750, 10600, 11700}));

  TTuningRecord tv = Sat(11000, true, true, 0, 0);
  tv.VPID = 101;
  TBaseChannel channel(tv, "Astra", "TV", "One", nullptr);
  auto track = std::make_unique<TBaseChannel>(tv, "Astra", "TV", "One (2)", &channel);
  track->Rec.APID = 202;
  channel.AddSubChannel(std::move(track));
  // Universal band, angular goto and an angle of 30.0; the value becomes 3600 - 300 = 3300, the
  // same encoding as in the positioner cases.
  TSatelliteRootSetup west{{9750, 10600, 11700}, kDiSEqCGotoAngular, 0, 30.0, false};
  ASSERT_TRUE(ApplyRootSetup(channel, west));
  EXPECT_EQ(channel.Rec.DiSEqCValue, 3300);
  EXPECT_EQ(channel.Rec.OrbitalPos, 3300);
  EXPECT_EQ(channel.Rec.LNB, 9750);
  // The sub-channel added under the channel gets the same mode and orbital position.
  EXPECT_EQ(channel.SubChannel(1)->Rec.DiSEqC, kDiSEqCGotoAngular);
  EXPECT_EQ(channel.SubChannel(1)->Rec.OrbitalPos, 3300);

  TTuningRecord r = Sat(12000, true, true, 0);
  r.OrbitalPos = 192;
  // A preset position of 12 goes into DiSEqCValue unchanged.
  ASSERT_TRUE(ApplyRootSetup(r, {{9750, 10600, 11700}, kDiSEqCPresetPos, 12, 0, true}));
  EXPECT_EQ(r.DiSEqCValue, 12);
  // Own angular with a zero angle sets the value to 0.
  ASSERT_TRUE(ApplyRootSetup(r, {{9750, 10600, 11700}, kDiSEqCOwnAngular, 0, 0, true}));
  EXPECT_EQ(r.DiSEqCValue, 0);
  EXPECT_EQ(r.OrbitalPos, 192);  // a zero position leaves the channel's own
  // A committed-switch mode carries no value, so the value is reset to 0.
  ASSERT_TRUE(ApplyRootSetup(r, {{9750, 10600, 11700}, kDiSEqCPosBOptA, 0, 0, true}));
  EXPECT_EQ(r.DiSEqCValue, 0);
  // Mode 10 is refused, and so is a default-constructed record.
  EXPECT_FALSE(ApplyRootSetup(r, {{}, 10, 0, 0, true}));
  TTuningRecord cable;
  EXPECT_FALSE(ApplyRootSetup(cable, {}));
  // Horizontal gives 18 V and vertical 13 V, whatever the band.
  EXPECT_EQ(VoltageFor(Sat(11000, true, false)), TLnbVoltage::V18);
  EXPECT_EQ(VoltageFor(Sat(11000, false, false)), TLnbVoltage::V13);
}

}  // namespace
}  // namespace orvane
