// Cross-check against GStreamer's DVB text decoding (libgstmpegts): texts are
// wrapped into a service descriptor, whose provider name GStreamer decodes.
// Only cases where both decoders mean the same are compared; where we differ
// on purpose:
//   - table 00 byte 0xA4 is the euro sign here (DVB), '$'/'¤' in iconv's ISO 6937;
//   - selector 0x14 is Big5 here unless Big5_old is set; GStreamer reads UCS-2;
//   - UTF-8 texts lose their C1 controls here and are always valid UTF-8;
//   - UCS-2 surrogate pairs are joined here;
//   - C0 controls are removed here from 8-bit texts;
//   - texts with no usable table fall back to a code page here instead of
//     decoding empty.
#ifdef ORVANE_HAVE_GST_MPEGTS
#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/mpegts/mpegts.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "si/text/dvb_text.h"

namespace orvane {
namespace {

// Provider name of a service descriptor carrying `text`, as GStreamer
// decodes it; nullopt when GStreamer gives up.
std::optional<std::string> GstDecode(const std::string& text) {
  static const bool initialised = [] {
    gst_init(nullptr, nullptr);
    gst_mpegts_initialize();
    return true;
  }();
  (void)initialised;
  std::vector<uint8_t> d = {0x48, 0, 0x01, uint8_t(text.size())};
  d.insert(d.end(), text.begin(), text.end());
  d.push_back(1);
  d.push_back('x');
  d[1] = uint8_t(d.size() - 2);
  GPtrArray* all = gst_mpegts_parse_descriptors(d.data(), d.size());
  if (!all) return std::nullopt;
  std::optional<std::string> result;
  if (all->len == 1) {
    auto* desc = static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(all, 0));
    GstMpegtsDVBServiceType type;
    gchar* name = nullptr;
    gchar* provider = nullptr;
    if (gst_mpegts_descriptor_parse_dvb_service(desc, &type, &name, &provider) && provider)
      result = std::string(provider);
    g_free(name);
    g_free(provider);
  }
  g_ptr_array_unref(all);
  return result;
}

std::string Ours(const std::string& text, bool big5Old = false) {
  TTextOptions o;
  o.AsISO6937 = true;  // GStreamer reads texts without selector as table 00
  o.Big5Old = big5Old;
  auto bytes = std::vector<uint8_t>(text.begin(), text.end());
  return DecodeDvbText(bytes, int(bytes.size()), "", o).Text;
}

TEST(GstCrossCheck, AnnexATables) {
  struct {
    const char* Name;
    std::string Text;
    bool Big5Old;
  } cases[] = {
      {"Iso6937Acute", "Caf\xC2" "e", false},
      {"Iso6937Caron", "\xCF" "Cesk\xC2" "y", false},
      {"Iso6937Diaeresis", "\xC8" "Uber \xC8" "a", false},
      {"Iso6937Singles", "\xA8\xD0\xD5\xE8\xFB", false},
      {"Iso6937PrefixSpace", "\xC2 \xCF ", false},
      {"Iso6937PrefixAtEnd", "ab\xC3", false},
      {"EmphasisAndCrLf", "\x86" "News\x87\x8A" "Sport", false},
      {"Cyrillic", "\x01\xBF\xE0\xD8\x8A\xD2", false},
      {"Arabic", "\x02\xC7\xE4\xD9\xD1\xC8\xEA\xC9", false},
      {"Greek", "\x03\xC5\xEB\xEB\xDC\xE4\xE1", false},
      {"Hebrew", "\x04\xF9\xEC\xE5\xED", false},
      {"Turkish", "\x05\xDD\xFE", false},
      {"Nordic", "\x06\xAF\xBB\xFF\xAA", false},
      {"Thai", "\x07\xCA\xC7\xD1\xCA\xB4\xD5", false},
      {"Baltic", "\x09\xF0\xC0", false},
      {"Celtic", "\x0A\xF0\xDE\xA8", false},
      {"Latin9", "\x0B\xA4" "5", false},
      {"Latin2ByPart", std::string("\x10\x00\x02\xA3\xF3" "d\xBC", 7), false},
      {"ThaiByPart", std::string("\x10\x00\x0B\xCA\xC7", 5), false},
      {"Korean", "\x12\xC7\xD1\xB1\xB9", false},
      {"Chinese", "\x13\xD6\xD0\xCE\xC4", false},
      {"Big5Old", "\x14\x4E\x2D\x65\x87", true},
      {"Ucs2", std::string("\x11\x00H\x00\xE9\x4E\x2D", 7), false},
      {"Ucs2Controls", std::string("\x11\xE0\x86\x00" "a\xE0\x8A\x00" "b", 9), false},
      {"Utf8", "\x15" "Gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\xAD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<std::string> gst = GstDecode(c.Text);
    ASSERT_TRUE(gst.has_value());
    EXPECT_FALSE(gst->empty());
    EXPECT_EQ(Ours(c.Text, c.Big5Old), *gst);
  }
}

// Random printable texts in every ISO/IEC 8859 table both sides know: the
// decoders must agree wherever the text has no unassigned byte (GStreamer
// then falls back to another table for the whole text, where we substitute
// just that byte).
TEST(GstCrossCheck, RandomEightBitTexts) {
  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> len(1, 40);
  std::uniform_int_distribution<int> byte(0x20, 0xFF);
  const std::string selectors[] = {"\x01", "\x02", "\x03", "\x04", "\x05", "\x06", "\x07", "\x09", "\x0A", "\x0B",
                                   std::string("\x10\x00\x01", 3), std::string("\x10\x00\x03", 3),
                                   std::string("\x10\x00\x04", 3), std::string("\x10\x00\x0E", 3)};
  int compared = 0;
  for (const std::string& sel : selectors) {
    for (int round = 0; round < 200; ++round) {
      std::string text = sel;
      for (int i = len(rng); i > 0; --i) {
        int b = byte(rng);
        if (b >= 0x7F && b < 0xA0) b = 0x20 + (b - 0x7F);  // printable only: controls are compared above
        text.push_back(char(b));
      }
      std::optional<std::string> gst = GstDecode(text);
      std::string ours = Ours(text);
      if (!gst || gst->empty() || ours.find("\xEF\xBF\xBD") != std::string::npos) continue;
      ++compared;
      ASSERT_EQ(ours, *gst) << "selector " << int(uint8_t(sel[0]));
    }
  }
  EXPECT_GT(compared, 1000);
}

// Random table 00 texts with diacritic prefixes. The bytes where DVB's table
// 00 and iconv's ISO 6937 part ways are left out: 0xA4 (euro sign here) and
// 0xA6, 0xC0, 0xC9, 0xCC, 0xD8-0xDB, 0xE5, which ISO 6937 leaves unassigned
// and table 00 fills with a character; so are texts with a prefix that does
// not combine with the next byte (GStreamer then drops the whole table).
bool PrefixesCombine(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t b = uint8_t(text[i]);
    if (b < 0xC1 || b > 0xCF) continue;
    if (i + 1 == text.size()) return false;
    std::string pair = Ours(text.substr(i, 2));
    if (pair.size() > 3 || (pair.size() == 3 && uint8_t(pair[0]) < 0xE0)) return false;  // two characters
    ++i;
  }
  return true;
}

TEST(GstCrossCheck, RandomIso6937Texts) {
  std::mt19937 rng(6937);
  std::uniform_int_distribution<int> len(1, 40);
  std::uniform_int_distribution<int> byte(0x20, 0xFF);
  std::uniform_int_distribution<int> letter(0, 52);
  const char* letters = " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = len(rng); i > 0; --i) {
      int b = byte(rng);
      if (b >= 0x7F && b < 0xA0) b = 0x20 + (b - 0x7F);
      if (b == 0xA4 || b == 0xA6 || b == 0xC0 || b == 0xC9 || b == 0xCC || (b >= 0xD8 && b <= 0xDB) ||
          b == 0xE5)
        b = 'x';
      text.push_back(char(b));
      if (b >= 0xC1 && b <= 0xCF) text.push_back(letters[letter(rng)]);
    }
    if (!PrefixesCombine(text)) continue;
    std::optional<std::string> gst = GstDecode(text);
    if (!gst || gst->empty()) continue;
    ++compared;
    ASSERT_EQ(Ours(text), *gst);
  }
  EXPECT_GT(compared, 300);
}

}  // namespace
}  // namespace orvane
#endif
