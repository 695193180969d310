/*
 * Builds the single-cable side of tuning. UnicableTransform rewrites a channel's record so that
 * the tuner listens at the user band, and it packs the tuning word and bank bits into DiSEqCValue.
 * UnicableCommand later unpacks that value into the channel-change message, and Command assembles
 * the bytes for either standard, with the PIN last when one is used. Every public function clamps
 * the settings it receives itself, so a caller that skips ClampUnicable still cannot send
 * out-of-range values.
 */
#include "devices/diseqc/unicable.h"

#include <algorithm>

#include "devices/device_entry.h"

namespace orvane {

namespace {

constexpr uint16_t kUnicableLnb = 9750;  // the oscillator the tuner is told about

// Position bits of a channel's DiSEqC mode: EN 50494 has one (position B);
// EN 50607 numbers the four inputs of a committed switch.
int PositionBits(const TTuningRecord& rec, TUnicableStandard standard) {
  const uint8_t mode = rec.DiSEqC;
  const bool posB = mode == kDiSEqCSimpleB || mode == kDiSEqCPosBOptA || mode == kDiSEqCPosBOptB;
  if (standard == TUnicableStandard::EN50494) return posB ? 1 : 0;
  const bool optB = mode == kDiSEqCPosAOptB || mode == kDiSEqCPosBOptB;
  // Under EN 50607, mode kDiSEqCPosBOptB sets both bits and gives 3; under EN 50494 the same mode
  // gives only 1.
  return (posB ? 1 : 0) | (optB ? 2 : 0);
}

TDiSEqCMessage Command(const TUnicableSettings& s, uint8_t d1, uint8_t d2, uint8_t d3) {
  // Six bytes is the longest form: EN 50494 with a PIN fills all six, and EN 50607 with a PIN uses
  // five.
  uint8_t b[6];
  size_t n = 0;
  if (s.Standard == TUnicableStandard::EN50494) {
    b[n++] = kDiSEqCFramingFirst;
    b[n++] = kDiSEqCAddressAny;
    b[n++] = s.UsePin ? kDiSEqCCmdUnicablePin : kDiSEqCCmdUnicable;
    b[n++] = d1;
    b[n++] = d2;
  } else {
    b[n++] = s.UsePin ? kJessChannelChangePin : kJessChannelChange;
    b[n++] = d1;
    b[n++] = d2;
    b[n++] = d3;
  }
  if (s.UsePin) b[n++] = static_cast<uint8_t>(s.Pin);
  return TDiSEqCMessage::Make(std::span<const uint8_t>(b, n), kDiSEqCFlagUnicable | kDiSEqCFlagFinal);
}

}  // namespace

int UnicableSlotCount(TUnicableStandard standard) { return standard == TUnicableStandard::EN50607 ? 32 : 8; }

TUnicableSettings ClampUnicable(TUnicableSettings s) {
  // An unknown standard value falls back to EN 50494 before the slot is clamped, so the slot limit
  // always matches the standard that is used.
  if (s.Standard != TUnicableStandard::EN50607) s.Standard = TUnicableStandard::EN50494;
  s.Slot = std::clamp(s.Slot, 0, UnicableSlotCount(s.Standard) - 1);
  // A slot frequency of 0 or less means no router and stays 0; any other value is kept to the
  // range, so 700 becomes 950.
  s.SlotFrequency = s.SlotFrequency <= 0 ? 0
                                         : std::clamp(s.SlotFrequency, kUnicableMinSlotFrequency,
                                                      kUnicableMaxSlotFrequency);
  s.Pin = std::clamp(s.Pin, 0, 255);
  return s;
}

void ClampUnicable(TDeviceEntry& e) {
  TUnicableSettings s;
  // The raw byte from the entry may hold any value; the settings overload maps every value but 1
  // to EN 50494.
  s.Standard = static_cast<TUnicableStandard>(e.UnicableStandard);
  s.Slot = e.Slot;
  s.SlotFrequency = e.SlotFrequency;
  s.Pin = e.UnicablePIN;
  s = ClampUnicable(s);
  e.UnicableStandard = static_cast<uint8_t>(s.Standard);
  e.Slot = static_cast<uint8_t>(s.Slot);
  e.SlotFrequency = s.SlotFrequency;
  e.UnicablePIN = static_cast<uint8_t>(s.Pin);
}

bool UnicableInputValid(TUnicableStandard standard, int shownSlot, int slotFrequency, int pin) {
  // shownSlot counts from 1 as the dialog shows it, so EN 50494 accepts 1..8.
  return shownSlot >= 1 && shownSlot <= UnicableSlotCount(standard) && slotFrequency >= kUnicableMinSlotFrequency &&
         slotFrequency <= kUnicableMaxSlotFrequency && pin >= 0 && pin <= 255;
}

std::optional<TTuningRecord> UnicableTransform(const TTuningRecord& rec, const TUnicableSettings& settings) {
  const TUnicableSettings s = ClampUnicable(settings);
  if (!s.Enabled()) return std::nullopt;
  const int64_t lnb = rec.LNB;
  const int64_t freq = rec.Frequency;
  const int64_t ifreq = freq >= lnb ? freq - lnb : lnb - freq;
  const int tone = ToneOn(rec) ? 1 : 0;
  const int horizontal = IsVertical(rec) ? 0 : 1;
  const int position = PositionBits(rec, s.Standard);
  TTuningRecord out = rec;
  if (s.Standard == TUnicableStandard::EN50494) {
    // The + 2 rounds to the nearest 4 MHz step. For IF 1350 and slot frequency 1210, t = 2562 / 4
    // = 640 and the word is 290. Frequency = 9750 - 1350 + 2560 = 10960, so the tuner sees 10960 -
    // 9750 = 1210, the user band.
    const int64_t t = (ifreq + s.SlotFrequency + 2) / 4;
    // The 10-bit word T - 350; 0 would switch the user band off.
    if (t - 350 < 1 || t - 350 > 1023) return std::nullopt;
    out.Frequency = static_cast<uint32_t>(kUnicableLnb - ifreq + 4 * t);
    out.DiSEqCValue = static_cast<uint16_t>((t - 350) | tone << 10 | horizontal << 11 | position << 12 | s.Slot << 13);
  } else {
    // For IF 1350 the word is 1250. The tuner is sent to 9750 plus the slot frequency, so it sees
    // the user band exactly.
    const int64_t t = ifreq - 100;
    // The 11-bit word; 0 would switch the user band off.
    if (t < 1 || t > 2047) return std::nullopt;
    out.Frequency = static_cast<uint32_t>(kUnicableLnb + s.SlotFrequency);
    out.DiSEqCValue = static_cast<uint16_t>(t | tone << 11 | horizontal << 12 | position << 13);
  }
  out.LNB = kUnicableLnb;
  out.DiSEqC = kDiSEqCModeUnicable;
  // The channel's real polarisation and band now travel only in the bank bits of the command.
  out.Polarity = 1;  // vertical: 13 V
  out.LNBSelection = 0;
  return out;
}

std::optional<TDiSEqCMessage> UnicableCommand(const TTuningRecord& transformed, const TUnicableSettings& settings) {
  const TUnicableSettings s = ClampUnicable(settings);
  const uint16_t v = transformed.DiSEqCValue;
  if (s.Standard == TUnicableStandard::EN50494) {
    // Bits 0..9 hold T - 350, and 0 there is the power-off word. Because DiSEqCValue was packed as
    // slot << 13 | bank << 10 | word, v >> 8 is exactly d1 = slot << 5 | bank << 2 | the top two
    // bits of the word.
    if ((v & 0x3FF) == 0) return std::nullopt;
    return Command(s, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF), 0);
  }
  const int t = v & 0x7FF;
  if (t == 0) return std::nullopt;
  // A word of at most 2047 leaves at most 3 bits after >> 8, so d1 = slot << 3 | T >> 8 cannot
  // spill into the slot; with T 1250 and slot 2, d1 = 20 and d2 = 226. d3 takes the five bank bits
  // stored above bit 10.
  return Command(s, static_cast<uint8_t>(s.Slot << 3 | t >> 8), static_cast<uint8_t>(t & 0xFF),
                 static_cast<uint8_t>((v >> 11) & 0x1F));
}

TDiSEqCMessage UnicablePowerOff(const TUnicableSettings& settings) {
  const TUnicableSettings s = ClampUnicable(settings);
  // The word and the bank are 0; only the slot is placed, at bit 5 for EN 50494 and bit 3 for EN
  // 50607, as in the channel-change commands.
  if (s.Standard == TUnicableStandard::EN50494) return Command(s, static_cast<uint8_t>(s.Slot << 5), 0, 0);
  return Command(s, static_cast<uint8_t>(s.Slot << 3), 0, 0);
}

}  // namespace orvane
