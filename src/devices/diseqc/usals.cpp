#include "devices/diseqc/usals.h"

#include <cmath>
#include <numbers>

namespace orvane {

namespace {
// Earth radius over the radius of the geostationary orbit.
constexpr double kEarthToOrbit = 0.1513;
}  // namespace

double TUsalsAngle::Degrees() const {
  const double d = Sixteenths / 16.0;
  return MotorRadians < 0 ? -d : d;
}

std::optional<TUsalsAngle> UsalsAngle(const TSiteLocation& site, int p) {
  const double lat = site.Latitude, lon = site.Longitude;
  if (!std::isfinite(lat) || !std::isfinite(lon) || lat == 0 || std::fabs(lat) >= 90 || std::fabs(lon) > 180)
    return std::nullopt;
  if (p < 0 || p > 3599) return std::nullopt;
  constexpr double pi = std::numbers::pi;
  // Satellite longitude, west positive like the site's.
  const double s = p > 1799 ? (3600 - p) * pi / 1800 : -p * pi / 1800;
  const double delta = s - lon * pi / 180;
  const double phi = lat * pi / 180;

  double a = std::atan(std::tan(delta) / std::sin(phi));
  if (phi > 0) a += pi;
  if (a < 0) a += 2 * pi;
  const double beta = std::acos(std::cos(delta) * std::cos(phi));
  // Below the horizon (elevation 0 or less) the formula's angle means nothing:
  // the motor would run to its end stop for a satellite it can never see.
  if (!(std::cos(beta) > kEarthToOrbit)) return std::nullopt;
  const double e = std::atan((std::cos(beta) - kEarthToOrbit) / std::sin(beta));
  const double m = std::atan(-std::cos(e) * std::sin(a) /
                             (std::sin(e) * std::cos(phi) - std::cos(e) * std::sin(phi) * std::cos(a)));
  if (!std::isfinite(m)) return std::nullopt;

  TUsalsAngle out;
  out.MotorRadians = m;
  // |m| < pi/2, so n < 1440 and its high bits fit the low nibble of hh.
  const long n = std::lround(std::fabs(m) * 180 / pi * 16);
  out.Sixteenths = static_cast<uint16_t>(n);
  out.Hh = static_cast<uint8_t>((n >> 8) | (lat * m > 0 ? 0xD0 : 0xE0));
  out.Ll = static_cast<uint8_t>(n & 0xFF);
  return out;
}

}  // namespace orvane
