// ARIB STD-B24 8-unit code: cases from the standard's character sets and
// controls, and a cross-check with libaribb24 on the texts where both
// decoders follow the standard in the same way.
#include <gtest/gtest.h>

extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "si/text/arib.h"
#include "si/text/dvb_text.h"
#include "si/text/text_convert.h"

namespace orvane {
namespace {

using B = std::vector<uint8_t>;

std::string Arib(const B& bytes, bool japanese = true, bool* ok = nullptr) {
  std::string text;
  const bool r = DecodeAribText(bytes, japanese, text);
  if (ok) *ok = r;
  return text;
}

// JIS X 0208 codes used below: 日 46 7C, 本 4B 5C, あ 24 22, ア 25 22.
TEST(Arib, DecodesTheCharacterSetsAndControls) {
  struct {
    const char* Name;
    B Bytes;
    bool Japanese;
    std::string Text;
    bool Ok;
  } cases[] = {
      {"KanjiInG0", {0x46, 0x7C, 0x4B, 0x5C}, true, "日本", true},
      {"HiraganaInGrG2", {0xA2, 0xA4}, true, "あい", true},
      {"HiraganaTail", {0xF7, 0xFB}, true, "ゝ「", true},
      {"KatakanaBySingleShift", {0x1D, 0x22, 0x46, 0x7C}, true, "ア日", true},
      {"KatakanaByLs3r", {0x1B, 0x7C, 0xA2, 0xFE}, true, "ア・", true},
      {"AlphanumericByLs1", {0x0E, 0x41, 0x62, 0x5C, 0x20, 0x31}, true, "Ab¥ 1", true},
      {"SpaceAndDelInAnySet", {0x20, 0xA0, 0x7F}, true, "  \x7F", true},
      {"DesignateAlnumToG0", {0x1B, 0x28, 0x4A, 0x48, 0x69}, true, "Hi", true},
      {"DesignateKanjiByFourBytes", {0x0E, 0x1B, 0x24, 0x29, 0x42, 0x46, 0x7C}, true, "日", true},
      {"JisKatakana", {0x1B, 0x28, 0x49, 0x21, 0x31, 0x60}, true, "｡ｱ", true},
      {"LatinExtensionInGr", {0x41, 0xE9, 0xA4}, false, "Aé€", true},
      {"SpecialCharacters", {0x1B, 0x7C, 0xA1, 0xB5, 0xC7}, false, "♪¼™", true},
      {"MosaicAndDrcsTakeNothing", {0x1B, 0x28, 0x32, 0x21, 0x1B, 0x28, 0x20, 0x41, 0x21, 0x0E, 0x41}, true, "A", true},
      {"TwoByteDrcs", {0x1B, 0x24, 0x28, 0x20, 0x40, 0x21, 0x21, 0x0E, 0x42}, true, "B", true},
      {"RpcRepeats", {0x0E, 0x98, 0x43, 0x41, 0x42}, true, "AAAB", true},
      {"RpcZeroAndOneOnce", {0x0E, 0x98, 0x40, 0x41, 0x98, 0x41, 0x42}, true, "AB", true},
      {"RpcRepeatsKanji", {0x98, 0x42, 0x46, 0x7C}, true, "日日", true},
      {"SizeColourAndPositionIgnored",
       {0x88, 0x89, 0x8A, 0x90, 0x47, 0x90, 0x20, 0x41, 0x0E, 0x41, 0x9B, '1', ';', '2', 0x20, 0x53, 0x1C, 0x41, 0x41,
        0x16, 0x30, 0x42, 0x9D, 0x20, 0x41, 0x43},
       true, "ABC", true},
      {"CsiWithoutParametersTakesTwo", {0x0E, 0x9B, 0x58, 0x41}, true, "A", true},
      {"CsiWithoutSpaceTakesOnlyCsi", {0x0E, 0x9B, '1', '2', 0x41}, true, "12A", true},
      {"CsiWithFiveParametersTakesOnlyCsi", {0x0E, 0x9B, '1', ';', '2', ';', '3', ';', '4', ';', '5', 0x20, 0x53},
       true, "1;2;3;4;5 S", true},
      {"OversizedCsiParameterSaturates",
       {0x0E, 0x9B, '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9',
        '9', '9', 0x20, 0x53, 0x41},
       true, "A", true},
      {"AdditionalSymbols", {0x1B, 0x24, 0x3B, 0x7A, 0x56, 0x7A, 0x66, 0x7E, 0x21, 0x7E, 0x2D, 0x7A, 0x21}, true,
       "[字][料]Ⅰ⑰█", true},
      {"MacroDesignatesSets",
       {0x1B, 0x2B, 0x70, 0x1D, 0x60, 0x46, 0x7C, 0x0E, 0x41, 0xA2}, true, "日Aあ", true},
      {"MacroSetWithSpaceIsUnknown", {0x1B, 0x2B, 0x20, 0x70, 0x1D, 0x60}, true, "", false},
      {"TwoByteCharacterAtTheLastByte", {0x46, 0x7C, 0x4B}, true, "日", false},
      {"EscapeCutShort", {0x0E, 0x41, 0x1B, 0x24}, true, "A", false},
      {"UnknownEscape", {0x0E, 0x41, 0x1B, 0x40, 0x42}, true, "A", false},
      {"ControlCutShort", {0x0E, 0x41, 0x1C, 0x41}, true, "A", false},
      {"TimeUnknownForm", {0x9D, 0x41}, true, "", false},
      {"UnknownSet", {0x1B, 0x28, 0x7E, 0x41}, true, "", false},
      {"KanjiAboveTheTableGivesNothing", {0x75, 0x21, 0x46, 0x7C}, true, "日", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    bool ok = false;
    EXPECT_EQ(Arib(c.Bytes, c.Japanese, &ok), c.Text);
    EXPECT_EQ(ok, c.Ok);
  }
}

TEST(Arib, ControlHandlerSeesEveryCodeAndTheMacroBrackets) {
  TISDBInfo s;
  struct TSeen {
    B Code;
    bool Handled;
    uint8_t MacroState, Final, ParamCount;
    uint32_t P0;
  };
  std::vector<TSeen> seen;
  s.onControl = [&](std::span<const uint8_t> code, TISDBInfo& st) {
    seen.push_back({B(code.begin(), code.end()), st.controlHandled, st.macroState, st.finalByte, st.paramCount,
                    st.params[0]});
  };
  ResetAribDecoder(s, true);
  ASSERT_TRUE(s.onControl);  // reset keeps the handler
  EXPECT_EQ(s.gr, 2);
  EXPECT_EQ(s.designations[0], 0x42);
  const B bytes = {0x89, 0x9B, '4', '8', ';', '2', 0x20, 0x56, 0x1B, 0x2B, 0x70, 0x1D, 0x60, 0x0E, 0x41};
  ASSERT_TRUE(AribDecode(bytes, s));
  EXPECT_EQ(s.text, "A");
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(seen[0].Code, B{0x89});
  EXPECT_FALSE(seen[0].Handled);
  EXPECT_EQ(seen[1].Code.size(), 7u);  // CSI 4 8 ; 2 SP V
  EXPECT_EQ(seen[1].Final, 0x56);
  EXPECT_EQ(seen[1].ParamCount, 2);
  EXPECT_EQ(seen[1].P0, 48u);
  EXPECT_TRUE(seen[2].Handled);  // ESC + p
  EXPECT_EQ(seen[2].Final, 0x70);
  EXPECT_TRUE(seen[3].Handled);  // SS3
  // The macro: one byte before, its own codes (6), an empty span after.
  EXPECT_EQ(seen[4].Code, B{0x60});
  EXPECT_EQ(seen[4].MacroState, 1);
  EXPECT_EQ(seen[11].Code.size(), 0u);
  EXPECT_EQ(seen[11].MacroState, 255);
  EXPECT_EQ(s.designations[0], 0x39);
  EXPECT_EQ(s.designations[3], 0xF0);
  EXPECT_EQ(s.gr, 2);
  EXPECT_EQ(s.macroState, 0);
}

// A text with an ARIB start byte, or any Japanese text, goes through the ARIB
// decoder; a text it rejects falls back to the byte-wise rules.
TEST(Arib, DvbTextUsesItAndFallsBack) {
  const B kanji = {0x46, 0x7C, 0x4B, 0x5C};
  EXPECT_EQ(DecodeDvbText(kanji, 4, "jpn").Text, "日本");
  const B ls1 = {0x0E, 0x41, 0x42};
  EXPECT_EQ(DecodeDvbText(ls1, 3, "").Text, "AB");
  const B first21 = {0x21, 0x21};
  EXPECT_EQ(DecodeDvbText(first21, 2, "jpn").Text, "　");
  const B bad = {0x1B, 0x40, 0x41};
  EXPECT_EQ(DecodeDvbText(bad, 3, "").Text, "@A");
}

// libaribb24 side: its default decoder state is the Japanese one. Where the
// two decoders differ by design the texts are left out: libaribb24 shows the
// broadcast marks and the additional symbols in rows 90-94 of the Kanji set
// as Unicode symbols where we show the bracketed texts (and nothing for Kanji
// codes above 0x7426), it shows the alphanumeric set in full-width forms
// where we keep ASCII, and it does not repeat characters after RPC.
std::string Aribb24(const B& bytes) {
  std::unique_ptr<arib_instance_t, void (*)(arib_instance_t*)> inst(arib_instance_new(nullptr),
                                                                    arib_instance_destroy);
  if (!inst) return "<no instance>";
  arib_decoder_t* dec = arib_get_decoder(inst.get());
  arib_initialize_decoder(dec);
  std::vector<char> out(bytes.size() * 8 + 64, 0);
  const size_t n = arib_decode_buffer(dec, bytes.data(), bytes.size(), out.data(), out.size());
  arib_finalize_decoder(dec);
  return std::string(out.data(), n);
}

TEST(Arib, AgreesWithLibaribb24) {
  const B cases[] = {
      {0x46, 0x7C, 0x4B, 0x5C, 0x30, 0x21, 0x30, 0x22},            // kanji
      {0xA2, 0xA4, 0xA6, 0xA8, 0xAA, 0xF3},                         // hiragana
      {0x1B, 0x7C, 0xA2, 0xA4, 0xA6, 0xC6, 0xEC, 0xD3},             // katakana by LS3R
      {0x1D, 0x22, 0x1D, 0x23, 0x46, 0x7C},                         // katakana by SS3
      {0x89, 0x46, 0x7C, 0x8A, 0x4B, 0x5C},                         // size controls
      {0x90, 0x47, 0x46, 0x7C, 0x90, 0x20, 0x41, 0xA2},             // colour controls
      {0x1B, 0x29, 0x30, 0x0E, 0x22, 0x24, 0x1B, 0x29, 0x31, 0x26},  // designations
      {0x9B, '1', ';', '2', 0x20, 0x53, 0x46, 0x7C},                 // CSI
  };
  for (const B& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    EXPECT_EQ(Arib(c), Aribb24(c));
  }
}

// The character tables are built once, on first use, by whichever thread
// comes first; threads decoding at the same time all see them whole. (Run
// this first in a process, or under ThreadSanitizer, to see the first use.)
TEST(Arib, DecodesOnManyThreadsAtOnce) {
  const B text = {0x46, 0x7C, 0xA2, 0x1B, 0x7C, 0xA2, 0x1B, 0x24, 0x3B, 0x7A, 0x56, 0x1B, 0x28, 0x4B, 0x41, 0xE9};
  const std::string expected = "日あア[字]Aラ";
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (Arib(text) != expected) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Whatever the bytes, the output is valid UTF-8 and decoding ends.
TEST(Arib, AnyBytesGiveValidUtf8) {
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    B bytes(size_t(seed % 40));
    for (uint8_t& b : bytes) {
      seed = seed * 1664525 + 1013904223;
      b = uint8_t(seed >> 24);
    }
    std::string text;
    DecodeAribText(bytes, round & 1, text);
    ASSERT_EQ(SanitizeUtf8(text), text);
  }
}

}  // namespace
}  // namespace orvane
