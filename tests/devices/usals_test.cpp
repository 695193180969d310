// USALS angles against a computation of their own: the satellite and the
// site as vectors from the earth's centre (earth radius over orbit radius
// 0.1513), the dish's look vector between them, and the motor angle as the
// look vector's angle around the polar axis from the site's meridian.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "devices/diseqc/usals.h"

namespace orvane {
namespace {

struct TExpected {
  bool Visible;
  double Degrees;  // positive towards the west
};

// Longitudes here are west positive, as the site holds them; orbital
// positions are tenths of a degree east, west above 1799.
TExpected Independent(double latitude, double longitudeWest, int position) {
  constexpr double kRad = std::numbers::pi / 180;
  const double satEast = position > 1799 ? -(3600 - position) / 10.0 : position / 10.0;
  const double lam = -longitudeWest * kRad, phi = latitude * kRad, sat = satEast * kRad;
  const double orbit = 1 / 0.1513;  // in earth radii
  const double s[3] = {orbit * std::cos(sat), orbit * std::sin(sat), 0};
  const double p[3] = {std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
  const double d[3] = {s[0] - p[0], s[1] - p[1], s[2] - p[2]};
  const double up = d[0] * p[0] + d[1] * p[1] + d[2] * p[2];  // along the site's vertical
  const double outward = d[0] * std::cos(lam) + d[1] * std::sin(lam);
  const double east = -d[0] * std::sin(lam) + d[1] * std::cos(lam);
  return {up > 0, std::atan2(-east, outward) / kRad};
}

TEST(Usals, AnglesMatchAnIndependentComputationToASixteenthOfADegree) {
  struct TSite {
    const char* Name;
    double Latitude, Longitude;
  };
  const TSite sites[] = {
      {"Erfurt", 50.975, -10.9578},   {"Reykjavik", 64.15, 21.95},     {"New York", 40.71, 74.01},
      {"Cape Town", -33.92, -18.42},  {"Buenos Aires", -34.6, 58.38},  {"Singapore", 1.29, -103.85},
      {"Nairobi", -1.29, -36.82},     {"Tromso", 69.65, -18.96},       {"Lisbon", 38.72, 9.14},
  };
  const int positions[] = {0, 50, 130, 192, 235, 282, 420, 1000, 1600, 1799, 1800, 1900, 2800, 3300, 3550, 3599};
  int visible = 0, hidden = 0;
  for (const TSite& site : sites)
    for (int p : positions) {
      SCOPED_TRACE(testing::Message() << site.Name << " position " << p);
      const TExpected want = Independent(site.Latitude, site.Longitude, p);
      const auto got = UsalsAngle({site.Latitude, site.Longitude}, p);
      ASSERT_EQ(got.has_value(), want.Visible);
      if (!got) {
        ++hidden;
        continue;
      }
      ++visible;
      // Rounded to sixteenths: never more than half a sixteenth off.
      EXPECT_LE(std::fabs(got->Degrees() - want.Degrees), 1.0 / 32 + 1e-9);
      EXPECT_NEAR(got->MotorRadians * 180 / std::numbers::pi, want.Degrees, 1e-6);
      // The bytes: the direction nibble (D in the north for the west, in the
      // south for the east) and twelve bits of sixteenths.
      const bool d = (site.Latitude > 0) == (want.Degrees > 0);
      EXPECT_EQ(got->Hh & 0xF0, d ? 0xD0 : 0xE0);
      EXPECT_EQ((got->Hh & 0x0F) * 256 + got->Ll, got->Sixteenths);
      EXPECT_EQ(got->Sixteenths, std::lround(std::fabs(want.Degrees) * 16));
    }
  EXPECT_GT(visible, 80);  // most pairs are in view;
  EXPECT_GT(hidden, 10);   // the rest lie below the horizon and send nothing
}

TEST(Usals, SitesAndPositionsThatCannotBeUsed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct TCase {
    const char* Name;
    TSiteLocation Site;
    int Position;
  };
  const TCase cases[] = {
      {"latitude 0", {0, -10}, 192},         {"north pole", {90, -10}, 192},
      {"beyond the south pole", {-95, -10}, 192}, {"latitude NaN", {nan, -10}, 192},
      {"longitude infinite", {50, inf}, 192}, {"longitude 181", {50, 181}, 192},
      {"negative position", {50, -10}, -1}, {"position 3600", {50, -10}, 3600},
      {"position 65535", {50, -10}, 65535},
  };
  for (const TCase& c : cases) EXPECT_FALSE(UsalsAngle(c.Site, c.Position)) << c.Name;
}

}  // namespace
}  // namespace orvane
