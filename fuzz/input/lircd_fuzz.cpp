// Bytes from lircd's socket, in chunks chosen by the first byte.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "plugin_lirc/lircd_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The chunk size is 1 to 64 bytes: a first byte of 65 gives 2.
  const size_t chunk = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  lircplug::TLircdParser parser;
  std::vector<lircplug::TLircMessage> out;
  // Fixed-size pieces cut lines at arbitrary points, so Feed must carry partial input between
  // calls; messages accumulate in out.
  while (!bytes.empty()) {
    const size_t n = bytes.size() < chunk ? bytes.size() : chunk;
    parser.Feed(bytes.substr(0, n), out);
    bytes.remove_prefix(n);
  }
  for (const auto& m : out) {
    (void)lircplug::ReportedName(m.Button);
    // A message with more data lines than kMaxDataLines or a button longer than kMaxLine traps the
    // run.
    if (m.Data.size() > lircplug::kMaxDataLines || m.Button.size() > lircplug::kMaxLine) __builtin_trap();
  }
  return 0;
}
