#pragma once
// Internals of the code-page conversions: process-wide 8-bit tables built
// once from iconv, the ISO 6937 table of DVB, per-thread iconv handles for
// double-byte code pages, and UTF-8 helpers. Used by text_convert.cpp and
// dvb_text.cpp only.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::text_detail {

enum class TCodePageKind { Unknown, SingleByte, DoubleByte, Iso6937, Utf8 };

TCodePageKind CodePageKind(int codePage);

// A code page of at most 256 characters, each byte mapped to one code point.
// Bytes the code page leaves unassigned map to U+FFFD, so that one unassigned
// byte never costs the rest of a text.
struct TByteTable {
  char32_t CodePoint[256];
  uint8_t Utf8Len[256];
  char Utf8[256][4];
  // Reverse map for encoding, sorted by code point (first byte wins).
  std::vector<std::pair<char32_t, uint8_t>> Reverse;
};

// The table of an 8-bit code page, built on first use (thread-safe), or
// nullptr when the code page is not a supported 8-bit one.
const TByteTable* ByteTable(int codePage);

// iconv name of a double-byte code page ("CP936"), or nullptr.
const char* DoubleByteCharset(int codePage);

// Appends the UTF-8 form of bytes in a double-byte code page; malformed or
// unassigned bytes give U+FFFD, one byte at a time, and decoding continues.
void AppendDoubleByteAsUtf8(std::string& out, std::span<const uint8_t> bytes, const char* charset);

// Encodes UTF-8 into a double-byte code page; unrepresentable characters give '?'.
std::string Utf8ToDbcs(std::string_view utf8, const char* charset);

// ISO 6937 (DVB table 00) → UTF-8, diacritic prefixes combined with their base.
void AppendIso6937AsUtf8(std::string& out, std::span<const uint8_t> bytes);
// UTF-8 → ISO 6937, composed letters written as prefix + base; '?' otherwise.
std::string Utf8ToIso6937(std::string_view utf8);

// UTF-8 helpers.
void AppendUtf8(std::string& out, char32_t cp);
// Decodes one character at p (n > 0 bytes available). Returns the number of
// bytes taken; on a malformed sequence cp is U+FFFD and the count is the
// length of the maximal invalid subpart (at least 1).
size_t DecodeUtf8(const uint8_t* p, size_t n, char32_t& cp, bool& valid);
// True when every sequence is well-formed.
bool IsValidUtf8(std::span<const uint8_t> bytes, bool* hasMultiByte = nullptr);

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace orvane::text_detail
