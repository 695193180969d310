#pragma once
// How DiSEqC messages reach a tuner, at two levels:
//
// - IDiSEqCSender: the device's SendDiSEqC. It transmits one whole message
//   (the 12-byte form with its flags: a tone burst with it when flag 0x04 is
//   set, B for 0x08; a single-cable command when 0x10 is set) and waits.
//   The DiSEqC control (diseqc_control.h) builds messages, repeats them and
//   keeps the waits through it.
// - ITunerBackend (devices/tuner_backend.h): the tuner's separate calls for
//   the satellite equipment, one ioctl each on Linux (SendDiSEqC:
//   FE_DISEQC_SEND_MASTER_CMD, SendToneBurst: FE_DISEQC_SEND_BURST, SetTone:
//   FE_SET_TONE, SetVoltage: FE_SET_VOLTAGE). TTunerDiSEqCSender turns
//   messages into these calls with the quiet times DiSEqC asks for.
#include <cstdint>
#include <functional>
#include <span>

#include "devices/diseqc/diseqc_message.h"
#include "devices/diseqc/lnb.h"
#include "devices/tuner_backend.h"

namespace orvane {

class IDiSEqCSender {
 public:
  virtual ~IDiSEqCSender() = default;
  // One message, never a delay element; false when the device could not send it.
  virtual bool SendDiSEqC(const TDiSEqCMessage& message) = 0;
  virtual void Wait(int ms) = 0;
};

// Quiet time after a voltage change, a command or a burst before the next
// signal on the cable.
constexpr int kDiSEqCQuietMs = 15;
// A single-cable command is sent at 18 V: raised this long before and
// lowered again this long after.
constexpr int kUnicableVoltageMs = 10;

// Sends each message through the tuner: the command (its DiSEqC bytes), then
// its tone burst; a single-cable command between raising the voltage to 18 V
// and returning to 13 V. A tuner without voltage control still gets the
// command. Stops at the first refused command or burst.
class TTunerDiSEqCSender final : public IDiSEqCSender {
 public:
  using TWait = std::function<void(int ms)>;
  TTunerDiSEqCSender(ITunerBackend& tuner, TWait wait) : tuner_(tuner), wait_(std::move(wait)) {}
  bool SendDiSEqC(const TDiSEqCMessage& message) override;
  void Wait(int ms) override {
    if (wait_) wait_(ms);
  }

 private:
  ITunerBackend& tuner_;
  TWait wait_;
};

}  // namespace orvane
