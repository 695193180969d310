// The text options as read from "dvboptions.ini".
#include <gtest/gtest.h>

#include "si/text/text_settings.h"
#include "support/test_support.h"

namespace orvane {
namespace {

// The file lives in a temporary directory, and SaveOnDestroy is off so the settings object does
// not save when it is destroyed.
TTextOptions Load(const std::string& ini) {
  test::TTempDir dir;
  test::WriteFile(dir / "dvboptions.ini", ini);
  TSettings::TOptions o;
  o.SaveOnDestroy = false;
  TSettings s((dir / "dvboptions.ini").string(), o);
  return TextOptionsFromSettings(s);
}

// An empty file gives all flags off and code page 1252. Section and key names match regardless of
// case, and CRLF line ends are read. An unusable code page such as 4711 falls back to 1252.
TEST(TextSettings, ReadsTheEpgFlagsAndCodePage) {
  TTextOptions d = Load("");
  EXPECT_FALSE(d.AsAnsi);
  EXPECT_FALSE(d.AsISO6937);
  EXPECT_FALSE(d.Big5Old);
  EXPECT_EQ(d.SystemCodePage, 1252);

  TTextOptions o = Load("[epg]\r\ndvbepgasansi=1\r\nDVBEPGAsISO6937=1\r\nBig5_old=1\r\n"
                        "[General]\r\nSystemCodePage=1251\r\n");
  EXPECT_TRUE(o.AsAnsi);
  EXPECT_TRUE(o.AsISO6937);
  EXPECT_TRUE(o.Big5Old);
  EXPECT_EQ(o.SystemCodePage, 1251);

  EXPECT_EQ(Load("[General]\nSystemCodePage=4711\n").SystemCodePage, 1252);
}

// LoadTextOptions sets the options DecodeDvbText uses when none are passed. With DVBEPGAsISO6937
// set, 0xC2 'e' without a selector reads as table 00, an acute prefix on e, giving "é".
TEST(TextSettings, LoadMakesThemProcessWide) {
  const TTextOptions saved = TextOptions();
  test::TTempDir dir;
  test::WriteFile(dir / "dvboptions.ini", "[EPG]\nDVBEPGAsISO6937=1\n");
  TSettings::TOptions so;
  so.SaveOnDestroy = false;
  TSettings s((dir / "dvboptions.ini").string(), so);
  LoadTextOptions(s);
  const uint8_t text[] = {0xC2, 'e'};
  EXPECT_EQ(DecodeDvbText(text, 2, "").Text, "é");
  // The options are process-wide, so the saved ones are restored.
  SetTextOptions(saved);
}

}  // namespace
}  // namespace orvane
