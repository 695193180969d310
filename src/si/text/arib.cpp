/*
 * Decodes ARIB STD-B24 8-bit coded text into UTF-8. TAribDecoder walks the bytes, sending
 * 0x00-0x1F and 0x80-0x9F to Control and all others to Graphic. Control updates the shared
 * TISDBInfo state: G0-G3 designations, GL/GR invocation, single shifts, repeat count and
 * parameters. It then reports each control to the optional onControl callback. Graphic picks the
 * set from that state, and Character appends its text. A macro code re-enters the decoder on a
 * default byte string, up to a fixed depth. State persists across AribDecode calls until
 * ResetAribDecoder.
 */
#include "si/text/arib.h"

#include <memory>
#include <string_view>
#include <vector>

#include "si/text/code_pages.h"
#include "si/text/text_convert.h"

namespace orvane {

using namespace text_detail;

namespace {

// Final bytes of the character sets (ARIB STD-B24 table 7-3).
enum : uint8_t {
  kSetHiragana = 0x30,
  kSetKatakana = 0x31,
  kSetMosaicA = 0x32,
  kSetMosaicD = 0x35,
  kSetPropAlnum = 0x36,
  kSetPropHiragana = 0x37,
  kSetPropKatakana = 0x38,
  kSetJisKanji1 = 0x39,
  kSetJisKanji2 = 0x3A,
  kSetSymbols = 0x3B,
  kSetKanji = 0x42,
  kSetJisKatakana = 0x49,
  kSetAlnum = 0x4A,
  kSetLatinExt = 0x4B,
  kSetSpecial = 0x4C,
  kSetMacro = 0x70,
  kSetDrcs0 = 0xC0,
};

// kMaxMacroDepth caps nested macro expansion: a macro met at depth 4 aborts the decode.
constexpr uint8_t kEsc = 0x1B, kCsi = 0x9B, kTime = 0x9D, kRpc = 0x98;
constexpr int kMaxMacroDepth = 4;

// JIS X 0208 row/column (0x21-0x7E each) → Unicode, through code page 932
// (the rows ARIB uses lie below 0x75). Built once, on first use.
class TJisTable {
 public:
  // Each JIS row/column is turned into Shift_JIS bytes and run through the CP932 converter. Only
  // output that is exactly one code point, and not the replacement character, is kept; anything
  // else stores 0. For example, 0x21/0x21 gives bytes 0x81 0x40, and 0x30/0x21 gives 0x88 0x9F.
  TJisTable() : cp_(std::make_unique<char32_t[]>(kRows * 94)) {
    for (int row = 0; row < kRows; ++row) {
      for (int col = 0; col < 94; ++col) {
        const int j1 = 0x21 + row, j2 = 0x21 + col;
        uint8_t sjis[2];
        sjis[0] = uint8_t(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0));
        // Odd rows use trail bytes 0x40-0x9E and skip 0x7F through the +1; even rows use
        // 0x9F-0xFC.
        if (j1 & 1) sjis[1] = uint8_t(j2 + 0x1F + (j2 >= 0x60 ? 1 : 0));
        else sjis[1] = uint8_t(j2 + 0x7E);
        std::string utf8;
        AppendDoubleByteAsUtf8(utf8, sjis, "CP932");
        char32_t c = 0;
        bool valid = false;
        if (!utf8.empty()) {
          const size_t n =
              DecodeUtf8(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), c, valid);
          if (n != utf8.size()) valid = false;
        }
        cp_[size_t(row * 94 + col)] = valid && c != kReplacement ? c : 0;
      }
    }
  }
  // 0 when the code has no character.
  char32_t Get(int j1, int j2) const {
    // Rows 0x21-0x74 and columns 0x21-0x7E are covered; anything outside gives 0.
    if (j1 < 0x21 || j1 >= 0x21 + kRows || j2 < 0x21 || j2 > 0x7E) return 0;
    return cp_[size_t((j1 - 0x21) * 94 + (j2 - 0x21))];
  }

 private:
  static constexpr int kRows = 0x75 - 0x21;
  std::unique_ptr<char32_t[]> cp_;
};

