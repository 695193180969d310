/*
 * Turns a satellite root's LNB band and DiSEqC settings into the fields of a tuning record.
 * NormalisedBand fills in the switch frequency for a band with one oscillator, ApplyLnbBand picks
 * the oscillator and band index from the record's frequency, and ApplyRootSetup runs both before
 * storing the mode and its value. The channel overload then has the sub-channels follow the
 * changed main record.
 */
#include "devices/diseqc/lnb.h"

#include <cmath>

#include "channels/base_channel.h"

namespace orvane {

TLnbBand NormalisedBand(TLnbBand b) {
  if (b.LOF1 != 0 && b.LOF2 == 0) b.Switch = 65535;
  if (b.LOF1 == 0 && b.LOF2 != 0) b.Switch = 0;
  return b;
}

std::span<const TLnbPreset> LnbPresets() {
  static constexpr TLnbPreset kPresets[] = {
      {"Ku-L", {9750, 10600, 11700}},
      {"Ku-C", {10750, 10750, 0}},
      {"C Band", {5150, 5150, 0}},
  };
  return kPresets;
}

void ApplyLnbBand(TTuningRecord& rec, const TLnbBand& band) {
  // With Ku-L (9750, 10600, 11700), 11500 MHz lies below the switch and gets LNB 9750 and
  // selection 0, while 12000 MHz gets 10600 and selection 1. A band whose LOF1 is 0 always takes
  // LOF2.
  const bool low = band.LOF2 == 0 || (band.LOF1 != 0 && rec.Frequency < band.Switch);
  rec.LNB = low ? band.LOF1 : band.LOF2;
  rec.LNBSelection = low ? 0 : 1;
}

TLnbVoltage VoltageFor(const TTuningRecord& rec) { return IsVertical(rec) ? TLnbVoltage::V13 : TLnbVoltage::V18; }

int VoltageVolts(TLnbVoltage v) {
  switch (v) {
    case TLnbVoltage::V13: return 13;
    case TLnbVoltage::V18: return 18;
    case TLnbVoltage::Off: return 0;
  }
  return 0;
}

uint32_t IntermediateFrequency(const TTuningRecord& rec) {
  // Below the oscillator the difference is taken the other way: a C-band LNB at 5150 and a 3800
  // MHz transponder give 1350.
  return rec.Frequency >= rec.LNB ? rec.Frequency - rec.LNB : rec.LNB - rec.Frequency;
}

bool ApplyRootSetup(TTuningRecord& rec, const TSatelliteRootSetup& s) {
  if (rec.TunerType != kTunerDVBS || s.DiSEqCMode >= kDiSEqCModeCount) return false;
  ApplyLnbBand(rec, NormalisedBand(s.Band));
  rec.DiSEqC = s.DiSEqCMode;
  if (s.DiSEqCMode == kDiSEqCPresetPos) {
    rec.DiSEqCValue = s.PositionNumber;
  } else if (s.DiSEqCMode == kDiSEqCGotoAngular || s.DiSEqCMode == kDiSEqCOwnAngular) {
    int pos = 0;
    if (std::isfinite(s.PositionDegrees) && s.PositionDegrees > 0 && s.PositionDegrees <= 180) {
      // Tenths of a degree, with west counted down from 3600: 19.2 east gives 192, and 30.0 west
      // gives 3300.
      pos = static_cast<int>(std::lround(s.PositionDegrees * 10));
      if (!s.East) pos = 3600 - pos;
      // A west value that rounds to 0 tenths, such as 0.04, would give 3600 and is wrapped to 0.
      if (pos == 3600) pos = 0;
    }
    rec.DiSEqCValue = static_cast<uint16_t>(pos);
    // A position of 0 leaves the record's existing OrbitalPos as it was.
    if (pos != 0) rec.OrbitalPos = static_cast<uint16_t>(pos);
  } else {
    rec.DiSEqCValue = 0;
  }
  return true;
}

bool ApplyRootSetup(TBaseChannel& channel, const TSatelliteRootSetup& setup) {
  if (!ApplyRootSetup(channel.Rec, setup)) return false;
  channel.UpdateSubChannels();
  return true;
}

}  // namespace orvane
