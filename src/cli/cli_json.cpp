/*
 * Renders JSON values as text in three layouts and turns outside text into valid UTF-8 before it
 * is stored in JSON. Compact output is the library's one-line dump, with invalid UTF-8 replaced
 * rather than thrown on. Spaced walks objects and arrays recursively and dumps only keys and
 * scalars through that same call. ItemPerLine puts each top-level array element on its own line.
 * ValidUtf8 scans with SequenceLength, copying well-formed sequences and writing every other byte
 * as "\xHH" through AppendEscaped, which LanguageText uses as well.
 */
#include "cli/cli_json.h"

#include <cstdio>

namespace orvane::cli {

namespace {

// An indent of -1 gives one line with no spaces, ensure_ascii false keeps UTF-8 bytes as they are,
// and error_handler_t::replace puts U+FFFD in place of invalid UTF-8 instead of throwing.
std::string Scalar(const TJson& v) { return v.dump(-1, ' ', false, TJson::error_handler_t::replace); }

// Keys go through Scalar so that their quoting and escaping match compact output, and fields come
// out in stored order. Example: {"a":1,"b":[2,3]} becomes {"a": 1, "b": [2, 3]}. An empty object
// gives "{}" and an empty array gives "[]".
std::string Spaced(const TJson& v) {
  std::string out;
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v.items()) {
      if (!first) out += ", ";
      first = false;
      out += Scalar(TJson(key));
      out += ": ";
      out += Spaced(item);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += Spaced(v[i]);
    }
    out += ']';
  } else {
    out = Scalar(v);
  }
  return out;
}

// Writes upper-case hex. Example: 0xE9 has a high nibble of 14 and a low nibble of 9, so "\xE9" is
// appended, four characters for one byte.
void AppendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
size_t SequenceLength(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  size_t n;
  // Only the second byte gets narrowed bounds; every later byte just has to be 10xxxxxx.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // C0 and C1 are left out because they could only start overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected before any byte past the end is read.
  // Example: "\xE2\x82" at the end gives 0, so both bytes are escaped one by one.
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

// ItemPerLine applies only to arrays; any other value is written Spaced.
std::string JsonText(const TJson& value, TJsonStyle style) {
  switch (style) {
    case TJsonStyle::Compact: return Scalar(value);
    case TJsonStyle::Spaced: return Spaced(value);
    case TJsonStyle::ItemPerLine: {
      if (!value.is_array()) return Spaced(value);
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        // Example: [1,[2,3]] becomes "[\n 1,\n [2, 3]\n]", and an empty array stays "[]".
        out += i ? ",\n " : "\n ";
        out += Spaced(value[i]);
      }
      out += value.empty() ? "]" : "\n]";
      return out;
    }
  }
  // Reached only for a style value outside the enumerators.
  return Scalar(value);
}

void PrintJson(const TJson& value, TJsonStyle style) {
  const std::string text = JsonText(value, style);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// The reserve is only a starting size, because each escaped byte grows from one character to four.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceLength(text, i);
    // Only the first byte is escaped, so the scan picks up again at the next byte. Example:
    // "\xC3(" gives "\xC3" followed by "(".
    if (n == 0) {
      AppendEscaped(out, static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Three letters and the empty code pass unchanged. Any other code is escaped byte by byte, and the
// backslash is escaped too, so a literal backslash cannot pass for an escape. Example: "e\n" with
// a real backslash gives "e\x5Cn", while "en" passes as it is because its bytes are printable.
std::string LanguageText(std::string_view code) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (code.empty() || (code.size() == 3 && letter(code[0]) && letter(code[1]) && letter(code[2])))
    return std::string(code);
  std::string out;
  for (char ch : code) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\')
      out += ch;
    else
      AppendEscaped(out, c);
  }
  return out;
}

// An empty text becomes JSON null, not "".
TJson TextOrNull(std::string_view text) { return text.empty() ? TJson(nullptr) : TJson(ValidUtf8(text)); }

}  // namespace orvane::cli
