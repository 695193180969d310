/*
 * Reads a decimal count and then up to that many identifier tokens from the text, with every size
 * bounded.
 */
#include "lwext_config.h"

namespace yss {

namespace {
// Line ends count as blanks, so the count and the identifiers may be spread over several lines.
bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view NextToken(std::string_view& text) {
  size_t i = 0;
  while (i < text.size() && Space(text[i])) ++i;
  size_t j = i;
  while (j < text.size() && !Space(text[j])) ++j;
  std::string_view token = text.substr(i, j - i);
  text.remove_prefix(j);
  return token;
}
}  // namespace

std::optional<std::vector<std::string>> ParseLwextConfig(std::string_view text) {
  // Text beyond 256 KiB is ignored before tokenising.
  if (text.size() > kMaxConfigBytes) text = text.substr(0, kMaxConfigBytes);
  std::string_view countText = NextToken(text);
  // Three digits at most keeps count below 1000, so the sum cannot overflow; the range check
  // follows.
  if (countText.empty() || countText.size() > 3) return std::nullopt;
  int count = 0;
  for (char c : countText) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + (c - '0');
  }
  if (count < 1 || count > 255) return std::nullopt;
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    std::string_view token = NextToken(text);
    // Running out of tokens ends the list early, and tokens after the counted ones are ignored; "3
    // A B" gives {A, B}.
    if (token.empty()) break;
    ids.emplace_back(token.substr(0, kMaxIdentifier));
  }
  return ids;
}

}  // namespace yss
