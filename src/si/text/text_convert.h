#pragma once
// Conversions between UTF-8, UTF-16 ("wide") and code pages. Code pages are
// named by their Windows numbers (1252, 936, 28595 for ISO/IEC 8859-5, 20269
// for the ISO 6937 table of DVB, 65001 for UTF-8), because that is how guide
// texts and settings store them. 8-bit code pages are 256-entry tables built
// once from iconv; double-byte code pages (932, 936, 949, 950) go through a
// per-thread cached iconv handle. Nothing here fails on bad input: unknown
// bytes become U+FFFD and decoding continues.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

constexpr int kCodePageUtf8 = 65001;
constexpr int kCodePageIso6937 = 20269;  // DVB table 00 (ISO/IEC 6937 with the euro sign)

// Windows-style number of ISO/IEC 8859 part n (1-16), 0 for a part that does not exist.
int Iso8859CodePage(int part);

// True when the code page is one this system can convert.
bool IsSupportedCodePage(int codePage);

// UTF-16 → UTF-8. A surrogate pair becomes one four-byte sequence; a lone
// surrogate becomes U+FFFD.
std::string WideToUtf8(std::u16string_view wide);

// UTF-8 → UTF-16. Each malformed sequence (maximal invalid subpart) gives one
// U+FFFD and decoding resumes at the first byte that is not part of it;
// four-byte sequences become surrogate pairs.
std::u16string Utf8ToWide(std::string_view utf8);

// Any bytes → valid UTF-8, with the same replacement rule as Utf8ToWide.
std::string SanitizeUtf8(std::string_view bytes);

// Bytes in a code page → UTF-16 / UTF-8. An unknown code page gives an empty
// result; unassigned or malformed bytes give U+FFFD.
std::u16string CodePageToWide(std::span<const uint8_t> bytes, int codePage);
std::string CodePageToUtf8(std::span<const uint8_t> bytes, int codePage);

// UTF-16 / UTF-8 → the given code page (default: the system code page of
// TextOptions()). Characters the code page cannot represent become '?'.
std::string WideToSystem(std::u16string_view wide);
std::string WideToCodePage(std::u16string_view wide, int codePage);
std::string Utf8ToCodePage(std::string_view utf8, int codePage);

// Code page of a font charset number stored with guide texts; 0 means the
// system code page.
int CharsetCodePage(uint8_t charset);

// Guide text with its charset byte → UTF-16: 255 is UTF-8, otherwise the
// charset's code page (the system code page for unknown charsets).
std::u16string DecodeCharsetText(std::span<const uint8_t> bytes, uint8_t charset);

}  // namespace orvane
