#include "devices/diseqc/diseqc_sender.h"

namespace orvane {

bool TTunerDiSEqCSender::SendDiSEqC(const TDiSEqCMessage& m) {
  if (m.IsDelay() || m.Length < kDiSEqCMinLength || m.Length > kDiSEqCMaxLength) return false;
  const bool unicable = m.Flags & kDiSEqCFlagUnicable;
  if (unicable) {
    tuner_.SetVoltage(TLnbVoltage::V18);
    Wait(kUnicableVoltageMs);
  }
  bool ok = tuner_.SendDiSEqC(m.Bytes());
  if (ok && (m.Flags & kDiSEqCFlagBurst)) {
    Wait(kDiSEqCQuietMs);
    ok = tuner_.SendToneBurst(m.Flags & kDiSEqCFlagBurstB ? TToneBurst::B : TToneBurst::A);
  }
  if (unicable) {
    // Back to 13 V even after a failure: the router must not stay in command mode.
    Wait(kUnicableVoltageMs);
    tuner_.SetVoltage(TLnbVoltage::V13);
  } else if (ok) {
    Wait(kDiSEqCQuietMs);
  }
  return ok;
}

}  // namespace orvane
