// "BDADevices.dat": offsets and lengths come from the file.
#include <cstddef>
#include <cstdint>

#include "devices/bda_devices_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvane::TBDADevicesDb db;
  if (db.Parse({data, size})) {
    db.MatchPci(0x1131, 0x7160, 0x12345678);
    db.MatchUsb(0x2040, 0x7070);
    db.MatchName("hauppauge wintv", "@usb#vid_2040&pid_7070");
  }
  return 0;
}
