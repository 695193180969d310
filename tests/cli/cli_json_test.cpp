// orvane-cli's JSON: valid UTF-8 whatever the text from outside holds, and
// the layouts the commands print.
#include <gtest/gtest.h>

#include "cli/cli_json.h"

namespace orvane::cli {
namespace {

TEST(CliJson, TextFromOutsideBecomesValidUtf8) {
  struct TCase {
    std::string In, Out;
  } cases[] = {
      {"plain", "plain"},
      {"R\xC3\xA4" "dio \xE2\x82\xAC \xF0\x9F\x93\xBA", "R\xC3\xA4" "dio \xE2\x82\xAC \xF0\x9F\x93\xBA"},  // 2, 3, 4 bytes
      {"\xE9ng", "\\xE9ng"},                          // Latin-1, not UTF-8
      {"a\x80z", "a\\x80z"},                          // a stray continuation byte
      {"\xC0\xAF", "\\xC0\\xAF"},                     // an overlong "/"
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},            // overlong in three bytes
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},            // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},   // past U+10FFFF
      {"\xF5\x80", "\\xF5\\x80"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},             // a sequence cut at the end
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},  // valid; JSON escapes it
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Out);
    EXPECT_EQ(ValidUtf8(c.In), c.Out);
    const std::string text = JsonText(TJson{{"name", ValidUtf8(c.In)}}, TJsonStyle::Compact);
    EXPECT_EQ(TJson::parse(text)["name"], c.Out) << text;
  }
}

TEST(CliJson, LanguageCodesAreThreeLettersOrShownEscaped) {
  struct TCase {
    std::string In, Out;
  } cases[] = {
      {"deu", "deu"}, {"ENG", "ENG"}, {"", ""},
      {"\xE9ng", "\\xE9ng"}, {std::string("de\0", 3), "de\\x00"}, {"d1u", "d1u"},
      {"de", "de"}, {"a\\b", "a\\x5Cb"}, {"\x7F\x1B[", "\\x7F\\x1B["},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(LanguageText(c.In), c.Out);
    EXPECT_NO_THROW(TJson::parse(JsonText(TJson{{"language", LanguageText(c.In)}}, TJsonStyle::Spaced)));
  }
  EXPECT_TRUE(TextOrNull("").is_null());
  EXPECT_EQ(TextOrNull("\xFF"), "\\xFF");
}

TEST(CliJson, TheWriterNeverFailsAndNeverWritesInvalidUtf8) {
  // A string that bypassed ValidUtf8 is still written as valid JSON.
  const TJson raw{{"name", std::string("a\xE9z")}, {"list", {1, "x\xFF"}}};
  for (TJsonStyle style : {TJsonStyle::Compact, TJsonStyle::Spaced, TJsonStyle::ItemPerLine}) {
    std::string text;
    ASSERT_NO_THROW(text = JsonText(raw, style));
    EXPECT_NO_THROW(TJson::parse(text)) << text;
  }
}

TEST(CliJson, Layouts) {
  TJson j;
  j["b"] = 1;
  j["a"] = TJson::array({1, "two", nullptr, true});
  j["o"] = TJson{{"k", 2.5}};
  EXPECT_EQ(JsonText(j, TJsonStyle::Compact), R"({"b":1,"a":[1,"two",null,true],"o":{"k":2.5}})");
  EXPECT_EQ(JsonText(j, TJsonStyle::Spaced), R"({"b": 1, "a": [1, "two", null, true], "o": {"k": 2.5}})");
  EXPECT_EQ(JsonText(TJson::array({TJson{{"n", 1}}, TJson{{"n", 2}}}), TJsonStyle::ItemPerLine),
            "[\n {\"n\": 1},\n {\"n\": 2}\n]");
  EXPECT_EQ(JsonText(TJson::array(), TJsonStyle::ItemPerLine), "[]");
  EXPECT_EQ(JsonText(TJson{{"e", TJson::array()}, {"s", "q\"\\\n"}}, TJsonStyle::Spaced),
            R"({"e": [], "s": "q\"\\\n"})");
}

}  // namespace
}  // namespace orvane::cli
