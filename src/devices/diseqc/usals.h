#pragma once
// USALS: the angle a motorised dish on a polar mount turns to for a satellite,
// computed from the site's location, and the two data bytes of the DiSEqC
// "goto angle" command (E0 31 6E hh ll) that carry it.
#include <cstdint>
#include <optional>

namespace orvane {

// The viewer's site: latitude in degrees, north positive; longitude in
// degrees, west positive (as "DiSEqC.ini" and the city table hold them).
struct TSiteLocation {
  double Latitude = 0;
  double Longitude = 0;
  friend bool operator==(const TSiteLocation&, const TSiteLocation&) = default;
};

struct TUsalsAngle {
  double MotorRadians = 0;  // signed: positive turns towards the west of the local meridian
  uint16_t Sixteenths = 0;  // |angle| in sixteenths of a degree, as sent
  uint8_t Hh = 0;           // direction nibble (0xD0 / 0xE0) and the high bits of Sixteenths
  uint8_t Ll = 0;           // the low byte of Sixteenths

  // The angle as sent, in degrees (a multiple of 1/16), with the sign of MotorRadians.
  double Degrees() const;
};

// The motor angle for an orbital position in tenths of a degree (0..3599,
// above 1799 west). Empty when the site cannot be used (latitude 0, at or
// beyond a pole, or not a finite number, or a longitude outside -180..180),
// the position is not an orbital position, or the satellite lies below the
// site's horizon.
std::optional<TUsalsAngle> UsalsAngle(const TSiteLocation& site, int orbitalPos);

}  // namespace orvane
