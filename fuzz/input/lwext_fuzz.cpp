// "Lwext.cfg" as the YSSIr plug-in reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugin_remote/lwext_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // When parsing yields a list, every identifier must be non-empty and no longer than
  // kMaxIdentifier, or the run traps.
  auto ids = yss::ParseLwextConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (ids)
    for (const auto& id : *ids)
      if (id.size() > yss::kMaxIdentifier || id.empty()) __builtin_trap();
  return 0;
}
