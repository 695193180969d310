// DecodeDvbText and DecodeDvbTextAnsi: selector table cases (EN 300 468
// Annex A), language rules, control codes, lengths and malformed input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "si/text/dvb_text.h"
#include "si/text/text_decoders.h"

namespace orvane {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// By default text is not decoded as ANSI, untagged text is not read as ISO 6937, Big5Old is off
// and the system code page is 1252.
TTextOptions Opts(bool ansi = false, bool iso6937 = false, bool big5Old = false, int cp = 1252) {
  TTextOptions o;
  o.AsAnsi = ansi;
  o.AsISO6937 = iso6937;
  o.Big5Old = big5Old;
  o.SystemCodePage = cp;
  return o;
}

// Selector is the selector the decoder must report; {} means it found none in the text.
struct TCase {
  const char* Name;
  std::string Input;  // text bytes, selector included
  const char* Lang;
  TTextOptions Options;
  std::string Expected;  // UTF-8
  TTextSelector Selector;
};

// Decodes also checks every case for Count equal to the byte count plus one, Consumed equal to the
// byte count, and no truncation. C1 bytes other than line feeds vanish, so the 0x80 in
// NoSelectorSystemCodePage gives nothing. Selector 0x10 with part 0x0C or 0x10 falls back to the
// system code page but still reports the selector. Big5Old reports 0x14 as 0x11 and reads the text
// as UCS-2. Untagged Chinese text is read as UTF-8 only when it is valid UTF-8 with a multibyte
// sequence.
const TCase kCases[] = {
    // Table 00 (ISO 6937) with diacritic prefixes, and the default system code page.
    {"Iso6937Acute", "Caf\xC2" "e", "", Opts(false, true), "Café", {}},
    {"Iso6937Diaeresis", "\xC8" "Uber \xC8" "a", "", Opts(false, true), "Über ä", {}},
    {"Iso6937Caron", "\xCF" "Cesk\xC2" "y", "", Opts(false, true), "Český", {}},
    {"Iso6937Euro", "10\xA4", "", Opts(false, true), "10€", {}},
    {"Iso6937Singles", "\xA8\xD0\xD5\xE8\xFB", "", Opts(false, true), "¤—♪Łß", {}},
    {"Iso6937PrefixSpace", "\xC2 \xCF ", "", Opts(false, true), "´ˇ", {}},
    {"Iso6937PrefixNoMatch", "\xC1x", "", Opts(false, true), "Áx", {}},
    {"Iso6937PrefixAtEnd", "ab\xC3", "", Opts(false, true), "ab", {}},
    {"NoSelectorSystemCodePage", "Caf\xE9 \x80", "", Opts(), "Café ", {}},
    {"NoSelectorOtherSystemCodePage", "\xCF\xF0\xE8", "", Opts(false, false, false, 1251), "При", {}},
    // Selectors 0x01-0x0B.
    {"Cyrillic", "\x01\xBF\xE0\xD8\xD2\xD5\xE2", "", Opts(), "Привет", {0x01}},
    {"CyrillicPolishIs6937", "\x01\xC2" "o", "pol", Opts(), "ó", {0x01}},
    {"Arabic", "\x02\xC7\xE4\xD9\xD1\xC8\xEA\xC9", "", Opts(), "العربية", {0x02}},
    {"Greek", "\x03\xC5\xEB\xEB\xDC\xE4\xE1", "", Opts(), "Ελλάδα", {0x03}},
    {"Hebrew", "\x04\xF9\xEC\xE5\xED", "", Opts(), "שלום", {0x04}},
    {"Turkish", "\x05\xDD\xFE", "", Opts(), "İş", {0x05}},
    {"Nordic8859_10", "\x06\xAF\xBB\xFF\xAA", "", Opts(), "ŊŧĸŠ", {0x06}},
    {"Thai8859_11", "\x07\xCA\xC7\xD1\xCA\xB4\xD5", "", Opts(), "สวัสดี", {0x07}},
    {"ReservedTable08", "\x08" "abc\xE9", "", Opts(), "abcé", {0x08}},
    {"Baltic8859_13", "\x09\xF0\xC0", "", Opts(), "šĄ", {0x09}},
    {"Celtic8859_14", "\x0A\xF0\xDE\xA8", "", Opts(), "ŵŶẀ", {0x0A}},
    {"Latin9", "\x0B\xA4", "", Opts(), "€", {0x0B}},
    // Selector 0x10 with the ISO/IEC 8859 part number.
    {"Latin2ByPart", std::string("\x10\x00\x02\xA3\xF3" "d\xBC", 7), "", Opts(), "Łódź", {0x10, 0, 2}},
    {"ThaiByPart", std::string("\x10\x00\x0B\xCA", 4), "", Opts(), "ส", {0x10, 0, 0x0B}},
    {"Part12IsNoTable", std::string("\x10\x00\x0C\xE9", 4), "", Opts(), "é", {0x10, 0, 0x0C}},
    // Double-byte and Unicode tables.
    {"Korean", "\x12\xC7\xD1\xB1\xB9", "", Opts(), "한국", {0x12}},
    {"Chinese", "\x13\xD6\xD0\xCE\xC4", "", Opts(), "中文", {0x13}},
    {"Big5", "\x14\xA4\xA4\xA4\xE5", "", Opts(), "中文", {0x14}},
    {"Big5OldIsUcs2", "\x14\x4E\x2D", "", Opts(false, false, true), "中", {0x11}},
    {"Ucs2", std::string("\x11\x00H\x00\xE9\x4E\x2D", 7), "", Opts(), "Hé中", {0x11}},
    {"Ucs2SurrogatePair", std::string("\x11\xD8\x3D\xDE\x00", 5), "", Opts(), "😀", {0x11}},
    {"Ucs2LoneSurrogate", std::string("\x11\xD8\x3D\x00" "A", 5), "", Opts(), "\xEF\xBF\xBD" "A", {0x11}},
    {"Ucs2OddByte", std::string("\x11\x00" "A\x00", 4), "", Opts(), "A", {0x11}},
    {"Ucs2ControlCodes", std::string("\x11\xE0\x86\x00" "a\xE0\x8A\x00" "b", 9), "", Opts(), "a\nb", {0x11}},
    {"Utf8", "\x15" "Gr\xC3\xBC\xC3\x9F" "e", "", Opts(), "Grüße", {0x15}},
    {"Utf8CrLf", "\x15" "a\xC2\x8A" "b\xC2\x86" "c\xC2\x87", "", Opts(), "a\nbc", {0x15}},
    {"Utf8TrailingRaw8A", "\x15" "abc\x8A", "", Opts(), "abc", {0x15}},
    {"Utf8Trailing8AOfCharacter", "\x15" "\xC3\x8A", "", Opts(), "Ê", {0x15}},
    {"Utf8RawControlsInside", "\x15" "\x86" "a\x87\x8A" "b", "", Opts(), "a\nb", {0x15}},
    {"Utf8Malformed", "\x15" "\xE2\x82" "A\xFF" "B", "", Opts(), "\xEF\xBF\xBD" "A\xEF\xBF\xBD" "B", {0x15}},
    {"Utf8FourByte", "\x15" "\xF0\x9F\x98\x80", "", Opts(), "😀", {0x15}},
    // Control codes in 8-bit texts.
    {"EmphasisAndCrLf", "\x86" "News\x87\x8A" "Sport\x0A" "!", "", Opts(false, true), "News\nSport\n!", {}},
    {"C0ControlsVanish", std::string("a\x00\x01\x1F" "b", 5), "", Opts(), "ab", {}},
    // No table: language rules and the [EPG] flags.
    {"RussianWithoutSelector", "\xBF\xE0\xD8", "rus", Opts(), "При", {}},
    {"RussianAsAnsi", "\xBF\xE0\xD8", "rus", Opts(true), "¿àØ", {}},
    {"BulgarianWithoutSelector", "\xB1", "bul", Opts(), "Б", {}},
    {"ArabicWithoutSelector", "\xC7", "ara", Opts(), "ا", {}},
    {"GreekWithoutSelector", "\xC5", "gre", Opts(), "Ε", {}},
    {"HebrewWithoutSelector", "\xF9", "heb", Opts(), "ש", {}},
    {"TurkishWithoutSelector", "\xDD", "tur", Opts(), "İ", {}},
    {"CzechIs6937", "\xCF" "c", "ces", Opts(), "č", {}},
    {"LanguageCaseIgnored", "\xBF", "RUS", Opts(), "П", {}},
    {"HungarianFirstByteLatin2", "\xC1rv\xEDzt\xFBr\xF5", "hun", Opts(), "Árvíztűrő", {}},
    {"HungarianPrefixAfterLetterIs6937", "x\xC1" "e", "hun", Opts(), "xè", {}},
    {"PolishPrefixAfterSpaceLatin2", "a \xC1", "pol", Opts(), "a Á", {}},
    {"OtherLanguageAsIso6937", "\xC2" "e", "eng", Opts(false, true), "é", {}},
    {"ChineseUtf8WithoutSelector", "\xE4\xB8\xAD\xE6\x96\x87", "chi", Opts(), "中文", {0x15}},
    {"ChineseNotUtf8WithoutSelector", "\xD6\xD0\xCE\xC4", "chi", Opts(), "ÖÐÎÄ", {}},
    {"ChineseAsciiOnlyIsNotUtf8", "abc", "chi", Opts(), "abc", {}},
    {"ChineseOverlongIsNotUtf8", "\xC1\x81", "chi", Opts(), "Á", {}},
    // 0x1F: only encoding types 1 and 2 are compressed; others are byte-wise.
    {"FreesatOtherTypeBytewise", "\x1F\x03" "abc", "", Opts(), "abc", {0x1F, 0x03}},
    {"FreesatWithoutDecoder", "\x1F\x01\x55\xAA", "", Opts(), "", {0x1F, 0x01}},
    // Selectors with missing bytes, and texts that end after the selector.
    {"Part16IsNoTable", std::string("\x10\x00\x10\xE9", 4), "", Opts(), "é", {0x10, 0, 0x10}},
    {"SelectorOnly", "\x05", "", Opts(), "", {0x05}},
    {"ShortSelector10", std::string("\x10\x00", 2), "", Opts(), "", {0x10}},
    {"ShortSelector1F", "\x1F", "", Opts(), "", {0x1F}},
    {"DoubleByteLeadAtEnd", "\x13\xD6\xD0\xCE", "", Opts(), "中\xEF\xBF\xBD", {0x13}},
    {"DoubleByteBadTrail", "\x13\xD6 x", "", Opts(), "\xEF\xBF\xBD x", {0x13}},
    {"JapaneseWithoutAribDecoder", "!ab", "jpn", Opts(), "!ab", {}},
};

// Makes gtest print only the case name when it shows a parameter in a failure message.
void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

// The byte-wise rules, with no compressed-text or ARIB decoder plugged in
// (the built-in ones have tests of their own).
class DvbTextCase : public ::testing::TestWithParam<TCase> {
 protected:
  // Both registered decoders are cleared so that only the byte-wise rules run. TearDown puts the
  // saved pair back, because the registration outlives this test.
  void SetUp() override {
    saved_ = SiTextDecoders();
    SetSiTextDecoders({nullptr, nullptr});
  }
  void TearDown() override { SetSiTextDecoders(saved_); }
  TSiTextDecoders saved_;
};

TEST_P(DvbTextCase, Decodes) {
  const TCase& c = GetParam();
  auto bytes = Bytes(c.Input);
  // The span size is passed as the length, so the whole input is one text. That is why Count must
  // be size plus one and Consumed must be size below.
  TDvbText r = DecodeDvbText(bytes, int(bytes.size()), c.Lang, c.Options);
  EXPECT_EQ(r.Text, c.Expected);
  EXPECT_EQ(r.Selector, c.Selector) << int(r.Selector.Table) << " " << int(r.Selector.Byte1) << " "
                                    << int(r.Selector.Byte2);
  EXPECT_EQ(r.Count, int(bytes.size()) + 1);
  EXPECT_EQ(r.Consumed, bytes.size());
  EXPECT_FALSE(r.Truncated);
}

// The name lambda turns each Name into the test's name, so names must stay unique and contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Selectors, DvbTextCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Value packs Table into the low byte, Byte1 into the next byte and Byte2 into the third, so 0x10,
// 0x00, 0x02 gives 0x020010.
TEST(DvbText, SelectorValueKeepsByteOrder) {
  TTextSelector s{0x10, 0x00, 0x02};
  EXPECT_EQ(s.Value(), 0x020010u);
}

// Count is the number of text bytes taken plus one. With kDvbTextLengthPrefixed the first byte
// gives the length and Consumed includes that byte, so "\x03abcdef" takes abc with Count 4 and
// Consumed 4. Truncated is set when the length reaches past the span, and an empty span with a
// prefixed length also counts as truncated. Zero and negative lengths take nothing and are not
// truncated.
TEST(DvbText, LengthHandling) {
  struct {
    const char* Name;
    std::string Data;
    int Length;
    std::string Text;
    int Count;
    size_t Consumed;
    bool Truncated;
  } cases[] = {
      {"Prefixed", "\x03" "abcdef", kDvbTextLengthPrefixed, "abc", 4, 4, false},
      {"PrefixedZero", std::string("\x00" "abc", 4), kDvbTextLengthPrefixed, "", 1, 1, false},
      {"PrefixedPastEnd", "\x09" "ab", kDvbTextLengthPrefixed, "ab", 3, 3, true},
      {"PrefixedEmptySpan", "", kDvbTextLengthPrefixed, "", 1, 0, true},
      {"ExplicitShorterThanSpan", "abcdef", 2, "ab", 3, 2, false},
      {"ExplicitPastEnd", "abc", 200, "abc", 4, 3, true},
      {"Zero", "abc", 0, "", 1, 0, false},
      {"Negative", "abc", -7, "", 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bytes = Bytes(c.Data);
    TDvbText r = DecodeDvbText(bytes, c.Length, "", Opts());
    EXPECT_EQ(r.Text, c.Text);
    EXPECT_EQ(r.Count, c.Count);
    EXPECT_EQ(r.Consumed, c.Consumed);
    EXPECT_EQ(r.Truncated, c.Truncated);
  }
}

// Consumed includes the length byte, so the subspan starts at the next length byte. The provider
// takes 1+4 = 5 bytes (length, selector 0x05, ARD) and the name takes 1+3 = 4, together all 9
// bytes.
TEST(DvbText, ConsecutivePrefixedTextsAdvanceByConsumed) {
  // Provider and service name of a service descriptor, back to back.
  auto bytes = Bytes("\x04" "\x05" "ARD" "\x03" "Das");
  TDvbText provider = DecodeDvbText(bytes, kDvbTextLengthPrefixed, "", Opts());
  TDvbText name = DecodeDvbText(std::span(bytes).subspan(provider.Consumed), kDvbTextLengthPrefixed, "", Opts());
  EXPECT_EQ(provider.Text, "ARD");
  EXPECT_EQ(provider.Selector.Table, 0x05);
  EXPECT_EQ(name.Text, "Das");
  EXPECT_EQ(provider.Consumed + name.Consumed, bytes.size());
}

// The overload without options reads the process-wide options, so the saved set is restored at the
// end.
TEST(DvbText, ProcessWideOptionsApply) {
  const TTextOptions saved = TextOptions();
  auto bytes = Bytes("\xC2" "e");
  SetTextOptions(Opts(false, true));
  EXPECT_EQ(DecodeDvbText(bytes, 2, "").Text, "é");
  SetTextOptions(Opts());
  EXPECT_EQ(DecodeDvbText(bytes, 2, "").Text, "Âe");
  // An unknown system code page falls back to Windows-1252.
  SetTextOptions(Opts(false, false, false, 4711));
  EXPECT_EQ(TextOptions().SystemCodePage, 1252);
  SetTextOptions(saved);
}

// The compressed-text seam: a registered decoder gets the table index and the
// bytes after the selector.
std::vector<int> gHuffmanTables;
// Puts the table index and the raw bytes into the text, so the test can see both things the
// decoder was handed.
std::string FakeHuffman(int table, std::span<const uint8_t> bytes) {
  gHuffmanTables.push_back(table);
  return "T" + std::to_string(table) + ":" + std::string(bytes.begin(), bytes.end());
}
// Rejecting an empty text, or one that starts with x, lets the test reach the byte-wise fallback.
// Otherwise the output shows which japanese flag was passed in.
bool FakeArib(std::span<const uint8_t> bytes, bool japanese, std::string& text) {
  if (bytes.empty() || bytes[0] == 'x') return false;  // "not ARIB": fall back
  text = japanese ? "jpn" : "arib";
  return true;
}

// Encoding type 1 reaches the decoder as table 2 and type 2 as table 3, while type 3 is not passed
// on. An ESC $ B start selects the ARIB decoder without any language, the jpn language selects it
// with japanese set, and a text it rejects is decoded byte-wise, where the 0x0E control vanishes.
TEST(DvbText, RegisteredDecodersPlugIn) {
  const TSiTextDecoders saved = SiTextDecoders();
  SetSiTextDecoders({FakeHuffman, FakeArib});
  gHuffmanTables.clear();
  auto freesat1 = Bytes("\x1F\x01" "ab");
  auto freesat2 = Bytes("\x1F\x02" "cd");
  EXPECT_EQ(DecodeDvbText(freesat1, 4, "", Opts()).Text, "T2:ab");
  EXPECT_EQ(DecodeDvbText(freesat2, 4, "", Opts()).Text, "T3:cd");
  EXPECT_EQ(gHuffmanTables, (std::vector<int>{2, 3}));
  auto other = Bytes("\x1F\x03" "ef");
  EXPECT_EQ(DecodeDvbText(other, 4, "", Opts()).Text, "ef");

  auto aribEsc = Bytes("\x1B\x24\x42" "0");
  EXPECT_EQ(DecodeDvbText(aribEsc, 4, "", Opts()).Text, "arib");
  auto jpn = Bytes("!ab");
  EXPECT_EQ(DecodeDvbText(jpn, 3, "jpn", Opts()).Text, "jpn");
  auto notArib = Bytes("x\x0E" "b");
  EXPECT_EQ(DecodeDvbText(notArib, 3, "jpn", Opts()).Text, "xb");
  // A selector byte wins over the ARIB rule.
  auto latin = Bytes("\x05" "ab");
  EXPECT_EQ(DecodeDvbText(latin, 3, "jpn", Opts()).Text, "ab");
  // Restores the decoders so that later tests in the process see the built-in ones.
  SetSiTextDecoders(saved);
}

// The first byte of each field is its length, and the result is bytes in the system code page.
// Line feeds become spaces, other controls are dropped and characters the code page lacks become
// '?'. 0x1F is not taken as a selector here, so it is dropped as a control.
TEST(DvbTextAnsi, DecodesNamesIntoTheSystemCodePage) {
  struct {
    const char* Name;
    std::string Field;
    TTextOptions Options;
    std::string Expected;
  } cases[] = {
      {"Plain", "\x03" "ZDF", Opts(), "ZDF"},
      {"NoSelectorKeepsBytes", "\x04" "Caf\xE9", Opts(), "Caf\xE9"},
      {"ControlsBecomeSpace", "\x05" "a\x8A" "b\x86\x0A", Opts(), "a b "},
      {"CyrillicInto1251", "\x06\x01\xBF\xE0\xD8\xD2\xD5", Opts(false, false, false, 1251), "\xCF\xF0\xE8\xE2\xE5"},
      {"CyrillicInto1252", "\x03\x01\xBF\xE0", Opts(), "??"},
      {"Latin9Into1252", "\x02\x0B\xA4", Opts(), "\x80"},
      {"Utf8", "\x06\x15" "Caf\xC3\xA9", Opts(), "Caf\xE9"},
      {"Utf8CrLfIsSpace", "\x05\x15" "a\xC2\x8A" "b", Opts(), "a b"},
      {"Ucs2", std::string("\x05\x11\x00\xE9\x4E\x2D", 6), Opts(), "\xE9?"},
      {"Big5OldIsUcs2", std::string("\x03\x14\x00\xE9", 4), Opts(false, false, true), "\xE9"},
      {"ChineseInto936", "\x05\x13\xD6\xD0\xCE\xC4", Opts(false, false, false, 936), "\xD6\xD0\xCE\xC4"},
      {"ChineseInto1252", "\x05\x13\xD6\xD0\xCE\xC4", Opts(), "??"},
      {"Iso6937Flag", "\x02\xC2" "e", Opts(false, true), "\xE9"},
      {"SelectorIs1FNotASelector", "\x02\x1F" "a", Opts(), "a"},
      {"Latin2ByPart", std::string("\x04\x10\x00\x02\xA3", 5), Opts(false, false, false, 1250), "\xA3"},
      {"ShortPart", std::string("\x02\x10\x00", 3), Opts(), ""},
      {"LengthPastEnd", "\x09" "ab", Opts(), "ab"},
      {"Empty", "", Opts(), ""},
      {"ZeroLength", std::string("\x00" "ab", 3), Opts(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bytes = Bytes(c.Field);
    EXPECT_EQ(DecodeDvbTextAnsi(bytes, c.Options), c.Expected);
  }
}

// 0x0A and 0x8A become the given character, and other C0 bytes and 0x80-0x9F are dropped. 0x20,
// 0x7F, 0xA0 and 0xFF are kept.
TEST(ControlStrip, KeepsPrintableAndReplacesCrLf) {
  auto bytes = Bytes(std::string("a\x00\x0A\x1F\x20\x7F\x80\x86\x8A\x9F\xA0\xFF", 12));
  EXPECT_EQ(ControlStrip(bytes, '|'), "a| \x7F|\xA0\xFF");
}

}  // namespace
}  // namespace orvane
