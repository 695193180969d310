// ATSC multiple string structures (A/65 section 6.10).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "si/text/multiple_string.h"
#include "si/text/text_decoders.h"

namespace orvane {
namespace {

using namespace std::string_literals;

// The cases are written with the s suffix so that embedded 0x00 bytes survive; this copies them
// into the byte vector the parser takes.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The layout is a string count, then per string a 3-byte language and a segment count, then per
// segment a compression type, a mode, a byte count and the bytes. Mode 0x04 puts 0x1F at U+041F
// ("П"), mode 0x31 puts 0x30 at U+3130, and mode 0x3F reads UTF-16 with surrogate pairs joined. An
// unknown mode or compression type adds nothing. Empty input is malformed, but a single zero count
// is not.
TEST(MultipleString, DecodesModesAndLanguages) {
  struct {
    const char* Name;
    std::string Data;
    std::vector<std::pair<std::string, std::string>> Strings;
    bool Malformed;
  } cases[] = {
      {"Latin1Page", "\x01" "ENG\x01\x00\x00\x04" "Caf\xE9"s, {{"eng", "Café"}}, false},
      {"TwoSegmentsTwoStrings",
       "\x02" "eng\x02\x00\x00\x02" "ab\x00\x04\x01\x1F" "spa\x01\x00\x00\x01" "c"s,
       {{"eng", "abП"}, {"spa", "c"}}, false},
      {"KoreanPage", "\x01" "kor\x01\x00\x31\x01\x30"s, {{"kor", "\xE3\x84\xB0"}}, false},
      {"Utf16", "\x01" "chi\x01\x00\x3F\x06\x4E\x2D\xD8\x3D\xDE\x00"s, {{"chi", "中😀"}}, false},
      {"CompressedUnicode", "\x01" "eng\x01\x00\x3E\x02" "ab"s,
       {{"eng", "<Compressed Unicode - not supported>"}}, false},
      {"UnknownModeAndCompression", "\x01" "eng\x02\x00\x07\x01" "a\x05\x00\x01" "b"s,
       {{"eng", ""}}, false},
      {"NoStrings", "\x00"s, {}, false},
      {"Empty", "", {}, true},
      {"CutInLanguage", "\x01" "en"s, {}, true},
      {"CutInSegmentBytes", "\x02" "eng\x01\x00\x00\x09" "ab"s, {{"eng", ""}}, true},
      {"CutBeforeSecondString", "\x02" "eng\x01\x00\x00\x01" "a"s, {{"eng", "a"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bytes = Bytes(c.Data);
    TMultipleString ms(bytes);
    ASSERT_EQ(ms.Count(), int(c.Strings.size()));
    for (int i = 0; i < ms.Count(); ++i) {
      EXPECT_EQ(ms.Item(i).Language, c.Strings[size_t(i)].first);
      EXPECT_EQ(ms.Item(i).Text, c.Strings[size_t(i)].second);
    }
    EXPECT_EQ(ms.Malformed(), c.Malformed);
    // Consumed never passes the input, even when a length overruns it; well-formed input is
    // consumed exactly.
    EXPECT_LE(ms.Consumed(), bytes.size());
    if (!c.Malformed) {
      EXPECT_EQ(ms.Consumed(), bytes.size());
    }
  }
}

// An index outside 0..Count()-1 gives an empty item instead of failing.
TEST(MultipleString, ItemOutOfRangeIsEmpty) {
  auto bytes = Bytes("\x01" "eng\x01\x00\x00\x01" "a"s);
  TMultipleString ms(bytes);
  EXPECT_EQ(ms.Item(1).Language, "");
  EXPECT_EQ(ms.Item(-1).Text, "");
}

// The stub shows which table index it was given and ends in an 8-bit literal, so the result also
// shows that the decoder's output is turned into UTF-8.
std::string FakeHuffman(int table, std::span<const uint8_t> bytes) {
  return std::string(1, char('0' + table)) + "\xE9";  // table index, then an 8-bit literal
}

// Both segments use mode 0xFF with one byte each. Compression type 1 reaches the decoder as table
// 0 and type 2 as table 1, which gives "0é1é".
TEST(MultipleString, HuffmanSegmentsUseTheRegisteredDecoder) {
  auto bytes = Bytes("\x01" "eng\x02\x01\xFF\x01\x55\x02\xFF\x01\x66"s);
  const TSiTextDecoders saved = SiTextDecoders();
  {
    // With no Huffman decoder registered, compressed segments decode to empty text.
    SetSiTextDecoders({nullptr, nullptr});
    TMultipleString none(bytes);
    EXPECT_EQ(none.Item(0).Text, "");  // without decode tables: empty
  }
  SetSiTextDecoders({FakeHuffman, nullptr});
  TMultipleString ms(bytes);
  EXPECT_EQ(ms.Item(0).Text, "0é1é");
  // The decoders are process-wide, so the saved ones are put back for later tests.
  SetSiTextDecoders(saved);
}

}  // namespace
}  // namespace orvane
