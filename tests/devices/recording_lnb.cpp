/*
 * Implements the recording tuner and sender declared in the header. Each satellite call on the
 * tuner becomes a line of text through Note, stamped with the shared manual clock's current time.
 * DiSEqC byte commands are also kept raw in Commands, so that Decoded can read them back through
 * DecodeDiSEqC. The sender records each whole message with its send time, then passes it to the
 * wrapped TTunerDiSEqCSender built over the recording tuner. DecodeDiSEqC tries the EN 50607
 * framing first, then the E0 to E7 framings, and falls back to raw hex.
 */
#include "devices/recording_lnb.h"

#include <cstdio>

#include "devices/diseqc/lnb.h"

namespace orvane::test {

namespace {
// Upper-case two-digit hex, one space between bytes, for example {0xE0, 0x10} gives "E0 10"; an
// empty span gives an empty string. buf holds two digits and the terminator.
std::string Hex(std::span<const uint8_t> bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += (s.empty() ? "" : " ") + std::string(buf);
  }
  return s;
}
}  // namespace

// The call is noted before the refusal check, so a refused command still shows in Calls and Texts
// but not in Commands. With RefuseCommandsAfter 2, the third command sees size 2 and is refused; 0
// refuses every command.
bool TRecordingTuner::SendDiSEqC(std::span<const uint8_t> bytes) {
  Note("cmd " + Hex(bytes));
  if (RefuseCommandsAfter >= 0 && static_cast<int>(Commands.size()) >= RefuseCommandsAfter) return false;
  Commands.emplace_back(bytes.begin(), bytes.end());
  return true;
}

bool TRecordingTuner::SendToneBurst(TToneBurst burst) {
  Note(burst == TToneBurst::B ? "burst B" : "burst A");
  return true;
}

bool TRecordingTuner::SetTone(bool on) {
  Note(on ? "tone on" : "tone off");
  Tone = on;
  return true;
}

bool TRecordingTuner::SetVoltage(TLnbVoltage v) {
  // Any voltage other than V13 and V18 prints as "voltage off".
  Note(v == TLnbVoltage::V13 ? "voltage 13" : v == TLnbVoltage::V18 ? "voltage 18" : "voltage off");
  Voltage = v;
  return true;
}

bool TRecordingTuner::Tune(const TTuningRecord& r, bool sendDiSEqC) {
  // Only the intermediate frequency and the sendDiSEqC flag are kept; the other fields of the
  // record leave no trace.
  Note("tune IF " + std::to_string(IntermediateFrequency(r)) + (sendDiSEqC ? " diseqc" : ""));
  return true;
}

std::vector<std::string> TRecordingTuner::Texts() const {
  std::vector<std::string> out;
  for (const TCall& c : Calls) out.push_back(c.Text);
  return out;
}

std::vector<std::string> TRecordingTuner::Tunes() const {
  std::vector<std::string> out;
  for (const TCall& c : Calls)
    if (c.Text.rfind("tune ", 0) == 0) out.push_back(c.Text);
  return out;
}

std::vector<std::string> TRecordingTuner::Decoded() const {
  std::vector<std::string> out;
  for (const auto& c : Commands) out.push_back(DecodeDiSEqC(c));
  return out;
}

bool TRecordingSender::SendDiSEqC(const TDiSEqCMessage& message) {
  // Refused messages are neither recorded nor passed on. The time is taken before the mapped
  // sender runs, so any waits it causes come after AtMs. The result is whatever the mapped sender
  // returns.
  if (RefuseAfter >= 0 && static_cast<int>(Sent.size()) >= RefuseAfter) return false;
  Sent.push_back({clock_.NowMs(), message});
  return mapped_.SendDiSEqC(message);
}

std::vector<std::string> TRecordingSender::Texts() const {
  std::vector<std::string> out;
  char buf[8];
  for (const TSent& s : Sent) {
    // Flags follow a slash as two hex digits, for example "E0 10 38 F4/2B".
    std::snprintf(buf, sizeof buf, "/%02X", s.Message.Flags);
    out.push_back(Hex(s.Message.Bytes()) + buf);
  }
  return out;
}

// Checks run in a fixed order and the first match wins. A message too short for its layout drops
// through to "raw".
std::string DecodeDiSEqC(std::span<const uint8_t> b) {
  const size_t n = b.size();
  char buf[96];
  // EN 50607: 70/71 d1 d2 d3 [pin]; d1 = user band (5 bits) and T bits 10..8.
  if (n >= 4 && (b[0] == 0x70 || b[0] == 0x71)) {
    // Example: 70 88 00 00 gives ub 0x88 >> 3 = 17, t (0x88 & 7) * 256 + 0 = 0 and bank 0.
    std::snprintf(buf, sizeof buf, "EN50607 ub %d bank %d t %d", b[1] >> 3, b[3], (b[1] & 7) * 256 + b[2]);
    std::string s = buf;
    // A PIN is printed only for 0x71 and only if a fifth byte is present.
    if (b[0] == 0x71 && n >= 5) s += " pin " + std::to_string(b[4]);
    return s;
  }
  if (n >= 3 && b[0] >= 0xE0 && b[0] <= 0xE7) {
    const uint8_t address = b[1], command = b[2];
    // EN 50494: E0 10 5A/5C d1 d2 [pin]; d1 = user band (3 bits), bank (3 bits), T bits 9..8.
    if (address == 0x10 && (command == 0x5A || command == 0x5C) && n >= 5) {
      // Example: E0 10 5A 04 F7 gives ub 0x04 >> 5 = 0, bank (0x04 >> 2) & 7 = 1, and t (0x04 & 3)
      // * 256 + 0xF7 = 247.
      std::snprintf(buf, sizeof buf, "EN50494 ub %d bank %d t %d", b[3] >> 5, (b[3] >> 2) & 7,
                    (b[3] & 3) * 256 + b[4]);
      std::string s = buf;
      if (command == 0x5C && n >= 6) s += " pin " + std::to_string(b[5]);
      return s;
    }
    // Committed switches: data 1111 option position band polarisation.
    if ((address & 0xF0) == 0x10 && command == 0x38 && n >= 4 && (b[3] & 0xF0) == 0xF0) {
      std::snprintf(buf, sizeof buf, "switch option %c position %c %s %c", b[3] & 8 ? 'B' : 'A',
                    b[3] & 4 ? 'B' : 'A', b[3] & 1 ? "high" : "low", b[3] & 2 ? 'H' : 'V');
      return buf;
    }
    if ((address & 0xF0) == 0x10 && command == 0x39 && n >= 4) {
      std::snprintf(buf, sizeof buf, "uncommitted %02X", b[3]);
      return buf;
    }
    // Stored-position recall: the fourth byte is printed as a decimal number.
    if (address == 0x31 && command == 0x6B && n >= 4) return "goto stored " + std::to_string(b[3]);
    // Goto angle: a direction nibble and twelve bits of sixteenths of a degree.
    if (address == 0x31 && command == 0x6E && n >= 5) {
      // Example: hh E0, ll 92 gives 0x092 = 146 sixteenths, which prints as "9.125 E". A direction
      // nibble other than D or E prints "?".
      const int sixteenths = (b[3] & 0x0F) * 256 + b[4];
      const char* dir = (b[3] & 0xF0) == 0xD0 ? "W" : (b[3] & 0xF0) == 0xE0 ? "E" : "?";
      std::snprintf(buf, sizeof buf, "goto angle %g %s", sixteenths / 16.0, dir);
      return buf;
    }
  }
  // Also taken for any known opening byte whose length or fields do not fit a layout above.
  return "raw " + Hex(b);
}

}  // namespace orvane::test
