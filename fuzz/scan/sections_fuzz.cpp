// The scanner's section handlers: the input is a series of sections, each
// preceded by a two-byte length. A device that is never opened stands by.
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/dvb_hardware.h"
#include "scan/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static orvane::TDeviceEntry entry;
  static orvane::TDVBHardware device(entry);
  for (bool atsc : {false, true}) {
    orvane::TScanner scanner(device, atsc, 1);
    scanner.SetCollectNetwork(true);
    std::span<const uint8_t> in(data, size);
    while (in.size() >= 2) {
      const size_t n = std::min<size_t>(size_t(in[0]) << 8 | in[1], in.size() - 2);
      scanner.HandleSection(in.subspan(2, n));
      in = in.subspan(2 + n);
    }
    scanner.Services();
  }
  return 0;
}
