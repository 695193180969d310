/*
 * Turns one command text into option fields: the text is trimmed and split into arguments at line
 * breaks, and each argument's first two characters are looked up in kOptions. The option's
 * position in that string picks a case in a switch. The remaining characters are the option's
 * value, read with the strict number parsers defined here. Any argument that matches no option
 * becomes the media name, so the last such argument wins.
 */
#include "app/param_parser.h"

#include <charconv>
#include <limits>

namespace orvane {
namespace {

// Each case number is the 1-based offset of the option's "-" here, e.g. "-c" starts at offset 4
// and becomes case 5. Two-character matches that do not start with "-" land on even positions and
// fall to default.
constexpr std::string_view kOptions = "-f-m-c-x-d-t-nosplash-wizard-a-killstartupscreen-v-s-i";

// Bytes up to 0x20 count; UTF-8 bytes from 0x80 up are never trimmed.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool ParseUnsigned(std::string_view s, uint32_t& value) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // Only digits pass the loop, and from_chars fails on values above 4294967295, so overflow yields
  // false.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && p == s.data() + s.size();
}

// The value of the leading digits (0 when there are none or they overflow).
uint32_t LeadingDigits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  uint32_t v = 0;
  // "12ab" gives 12, while "ab" and an overflowing "99999999999x" both give 0.
  if (n == 0 || !ParseUnsigned(s.substr(0, n), v)) return 0;
  return v;
}

}  // namespace

bool ParseWholeNumber(std::string_view s, int32_t& value) {
  if (s.empty()) return false;
  std::string_view digits = s;
  // Only one sign is taken; "+-5" fails the digit loop and "-" alone fails the emptiness check.
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  // Parsing the digits into 64 bits lets "-2147483648" through: the 2147483648 fits int64, is
  // negated, and then passes the range check.
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return false;
  if (s[0] == '-') v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::vector<std::string> TParamParser::SplitArguments(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlankOrControl(text[b])) ++b;
  while (e > b && IsBlankOrControl(text[e - 1])) --e;
  // An all-blank text trims to empty, and the loop below still returns one empty argument.
  text = text.substr(b, e - b);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    // Consecutive breaks keep empty arguments, e.g. "a\n\nb" yields "a", "", "b".
    lines.emplace_back(text.substr(start, end - start));
    if (end == text.size()) break;
    // CR LF is one break; CR alone and LF alone are one break each.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

TParamParser::TParamParser(std::string_view text) {
  for (const std::string& arg : SplitArguments(text)) {
    // Empty and one-character arguments can match nothing, so they are skipped rather than taken
    // as a media name.
    if (arg.size() <= 1) continue;
    size_t pos = kOptions.find(std::string_view(arg).substr(0, 2));
    int position = pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
    std::string_view value = std::string_view(arg).substr(2);
    switch (position) {
      case 1:
        Fullscreen = true;
        break;
      case 3:
        Minimize = true;
        break;
      case 5: {
        // A bare "-c" is a stop request and leaves the channel fields untouched.
        if (value.empty()) {
          StopRequest = true;
          break;
        }
        int32_t index;
        // A signed number is accepted too, so "-c-3" sets ChannelIndex to -3.
        if (ParseWholeNumber(value, index)) {
          ChannelIndex = index;
          break;
        }
        // A name lookup sets ChannelIndex to 0 instead of the default -1.
        ChannelIndex = 0;
        std::string_view name = value;
        size_t colon = value.find(':');
        if (colon != std::string_view::npos) {
          std::string_view after = value.substr(colon + 1);
          uint32_t id;
          // "-cNews:42" gives name "News" and id 42, while "-cNews:4x" keeps the whole "News:4x"
          // as the name with id 4 from LeadingDigits.
          if (ParseUnsigned(after, id)) {
            ChannelID = id;
            name = value.substr(0, colon);
          } else {
            ChannelID = LeadingDigits(after);
          }
        }
        ChannelName = std::string(name);
        break;
      }
      case 7: {
        int32_t number;
        if (ParseWholeNumber(value, number)) Commands.push_back(number);
        break;
      }
      case 9: case 11: case 22: case 49: case 53:
        break;
      case 13: case 31:
        NoSplash = true;
        break;
      case 29: {
        size_t colon = value.find(':');
        // The value needs a colon with at least one character after it; "-ax:" leaves AValue
        // unchanged.
        if (colon != std::string_view::npos && colon + 1 < value.size()) AValue = std::string(value.substr(colon + 1));
        break;
      }
      case 51: {
        int32_t n;
        // A value that is not a whole number stores -1, so a later bad "-s" resets an earlier good
        // one.
        SValue = ParseWholeNumber(value, n) ? n : -1;
        break;
      }
      default:
        MediaName = arg;
        break;
    }
  }
}

}  // namespace orvane
