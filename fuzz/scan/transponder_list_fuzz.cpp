// Transponder lists in both forms, and single entries of every delivery type.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan/transponder_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orvane::ReadTransponderIni(text);
  orvane::ReadDvbv5(text, "fuzz");
  for (uint8_t type = 0; type <= 4; ++type) orvane::ParseTransponderEntry(text.substr(0, 256), type);
  return 0;
}
