// ISO 639 codes, English names and locale names.
#include <gtest/gtest.h>

#include "si/text/languages.h"

namespace orvane {
namespace {

// The first twenty rows pair each alternative with the form kept, and the kept form is not always
// on the same side: "ger" becomes "deu", but "zho" becomes "chi" and "ell" becomes "gre". The last
// five rows show that kept forms, the empty string and a two-letter code pass through unchanged.
TEST(Languages, NormalizeLanguageCodeMapsTheTwentyAlternatives) {
  const std::pair<const char*, const char*> map[] = {
      {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"zho", "chi"},
      {"cze", "ces"}, {"dut", "nld"}, {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"},
      {"ell", "gre"}, {"ice", "isl"}, {"mkd", "mac"}, {"may", "msa"}, {"mri", "mao"},
      {"rum", "ron"}, {"per", "fas"}, {"slo", "slk"}, {"bod", "tib"}, {"wel", "cym"},
      {"deu", "deu"}, {"eng", "eng"}, {"chi", "chi"}, {"", ""},       {"xx", "xx"},
  };
  for (auto [from, to] : map) EXPECT_EQ(NormalizeLanguageCode(from), to) << from;
}

// Lookup ignores case ("GER"), and both codes of a pair give the same name. An unknown code comes
// back lowercased ("XQZ" gives "xqz"), and "2ch" gets no track name here.
TEST(Languages, EnglishNames) {
  const std::pair<const char*, const char*> map[] = {
      {"deu", "German"}, {"ger", "German"}, {"GER", "German"}, {"fra", "French"},
      {"fre", "French"}, {"chi", "Chinese"}, {"eng", "English"}, {"gre", "Greek, Modern (1453-)"},
      {"XQZ", "xqz"},    {"", ""},          {"2ch", "2ch"},
  };
  for (auto [code, name] : map) EXPECT_EQ(LanguageEnglishName(code), name) << code;
}

// Track codes such as "AC3" and "2ch" get readable names before any language lookup. Language
// names follow the locale the object was built with, so "de" gives "Französisch".
TEST(Languages, LanguageNameOfTrackCodes) {
  TDVBLanguages en("en");
  EXPECT_EQ(en.LanguageName("AC3"), "Dolby Digital");
  EXPECT_EQ(en.LanguageName("2ch"), "Dual Channel");
  EXPECT_EQ(en.LanguageName("deu"), "German");
  EXPECT_EQ(en.LanguageName("FRA"), "French");
  EXPECT_EQ(en.LanguageName("ger"), "German");  // not a locale abbreviation: the ISO 639 table
  EXPECT_EQ(en.LanguageName("XQZ"), "xqz");
  TDVBLanguages de("de");
  EXPECT_EQ(de.LanguageName("fra"), "Französisch");
  EXPECT_GT(en.Locales().size(), 100u);
}

// A numeric locale identifier becomes a three-letter code, and both an unlisted value and zero
// give "unknown".
TEST(Languages, LocaleAbbreviation) {
  const TDVBLanguages& langs = DVBLanguages();
  EXPECT_EQ(langs.LocaleAbbreviation(0x0407), "deu");  // de-DE
  EXPECT_EQ(langs.LocaleAbbreviation(0x0409), "eng");  // en-US
  EXPECT_EQ(langs.LocaleAbbreviation(0x040C), "fra");  // fr-FR
  EXPECT_EQ(langs.LocaleAbbreviation(0xFFFF), "unknown");
  EXPECT_EQ(langs.LocaleAbbreviation(0), "unknown");
}

}  // namespace
}  // namespace orvane
