#include "si/text/dvb_text.h"

#include <atomic>

#include "si/text/arib.h"
#include "si/text/code_pages.h"
#include "si/text/huffman.h"
#include "si/text/text_convert.h"
#include "si/text/text_decoders.h"

namespace orvane {

using namespace text_detail;

namespace {

std::atomic<bool> gAsAnsi{false};
std::atomic<bool> gAsIso6937{false};
std::atomic<bool> gBig5Old{false};
std::atomic<int> gSystemCodePage{1252};
// The built-in decoders; tests may plug in others.
std::atomic<THuffmanDecodeFn> gHuffman{&HuffmanDecode};
std::atomic<TAribDecodeFn> gArib{&DecodeAribText};

constexpr int kCodePageKsx1001 = 949;
constexpr int kCodePageGb2312 = 936;
constexpr int kCodePageBig5 = 950;

bool IsSelector(uint8_t b) { return (b >= 0x01 && b <= 0x0B) || (b >= 0x10 && b <= 0x15) || b == 0x1F; }
bool IsDoubleByteSelector(uint8_t t) { return t == 0x12 || t == 0x13 || t == 0x14; }

// Language codes arrive lower-cased from the descriptors; compare without
// regard to case all the same.
bool LangIs(std::string_view lang, std::string_view code) {
  if (lang.size() != code.size()) return false;
  for (size_t i = 0; i < lang.size(); ++i)
    if ((lang[i] | 0x20) != code[i]) return false;
  return true;
}

template <size_t N>
bool LangIn(std::string_view lang, const std::string_view (&codes)[N]) {
  for (auto c : codes)
    if (LangIs(lang, c)) return true;
  return false;
}

int SystemCodePageOf(const TTextOptions& o) {
  return IsSupportedCodePage(o.SystemCodePage) ? o.SystemCodePage : 1252;
}

// Polish, Hungarian and Romanian texts come both as ISO 6937 and as ISO/IEC
// 8859-2. In ISO 6937 the accents are prefixes 0xC1-0xCF in front of a
// letter, so one such byte right after a printable byte gives it away.
bool LooksLikeIso6937(std::span<const uint8_t> bytes) {
  for (size_t i = 1; i < bytes.size(); ++i)
    if (bytes[i] >= 0xC1 && bytes[i] <= 0xCF && bytes[i - 1] > 0x20) return true;
  return false;
}

int NoTableCodePage(std::span<const uint8_t> bytes, std::string_view lang, const TTextOptions& o) {
  static constexpr std::string_view kCyrillic[] = {"rus", "bul"};
  static constexpr std::string_view kIso6937Langs[] = {"hrv", "cze", "slo", "slk",
                                                        "ces", "slv", "plk", "rom"};
  static constexpr std::string_view kAccentTest[] = {"pol", "hun", "ron"};
  if (o.AsAnsi) return SystemCodePageOf(o);
  if (LangIn(lang, kCyrillic)) return Iso8859CodePage(5);
  if (LangIs(lang, "ara")) return Iso8859CodePage(6);
  if (LangIs(lang, "gre")) return Iso8859CodePage(7);
  if (LangIs(lang, "heb")) return Iso8859CodePage(8);
  if (LangIs(lang, "tur")) return Iso8859CodePage(9);
  if (LangIn(lang, kIso6937Langs)) return kCodePageIso6937;
  if (LangIn(lang, kAccentTest)) return LooksLikeIso6937(bytes) ? kCodePageIso6937 : Iso8859CodePage(2);
  return o.AsISO6937 ? kCodePageIso6937 : SystemCodePageOf(o);
}

// The code page for the (control-stripped) bytes of a text with selector
// `sel`, following EN 300 468 Annex A.
int ChooseCodePage(const TTextSelector& sel, std::span<const uint8_t> bytes, std::string_view lang,
                   const TTextOptions& o) {
  switch (sel.Table) {
    case 0x01: return LangIs(lang, "pol") ? kCodePageIso6937 : Iso8859CodePage(5);
    case 0x02: return Iso8859CodePage(6);
    case 0x03: return Iso8859CodePage(7);
    case 0x04: return Iso8859CodePage(8);
    case 0x05: return Iso8859CodePage(9);
    case 0x06: return Iso8859CodePage(10);
    case 0x07: return Iso8859CodePage(11);
    case 0x09: return Iso8859CodePage(13);
    case 0x0A: return Iso8859CodePage(14);
    case 0x0B: return Iso8859CodePage(15);
    case 0x10: {
      // Parts 1-15 as EN 300 468 table A.4 lists them (12 was never published).
      int part = sel.Byte2;
      if (part >= 1 && part <= 15 && part != 12) return Iso8859CodePage(part);
      break;
    }
    case 0x12: return kCodePageKsx1001;
    case 0x13: return kCodePageGb2312;
    case 0x14: return kCodePageBig5;
    default: break;  // 0x08 (reserved), 0x1F of other types, no selector
  }
  return NoTableCodePage(bytes, lang, o);
}

// UCS-2 big-endian; an odd last byte is ignored. Surrogate pairs are joined;
// the DVB control codes in the private use area (U+E080-U+E09F) are dropped,
// except U+E08A (CR/LF), which becomes `crlf`.
std::string Ucs2ToUtf8(std::span<const uint8_t> bytes, char crlf) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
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
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    if (c >= 0xE080 && c <= 0xE09F) {
      if (c == 0xE08A) out.push_back(crlf);
      continue;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Text with selector 0x15. The encoded C1 controls (0xC2 0x80-0x9F) are
// removed, CR/LF (0xC2 0x8A) becomes `crlf`. Broadcasters also put the raw
// DVB control bytes 0x80-0x9F into UTF-8 text; where such a byte is not part
// of a valid sequence it is handled the same way, except that a raw 0x8A at
// the very end is dropped. Any other malformed sequence becomes U+FFFD, so
// the result is always valid UTF-8 and no valid character is ever cut.
std::string CleanUtf8(std::span<const uint8_t> bytes, char crlf) {
  std::string out;
  out.reserve(bytes.size());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const uint8_t b = bytes[i];
    if (b < 0x80) {
      out.push_back(char(b));
      ++i;
      continue;
    }
    char32_t cp;
    bool valid;
    size_t len = DecodeUtf8(bytes.data() + i, n - i, cp, valid);
    if (valid) {
      if (cp >= 0x80 && cp <= 0x9F) {
        if (cp == 0x8A) out.push_back(crlf);
      } else {
        out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
      }
    } else if (b >= 0x80 && b <= 0x9F) {
      if (b == 0x8A && i + 1 < n) out.push_back(crlf);
    } else {
      AppendUtf8(out, kReplacement);
    }
    i += len;
  }
  return out;
}

void DecodeBody(std::span<const uint8_t> text, std::string_view lang, const TTextOptions& o,
                TDvbText& r) {
  if (text.empty()) return;
  TTextSelector& sel = r.Selector;
  std::span<const uint8_t> body = text;
  const uint8_t first = text[0];
  if (IsSelector(first)) {
    sel.Table = first;
    size_t skip = 1;
    if (first == 0x10) {
      if (text.size() >= 2) sel.Byte1 = text[1];
      if (text.size() < 3) return;
      sel.Byte2 = text[2];
      skip = 3;
    } else if (first == 0x1F) {
      if (text.size() < 2) return;
      sel.Byte1 = text[1];
      skip = 2;
    } else if (first == 0x14 && o.Big5Old) {
      sel.Table = 0x11;
    }
    body = text.subspan(skip);
  } else if (first == 0x0E || first == 0x0F || first == 0x19 || first == 0x1B || first == 0x1D ||
             LangIs(lang, "jpn")) {
    if (TAribDecodeFn arib = gArib.load(std::memory_order_acquire)) {
      std::string decoded;
      if (arib(text, LangIs(lang, "jpn"), decoded)) {
        r.Text = SanitizeUtf8(decoded);
        return;
      }
    }
  }
  if (body.empty()) return;

  if (sel.Table == 0x11) {
    r.Text = Ucs2ToUtf8(body, '\n');
    return;
  }
  if (sel.Table == 0x1F && (sel.Byte1 == 1 || sel.Byte1 == 2)) {
    if (THuffmanDecodeFn huffman = gHuffman.load(std::memory_order_acquire))
      r.Text = SanitizeUtf8(huffman(sel.Byte1 + 1, body));
    return;
  }
  if (sel.Table == 0 && LangIs(lang, "chi")) {
    bool multiByte = false;
    if (IsValidUtf8(body, &multiByte) && multiByte) sel.Table = 0x15;
  }
  if (sel.Table == 0x15) {
    r.Text = CleanUtf8(body, '\n');
    return;
  }
  if (IsDoubleByteSelector(sel.Table)) {
    r.Text = CodePageToUtf8(body, ChooseCodePage(sel, body, lang, o));
    return;
  }
  std::string stripped = ControlStrip(body, '\n');
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(stripped.data()), stripped.size());
  r.Text = CodePageToUtf8(bytes, ChooseCodePage(sel, bytes, lang, o));
}

}  // namespace

