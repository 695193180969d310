#pragma once
// The character sets of ETS 300 706: the Latin G0 set with its national
// option subsets, the non-Latin G0 sets, the G2 supplementary sets, the
// diacritical marks of packet X/26, and the G1 block mosaics as Unicode
// block sextants. Sets are named by the index the page store keeps
// (TPageClass::Charset): 1 English ... 19 Ukrainian.
#include <cstdint>
#include <string>

namespace orvane::teletext {

inline constexpr uint8_t kSetEnglish = 1;
inline constexpr uint8_t kSetItalian = 2;
inline constexpr uint8_t kSetGerman = 3;
inline constexpr uint8_t kSetFrench = 4;
inline constexpr uint8_t kSetPortugueseSpanish = 5;
inline constexpr uint8_t kSetSerbianCroatianSlovenian = 6;
inline constexpr uint8_t kSetCzechSlovak = 7;
inline constexpr uint8_t kSetSwedishFinnishHungarian = 8;
inline constexpr uint8_t kSetPolish = 9;
inline constexpr uint8_t kSetTurkish = 10;
inline constexpr uint8_t kSetRomanian = 11;
inline constexpr uint8_t kSetEstonian = 12;
inline constexpr uint8_t kSetLettishLithuanian = 13;
inline constexpr uint8_t kSetRussianBulgarian = 14;
inline constexpr uint8_t kSetHebrew = 15;
inline constexpr uint8_t kSetGreek = 16;
inline constexpr uint8_t kSetArabic = 17;
inline constexpr uint8_t kSetSerbianCroatianCyrillic = 18;
inline constexpr uint8_t kSetUkrainian = 19;
inline constexpr uint8_t kSetCount = 19;
inline constexpr uint8_t kNoDesignation = 255;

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
