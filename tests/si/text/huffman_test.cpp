// Huffman decoding against the known answers that come with the decode data
// (tools/huffman/data/README.md), and the guarantees around it: the built
// tables have the documented sizes, 8-bit literals and cut strings never
// reach the rest of the program as invalid UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "si/text/dvb_text.h"
#include "si/text/huffman.h"
#include "si/text/multiple_string.h"
#include "si/text/text_convert.h"
#include "support/huffman_encoder.h"

namespace orvane {
namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

bool IsUtf8(const std::string& s) { return SanitizeUtf8(s) == s; }

TEST(Huffman, BuiltTablesHaveTheDocumentedSizesAndHeaders) {
  struct {
    int Index;
    size_t Size;
    uint8_t Start, Stop, Escape;
  } cases[] = {
      {kHuffmanAtscTitles, 1944, 0x00, 0x00, 0x1B},
      {kHuffmanAtscDescriptions, 1786, 0x00, 0x00, 0x1B},
      {kHuffmanFreesat1, 4058, 0x00, 0x02, 0x01},
      {kHuffmanFreesat2, 6324, 0x00, 0x02, 0x01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Index);
    auto t = text_detail::HuffmanTableBytes(c.Index);
    ASSERT_EQ(t.size(), c.Size);
    EXPECT_EQ(t[0], c.Start);
    EXPECT_EQ(t[1], c.Stop);
    EXPECT_EQ(t[2], c.Escape);
    EXPECT_EQ(t[3], 0);
    EXPECT_EQ(t[4] | t[5] << 8, 0);  // context 0's tree opens the tree area
  }
  EXPECT_TRUE(text_detail::HuffmanTableBytes(4).empty());
  EXPECT_TRUE(text_detail::HuffmanTableBytes(-1).empty());
}

// The known answers: ATSC strings as the segment bytes, Freesat strings as
// the whole text field (selector 0x1F, table byte, compressed bits).
TEST(Huffman, KnownAnswers) {
  struct {
    int Table;
    const char* Hex;
    std::string Text;
  } cases[] = {
      {0, "5E 00", "TV"},
      {1, "D8 E5 D0", "TV."},
      {0, "E9 6C D2 90 B0 29 24", "Lorem ipsum"},
      {1, "9C EC FE A3 33 2F F5 80", "Lorem ipsum."},
      {0, "E9 6D 78 DA 52 16 05 24 80", "Lorem ipsum"},
      {1, "9C ED CD B7 D4 66 65 FE B0", "Lorem ipsum."},
      {0, "43 28 DC 84 D4", "The next"},
      {0, "A7 A7 F1 54 F1 49 3A 81 26 8E 48 60", "MythTV is cool!"},
      {1, "FD 3C A9 D0 B8 A9 15 6A 76 8A 48", "MythTV is cool."},
      {2, "1F 01 36 50", "T"},
      {2, "1F 01 3A E0", "TV"},
      {3, "1F 02 FD EA 40 00", "T"},
      {3, "1F 02 F5 28 80 00", "TV"},
      {2, "1F 01 64 53 9F 72 19 7A 88", "Lorem ipsum"},
      {3, "1F 02 B6 9D CF D2 A5 A4 EA A0", "Lorem ipsum"},
      {2, "1F 01 64 5D 58 06 D7 DC 86 5E A2", "Lorem ipsum"},
      {3, "1F 02 B6 9D DC B1 B7 F4 A9 69 3A A8", "Lorem ipsum"},
      {0, "42 D4 F4 55 B2 F6", "The Evening News"},
      {0, "B9 5B E7 A4 83 6B 03 DB 63 00", "Caf\xE9 Society"},
      {1, "6B 47 9E EF FA BE 63 CB A0", "Weather at 11."},
      {2, "1F 01 B7 A6 BD 71 B1 80", "EastEnders"},
      {3, "1F 02 7F 3B 36 57 B6 CB 40", "Weather at 11."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Hex);
    const auto bytes = Hex(c.Hex);
    if (c.Table >= 2) {
      EXPECT_EQ(HuffmanDecode(c.Table, std::span(bytes).subspan(2)), c.Text);
      // The same through the DVB text decoder, which picks the table itself.
      EXPECT_EQ(DecodeDvbText(bytes, int(bytes.size())).Text, c.Text);
    } else {
      EXPECT_EQ(HuffmanDecode(c.Table, bytes), c.Text);
    }
  }
}

// Texts encoded with the tables themselves decode back, through every
// table, including characters that need escapes and 8-bit literals. A
// literal equal to the escape symbol itself produces no output.
TEST(Huffman, RoundTripsThroughEveryTable) {
  const std::string texts[] = {"NFL Football: Bears at Packers", "M*A*S*H {2}", "Match of the Day 2",
                               "a\x1b" "b", "x\x01y\x02z"};
  for (int table = 0; table < 4; ++table) {
    test::THuffmanEncoder enc(table);
    for (const std::string& text : texts) {
      // Symbols a table reserves (its stop and escape) cannot be sent.
      if (table >= 2 && text.find('\x02') != std::string::npos) continue;
      SCOPED_TRACE(std::to_string(table) + " " + text);
      std::string expected = text;
      std::erase(expected, char(text_detail::HuffmanTableBytes(table)[2]));
      EXPECT_EQ(HuffmanDecode(table, enc.Encode(text)), expected);
    }
  }
}

// A literal of 0x80 or more and a string cut inside a code stay out of the
// UTF-8 the rest of the program sees: Freesat texts are UTF-8 sent as
// literals (kept when well-formed, U+FFFD where not), ATSC texts Latin-1.
TEST(Huffman, HighLiteralsAndCutStringsGiveValidUtf8) {
  test::THuffmanEncoder fs(kHuffmanFreesat1);
  auto utf8 = fs.Encode("Caf\xC3\xA9");
  std::vector<uint8_t> field = {0x1F, 0x01};
  field.insert(field.end(), utf8.begin(), utf8.end());
  EXPECT_EQ(DecodeDvbText(field, int(field.size())).Text, "Café");

  auto latin1 = fs.Encode("Caf\xE9!");
  field = {0x1F, 0x01};
  field.insert(field.end(), latin1.begin(), latin1.end());
  EXPECT_EQ(HuffmanDecode(kHuffmanFreesat1, std::span(field).subspan(2)), "Caf\xE9!");
  const std::string shown = DecodeDvbText(field, int(field.size())).Text;
  EXPECT_TRUE(IsUtf8(shown));
  EXPECT_EQ(shown, "Caf\xEF\xBF\xBD!");
  EXPECT_EQ(HuffmanDecodeUtf8(kHuffmanFreesat1, latin1), "Caf\xEF\xBF\xBD!");

  test::THuffmanEncoder atsc(kHuffmanAtscTitles);
  auto cafe = atsc.Encode("Caf\xE9");
  EXPECT_EQ(HuffmanDecodeUtf8(kHuffmanAtscTitles, cafe), "Café");

  // Every cut of every string: a prefix of the text, valid UTF-8 once shown.
  for (int table = 0; table < 4; ++table) {
    test::THuffmanEncoder enc(table);
    const std::string text = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC 10";
    const auto full = enc.Encode(text);
    for (size_t cut = 0; cut <= full.size(); ++cut) {
      SCOPED_TRACE(std::to_string(table) + "/" + std::to_string(cut));
      std::span<const uint8_t> part(full.data(), cut);
      const std::string raw = HuffmanDecode(table, part);
      EXPECT_EQ(text.compare(0, raw.size(), raw), 0);
      EXPECT_TRUE(IsUtf8(HuffmanDecodeUtf8(table, part)));
    }
  }
  EXPECT_EQ(HuffmanDecode(7, utf8), "");
  EXPECT_EQ(HuffmanDecode(0, {}), "");
}

// ATSC multiple strings use the title and description tables for
// compression types 1 and 2, and show the Latin-1 literals as UTF-8.
TEST(Huffman, MultipleStringSegmentsUseTheAtscTables) {
  test::THuffmanEncoder titles(kHuffmanAtscTitles), descriptions(kHuffmanAtscDescriptions);
  auto a = titles.Encode("Caf\xE9 Society");
  auto b = descriptions.Encode(" at 11.");
  std::vector<uint8_t> mss = {0x01, 'e', 'n', 'g', 0x02, 0x01, 0x00, uint8_t(a.size())};
  mss.insert(mss.end(), a.begin(), a.end());
  mss.insert(mss.end(), {0x02, 0x00, uint8_t(b.size())});
  mss.insert(mss.end(), b.begin(), b.end());
  TMultipleString ms(mss);
  ASSERT_EQ(ms.Count(), 1);
  EXPECT_FALSE(ms.Malformed());
  EXPECT_EQ(ms.Item(0).Text, "Café Society at 11.");
}

}  // namespace
}  // namespace orvane
