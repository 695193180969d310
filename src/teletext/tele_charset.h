#pragma once
// The character sets of ETS 300 706: the Latin G0 set with its national
// option subsets, the non-Latin G0 sets, the G2 supplementary sets, the
// diacritical marks of packet X/26, and the G1 block mosaics as Unicode
// block sextants. Sets are named by the index the page store keeps
// (TPageClass::Charset): 1 English ... 19 Ukrainian.
#include <cstdint>
#include <string>

namespace orvane::teletext {

enum : uint8_t {
  kSetEnglish = 1,
  kSetItalian = 2,
  kSetGerman = 3,
  kSetFrench = 4,
  kSetPortugueseSpanish = 5,
  kSetSerbianCroatianSlovenian = 6,
  kSetCzechSlovak = 7,
  kSetSwedishFinnishHungarian = 8,
  kSetPolish = 9,
  kSetTurkish = 10,
  kSetRomanian = 11,
  kSetEstonian = 12,
  kSetLettishLithuanian = 13,
  kSetRussianBulgarian = 14,
  kSetHebrew = 15,
  kSetGreek = 16,
  kSetArabic = 17,
  kSetSerbianCroatianCyrillic = 18,
  kSetUkrainian = 19,
  kSetCount = 19,
  kNoDesignation = 255,
};

// Sets a header's national option bits can mean, as a mask of (1 << index).
// `option` is C12 C13 C14 read with C12 as the most significant bit (0..7),
// the order of the standard's table: German is 0 0 1 = 1.
uint32_t SetsForOption(int option);
// The national option value of the header's control bits C12, C13, C14.
inline int NationalOption(bool c12, bool c13, bool c14) { return (c12 ? 4 : 0) | (c13 ? 2 : 0) | (c14 ? 1 : 0); }
// The set a 7-bit X/28 or M/29 designation (0..87) names; 0 when none.
uint8_t SetForDesignation(int designation);

// Unicode of a G0 character (code 0x20..0x7F) in a set; an unknown set reads
// as English. Codes below 0x20 are not characters and give a space.
char32_t G0Char(uint8_t set, uint8_t code);
// Unicode of a G2 character (code 0x20..0x7F) in the G2 set that goes with a G0 set.
char32_t G2Char(uint8_t set, uint8_t code);
// A G0 character with diacritical mark 1..15 (the marks of G2 column 4); the
// character itself when Unicode has no composed form or mark is 0.
char32_t Compose(char32_t base, int mark);

// The six cells of a G1 mosaic code (bit 0 top left, 1 top right, 2 middle
// left, 3 middle right, 4 bottom left, 5 bottom right).
inline uint8_t SextantBits(uint8_t code) { return static_cast<uint8_t>((code & 0x1F) | ((code & 0x40) >> 1)); }
// The Unicode block sextant (or block element) that shows those cells.
char32_t SextantChar(uint8_t bits);

// Appends a code point to a UTF-8 string.
void AppendUtf8(char32_t c, std::string& out);

}  // namespace orvane::teletext
