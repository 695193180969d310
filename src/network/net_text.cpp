/*
 * Cleans text received from the network and offers case-insensitive helpers. CleanNetText walks
 * the bytes and drops control characters. It uses Utf8Length to copy whole valid sequences and
 * puts '?' in place of any other byte. LowerAscii underlies StartsWithNoCase and the name search
 * in HeaderValue.
 */
#include "network/net_text.h"

#include <algorithm>
#include <cctype>

namespace orvane {

namespace {

// Length of a valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  uint32_t cp = 0;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) n = 2, cp = b & 0x1F;
  else if ((b & 0xF0) == 0xE0) n = 3, cp = b & 0x0F;
  else if ((b & 0xF8) == 0xF0) n = 4, cp = b & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so the result is 0.
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  // C1 controls are control characters too.
  if (cp >= 0x80 && cp <= 0x9F) return 0;
  return n;
}

}  // namespace

std::string CleanNetText(std::string_view text, size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes));
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      // A control character: a blank where it separated words, else nothing.
      if ((b == '\t' || b == '\r' || b == '\n') && !out.empty() && out.back() != ' ') out += ' ';
      ++i;
      continue;
    }
    size_t n = Utf8Length(text, i);
    if (n == 0) {
      // Copying stops at the first character that would go past maxBytes, so a sequence is never
      // split; the trim below may make the result shorter still.
      if (out.size() + 1 > maxBytes) break;
      out += '?';
      ++i;
      continue;
    }
    if (out.size() + n > maxBytes) break;
    out.append(text.substr(i, n));
    i += n;
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  out.erase(0, first);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && LowerAscii(text.substr(0, prefix.size())) == LowerAscii(prefix);
}

std::string HeaderValue(std::string_view text, std::string_view name, std::string_view terminator) {
  // ASCII lower-casing keeps the length, so an offset found in lower also indexes text. The
  // terminator is searched in text as given, with its case. The first match anywhere counts, even
  // one inside another header's value.
  const std::string lower = LowerAscii(text);
  const size_t at = lower.find(LowerAscii(name));
  if (at == std::string::npos) return {};
  const size_t start = at + name.size();
  size_t end = terminator.empty() ? std::string::npos : text.find(terminator, start);
  if (end == std::string::npos) end = text.size();
  std::string_view v = text.substr(start, end - start);
  const size_t b = v.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  v.remove_prefix(b);
  v.remove_suffix(v.size() - (v.find_last_not_of(" \t\r\n") + 1));
  return std::string(v);
}

bool IsServerAddressText(std::string_view text) {
  // 253 bytes is the longest text a DNS name can have.
  if (text.empty() || text.size() > 253) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
}

}  // namespace orvane
