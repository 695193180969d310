// "Filedevice.dat" lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "devices/file_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int skipped = 0;
  auto map = orvane::ParseFileMap(std::string_view(reinterpret_cast<const char*>(data), size), &skipped);
  // The map is formatted and parsed again; fewer or more entries on the second read traps the run.
  auto again = orvane::ParseFileMap(orvane::FormatFileMap(map));
  if (again.size() != map.size()) __builtin_trap();
  // Each kept path also goes through the packet-size check.
  for (const auto& e : map) orvane::StreamPacketSize(e.Path);
  return 0;
}
