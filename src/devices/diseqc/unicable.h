#pragma once
// Single-cable (Unicable) routers: the outdoor unit shifts the wanted
// transponder to a fixed user band of the shared cable when it is told to by
// a channel-change command. Two standards, chosen per device:
//
// - EN 50494: up to 8 user bands; the tuning word T = round((IF + f_ub) / 4)
//   in 4 MHz steps; E0 10 5A d1 d2 (5C ... pin with a PIN), d1 = band << 5 |
//   bank << 2 | (T - 350) >> 8, d2 = (T - 350) & 0xFF; the transponder comes
//   out at 4 T - IF, within 2 MHz of the user band.
// - EN 50607 (JESS, Unicable II): up to 32 user bands; T = IF - 100 in 1 MHz
//   steps; 70 d1 d2 d3 (71 ... pin with a PIN), d1 = band << 3 | T >> 8,
//   d2 = T & 0xFF, d3 = position << 2 | bank bits; the transponder comes out
//   exactly at the user band.
//
// The bank bits are band (bit 0, high band), polarisation (bit 1,
// horizontal) and position (bit 2 and up, position B).
//
// Every value that addresses the shared cable (user band, its frequency,
// the PIN, the tuning word) is kept to its range here, whatever the caller
// hands over: a bad value never reaches into another field of the command,
// where it would select another user's band.
#include <cstdint>
#include <optional>

#include "channels/tuning_record.h"
#include "devices/diseqc/diseqc_message.h"

namespace orvane {

struct TDeviceEntry;

enum class TUnicableStandard : uint8_t {
  EN50494 = 0,
  EN50607 = 1,  // JESS / Unicable II
};

constexpr int kUnicableMinSlotFrequency = 950;   // MHz
constexpr int kUnicableMaxSlotFrequency = 2150;  // MHz
int UnicableSlotCount(TUnicableStandard standard);  // 8 or 32

// A device's single-cable settings.
struct TUnicableSettings {
  TUnicableStandard Standard = TUnicableStandard::EN50494;
  int Slot = 0;           // user band, 0-based
  int SlotFrequency = 0;  // MHz; 0 = no single-cable router
  bool UsePin = false;
  int Pin = 0;            // 0..255

  bool Enabled() const { return SlotFrequency > 0; }
  friend bool operator==(const TUnicableSettings&, const TUnicableSettings&) = default;
};

// Each value to its range: the slot to the standard's user bands, a non-zero
// slot frequency to 950..2150 MHz, the PIN to 0..255.
TUnicableSettings ClampUnicable(TUnicableSettings s);
// The same for an entry read from "hardware.ini".
void ClampUnicable(TDeviceEntry& entry);
// The device settings dialog: true when the values as entered (the slot as
// shown, from 1) are all in range; otherwise it says "Insufficient input!".
bool UnicableInputValid(TUnicableStandard standard, int shownSlot, int slotFrequency, int pin);
inline constexpr const char* kInsufficientInput = "Insufficient input!";

// The record the tuner is given for a channel, and the command that moves
// the channel's transponder into the device's user band. Empty when the
// channel's intermediate frequency cannot be expressed in a tuning word.
//
// EN 50494 keeps the tuning word, bank and user band in DiSEqCValue (slot <<
// 13 | bank << 10 | T - 350); EN 50607 keeps the tuning word in bits 0-10 and
// the bank bits above it (the user band is the device's). Both set DiSEqC mode
// 15, vertical polarisation and tone off, and the LNB to 9750 MHz with the
// frequency that makes the tuner see the user band.
std::optional<TTuningRecord> UnicableTransform(const TTuningRecord& rec, const TUnicableSettings& settings);

// The channel-change command for a record made by UnicableTransform (flags 0x12).
std::optional<TDiSEqCMessage> UnicableCommand(const TTuningRecord& transformed, const TUnicableSettings& settings);
// The command that switches the device's user band off (tuning word 0).
TDiSEqCMessage UnicablePowerOff(const TUnicableSettings& settings);

constexpr uint8_t kDiSEqCModeUnicable = 15;

}  // namespace orvane
