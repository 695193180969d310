#include "devices/diseqc/diseqc_sender.h"

namespace orvane {

bool TFrontendDiSEqCSender::SendDiSEqC(const TDiSEqCMessage& m) {
  if (m.IsDelay() || m.Length < kDiSEqCMinLength || m.Length > kDiSEqCMaxLength) return false;
  const bool unicable = m.Flags & kDiSEqCFlagUnicable;
  if (unicable) {
    if (!fe_.SetVoltage(TLnbVoltage::V18)) return false;
    fe_.Wait(kUnicableVoltageMs);
  }
  bool ok = fe_.SendMasterCommand(m.Bytes());
  if (ok && (m.Flags & kDiSEqCFlagBurst)) {
    fe_.Wait(kDiSEqCQuietMs);
    ok = fe_.SendToneBurst(m.Flags & kDiSEqCFlagBurstB ? TToneBurst::B : TToneBurst::A);
  }
  if (unicable) {
    // Back to 13 V even after a failure: the router must not stay in command mode.
    fe_.Wait(kUnicableVoltageMs);
    ok = fe_.SetVoltage(TLnbVoltage::V13) && ok;
  } else if (ok) {
    fe_.Wait(kDiSEqCQuietMs);
  }
  return ok;
}

}  // namespace orvane
