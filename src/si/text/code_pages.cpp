/*
 * Converts text between UTF-8 and code pages identified by Windows code page numbers. 8-bit code
 * pages go through 256-entry tables that ByteTable builds once per process from iconv. Double-byte
 * code pages go through iconv handles that TIconvCache keeps per thread. DVB's ISO 6937 uses
 * built-in tables in which diacritic prefix bytes combine with the base letter that follows.
 * CodePageKind chooses among these paths, and the UTF-8 helpers at the end are shared by all of
 * them.
 */
#include "si/text/code_pages.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>

#include "si/text/text_convert.h"

namespace orvane::text_detail {

namespace {

struct TSingleByteCodePage {
  int CodePage;
  const char* Charset;
};

// Windows code page numbers and the iconv charset behind each.
constexpr TSingleByteCodePage kSingleByte[] = {
    {1250, "CP1250"},       {1251, "CP1251"},       {1252, "CP1252"},       {1253, "CP1253"},
    {1254, "CP1254"},       {1255, "CP1255"},       {1256, "CP1256"},       {1257, "CP1257"},
    {1258, "CP1258"},       {874, "CP874"},         {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},  {28600, "ISO-8859-10"},
    {28601, "ISO-8859-11"}, {28603, "ISO-8859-13"}, {28604, "ISO-8859-14"}, {28605, "ISO-8859-15"},
    {28606, "ISO-8859-16"}, {437, "CP437"},         {737, "CP737"},         {775, "CP775"},
    {850, "CP850"},         {852, "CP852"},         {855, "CP855"},         {857, "CP857"},
    {860, "CP860"},         {861, "CP861"},         {862, "CP862"},         {863, "CP863"},
    {864, "CP864"},         {865, "CP865"},         {866, "CP866"},         {869, "CP869"},
    {20866, "KOI8-R"},      {21866, "KOI8-U"},      {10000, "MACINTOSH"},   {20127, "ASCII"},
};
// The index of an entry here is also its slot in the once_flag and table arrays of ByteTable.
constexpr size_t kSingleByteCount = std::size(kSingleByte);

// Linear search that returns the position in kSingleByte, or -1 when the number is not listed.
int SingleByteIndex(int codePage) {
  for (size_t i = 0; i < kSingleByteCount; ++i)
    if (kSingleByte[i].CodePage == codePage) return int(i);
  return -1;
}

// iconv handles are not thread-safe, and opening one costs far more than a
// short text; every thread keeps its own, closed when the thread ends.
class TIconvCache {
 public:
  ~TIconvCache() {
    for (auto& e : entries_)
      if (e.Handle != Invalid()) iconv_close(e.Handle);
  }
  // iconv_open reports failure with (iconv_t)-1; Get stores that value too, so a charset that
  // fails to open is not retried on this thread and the destructor skips it.
  static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }
  iconv_t Get(const char* to, const char* from) {
    for (auto& e : entries_)
      if (e.To == to && e.From == from) return e.Handle;
    entries_.push_back({to, from, iconv_open(to, from)});
    return entries_.back().Handle;
  }