const TJisTable& JisTable() {
  // The table is built on first use; static local initialisation is thread-safe in C++11.
  static const TJisTable table;
  return table;
}

void AppendJis(std::string& out, int j1, int j2) {
  if (char32_t c = JisTable().Get(j1, j2)) AppendUtf8(out, c);
}

// The additional symbols (final byte 0x3B): row → cells from 1.
struct TSymbolRow {
  uint8_t Row;
  int FirstCell;
  std::vector<std::string> Cells;
};

std::vector<TSymbolRow> BuildSymbolRows() {
  std::vector<TSymbolRow> rows;
  // Row 0x7A, cells 48-84: the broadcast marks.
  rows.push_back({0x7A, 48, {"[HV]", "[SD]", "[P]",  "[W]",  "[MV]", "[手]", "[字]", "[双]", "[デ]",  "[Ｓ]",
                             "[二]", "[多]", "[解]", "[SS]", "[Ｂ]", "[Ｎ]", "■",    "●",    "[天]",  "[交]",
                             "[映]", "[無]", "[料]", "",     "[前]", "[後]", "[再]", "[新]", "[初]",  "[終]",
                             "[生]", "[販]", "[声]", "[吹]", "[PPV]", "㊙",  "ほか"}});
  // Row 0x7E: Roman numerals, parenthesised and circled numbers and letters.
  TSymbolRow r7e{0x7E, 1, {}};
  auto range = [&](char32_t first, int count) {
    for (int i = 0; i < count; ++i) {
      std::string s;
      AppendUtf8(s, first + char32_t(i));
      r7e.Cells.push_back(s);
    }
  };
  // Row 0x7E holds six runs of consecutive code points, 80 cells in all, numbered from 1.
  range(0x2160, 12);   // Ⅰ-Ⅻ
  range(0x2470, 4);    // ⑰-⑳
  range(0x2474, 12);   // ⑴-⑿
  range(0x1F110, 26);  // (A)-(Z)
  range(0x2460, 16);   // ①-⑯
  range(0x2776, 10);   // ❶-❿
  rows.push_back(std::move(r7e));
  return rows;
}

const std::string& SymbolText(uint8_t row, int cell) {
  static const std::vector<TSymbolRow> rows = BuildSymbolRows();
  static const std::string kBlock = "█";
  for (const TSymbolRow& r : rows) {
    if (r.Row != row) continue;
    // Unknown rows, cells out of range and empty cells all give the block. For example, row 0x7A
    // cell 50 gives index 2, which is "[P]".
    const int i = cell - r.FirstCell;
    if (i >= 0 && i < int(r.Cells.size()) && !r.Cells[size_t(i)].empty()) return r.Cells[size_t(i)];
  }
  return kBlock;
}

