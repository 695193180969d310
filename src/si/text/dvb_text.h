#pragma once
// Decoding of DVB service-information texts (EN 300 468 Annex A): service and
// provider names, event names and descriptions, component texts.
//
// DecodeDvbText turns one text field into UTF-8 and reports the character
// table it found; DecodeDvbTextAnsi turns a length-prefixed name into the
// system code page for the 8-bit names kept in channel records. Both are pure
// functions of their input and a few process-wide options; every read is
// bounded by the span they are given.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// Options that steer texts without a usable character table. Process-wide
// (see SetTextOptions); a copy can be passed explicitly, e.g. in tests.
struct TTextOptions {
  bool AsAnsi = false;      // [EPG] DVBEPGAsAnsi: no table → system code page, no language rules
  bool AsISO6937 = false;   // [EPG] DVBEPGAsISO6937: no table and no language rule → ISO 6937
  bool Big5Old = false;     // [EPG] Big5_old: selector 0x14 is UCS-2 big-endian, not Big5
  int SystemCodePage = 1252;  // Windows-style code page number of the system 8-bit code page
};

// The options in force for calls without explicit options. Thread-safe.
TTextOptions TextOptions();
void SetTextOptions(const TTextOptions& options);

// What DecodeDvbText found about a text's character table; all zero when the
// text had no selector byte.
struct TTextSelector {
  uint8_t Table = 0;  // selector byte 0x01-0x0B, 0x10-0x15, 0x1F (0x14 → 0x11 under Big5Old,
                      // 0 → 0x15 for a Chinese text recognised as UTF-8), or 0
  uint8_t Byte1 = 0;  // 0x10: first byte after it; 0x1F: encoding_type_id
  uint8_t Byte2 = 0;  // 0x10: second byte after it (the ISO/IEC 8859 part number)

  // The 32-bit form descriptors keep beside a text: byte 0 lowest, fourth byte 0.
  uint32_t Value() const { return Table | (uint32_t(Byte1) << 8) | (uint32_t(Byte2) << 16); }
  bool operator==(const TTextSelector&) const = default;
};

// Pass as length: the first byte of the data is the text length.
constexpr int kDvbTextLengthPrefixed = -1;

struct TDvbText {
  std::string Text;        // UTF-8
  TTextSelector Selector;
  int Count = 1;           // text bytes (selector bytes included) + 1
  size_t Consumed = 0;     // bytes taken from the span (length byte included); advance by this
  bool Truncated = false;  // the declared length ran past the end of the span
};

// Decodes one text. `data` holds the text (or, with kDvbTextLengthPrefixed,
// a length byte and then the text); `length` is the number of text bytes, or
// kDvbTextLengthPrefixed; a length of 0 or less (other than that) is an empty
// text. A length beyond the span is cut to the span and reported Truncated.
// `language` is the text's ISO 639 code as returned by NormalizeLanguageCode,
// or empty. The result is always valid UTF-8.
TDvbText DecodeDvbText(std::span<const uint8_t> data, int length, std::string_view language,
                       const TTextOptions& options);
TDvbText DecodeDvbText(std::span<const uint8_t> data, int length, std::string_view language = {});

// Decodes a length-prefixed name (one length byte, then that many bytes) into
// the system code page of the options. Bytes the code page cannot represent
// become '?'.
std::string DecodeDvbTextAnsi(std::span<const uint8_t> field, const TTextOptions& options);
std::string DecodeDvbTextAnsi(std::span<const uint8_t> field);

// Removes DVB control codes from 8-bit text: a byte whose low 7 bits are below
// 0x20 (0x00-0x1F, 0x80-0x9F) is dropped, except 0x0A and 0x8A (CR/LF), which
// become `replacement`.
std::string ControlStrip(std::span<const uint8_t> bytes, char replacement);

}  // namespace orvane