 private:
  struct TEntry {
    std::string To, From;
    iconv_t Handle;
  };
  std::vector<TEntry> entries_;
};

// thread_local gives each thread its own handles, so no locking is needed; they are closed by the
// destructor when the thread exits.
thread_local TIconvCache tIconv;

std::unique_ptr<TByteTable> BuildByteTable(const char* charset) {
  iconv_t cd = iconv_open("UTF-32LE", charset);
  if (cd == TIconvCache::Invalid()) return nullptr;
  auto table = std::make_unique<TByteTable>();
  for (int b = 0; b < 256; ++b) {
    char in = char(b);
    char* inp = &in;
    size_t inLeft = 1;
    uint8_t outBuf[16] = {};
    char* outp = reinterpret_cast<char*>(outBuf);
    size_t outLeft = sizeof outBuf;
    // Resets the shift state before each byte so that nothing left over from the previous byte
    // leaks into this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    // Some charsets (CP1255, CP1258) hold a base letter back for a combining
    // mark that may follow; flush it.
    if (r != size_t(-1)) iconv(cd, nullptr, nullptr, &outp, &outLeft);
    char32_t cp = kReplacement;
    // Accepts a byte only when it was consumed and produced exactly one UTF-32 unit (4 bytes); a
    // failure or a multi-character result leaves U+FFFD.
    if (r != size_t(-1) && inLeft == 0 && sizeof outBuf - outLeft == 4)
      cp = char32_t(outBuf[0] | outBuf[1] << 8 | outBuf[2] << 16 | uint32_t(outBuf[3]) << 24);
    table->CodePoint[b] = cp;
    std::string u;
    AppendUtf8(u, cp);
    table->Utf8Len[b] = uint8_t(u.size());
    std::copy(u.begin(), u.end(), table->Utf8[b]);
    // Unassigned bytes are left out of Reverse, so encoding never picks a byte that decodes to
    // U+FFFD.
    if (cp != kReplacement) table->Reverse.emplace_back(cp, uint8_t(b));
  }
  iconv_close(cd);
  // stable_sort keeps equal code points in byte order, so the unique call that follows keeps the
  // lowest byte for each code point.
  std::stable_sort(table->Reverse.begin(), table->Reverse.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  table->Reverse.erase(std::unique(table->Reverse.begin(), table->Reverse.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       table->Reverse.end());
  return table;
}

// ISO 6937 as used by DVB (table 00): 0xA0-0xFF. Positions of the diacritic
// prefixes hold the code point of their own value, used when the prefix does
// not combine with the byte after it.
constexpr char32_t kIso6937High[96] = {
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x20AC, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A4, 0x2018, 0x201C, 0x00AB, 0x2190, 0x2191, 0x2192, 0x2193,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00D7, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00F7, 0x2019, 0x201D, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x2014, 0x00B9, 0x00AE, 0x00A9, 0x2122, 0x266A, 0x00AC, 0x00A6,  // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x215B, 0x215C, 0x215D, 0x215E,  // D8
    0x2126, 0x00C6, 0x00D0, 0x00AA, 0x0126, 0x00E5, 0x0132, 0x013F,  // E0
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00DE, 0x0166, 0x014A, 0x0149,  // E8
    0x0138, 0x00E6, 0x0111, 0x00F0, 0x0127, 0x0131, 0x0133, 0x0140,  // F0
    0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x0167, 0x014B, 0x00AD,  // F8
};

// Bases[k] combined with the prefix gives Results[k]; a space as base gives the accent on its own.
struct TDiacritic {
  std::string_view Bases;
  std::u32string_view Results;
};

// Indexed by prefix - 0xC0; empty entries (C0, C9, CC) are no prefixes.
constexpr TDiacritic kDiacritics[16] = {
    {},
    {"AEIOUaeiou", U"ÀÈÌÒÙàèìòù"},                                      // C1 grave
    {" AaEeIiOoUuYyLNRSZclnrsz", U"´ÁáÉéÍíÓóÚúÝýĹŃŔŚŹćĺńŕśź"},          // C2 acute
    {"ACEGHIJOSUWYaceghijosuwy", U"ÂĈÊĜĤÎĴÔŜÛŴŶâĉêĝĥîĵôŝûŵŷ"},          // C3 circumflex
    {"AINOUainou", U"ÃĨÑÕŨãĩñõũ"},                                      // C4 tilde
    {" AEIOUaeiou", U"¯ĀĒĪŌŪāēīōū"},                                    // C5 macron
    {" AGUagu", U"˘ĂĞŬăğŭ"},                                            // C6 breve
    {" CEGIZcegz", U"˙ĊĖĠİŻċėġż"},                                      // C7 dot above
    {" AaOoUuEIeiyY", U"¨ÄäÖöÜüËÏëïÿŸ"},                                // C8 diaeresis
    {},
    {" AaUu", U"˚ÅåŮů"},                                                // CA ring
    {" CGKLNRSTcgklnrst", U"¸ÇĢĶĻŅŖŞŢçģķļņŗşţ"},                        // CB cedilla
    {},
    {" OUou", U"˝ŐŰőű"},                                                // CD double acute
    {" AEIUaeiu", U"˛ĄĘĮŲąęįų"},                                        // CE ogonek
    {" CDELNRSTZcdelnrstz", U"ˇČĎĚĽŇŘŠŤŽčďěľňřšťž"},                    // CF caron
};

}  // namespace

namespace {

constexpr bool DiacriticsConsistent() {
  for (const auto& d : kDiacritics)
    if (d.Bases.size() != d.Results.size()) return false;
  return true;
}
// Lookups index Bases and Results with the same k, so the two lengths must match.
static_assert(DiacriticsConsistent(), "each diacritic needs one result per base character");

// Returns nullptr for bytes outside C1-CF and for C9 and CC, whose entries are empty.
const TDiacritic* Diacritic(uint8_t b) {
  if (b < 0xC1 || b > 0xCF) return nullptr;
  const TDiacritic& d = kDiacritics[b - 0xC0];
  return d.Bases.empty() ? nullptr : &d;
}

}  // namespace

TCodePageKind CodePageKind(int codePage) {
  if (codePage == kCodePageUtf8) return TCodePageKind::Utf8;
  if (codePage == kCodePageIso6937) return TCodePageKind::Iso6937;
  if (DoubleByteCharset(codePage)) return TCodePageKind::DoubleByte;
  if (SingleByteIndex(codePage) >= 0) return TCodePageKind::SingleByte;
  return TCodePageKind::Unknown;
}

const TByteTable* ByteTable(int codePage) {
  // One flag per table, so each table is built lazily and independently; concurrent first callers
  // wait in call_once. If iconv cannot open the charset, the slot stays nullptr for good.
  static std::array<std::once_flag, kSingleByteCount> once;
  static std::array<std::unique_ptr<TByteTable>, kSingleByteCount> tables;
  int i = SingleByteIndex(codePage);
  if (i < 0) return nullptr;
  std::call_once(once[i], [i] { tables[i] = BuildByteTable(kSingleByte[i].Charset); });
  return tables[i].get();
}

const char* DoubleByteCharset(int codePage) {
  switch (codePage) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    default: return nullptr;
  }
}

void AppendDoubleByteAsUtf8(std::string& out, std::span<const uint8_t> bytes, const char* charset) {
  iconv_t cd = tIconv.Get("UTF-8", charset);
  // Without the converter, ASCII bytes pass through and every other byte becomes U+FFFD.
  if (cd == TIconvCache::Invalid()) {
    for (size_t i = 0; i < bytes.size(); ++i) AppendUtf8(out, bytes[i] < 0x80 ? bytes[i] : kReplacement);
    return;
  }
  // The handle is shared with earlier calls on this thread, so its shift state is reset first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  size_t inLeft = bytes.size();
  size_t used = out.size();
  // Starts with 1.5 times the input size plus 8 (10 bytes give 23) and trims to `used` at the end.
  out.resize(used + inLeft * 3 / 2 + 8);
  while (inLeft > 0) {
    char* o = out.data() + used;
    size_t oLeft = out.size() - used;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    // `used` is updated before the error check so the output already converted is kept.
    used = size_t(o - out.data());
    if (r != size_t(-1)) break;
    int err = errno;
    if (err == E2BIG) {
      // On E2BIG, iconv has already advanced `in` past the converted input, so the loop simply
      // retries with more room.
      out.resize(out.size() * 2 + 8);
      continue;
    }
    // Bad or unassigned byte (EILSEQ), or a lead byte cut off at the end
    // (EINVAL): substitute and go on with the next byte.
    out.resize(used);
    AppendUtf8(out, kReplacement);
    ++in;
    --inLeft;
    used = out.size();
    out.resize(used + inLeft * 3 / 2 + 8);
    // Resets the state after skipping the bad byte, because a half-read lead byte may still be
    // pending.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
}

std::string Utf8ToDbcs(std::string_view utf8, const char* charset) {
  std::string out;
  iconv_t cd = tIconv.Get(charset, "UTF-8");
  // An empty string is returned when iconv cannot convert to this charset.
  if (cd == TIconvCache::Invalid()) return out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  size_t used = 0;
  out.resize(inLeft + 8);
  while (inLeft > 0) {
    char* o = out.data() + used;
    size_t oLeft = out.size() - used;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    used = size_t(o - out.data());
    if (r != size_t(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 8);
      continue;
    }
    // A character the code page lacks (or a malformed one): '?' for the
    // whole character.
    char32_t cp;
    bool valid;
    // inLeft is above zero here, which meets DecodeUtf8's precondition; len is at least 1, so the
    // loop always advances.
    size_t len = DecodeUtf8(reinterpret_cast<const uint8_t*>(in), inLeft, cp, valid);
    in += len;
    inLeft -= len;
    // Grows the buffer when the converted output has filled it, so the '?' always has room.
    if (used >= out.size()) out.resize(out.size() * 2 + 8);
    out[used++] = '?';
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return out;
}

void AppendIso6937AsUtf8(std::string& out, std::span<const uint8_t> bytes) {
  // Composed characters by prefix (low nibble) and base byte; 0 where the
  // base does not combine. Built once from the diacritic lists.
  using TComposed = std::array<std::array<char32_t, 128>, 16>;
  // A static local is initialised once in a thread-safe way; rows 0, 9 and 12 stay all zero
  // because their base lists are empty.
  static const TComposed composed = [] {
    TComposed t{};
    for (int p = 0; p < 16; ++p)
      for (size_t k = 0; k < kDiacritics[p].Bases.size(); ++k)
        t[size_t(p)][uint8_t(kDiacritics[p].Bases[k])] = kDiacritics[p].Results[k];
    return t;
  }();
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    uint8_t b = bytes[i];
    if (b < 0x80) {
      out.push_back(char(b));
      ++i;
      continue;
    }
    if (b < 0xA0) {
      // Bytes 0x80-0x9F pass through as the C1 code points U+0080-U+009F.
      AppendUtf8(out, b);
      ++i;
      continue;
    }
    if (Diacritic(b)) {
      // Only a prefix that is the last byte ends up here, so breaking drops just that byte.
      if (i + 1 >= n) break;  // a prefix without a base is dropped
      uint8_t next = bytes[i + 1];
      // Only ASCII bytes can be bases, e.g. C2 followed by 'e' gives U+00E9 and consumes both
      // bytes.
      char32_t c = next < 0x80 ? composed[b - 0xC0][next] : 0;
      if (c) {
        AppendUtf8(out, c);
        i += 2;
        continue;
      }
    }
    // When nothing combines, the byte stands alone: C2 followed by 'q' gives U+00C2, and 'q' is
    // decoded on the next pass.
    AppendUtf8(out, kIso6937High[b - 0xA0]);
    ++i;
  }
}

std::string Utf8ToIso6937(std::string_view utf8) {
  struct TReverse {
    std::vector<std::pair<char32_t, uint16_t>> Map;  // code point → byte, or prefix << 8 | base
  };
  static const TReverse reverse = [] {
    TReverse r;
    for (int b = 0xA0; b < 0x100; ++b)
      if (!Diacritic(uint8_t(b))) r.Map.emplace_back(kIso6937High[b - 0xA0], uint16_t(b));
    for (int p = 0xC1; p <= 0xCF; ++p)
      if (const TDiacritic* d = Diacritic(uint8_t(p)))
        for (size_t k = 0; k < d->Bases.size(); ++k)
          r.Map.emplace_back(d->Results[k], uint16_t(p << 8 | uint8_t(d->Bases[k])));
    std::stable_sort(r.Map.begin(), r.Map.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return r;
  }();
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    bool valid;
    i += DecodeUtf8(p + i, utf8.size() - i, cp, valid);
    // Malformed input decodes to U+FFFD, which is not in the map, so it is written as '?'.
    if (cp < 0xA0) {
      out.push_back(char(cp));
      continue;
    }
    auto it = std::lower_bound(reverse.Map.begin(), reverse.Map.end(), cp,
                               [](const auto& e, char32_t c) { return e.first < c; });
    if (it == reverse.Map.end() || it->first != cp) {
      out.push_back('?');
    } else if (it->second > 0xFF) {
      out.push_back(char(it->second >> 8));
      out.push_back(char(it->second & 0xFF));
    } else {
      out.push_back(char(it->second));
    }
  }
  return out;
}

// Example: U+20AC takes the three-byte branch and gives E2 82 AC; any value above U+10FFFF is
// written as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x110000) {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    AppendUtf8(out, kReplacement);
  }
}

