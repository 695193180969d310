#pragma once
// What the satellite-equipment code needs of a tuner, at two levels:
//
// - IDiSEqCSender: the device's SendDiSEqC. It transmits one whole message
//   (the 12-byte form with its flags: a tone burst with it when flag 0x04 is
//   set, B for 0x08; a single-cable command when 0x10 is set) and waits.
//   The DiSEqC control (diseqc_control.h) builds messages, repeats them and
//   keeps the waits through it.
// - IDiSEqCFrontend: the separate driver calls of a tuner that switches the
//   LNB itself, one ioctl each on Linux (FE_DISEQC_SEND_MASTER_CMD,
//   FE_DISEQC_SEND_BURST, FE_SET_TONE, FE_SET_VOLTAGE). TFrontendDiSEqCSender
//   turns messages into these calls with the quiet times DiSEqC asks for.
#include <cstdint>
#include <span>

#include "devices/diseqc/diseqc_message.h"
#include "devices/diseqc/lnb.h"

namespace orvane {

class IDiSEqCSender {
 public:
  virtual ~IDiSEqCSender() = default;
  // One message, never a delay element; false when the device could not send it.
  virtual bool SendDiSEqC(const TDiSEqCMessage& message) = 0;
  virtual void Wait(int ms) = 0;
};

enum class TToneBurst : uint8_t { A, B };

class IDiSEqCFrontend {
 public:
  virtual ~IDiSEqCFrontend() = default;
  // One DiSEqC message of 3 to 6 bytes.
  virtual bool SendMasterCommand(std::span<const uint8_t> bytes) = 0;
  virtual bool SendToneBurst(TToneBurst burst) = 0;
  virtual bool SetTone(bool on) = 0;  // continuous 22 kHz tone
  virtual bool SetVoltage(TLnbVoltage voltage) = 0;
  virtual void Wait(int ms) = 0;
};

// Quiet time after a voltage change, a command or a burst before the next
// signal on the cable.
constexpr int kDiSEqCQuietMs = 15;
// A single-cable command is sent at 18 V: raised this long before and
// lowered again this long after.
constexpr int kUnicableVoltageMs = 10;

// Sends each message through the frontend: the command, then its tone burst;
// a single-cable command between raising the voltage to 18 V and returning to
// 13 V. Stops at the first failed call.
class TFrontendDiSEqCSender final : public IDiSEqCSender {
 public:
  explicit TFrontendDiSEqCSender(IDiSEqCFrontend& frontend) : fe_(frontend) {}
  bool SendDiSEqC(const TDiSEqCMessage& message) override;
  void Wait(int ms) override { fe_.Wait(ms); }

 private:
  IDiSEqCFrontend& fe_;
};

}  // namespace orvane
