#pragma once
// The places the options dialog offers as the site of a motorised dish:
// sorted by name, coordinates in decimal degrees, latitude north positive and
// longitude west positive. Choosing one replaces the site of "DiSEqC.ini".
#include <cstddef>
#include <span>
#include <string_view>

namespace orvane {

struct TCity {
  const char* Name;  // UTF-8
  double Latitude;
  double Longitude;
};

constexpr size_t kCityCount = 1199;
constexpr int kDefaultCityIndex = 319;  // Erfurt; the settings' default "City"

std::span<const TCity> Cities();
// The city at a settings index; null outside the table.
const TCity* CityAt(int index);
// Index of a name (exact), or -1.
int CityIndex(std::string_view name);

}  // namespace orvane