// Lead bytes C0, C1, F5-FF and stray continuation bytes are rejected with a length of 1.
size_t DecodeUtf8(const uint8_t* p, size_t n, char32_t& cp, bool& valid) {
  const uint8_t b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    valid = true;
    return 1;
  }
  size_t need;
  char32_t c;
  // The range of the first continuation byte narrows with the lead byte, e.g. E0 needs A0-BF.
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
    else if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    else if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    cp = kReplacement;
    valid = false;
    return 1;
  }
  size_t i = 1;
  // Stops at the first byte out of range or at the end of input; i counts the bytes accepted so
  // far, lead included.
  for (; i <= need && i < n; ++i) {
    uint8_t b = p[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
    c = (c << 6) | (b & 0x3F);
  }
  // i <= need means the sequence is incomplete; returning i leaves the offending byte for the next
  // call, e.g. E2 82 41 returns 2 and 'A' is decoded next.
  if (i <= need) {
    cp = kReplacement;
    valid = false;
    return i;
  }
  cp = c;
  valid = true;
  return need + 1;
}

// *hasMultiByte is written only on success, and empty input gives true with no multi-byte
// character.
bool IsValidUtf8(std::span<const uint8_t> bytes, bool* hasMultiByte) {
  bool multi = false;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    bool valid;
    i += DecodeUtf8(bytes.data() + i, bytes.size() - i, cp, valid);
    if (!valid) return false;
    multi = true;
  }
  if (hasMultiByte) *hasMultiByte = multi;
  return true;
}

}  // namespace orvane::text_detail
