#pragma once
// A recording stand-in for a tuner's satellite side. TRecordingTuner is a
// tuner backend that takes the satellite calls (command, tone burst, tone,
// voltage) and the tunes, and notes each with the time of an injected clock,
// which only its Wait moves. TRecordingSender takes whole messages the way a
// device's SendDiSEqC does and passes them on to a recording tuner. Both can
// be told to refuse.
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
#include "devices/tuner_backend.h"

namespace orvane::test {

class TRecordingTuner final : public ITunerBackend {
 public:
  struct TCall {
    int64_t AtMs;
    std::string Text;  // "cmd E0 10 38 F4", "burst B", "tone on", "voltage 18", "tune IF 1210 diseqc"
  };
  explicit TRecordingTuner(TManualClock& clock) : clock_(clock) {}

  bool Open(ITunerSink& sink) override { return true; }
  void Close() override {}
  bool Tune(const TTuningRecord& record, bool sendDiSEqC) override;
  bool StartStream() override { return true; }
  bool StopStream() override { return true; }
  bool SendDiSEqC(std::span<const uint8_t> bytes) override;
  bool SendToneBurst(TToneBurst burst) override;
  bool SetTone(bool on) override;
  bool SetVoltage(TLnbVoltage voltage) override;
  void Wait(int ms) { clock_.Advance(ms); }

  // Texts of the calls, in order.
  std::vector<std::string> Texts() const;
  // The commands received, decoded.
  std::vector<std::string> Decoded() const;
  // The tunes only: "tune IF 1210 diseqc".
  std::vector<std::string> Tunes() const;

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
  TRecordingSender(TManualClock& clock, TRecordingTuner& tuner)
      : clock_(clock), mapped_(tuner, [&tuner](int ms) { tuner.Wait(ms); }) {}

  bool SendDiSEqC(const TDiSEqCMessage& message) override;
  void Wait(int ms) override { mapped_.Wait(ms); }

  // "E0 10 38 F4/2B": bytes and flags of each message sent.
  std::vector<std::string> Texts() const;

  std::vector<TSent> Sent;
  int RefuseAfter = -1;  // accept this many messages, then refuse (-1: never)

 private:
  TManualClock& clock_;
  TTunerDiSEqCSender mapped_;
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
