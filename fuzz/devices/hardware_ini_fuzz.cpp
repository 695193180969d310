// "hardware.ini" as the user or another program left it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/ini_file.h"
#include "devices/dvb_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static orvane::TPumpedMainQueue queue;
  static orvane::TDVBDevice classes(nullptr, &queue);
  orvane::TIniFile ini;
  ini.LoadFromString(std::string_view(reinterpret_cast<const char*>(data), size));
  auto entries = orvane::ReadHardwareList(ini, classes);
  std::vector<const orvane::TDeviceEntry*> list;
  for (auto& e : entries) list.push_back(&e);
  orvane::TIniFile out;
  orvane::WriteHardwareList(out, list);
  return 0;
}