TTextOptions TextOptions() {
  TTextOptions o;
  o.AsAnsi = gAsAnsi.load(std::memory_order_relaxed);
  o.AsISO6937 = gAsIso6937.load(std::memory_order_relaxed);
  o.Big5Old = gBig5Old.load(std::memory_order_relaxed);
  o.SystemCodePage = gSystemCodePage.load(std::memory_order_relaxed);
  return o;
}

void SetTextOptions(const TTextOptions& options) {
  gAsAnsi = options.AsAnsi;
  gAsIso6937 = options.AsISO6937;
  gBig5Old = options.Big5Old;
  gSystemCodePage = SystemCodePageOf(options);
}

void SetSiTextDecoders(const TSiTextDecoders& decoders) {
  gHuffman.store(decoders.Huffman, std::memory_order_release);
  gArib.store(decoders.Arib, std::memory_order_release);
}

TSiTextDecoders SiTextDecoders() {
  return {gHuffman.load(std::memory_order_acquire), gArib.load(std::memory_order_acquire)};
}

std::string ControlStrip(std::span<const uint8_t> bytes, char replacement) {
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) {
    if ((b & 0x7F) >= 0x20) out.push_back(char(b));
    else if (b == 0x0A || b == 0x8A) out.push_back(replacement);
  }
  return out;
}

