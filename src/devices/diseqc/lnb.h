#pragma once
// The LNB band model: which local oscillator and 22 kHz tone a satellite
// channel uses, the LNB supply voltage its polarisation asks for, and the
// settings the satellite root editor applies to every channel of a root
// (LNB band, DiSEqC mode and the mode's value).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "channels/tuning_record.h"
#include "devices/tuner_backend.h"

namespace orvane {

class TBaseChannel;

// LOF 1, LOF 2 and the switch frequency, MHz.
struct TLnbBand {
  uint16_t LOF1 = 9750;
  uint16_t LOF2 = 10600;
  uint16_t Switch = 11700;
  friend bool operator==(const TLnbBand&, const TLnbBand&) = default;
};

// A LOF 1 without LOF 2 switches at 65535 (never), a LOF 2 without LOF 1 at 0
// (always).
TLnbBand NormalisedBand(TLnbBand band);

// The editor's presets: "Ku-L", "Ku-C", "C Band".
struct TLnbPreset {
  std::string_view Name;
  TLnbBand Band;
};
std::span<const TLnbPreset> LnbPresets();

// LOF 1 and tone off when LOF 2 is 0, or when LOF 1 is non-zero and the
// frequency lies below the switch; otherwise LOF 2 and tone on.
void ApplyLnbBand(TTuningRecord& rec, const TLnbBand& band);

// Vertical (and circular right) 13 V, horizontal (and circular left) 18 V.
TLnbVoltage VoltageFor(const TTuningRecord& rec);
int VoltageVolts(TLnbVoltage v);  // 13, 18 or 0

// The intermediate frequency the tuner sees: |Frequency - LNB|, MHz.
uint32_t IntermediateFrequency(const TTuningRecord& rec);

// What the satellite root editor sets for all satellite channels of a root.
struct TSatelliteRootSetup {
  TLnbBand Band;
  uint8_t DiSEqCMode = kDiSEqCNone;  // 0..9
  // Mode 7: the stored position number 0..255.
  uint8_t PositionNumber = 0;
  // Modes 8 and 9: the orbital position in degrees as entered (0 < x <= 180)
  // and whether it is east.
  double PositionDegrees = 0;
  bool East = true;
};
// Applies the band, the mode and, for modes 7..9, the value (an orbital
// position also becomes the record's OrbitalPos when non-zero). False, with
// the record unchanged, for a record that is not satellite or a mode above 9.
bool ApplyRootSetup(TTuningRecord& rec, const TSatelliteRootSetup& setup);
// The same for a channel, then its audio tracks follow the main record.
bool ApplyRootSetup(TBaseChannel& channel, const TSatelliteRootSetup& setup);

}  // namespace orvane
