#pragma once
// A recording stand-in for a tuner's satellite side. TRecordingFrontend takes
// the driver calls (command, tone burst, tone, voltage, wait) and notes each
// with the time of an injected clock, which only its waits move;
// TRecordingSender takes whole messages the way a device's SendDiSEqC does
// and passes them on to a recording frontend. Both can be told to refuse.
//
// DecodeDiSEqC reads a command back from the standards' bit layouts, written
// here apart from the code that builds commands.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "devices/diseqc/diseqc_sender.h"

namespace orvane::test {

class TRecordingFrontend final : public IDiSEqCFrontend {
 public:
  struct TCall {
    int64_t AtMs;
    std::string Text;  // "cmd E0 10 38 F4", "burst B", "tone on", "voltage 18"
  };
  explicit TRecordingFrontend(TManualClock& clock) : clock_(clock) {}

  bool SendMasterCommand(std::span<const uint8_t> bytes) override;
  bool SendToneBurst(TToneBurst burst) override;
  bool SetTone(bool on) override;
  bool SetVoltage(TLnbVoltage voltage) override;
  void Wait(int ms) override;

  // Texts of the calls (waits not included), in order.
  std::vector<std::string> Texts() const;
  // The commands received, decoded.
  std::vector<std::string> Decoded() const;

  std::vector<TCall> Calls;
  std::vector<std::vector<uint8_t>> Commands;
  bool Tone = false;
  TLnbVoltage Voltage = TLnbVoltage::Off;
  int RefuseCommandsAfter = -1;  // accept this many commands, then refuse (-1: never)

 private:
  void Note(std::string text) { Calls.push_back({clock_.NowMs(), std::move(text)}); }
  TManualClock& clock_;
};

class TRecordingSender final : public IDiSEqCSender {
 public:
  struct TSent {
    int64_t AtMs;
    TDiSEqCMessage Message;
  };
  TRecordingSender(TManualClock& clock, TRecordingFrontend& frontend) : clock_(clock), mapped_(frontend) {}

  bool SendDiSEqC(const TDiSEqCMessage& message) override;
  void Wait(int ms) override { mapped_.Wait(ms); }

  // "E0 10 38 F4/2B": bytes and flags of each message sent.
  std::vector<std::string> Texts() const;

  std::vector<TSent> Sent;
  int RefuseAfter = -1;  // accept this many messages, then refuse (-1: never)

 private:
  TManualClock& clock_;
  TFrontendDiSEqCSender mapped_;
};

// One DiSEqC command read back:
//   "switch option A position B high H"          E0 1x 38 data
//   "uncommitted F1"                             E0 1x 39 data
//   "goto stored 12"                             E0 31 6B nn
//   "goto angle 9.125 E" / "... W"               E0 31 6E hh ll (D = west, E = east in the north)
//   "EN50494 ub 3 bank 5 t 247 [pin 12]"         E0 10 5A/5C d1 d2 [pin]
//   "EN50607 ub 17 bank 3 t 1078 [pin 12]"       70/71 d1 d2 d3 [pin]
//   "raw E0 ..." for anything else.
std::string DecodeDiSEqC(std::span<const uint8_t> bytes);

}  // namespace orvane::test