// The default macros of ARIB STD-B24 (0x60-0x6F).
const std::vector<uint8_t>& DefaultMacro(int index) {
  static const std::vector<uint8_t> kMacros[16] = {
      {0x1B, 0x24, 0x39, 0x1B, 0x29, 0x4A, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D},
      {0x1B, 0x24, 0x39, 0x1B, 0x29, 0x31, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D},
      {0x1B, 0x24, 0x39, 0x1B, 0x29, 0x20, 0x41, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D},
      {0x1B, 0x28, 0x32, 0x1B, 0x29, 0x34, 0x1B, 0x2A, 0x35, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D},
      {0x1B, 0x28, 0x32, 0x1B, 0x29, 0x33, 0x1B, 0x2A, 0x35, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D},
      {0x1B, 0x28, 0x32, 0x1B, 0x29, 0x20, 0x41, 0x1B, 0x2A, 0x35, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D},
      {0x1B, 0x28, 0x20, 0x41, 0x1B, 0x29, 0x20, 0x42, 0x1B, 0x2A, 0x20, 0x43, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
       0x7D},
      {0x1B, 0x28, 0x20, 0x44, 0x1B, 0x29, 0x20, 0x45, 0x1B, 0x2A, 0x20, 0x46, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
       0x7D},
      {0x1B, 0x28, 0x20, 0x47, 0x1B, 0x29, 0x20, 0x48, 0x1B, 0x2A, 0x20, 0x49, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
       0x7D},
      {0x1B, 0x28, 0x20, 0x4A, 0x1B, 0x29, 0x20, 0x4B, 0x1B, 0x2A, 0x20, 0x4C, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
       0x7D},
      {0x1B, 0x28, 0x20, 0x4D, 0x1B, 0x29, 0x20, 0x4E, 0x1B, 0x2A, 0x20, 0x4F, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B,
       0x7D},
      {0x1B, 0x24, 0x39, 0x1B, 0x29, 0x20, 0x42, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D},
      {0x1B, 0x24, 0x39, 0x1B, 0x29, 0x20, 0x43, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D},
      {0x1B, 0x24, 0x39, 0x1B, 0x29, 0x20, 0x44, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D},
      {0x1B, 0x28, 0x31, 0x1B, 0x29, 0x30, 0x1B, 0x2A, 0x4A, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D},
      {0x1B, 0x28, 0x4A, 0x1B, 0x29, 0x32, 0x1B, 0x2A, 0x20, 0x41, 0x1B, 0x2B, 0x20, 0x70, 0x0F, 0x1B, 0x7D},
  };
  // The mask keeps any index within the 16 entries.
  return kMacros[index & 15];
}

// Codes 0x77-0x7E of the hiragana and katakana sets map here through c - 0x77.
const char* const kHiraganaTail[8] = {"ゝ", "ゞ", "ー", "。", "「", "」", "、", "・"};
const char* const kKatakanaTail[8] = {"ヽ", "ヾ", "ー", "。", "「", "」", "、", "・"};

// Characters of these sets consume two bytes in Graphic.
bool IsTwoByteSet(uint8_t set) {
  return set == kSetJisKanji1 || set == kSetJisKanji2 || set == kSetKanji || set == kSetSymbols || set == kSetDrcs0;
}

// Reads decimal parameters separated by ';' from p[at..), at most four, up to
// a space followed by the final byte. Returns the index just past the final
// byte, or 0 when the sequence is malformed or cut short. Values saturate.
size_t ReadParams(std::span<const uint8_t> p, size_t at, TISDBInfo& s) {
  s.paramCount = 0;
  size_t i = at;
  while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
    // A fifth parameter makes the whole sequence malformed.
    if (s.paramCount == 4) return 0;  // a fifth parameter
    uint64_t v = 0;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
      v = v * 10 + uint64_t(p[i] - '0');
      if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
      ++i;
    }
    s.params[s.paramCount++] = uint32_t(v);
    if (i < p.size() && p[i] == ';') {
      ++i;
      // A ';' must be followed by another digit.
      if (i >= p.size() || p[i] < '0' || p[i] > '9') return 0;
      continue;
    }
    break;
  }
  // The parameters must end in a space and then the final byte. For example, digits "12;34", 0x20,
  // F gives params {12, 34} and returns the index past F.
  if (i + 1 >= p.size() || p[i] != 0x20) return 0;
  s.finalByte = p[i + 1];
  return i + 2;
}

