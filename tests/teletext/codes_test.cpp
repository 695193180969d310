// Line codes and character sets.
#include <gtest/gtest.h>

#include "teletext/tele_charset.h"
#include "teletext/tele_codes.h"
#include "teletext/tele_page.h"

namespace orvane::teletext {
namespace {

TEST(TeleCodes, Hamming84CorrectsOneErrorAndRejectsTwo) {
  EXPECT_EQ(EncodeHamming84(0), 0x15);  // the standard's table starts 15 02 49 5E
  EXPECT_EQ(EncodeHamming84(1), 0x02);
  EXPECT_EQ(EncodeHamming84(2), 0x49);
  // Each of the 16 nibble values must survive a round trip, every one of the 8 single-bit flips
  // must still decode to the value, and every one of the 28 two-bit flip pairs must give -1.
  for (int v = 0; v < 16; ++v) {
    const uint8_t code = EncodeHamming84(static_cast<uint8_t>(v));
    EXPECT_EQ(Hamming84(code), v);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(Hamming84(static_cast<uint8_t>(code ^ (1 << i))), v) << v << " bit " << i;
      // j starts at i + 1, so each unordered pair of bits is flipped exactly once.
      for (int j = i + 1; j < 8; ++j) EXPECT_EQ(Hamming84(static_cast<uint8_t>(code ^ (1 << i) ^ (1 << j))), -1);
    }
  }
}

TEST(TeleCodes, Hamming2418CorrectsOneErrorAndRejectsTwo) {
  // The values cover all zeros, both alternating patterns, all 18 bits set (0x3FFFF) and a mixed
  // value.
  for (uint32_t v : {0u, 1u, 0x2AAAAu, 0x15555u, 0x3FFFFu, 0x12345u}) {
    uint8_t b[3];
    EncodeHamming2418(v, b);
    EXPECT_EQ(Hamming2418(b), static_cast<int32_t>(v));
    for (int i = 0; i < 24; ++i) {
      uint8_t e[3] = {b[0], b[1], b[2]};
      // Bit i counts from the least significant bit of b[0] up to the most significant bit of
      // b[2].
      e[i / 8] ^= static_cast<uint8_t>(1 << (i % 8));
      EXPECT_EQ(Hamming2418(e), static_cast<int32_t>(v)) << std::hex << v << " bit " << i;
      // The second bit sits five places on, wrapping at 24, so it always differs from i: for
      // example, i = 22 gives j = 3.
      const int j = (i + 5) % 24;
      e[j / 8] ^= static_cast<uint8_t>(1 << (j % 8));
      EXPECT_EQ(Hamming2418(e), -1) << std::hex << v << " bits " << i << "," << j;
    }
  }
}

TEST(TeleCodes, ParityAndBitReversal) {
  // Bit 7 is set only when the seven data bits hold an even number of ones: 0x41 becomes 0x80 |
  // 0x41 = 0xC1, while 0x43 already has three ones and is left as it is.
  EXPECT_EQ(WithOddParity('A'), 0xC1);  // 0x41 has two ones
  EXPECT_EQ(WithOddParity('C'), 0x43);
  EXPECT_TRUE(HasOddParity(WithOddParity(0x20)));
  // 00100111 read backwards is 11100100, which is 0xE4.
  EXPECT_EQ(ReverseBits(0x27), 0xE4);   // the framing code as EN 300 472 carries it
  EXPECT_EQ(ReverseBits(0x01), 0x80);
}

// Every set from 1 to kSetCount and every printable code from 0x20 to 0x7F must map to a nonzero
// character in both the G0 and the G2 table.
TEST(TeleCharset, TablesHaveACharacterForEveryCode) {
  for (int set = 1; set <= kSetCount; ++set)
    for (int code = 0x20; code < 0x80; ++code) {
      EXPECT_NE(G0Char(static_cast<uint8_t>(set), static_cast<uint8_t>(code)), 0u) << set << " " << code;
      EXPECT_NE(G2Char(static_cast<uint8_t>(set), static_cast<uint8_t>(code)), 0u) << set << " " << code;
    }
  // Out-of-range sets and codes never index outside a table.
  EXPECT_EQ(G0Char(0, 'A'), U'A');
  // Both the set and the code are past their ranges here, and the result is the block character
  // rather than a read outside the table.
  EXPECT_EQ(G0Char(200, 0xFF), U'■');
  // A code below 0x20 in a valid set gives a space.
  EXPECT_EQ(G0Char(kSetGerman, 0x05), U' ');
  // -1, 88 and 127 all map to "no set" (0); 88 is the first value above the accepted 87.
  EXPECT_EQ(SetForDesignation(-1), 0);
  EXPECT_EQ(SetForDesignation(88), 0);
  EXPECT_EQ(SetForDesignation(127), 0);
  // The option is three bits, so 8 lies past the range 0..7 and yields an empty mask.
  EXPECT_EQ(SetsForOption(8), 0u);
  // Diacritic index 99 is out of range and leaves the base letter unchanged.
  EXPECT_EQ(Compose(U'e', 99), U'e');
}

TEST(TeleCharset, OptionBitsReadC12AsTheMostSignificantBit) {
  // The arguments are C12, C13 and C14 in that order, so C14 alone is the value 1.
  EXPECT_EQ(NationalOption(false, false, true), 1);  // C14 alone: German
  EXPECT_EQ(SetsForOption(NationalOption(false, false, true)), 1u << kSetGerman);
  // C12 alone is 4, and its mask holds two sets, French and Russian/Bulgarian, from which the
  // parser later picks one.
  EXPECT_EQ(SetsForOption(NationalOption(true, false, false)), 1u << kSetFrench | 1u << kSetRussianBulgarian);
}

TEST(TeleCharset, NationalCharactersDiacriticsAndSextants) {
  struct TCase {
    uint8_t Set, Code;
    char32_t Char;
  } cases[] = {
      {kSetGerman, '@', U'§'},   {kSetGerman, '[', U'Ä'},     {kSetGerman, '~', U'ß'},
      {kSetFrench, '#', U'é'},   {kSetEnglish, '#', U'£'},    {kSetSwedishFinnishHungarian, '$', U'¤'},
      {kSetPolish, '[', U'Ƶ'},   {kSetRussianBulgarian, 'A', U'А'}, {kSetGreek, 'a', U'α'},
      {kSetHebrew, '`', U'א'},   {kSetEnglish, 0x7F, U'■'},   {kSetUkrainian, '_', U'Ї'},
  };
  for (const TCase& c : cases) EXPECT_EQ(G0Char(c.Set, c.Code), c.Char) << int(c.Set) << " " << c.Code;
  EXPECT_EQ(Compose(U'e', 2), U'é');
  EXPECT_EQ(Compose(U'c', 15), U'č');
  EXPECT_EQ(Compose(U'q', 11), U'q');  // no composed form
  EXPECT_EQ(SextantChar(0), U' ');
  // Sextant bits run left then right, top to bottom, so 21 (bits 0, 2 and 4) is the whole left
  // column, drawn as a left half block, and 42 is the whole right column.
  EXPECT_EQ(SextantChar(1), U'\U0001FB00');
  EXPECT_EQ(SextantChar(21), U'\u258C');
  EXPECT_EQ(SextantChar(42), U'\u2590');
  EXPECT_EQ(SextantChar(62), U'\U0001FB3B');
  EXPECT_EQ(SextantChar(63), U'\u2588');
  // All six sextant bits are set for 0x7F; 0x60 shows that code bit 6 becomes sextant bit 5, i.e.
  // 32.
  EXPECT_EQ(SextantBits(0x7F), 63);
  EXPECT_EQ(SextantBits(0x60), 32);  // bottom right is bit 6 of the code
}

TEST(TelePage, KeysAndNumbers) {
  // PageKey takes the magazine, a BCD page and an optional sub-page; the sub-page does not change
  // the number, and a page byte with non-decimal digits such as 0xFF gives -1.
  EXPECT_EQ(PageNumber(PageKey(1, 0x00)), 100);
  EXPECT_EQ(PageNumber(PageKey(8, 0x99, 3)), 899);
  EXPECT_EQ(PageNumber(PageKey(1, 0xFF)), -1);
  // 150 splits into magazine 1 and BCD 0x50; numbers outside 100..899 have no key.
  EXPECT_EQ(KeyOfPageNumber(150), PageKey(1, 0x50));
  EXPECT_EQ(KeyOfPageNumber(900), std::nullopt);
  EXPECT_EQ(KeyOfPageNumber(99), std::nullopt);
  // SubpageCode converts decimal to BCD; 80 is past the accepted range and gives -1, and
  // SubpageNumber reads 0x79 back as 79.
  EXPECT_EQ(SubpageCode(12), 0x12);
  EXPECT_EQ(SubpageCode(80), -1);
  EXPECT_EQ(SubpageNumber(PageKey(1, 0, 0x79)), 79);
}

}  // namespace
}  // namespace orvane::teletext
