// INI text from any file: parsing never reads out of bounds, every value can
// be read as every type, and writing the document back is stable (what was
// written once reads back to the same text).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  orvane::TIniFile ini;
  ini.LoadFromString(text);
  for (const auto& section : ini.ReadSections())
    for (const auto& [key, value] : ini.ReadSectionValues(section)) {
      ini.ReadInteger(section, key, 0);
      ini.ReadBool(section, key, false);
      ini.ReadFloat(section, key, 0, ',');
    }
  std::string once = ini.ToString();
  orvane::TIniFile again;
  again.LoadFromString(once);
  if (again.ToString() != once) std::abort();
  // Writing through the API keeps the document parsable the same way.
  again.WriteString("General", "LastChannel", text.substr(0, 64));
  orvane::TIniFile third;
  third.LoadFromString(again.ToString());
  if (third.ReadString("General", "LastChannel") != again.ReadString("general", "lastchannel")) std::abort();
  return 0;
}