// Length of the escape sequence at p[0] (ESC), applying nothing yet; 0 when
// unknown or cut short. Fills `set`/`g`/`kind` for designations.
size_t EscapeLength(std::span<const uint8_t> p, int& g, uint8_t& set, uint8_t& kind) {
  g = -1;
  kind = p.size() > 1 ? p[1] : 0;
  if (p.size() < 2) return 0;
  const uint8_t b1 = p[1];
  // ESC 0x24 designates two-byte sets: with 0x28-0x2B next it names G0-G3 (4 bytes, or 5 with a
  // 0x20 intermediate); otherwise the byte is a set for G0 (3 bytes).
  if (b1 == 0x24) {
    if (p.size() < 3) return 0;
    const uint8_t b2 = p[2];
    if (b2 >= 0x28 && b2 <= 0x2B) {
      if (p.size() < 4) return 0;
      g = b2 - 0x28;
      if (p[3] == 0x20) {
        if (p.size() < 5) return 0;
        // A 0x20 intermediate sets the high bit of the final byte, keeping these sets apart from
        // one-byte sets with the same final byte; ESC 0x28 0x20 0x40 gives 0xC0.
        set = uint8_t(p[4] | 0x80);
        return 5;
      }
      set = p[3];
      return 4;
    }
    g = 0;
    set = b2;
    return 3;
  }
  // One-byte sets: ESC 0x29 0x4A designates 0x4A into G1 in 3 bytes.
  if (b1 >= 0x28 && b1 <= 0x2B) {
    if (p.size() < 3) return 0;
    g = b1 - 0x28;
    if (p[2] == 0x20) {
      if (p.size() < 4) return 0;
      set = uint8_t(p[3] | 0x80);
      return 4;
    }
    set = p[2];
    return 3;
  }
  // The locking-shift escapes are two bytes and leave g at -1.
  if (b1 == 0x6E || b1 == 0x6F || b1 == 0x7C || b1 == 0x7D || b1 == 0x7E) return 2;
  return 0;
}

class TAribDecoder {
 public:
  TAribDecoder(TISDBInfo& s, int depth) : s_(s), depth_(depth) {}

