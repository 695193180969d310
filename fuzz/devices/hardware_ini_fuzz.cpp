// "hardware.ini" as the user or another program left it: the line checks that
// say what could not be used, the entries read from what could, and writing
// them back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/ini_file.h"
#include "devices/dvb_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static orvane::TPumpedMainQueue queue;
  static orvane::TDVBDevice classes(nullptr, &queue);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<orvane::THardwareIssue> issues;
  auto entries = orvane::ReadHardwareText(text, classes, &issues);
  for (const auto& issue : issues) (void)orvane::FormatHardwareIssue("hardware.ini", issue);
  orvane::TIniFile ini;
  ini.LoadFromString(text);
  auto plain = orvane::ReadHardwareList(ini, classes);
  entries.insert(entries.end(), std::make_move_iterator(plain.begin()), std::make_move_iterator(plain.end()));
  std::vector<const orvane::TDeviceEntry*> list;
  for (auto& e : entries) list.push_back(&e);
  orvane::TIniFile out;
  orvane::WriteHardwareList(out, list);
  return 0;
}
