#pragma once
// The receiver's key codes and the names the plug-in reports for them.
#include <cstdint>

namespace yss {

struct TKeyName {
  uint8_t Code;
  const char* Name;  // 20 characters at most
};

inline constexpr int kKeyCount = 43;
extern const TKeyName kKeyTable[kKeyCount];

// The name of a code (first match), or null for a code not in the table.
const char* KeyName(uint8_t code);

}  // namespace yss
