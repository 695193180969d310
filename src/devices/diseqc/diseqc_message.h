#pragma once
// The DiSEqC message: the 12-byte unit a device's SendDiSEqC transmits. A
// message carries 3 to 6 DiSEqC bytes (framing, address, command, data) and
// flags that tell the device how to send it; a message of length 0 is a delay
// element of a command sequence and holds its wait in milliseconds.
//
//   offset 0  length (3..6; 0 = delay element)
//          1  flags (kDiSEqCFlag*)
//          2  two zero bytes
//          4  8 DiSEqC bytes; a delay element holds its wait here (u32, little-endian)
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvane {

constexpr size_t kDiSEqCMessageSize = 12;
constexpr int kDiSEqCMinLength = 3;
constexpr int kDiSEqCMaxLength = 6;

// Message flags.
enum : uint8_t {
  kDiSEqCFlagPatch = 0x01,      // band and polarisation bits of a committed-switch data byte come from the channel
  kDiSEqCFlagFinal = 0x02,      // final transmission; cleared on every repetition but the last
  kDiSEqCFlagBurst = 0x04,      // a tone burst goes with the command (simple A/B)
  kDiSEqCFlagBurstB = 0x08,     // tone burst B / position B
  kDiSEqCFlagUnicable = 0x10,   // single-cable (Unicable) command
  kDiSEqCFlagCommitted = 0x20,  // committed-switch command built from the channel's DiSEqC mode
};

// DiSEqC commands the system builds or recognises.
enum : uint8_t {
  kDiSEqCFramingFirst = 0xE0,   // command from the master, no reply, first transmission
  kDiSEqCAddressAny = 0x10,     // any LNB, switcher or SMATV
  kDiSEqCAddressPolar = 0x31,   // polar/azimuth positioner
  kDiSEqCCmdCommitted = 0x38,   // write port group 0 (committed switches)
  kDiSEqCCmdUncommitted = 0x39, // write port group 1 (uncommitted switches)
  kDiSEqCCmdGotoStored = 0x6B,  // drive the positioner to a stored position
  kDiSEqCCmdGotoAngle = 0x6E,   // drive the positioner to an angle (USALS)
  kDiSEqCCmdUnicable = 0x5A,    // EN 50494 ODU_Channel_change
  kDiSEqCCmdUnicablePin = 0x5C, // EN 50494 ODU_Channel_change with PIN
  kJessChannelChange = 0x70,    // EN 50607 ODU_Channel_change (the first byte of the message)
  kJessChannelChangePin = 0x71, // EN 50607 ODU_Channel_change with PIN
};

struct TDiSEqCMessage {
  uint8_t Length = 0;
  uint8_t Flags = 0;
  std::array<uint8_t, 8> Data{};

  bool IsDelay() const { return Length == 0; }
  // The wait of a delay element (Data[0..3], little-endian); 0 for a message.
  uint32_t DelayMs() const;
  // The DiSEqC bytes (Length of them, at most 8).
  std::span<const uint8_t> Bytes() const { return {Data.data(), Length <= Data.size() ? Length : Data.size()}; }

  // The 12-byte form and back. FromBytes refuses a block of another size, a
  // length of 1, 2 or above 8, and a delay element without a wait.
  std::array<uint8_t, kDiSEqCMessageSize> ToBytes() const;
  static std::optional<TDiSEqCMessage> FromBytes(std::span<const uint8_t> block);

  static TDiSEqCMessage Delay(uint32_t ms);
  static TDiSEqCMessage Make(std::span<const uint8_t> bytes, uint8_t flags);

  friend bool operator==(const TDiSEqCMessage&, const TDiSEqCMessage&) = default;
};

// Templates.
TDiSEqCMessage CommittedTemplate();                          // E0 10 38 F0, flags 0x03
TDiSEqCMessage StoredPositionTemplate(uint8_t position);     // E0 31 6B nn, flags 0x02
TDiSEqCMessage AngleTemplate(uint8_t hh, uint8_t ll);        // E0 31 6E hh ll, flags 0x02

// "E0 10 38 F4": the DiSEqC bytes in upper-case hex separated by blanks.
std::string DiSEqCHex(const TDiSEqCMessage& message);

// The range value for devices that switch a committed position through a
// frequency-filter range: for a committed-switch message by its position and
// option bits 0 -> 0, 1 -> 1, 2 -> 256, 3 -> 257; -1 for any other message.
int DiSEqCRangeValue(const TDiSEqCMessage& message);

}  // namespace orvane
