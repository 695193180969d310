// UTF-8/UTF-16 conversions, code pages and charset bytes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "si/text/dvb_text.h"
#include "si/text/text_convert.h"

namespace orvane {
namespace {

// Views the string's bytes as unsigned without copying, so the viewed string must outlive the
// span.
std::span<const uint8_t> Span(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A valid lead byte that is cut short gives one U+FFFD, and the next non-continuation byte is
// decoded on its own. The bytes of an overlong form, an encoded surrogate or a code point above
// U+10FFFF each give their own U+FFFD, so ED A0 80 gives three.
TEST(Utf8ToWide, OneReplacementPerBadSequence) {
  struct {
    const char* Name;
    std::string In;
    std::u16string Out;
  } cases[] = {
      {"Ascii", "abc", u"abc"},
      {"TwoAndThreeByte", "\xC3\xA9\xE2\x82\xAC", u"é€"},
      {"FourByteIsSurrogatePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"StrayContinuation", "A\x80" "B", u"A\uFFFDB"},
      {"LeadWithoutContinuationKeepsNextByte", "\xC3" "A", u"\uFFFDA"},
      {"CutThreeByteKeepsNextByte", "\xE2\x82" "A", u"\uFFFDA"},
      {"CutFourByte", "\xF0\x9F\x98" "A", u"\uFFFDA"},
      {"IncompleteAtEnd", "A\xE2\x82", u"A\uFFFD"},
      {"Overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"AboveUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"InvalidLeads", "\xF8\xFF", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Utf8ToWide(c.In), c.Out);
    // SanitizeUtf8 follows the same rule and leaves valid text alone.
    EXPECT_EQ(SanitizeUtf8(c.In), WideToUtf8(c.Out));
  }
}

// A valid surrogate pair becomes one four-byte sequence. Each unpaired surrogate becomes EF BF BD,
// the UTF-8 form of U+FFFD, and the character between them is kept.
TEST(WideToUtf8, JoinsSurrogatePairsAndReplacesLoneOnes) {
  EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  std::u16string lone = {0xD83D, u'A', 0xDE00};
  EXPECT_EQ(WideToUtf8(lone), "\xEF\xBF\xBD" "A\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(u"aé€"), "aé€");
}

// A byte that an 8-bit table leaves unassigned decodes to U+FFFD instead of emptying the text. An
// unsupported code page gives an empty result. ISO 8859 part 12 maps to code page 0 and part 15
// maps to 28605.
TEST(CodePages, DecodeEightBitDoubleByteAndUnknown) {
  struct {
    const char* Name;
    std::string In;
    int CodePage;
    std::u16string Out;
  } cases[] = {
      {"Cp1252", "\x80\xE9", 1252, u"€é"},
      {"Cp1252GapDoesNotEmptyText", "a\x81" "b", 1252, u"a\uFFFDb"},
      {"Cp1251", "\xCF\xF0", 1251, u"Пр"},
      {"Iso8859_3Gap", "\xA5" "x", 28593, u"\uFFFDx"},
      {"Iso8859_16", "\xA4", 28606, u"€"},
      {"Koi8r", "\xF0", 20866, u"П"},
      {"Iso6937", "\xC2" "e\xA4", kCodePageIso6937, u"é€"},
      {"Gbk", "\xD6\xD0", 936, u"中"},
      {"ShiftJis", "\x93\xFA\x96\x7B", 932, u"日本"},
      {"Uhc", "\xC7\xD1", 949, u"한"},
      {"Big5", "\xA4\xA4", 950, u"中"},
      {"Utf8", "\xC3\xA9\xFF", kCodePageUtf8, u"é\uFFFD"},
      {"UnknownCodePage", "abc", 4711, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CodePageToWide(Span(c.In), c.CodePage), c.Out);
  }
  EXPECT_TRUE(IsSupportedCodePage(1252));
  EXPECT_TRUE(IsSupportedCodePage(950));
  EXPECT_FALSE(IsSupportedCodePage(4711));
  EXPECT_EQ(Iso8859CodePage(12), 0);
  EXPECT_EQ(Iso8859CodePage(15), 28605);
}

TEST(CodePages, EncodeWithReplacement) {
  struct {
    const char* Name;
    std::u16string In;
    int CodePage;
    std::string Out;
  } cases[] = {
      {"Cp1252", u"Café €", 1252, "Caf\xE9 \x80"},
      {"Cp1252Unrepresentable", u"a中\U0001F600b", 1252, "a??b"},
      {"Cp1251", u"При", 1251, "\xCF\xF0\xE8"},
      {"Gbk", u"中x文", 936, "\xD6\xD0x\xCE\xC4"},
      {"GbkUnrepresentable", u"a\U0001F600b", 936, "a?b"},
      {"Iso6937Composed", u"éŠ€", kCodePageIso6937, "\xC2" "e\xCF" "S\xA4"},
      {"UnknownCodePage", u"abc", 4711, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WideToCodePage(c.In, c.CodePage), c.Out);
  }
}

// Covers 224 by 224 = 50176 byte pairs from 0x20 up. The check compares decoded text, so
// re-encoded bytes may differ from the input as long as they decode the same.
TEST(CodePages, Iso6937RoundTripsEveryDecodedPair) {
  // Whatever two bytes decode to encodes back to bytes that decode the same.
  for (int first = 0x20; first < 0x100; ++first) {
    for (int second = 0x20; second < 0x100; ++second) {
      uint8_t in[2] = {uint8_t(first), uint8_t(second)};
      std::string utf8 = CodePageToUtf8(in, kCodePageIso6937);
      std::string back = Utf8ToCodePage(utf8, kCodePageIso6937);
      // ASSERT stops at the first failing pair and prints both bytes in decimal.
      ASSERT_EQ(CodePageToUtf8(Span(back), kCodePageIso6937), utf8) << first << " " << second;
    }
  }
}

// The options are process-wide, so the saved set is restored at the end. Characters missing from
// the configured code page become '?', as é does in 1251 and the Cyrillic letters do in 1252.
TEST(WideToSystem, UsesTheConfiguredCodePage) {
  const TTextOptions saved = TextOptions();
  TTextOptions o = saved;
  o.SystemCodePage = 1251;
  SetTextOptions(o);
  EXPECT_EQ(WideToSystem(u"Прé"), "\xCF\xF0?");
  o.SystemCodePage = 1252;
  SetTextOptions(o);
  EXPECT_EQ(WideToSystem(u"Прé"), "??\xE9");
  SetTextOptions(saved);
}

// Charset values 1, 255 and 129 map to code page 0. DecodeCharsetText still reads 255 as UTF-8 and
// 1 in the system code page, as the checks below show.
TEST(Charsets, CodePagesAndGuideTexts) {
  const std::pair<int, int> map[] = {{0, 1252},   {128, 932},  {134, 936},  {136, 950},
                                     {161, 1253}, {162, 1254}, {177, 1255}, {178, 1256},
                                     {186, 1257}, {204, 1251}, {238, 1250}, {1, 0},
                                     {255, 0},    {129, 0}};
  for (auto [charset, cp] : map) EXPECT_EQ(CharsetCodePage(uint8_t(charset)), cp) << charset;

  EXPECT_EQ(DecodeCharsetText(Span("\xC3\xA9\x80" "a"), 255), u"é\uFFFDa");
  EXPECT_EQ(DecodeCharsetText(Span("\xCF"), 204), u"П");
  EXPECT_EQ(DecodeCharsetText(Span("\xC5"), 161), u"Ε");
  EXPECT_EQ(DecodeCharsetText(Span("\xD6\xD0"), 134), u"中");
  EXPECT_EQ(DecodeCharsetText(Span("\xE9"), 0), u"é");
  const TTextOptions saved = TextOptions();
  TTextOptions o = saved;
  o.SystemCodePage = 1251;
  SetTextOptions(o);
  EXPECT_EQ(DecodeCharsetText(Span("\xCF"), 1), u"П");  // unknown charset: system code page
  SetTextOptions(saved);
}

// Tables are built on first use; threads racing for that first use must all
// see complete tables. Every ctest case runs in a fresh process, so this one
// really races for the first build.
TEST(CodePages, FirstUseFromManyThreads) {
  struct {
    std::string In;
    int CodePage;
    std::string Out;
  } work[] = {{"\xCF\xF0", 1251, "Пр"},
              {"\xC5\xEB", 28597, "Ελ"},
              {"\xF9\xEC", 28598, "של"},
              {"\xC2" "e", kCodePageIso6937, "é"},
              {"\xD6\xD0", 936, "中"},
              {"\xA4\xA4", 950, "中"}};
  std::vector<std::thread> threads;
  // Each thread has its own counter, indexed by t, so no two threads write the same element.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round)
        for (const auto& w : work)
          if (CodePageToUtf8(Span(w.In), w.CodePage) != w.Out) ++failures[size_t(t)];
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace orvane
