#pragma once
// "Lwext.cfg": whitespace-separated tokens; a decimal count n (1 to 255),
// then n hardware identifiers ("USB\VID_0572&PID_0331") of at most 255
// characters each. Identifiers are matched as written (not upper-cased).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yss {

inline constexpr size_t kMaxConfigBytes = 256 * 1024;
inline constexpr size_t kMaxIdentifier = 255;

// The identifiers to try, in order; nullopt when the count is missing, not a
// number, 0 or above 255. Fewer identifiers than counted: those present.
// A longer identifier is cut to 255 characters.
std::optional<std::vector<std::string>> ParseLwextConfig(std::string_view text);

}  // namespace yss