TDvbText DecodeDvbText(std::span<const uint8_t> data, int length, std::string_view language,
                       const TTextOptions& options) {
  TDvbText r;
  size_t pos = 0;
  if (length == kDvbTextLengthPrefixed) {
    if (data.empty()) {
      r.Truncated = true;
      return r;
    }
    length = data[0];
    pos = 1;
  }
  r.Consumed = pos;
  if (length <= 0) return r;
  size_t len = size_t(length);
  if (len > data.size() - pos) {
    len = data.size() - pos;
    r.Truncated = true;
  }
  r.Count = int(len) + 1;
  r.Consumed = pos + len;
  DecodeBody(data.subspan(pos, len), language, options, r);
  return r;
}

TDvbText DecodeDvbText(std::span<const uint8_t> data, int length, std::string_view language) {
  return DecodeDvbText(data, length, language, TextOptions());
}

std::string DecodeDvbTextAnsi(std::span<const uint8_t> field, const TTextOptions& options) {
  if (field.empty()) return {};
  std::span<const uint8_t> text = field.subspan(1, std::min<size_t>(field[0], field.size() - 1));
  if (text.empty()) return {};
  const int systemCp = SystemCodePageOf(options);
  TTextSelector sel;
  const uint8_t first = text[0];
  if ((first >= 0x01 && first <= 0x0B) || (first >= 0x10 && first <= 0x15)) {
    sel.Table = first;
    size_t skip = 1;
    if (first == 0x10) {
      if (text.size() < 3) return {};
      sel.Byte1 = text[1];
      sel.Byte2 = text[2];
      skip = 3;
    } else if (first == 0x14 && options.Big5Old) {
      sel.Table = 0x11;
    }
    text = text.subspan(skip);
  }
  if (sel.Table == 0x11) return Utf8ToCodePage(Ucs2ToUtf8(text, ' '), systemCp);
  if (sel.Table == 0x15) return Utf8ToCodePage(CleanUtf8(text, ' '), systemCp);
  // Double-byte texts keep their bytes: 0x80-0x9F are trail bytes there.
  std::string stripped = IsDoubleByteSelector(sel.Table)
                             ? std::string(reinterpret_cast<const char*>(text.data()), text.size())
                             : ControlStrip(text, ' ');
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(stripped.data()), stripped.size());
  int cp = ChooseCodePage(sel, bytes, {}, options);
  if (cp == systemCp) return stripped;
  return Utf8ToCodePage(CodePageToUtf8(bytes, cp), systemCp);
}

std::string DecodeDvbTextAnsi(std::span<const uint8_t> field) {
  return DecodeDvbTextAnsi(field, TextOptions());
}

}  // namespace orvane
