/*
 * Parses an ATSC multiple string structure in one pass over a span and decodes each segment to
 * UTF-8. The constructor reads counts and headers through a bounded take helper that flags the
 * structure malformed and jumps to the end on any short read. AppendSegment turns each segment's
 * bytes into text by compression type and mode, reaching Huffman decoding only through the
 * SiTextDecoders hook.
 */
#include "si/text/multiple_string.h"

#include "si/text/code_pages.h"
#include "si/text/text_convert.h"
#include "si/text/text_decoders.h"

namespace orvane {

using namespace text_detail;

namespace {

// Modes whose bytes are the low byte of a Unicode character in page `mode`
// (ATSC A/65 table 6.41).
bool IsPageMode(uint8_t mode) {
  // Example: mode 0x04 with byte 0x10 gives U+0410.
  return mode <= 0x06 || (mode >= 0x09 && mode <= 0x10) || (mode >= 0x20 && mode <= 0x27) ||
         (mode >= 0x30 && mode <= 0x33);
}

void AppendSegment(std::string& out, uint8_t compression, uint8_t mode, std::span<const uint8_t> bytes) {
  // Compression 1 and 2 select Huffman tables 0 and 1; without a registered decoder the segment
  // adds nothing.
  if (compression == 1 || compression == 2) {
    // The decode trees of A/65 Annex C yield 7-bit characters and escaped
    // 8-bit literals, i.e. ISO/IEC 8859-1 bytes.
    if (THuffmanDecodeFn huffman = SiTextDecoders().Huffman)
      for (char c : huffman(compression - 1, bytes)) AppendUtf8(out, uint8_t(c));
    return;
  }
  // Other compression types, and modes not handled below, add no text.
  if (compression != 0) return;
  if (IsPageMode(mode)) {
    for (uint8_t b : bytes) AppendUtf8(out, char32_t(mode) << 8 | b);
  } else if (mode == 0x3E) {
    out += "<Compressed Unicode - not supported>";
  } else if (mode == 0x3F) {
    // Text is UTF-16 big-endian in whole pairs, so an odd last byte is dropped. A high surrogate
    // followed by a low one combines: D8 3D DE 00 gives U+1F600; a lone surrogate becomes U+FFFD.
    const size_t n = bytes.size() & ~size_t(1);
    for (size_t i = 0; i < n; i += 2) {
      char32_t c = char32_t(bytes[i] << 8 | bytes[i + 1]);
      if (c >= 0xD800 && c <= 0xDBFF && i + 3 < n) {
        char32_t lo = char32_t(bytes[i + 2] << 8 | bytes[i + 3]);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
          i += 2;
          continue;
        }
      }
      AppendUtf8(out, c >= 0xD800 && c <= 0xDFFF ? kReplacement : c);
    }
  }
}

}  // namespace

TMultipleString::TMultipleString(std::span<const uint8_t> data) {
  size_t pos = 0;
  auto take = [&](size_t n) -> std::span<const uint8_t> {
    // Comparing the remaining bytes with n, rather than pos + n with the size, cannot overflow.
    if (data.size() - pos < n) {
      malformed_ = true;
      pos = data.size();
      return {};
    }
    auto s = data.subspan(pos, n);
    pos += n;
    return s;
  };
  auto byte = [&](uint8_t& v) {
    auto s = take(1);
    if (s.empty()) return false;
    v = s[0];
    return true;
  };
  uint8_t numberStrings = 0;
  if (byte(numberStrings)) {
    for (int i = 0; i < numberStrings && !malformed_; ++i) {
      auto lang = take(3);
      if (lang.empty()) break;
      TMultipleStringStructure item;
      for (uint8_t c : lang) item.Language.push_back(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
      item.Language = SanitizeUtf8(item.Language);
      uint8_t segments = 0;
      if (byte(segments)) {
        for (int k = 0; k < segments; ++k) {
          uint8_t compression = 0, mode = 0, count = 0;
          if (!byte(compression) || !byte(mode) || !byte(count)) break;
          auto bytes = take(count);
          // A zero count yields an empty span without being malformed, so the flag, not emptiness,
          // tells a short read.
          if (malformed_) break;
          AppendSegment(item.Text, compression, mode, bytes);
        }
      }
      // A string is kept even when its segments were cut short, with the text decoded up to there.
      strings_.push_back(std::move(item));
    }
  }
  // After a short read this is the whole span, since take moved pos to the end.
  consumed_ = pos;
}

TMultipleStringStructure TMultipleString::Item(int index) const {
  if (index < 0 || index >= Count()) return {};
  return strings_[size_t(index)];
}

}  // namespace orvane