  // Any zero length aborts the whole run with false; text appended so far stays in the state.
  bool Run(std::span<const uint8_t> bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
      const std::span<const uint8_t> rest = bytes.subspan(pos);
      const uint8_t b = rest[0];
      const size_t n = (b & 0x60) == 0 ? Control(rest) : Graphic(rest);
      if (n == 0) return false;
      pos += n;
    }
    return true;
  }

 private:
  // Per-control fields are cleared before each control, so a repeat count or parameters last only
  // until the next control.
  size_t Control(std::span<const uint8_t> p) {
    s_.finalByte = 0;
    s_.paramCount = 0;
    s_.repeatCount = 0;
    s_.params = {};
    const uint8_t b = p[0];
    size_t len = 1;
    bool handled = false;
    switch (b) {
      // These codes take a fixed count of following bytes; the count is checked against the input
      // below.
      case 0x16: len = 2; break;
      case 0x1C: len = 3; break;
      case 0x8B: case 0x91: case 0x93: case 0x94: case 0x95: case 0x97: case 0x98: case 0x99: len = 2; break;
      case 0x90: case 0x92: len = p.size() > 1 && p[1] == 0x20 ? 3 : 2; break;
      case kEsc: {
        int g = -1;
        uint8_t set = 0, kind = 0;
        len = EscapeLength(p, g, set, kind);
        if (len == 0) return 0;
        // params[0] holds the byte after ESC, and params[1] the G index of a designation.
        s_.params[0] = kind;
        if (g >= 0) {
          s_.params[1] = uint32_t(g);
          s_.designations[size_t(g)] = set;
          s_.finalByte = set;
        } else {
          // 0x6E and 0x6F invoke G2 and G3 into GL; 0x7E, 0x7D and 0x7C invoke G1, G2 and G3 into
          // GR.
          switch (p[1]) {
            case 0x6E: s_.gl = 2; break;
            case 0x6F: s_.gl = 3; break;
            case 0x7E: s_.gr = 1; break;
            case 0x7D: s_.gr = 2; break;
            case 0x7C: s_.gr = 3; break;
          }
        }
        handled = true;
        break;
      }
      case kCsi:
        // A malformed parameter list consumes only the CSI byte, so the bytes after it are decoded
        // again as ordinary input.
        if (p.size() > 1 && p[1] >= '0' && p[1] <= '9') {
          const size_t end = ReadParams(p, 1, s_);
          if (end == 0) {
            s_.paramCount = 0;
            s_.params = {};
            s_.finalByte = 0;
            len = 1;  // malformed: only the CSI byte
          } else {
            len = end;
          }
        } else {
          len = 2;
          if (p.size() > 1) s_.finalByte = p[1];
        }
        break;
      case kTime:
        // Only the 0x20, 0x28 and 0x29 forms are known; any other second byte aborts.
        if (p.size() < 2) return 0;
        if (p[1] == 0x20 || p[1] == 0x28) {
          len = 3;
        } else if (p[1] == 0x29) {
          const size_t end = ReadParams(p, 2, s_);
          if (end == 0) {
            s_.paramCount = 0;
            s_.params = {};
            s_.finalByte = 0;
            len = 2;
          } else {
            len = end;
          }
        } else {
          return 0;
        }
        break;
      default: break;
    }
    // This catches fixed-length codes cut short, such as 0x1C with only one byte left, before p[1]
    // is read below.
    if (len > p.size()) return 0;
    switch (b) {
      // 0x0E and 0x0F lock G1 and G0 into GL, 0x19 and 0x1D single-shift G2 and G3, and the repeat
      // count is the low 6 bits of the next byte.
      case 0x0E: s_.gl = 1; handled = true; break;
      case 0x0F: s_.gl = 0; handled = true; break;
      case 0x19: s_.singleShift = 2; handled = true; break;
      case 0x1D: s_.singleShift = 3; handled = true; break;
      case kRpc: s_.repeatCount = p[1] & 0x3F; handled = true; break;
      default: break;
    }
    // This tells the callback whether the decoder itself acted on the control.
    s_.controlHandled = handled;
    if (s_.onControl) s_.onControl(p.first(len), s_);
    return len;
  }

  size_t Graphic(std::span<const uint8_t> p) {
    const uint8_t b = p[0];
    const uint8_t c = b & 0x7F;
    const size_t before = s_.text.size();
    size_t len = 1;
    // Space and 0x7F, with or without the high bit, are emitted as-is without a set lookup.
    if (c == 0x20 || c == 0x7F) {
      s_.text.push_back(char(c));
    } else {
      uint8_t set;
      // A high-bit byte uses GR and leaves a pending single shift for the next GL byte.
      if (b & 0x80) {
        set = s_.designations[s_.gr & 3];
      } else if (s_.singleShift) {
        set = s_.designations[s_.singleShift & 3];
        s_.singleShift = 0;
      } else {
        set = s_.designations[s_.gl & 3];
      }
      if (IsTwoByteSet(set)) {
        if (p.size() < 2) return 0;  // a two-byte character cut short
        len = 2;
      }
      if (!Character(set, p.first(len))) return 0;
    }
    // The repeat count N gives the character's output N times in all, so 0 or 1 gives it once. The
    // reset means a repeat applies to one character only.
    if (s_.repeatCount > 1) {
      const std::string once = s_.text.substr(before);
      while (s_.repeatCount > 1) {
        s_.text += once;
        --s_.repeatCount;
      }
    }
    s_.repeatCount = 0;
    return len;
  }

  bool Character(uint8_t set, std::span<const uint8_t> p) {
    // Kana sets reuse JIS rows 0x24 and 0x25 at the same column, and 0x5C in the alphanumeric sets
    // is the yen sign.
    const uint8_t c = p[0] & 0x7F;
    std::string& out = s_.text;
    switch (set) {
      case kSetHiragana:
      case kSetPropHiragana:
        if (c >= 0x77) out += kHiraganaTail[c - 0x77];
        else AppendJis(out, 0x24, c);
        return true;
      case kSetKatakana:
      case kSetPropKatakana:
        if (c >= 0x77) out += kKatakanaTail[c - 0x77];
        else AppendJis(out, 0x25, c);
        return true;
      case kSetPropAlnum:
      case kSetAlnum:
        if (c == 0x5C) out += "¥";
        else out.push_back(char(c));
        return true;
      case kSetJisKanji1:
      case kSetJisKanji2:
      case kSetKanji: {
        const int code = c << 8 | (p[1] & 0x7F);
        // Codes up to 0x7426 go straight to the JIS table; the few listed higher codes map to
        // other JIS positions, and any other code gives nothing.
        if (code <= 0x7426) AppendJis(out, code >> 8, code & 0xFF);
        else if (code >= 0x7C21 && code <= 0x7C24) AppendJis(out, 0x23, 0x2A + (code - 0x7C21));
        else if (code == 0x7D6F) AppendJis(out, 0x28, 0x6E);
        else if (code == 0x7D7A) AppendJis(out, 0x22, 0x7C);
        return true;
      }
      case kSetSymbols:
        // The cell is the second byte minus 0x20, so 0x21 is cell 1.
        out += SymbolText(c, (p[1] & 0x7F) - 0x20);
        return true;
      case kSetJisKatakana:
        // Codes 0x21-0x5F map in order to the halfwidth katakana block from U+FF61.
        if (c >= 0x21 && c <= 0x5F) AppendUtf8(out, 0xFF61 + char32_t(c - 0x21));
        return true;
      case kSetLatinExt: {
        static const TByteTable* latin9 = ByteTable(Iso8859CodePage(15));
        // The raw byte, high bit included, indexes the ISO 8859-15 table; a missing table emits
        // nothing.
        if (latin9) out.append(latin9->Utf8[p[0]], latin9->Utf8Len[p[0]]);
        return true;
      }
      case kSetSpecial: Special(c); return true;
      case kSetMacro:
        if (c >= 0x60 && c <= 0x6F) return Macro(p[0], c - 0x60);
        return true;
      case kSetDrcs0: return true;
      default:
        // DRCS and mosaic characters are consumed without output, and any other set aborts the
        // decode.
        if (set >= 0xC1 && set <= 0xCF) return true;                    // 1-byte DRCS
        if (set >= kSetMosaicA && set <= kSetMosaicD) return true;      // mosaic
        return false;
    }
  }

  void Special(uint8_t c) {
    static const char* const k30[8] = {"¤", "¦", "¨", "´", "¸", "¼", "½", "¾"};
    static const char* const k40[12] = {"…", "█", "‘", "’", "“", "”", "•", "™", "⅛", "⅜", "⅝", "⅞"};
    // Codes outside the listed ones emit nothing.
    if (c == 0x21) s_.text += "♪";
    else if (c >= 0x30 && c <= 0x37) s_.text += k30[c - 0x30];
    else if (c >= 0x40 && c <= 0x4B) s_.text += k40[c - 0x40];
  }

  bool Macro(uint8_t byte, int index) {
    // The callback sees macroState 1 with the invoking byte before expansion, and 255 with an
    // empty span after it. The expansion runs on the same state, so designations it makes stay in
    // effect.
    if (depth_ >= kMaxMacroDepth) return false;
    const uint8_t code = byte;
    s_.controlHandled = true;
    s_.macroState = 1;
    if (s_.onControl) s_.onControl(std::span<const uint8_t>(&code, 1), s_);
    s_.macroState = 0;
    const bool ok = TAribDecoder(s_, depth_ + 1).Run(DefaultMacro(index));
    s_.controlHandled = true;
    s_.macroState = 255;
    if (s_.onControl) s_.onControl(std::span<const uint8_t>(), s_);
    s_.macroState = 0;
    return ok;
  }

  TISDBInfo& s_;
  int depth_;
};

}  // namespace

void ResetAribDecoder(TISDBInfo& state, bool japanese) {
  // Only the callback survives the reset. GL starts at G0 and GR at G2.
  TAribControlHandler handler = std::move(state.onControl);
  state = TISDBInfo{};
  state.onControl = std::move(handler);
  state.gl = 0;
  state.gr = 2;
  if (japanese) state.designations = {kSetKanji, kSetAlnum, kSetHiragana, kSetKatakana};
  else state.designations = {kSetAlnum, kSetAlnum, kSetLatinExt, kSetSpecial};
}

bool AribDecode(std::span<const uint8_t> bytes, TISDBInfo& state) {
  // It continues from the given state and appends to its text, so shifts and designations carry
  // over between calls.
  return TAribDecoder(state, 0).Run(bytes);
}

bool DecodeAribText(std::span<const uint8_t> bytes, bool japanese, std::string& text) {
  TISDBInfo state;
  ResetAribDecoder(state, japanese);
  const bool ok = AribDecode(bytes, state);
  // The text is returned even on false, holding what was decoded before the failure.
  text = std::move(state.text);
  return ok;
}

}  // namespace orvane
