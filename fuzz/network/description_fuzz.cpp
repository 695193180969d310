// A device description document.
#include <cstdint>
#include <string_view>

#include "network/device_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto d = orvane::ParseDeviceDescription(std::string_view(reinterpret_cast<const char*>(data), size));
  if (d) {
    // A parsed description must report a port from 1 to 65535.
    if (d->RtspPort <= 0 || d->RtspPort > 65535) __builtin_trap();
    // The three fields are joined so one pass checks them all.
    for (char c : d->FriendlyName + d->UDN + d->ModelName)
      if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();  // no control characters get out
  }
  std::string host;
  uint16_t port = 0;
  // The whole input is also read as an HTTP location; host and port are not checked.
  orvane::SplitHttpLocation(std::string_view(reinterpret_cast<const char*>(data), size), host, port);
  return 0;
}
