/*
 * Converts text between UTF-8, UTF-16, code pages and Windows charset identifiers. UTF-8 is the
 * hub: wide and code-page conversions go through it, and every path to UTF-8 ends in valid UTF-8,
 * with U+FFFD for bad input. Code pages are dispatched by CodePageKind onto byte tables or the
 * helpers of code_pages.h; a single-byte page needs a built ByteTable, and an unknown or
 * table-less page yields an empty result.
 */
#include "si/text/text_convert.h"

#include <algorithm>

#include "si/text/code_pages.h"
#include "si/text/dvb_text.h"

namespace orvane {

using namespace text_detail;

// Parts 1-16 map to 28591-28606, so part 5 gives 28595; part 12 and anything outside that range
// give 0.
int Iso8859CodePage(int part) {
  if (part < 1 || part > 16 || part == 12) return 0;
  return 28590 + part;
}

bool IsSupportedCodePage(int codePage) {
  switch (CodePageKind(codePage)) {
    case TCodePageKind::Unknown: return false;
    // Single-byte pages count only when a byte table was built; every other known kind is reported
    // supported.
    case TCodePageKind::SingleByte: return ByteTable(codePage) != nullptr;
    default: return true;
  }
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size() * 3 / 2);
  // Surrogate pairs combine into one code point; an unpaired surrogate becomes U+FFFD.
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    // ASCII is copied directly; other sequences are decoded, and code points above U+FFFF are
    // split into a surrogate pair, so U+1F600 gives D83D DE00.
    if (p[i] < 0x80) {
      out.push_back(p[i++]);
      continue;
    }
    char32_t cp;
    bool valid;
    i += DecodeUtf8(p + i, utf8.size() - i, cp, valid);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

std::string SanitizeUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // Valid input is copied as it is; otherwise each invalid sequence that DecodeUtf8 reports
  // becomes one U+FFFD.
  if (IsValidUtf8({p, bytes.size()})) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    bool valid;
    size_t len = DecodeUtf8(p + i, bytes.size() - i, cp, valid);
    if (valid) out.append(bytes.substr(i, len));
    else AppendUtf8(out, kReplacement);
    i += len;
  }
  return out;
}

std::string CodePageToUtf8(std::span<const uint8_t> bytes, int codePage) {
  std::string out;
  switch (CodePageKind(codePage)) {
    case TCodePageKind::Unknown:
      break;
    case TCodePageKind::Utf8:
      out = SanitizeUtf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      break;
    case TCodePageKind::Iso6937:
      out.reserve(bytes.size() + bytes.size() / 4);
      AppendIso6937AsUtf8(out, bytes);
      break;
    case TCodePageKind::DoubleByte:
      AppendDoubleByteAsUtf8(out, bytes, DoubleByteCharset(codePage));
      break;
    case TCodePageKind::SingleByte: {
      const TByteTable* t = ByteTable(codePage);
      if (!t) break;
      out.reserve(bytes.size() + bytes.size() / 2);
      for (uint8_t b : bytes) {
        // ASCII bytes that the table maps to themselves are copied; every other byte takes the
        // table's precomputed UTF-8 bytes.
        if (b < 0x80 && t->CodePoint[b] == b) out.push_back(char(b));
        else out.append(t->Utf8[b], t->Utf8Len[b]);
      }
      break;
    }
  }
  return out;
}

std::u16string CodePageToWide(std::span<const uint8_t> bytes, int codePage) {
  return Utf8ToWide(CodePageToUtf8(bytes, codePage));
}

std::string Utf8ToCodePage(std::string_view utf8, int codePage) {
  // Sanitised first so the decoding loop below sees only valid UTF-8.
  std::string valid = SanitizeUtf8(utf8);
  switch (CodePageKind(codePage)) {
    case TCodePageKind::Unknown: return {};
    case TCodePageKind::Utf8: return valid;
    case TCodePageKind::Iso6937: return Utf8ToIso6937(valid);
    case TCodePageKind::DoubleByte: return Utf8ToDbcs(valid, DoubleByteCharset(codePage));
    case TCodePageKind::SingleByte: break;
  }
  const TByteTable* t = ByteTable(codePage);
  if (!t) return {};
  std::string out;
  out.reserve(valid.size());
  const auto* p = reinterpret_cast<const uint8_t*>(valid.data());
  for (size_t i = 0; i < valid.size();) {
    char32_t cp;
    bool ok;
    i += DecodeUtf8(p + i, valid.size() - i, cp, ok);
    // Reverse must be sorted by code point for this binary search; a code point with no byte in
    // the page becomes '?'.
    auto it = std::lower_bound(t->Reverse.begin(), t->Reverse.end(), cp,
                               [](const auto& e, char32_t c) { return e.first < c; });
    out.push_back(it != t->Reverse.end() && it->first == cp ? char(it->second) : '?');
  }
  return out;
}

std::string WideToCodePage(std::u16string_view wide, int codePage) {
  return Utf8ToCodePage(WideToUtf8(wide), codePage);
}

std::string WideToSystem(std::u16string_view wide) {
  // Reads the current options on each call, so a later SetTextOptions takes effect.
  return WideToCodePage(wide, TextOptions().SystemCodePage);
}

int CharsetCodePage(uint8_t charset) {
  // Windows font charset identifiers to code pages, so 204 gives 1251; unlisted values give 0.
  switch (charset) {
    case 0: return 1252;
    case 128: return 932;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 238: return 1250;
    default: return 0;
  }
}

std::u16string DecodeCharsetText(std::span<const uint8_t> bytes, uint8_t charset) {
  // 255 marks UTF-8; a charset with no code page falls back to the system code page of the
  // options, while 0 always means 1252.
  if (charset == 255) return Utf8ToWide({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  int cp = CharsetCodePage(charset);
  if (cp == 0) cp = TextOptions().SystemCodePage;
  return CodePageToWide(bytes, cp);
}

}  // namespace orvane
