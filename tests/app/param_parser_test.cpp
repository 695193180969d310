#include "app/param_parser.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct TParseCase {
  const char* Text;
  bool Fullscreen, Minimize, NoSplash, Stop;
  const char* Media;
  int32_t Index;
  uint32_t Id;
  const char* Name;
  std::vector<int32_t> Commands;
};

class ParamParserCases : public ::testing::TestWithParam<TParseCase> {};

TEST_P(ParamParserCases, Parses) {
  const TParseCase& c = GetParam();
  TParamParser p(c.Text);
  EXPECT_EQ(p.Fullscreen, c.Fullscreen);
  EXPECT_EQ(p.Minimize, c.Minimize);
  EXPECT_EQ(p.NoSplash, c.NoSplash);
  EXPECT_EQ(p.StopRequest, c.Stop);
  EXPECT_EQ(p.MediaName, c.Media);
  EXPECT_EQ(p.ChannelIndex, c.Index);
  EXPECT_EQ(p.ChannelID, c.Id);
  EXPECT_EQ(p.ChannelName, c.Name);
  EXPECT_EQ(p.Commands, c.Commands);
}

// Text, fullscreen, minimise, no-splash, stop, media, index, id, name, commands.
INSTANTIATE_TEST_SUITE_P(
    Table, ParamParserCases,
    ::testing::Values(
        TParseCase{"", false, false, false, false, "", -1, 0, "", {}},
        TParseCase{"-f\r-m", true, true, false, false, "", -1, 0, "", {}},
        TParseCase{"-c", false, false, false, true, "", -1, 0, "", {}},
        TParseCase{"-c12", false, false, false, false, "", 12, 0, "", {}},
        TParseCase{"-cNews:1234", false, false, false, false, "", 0, 1234, "News", {}},
        // Only a whole number after ":" cuts the name; leading digits still give the id.
        TParseCase{"-cNews:12ab", false, false, false, false, "", 0, 12, "News:12ab", {}},
        TParseCase{"-cNews:", false, false, false, false, "", 0, 0, "News:", {}},
        TParseCase{"-cA:B:5", false, false, false, false, "", 0, 0, "A:B:5", {}},
        TParseCase{"-cDas Erste HD", false, false, false, false, "", 0, 0, "Das Erste HD", {}},
        TParseCase{"-x14\r-x14", false, false, false, false, "", -1, 0, "", {14, 14}},
        TParseCase{"-xabc\r-x7", false, false, false, false, "", -1, 0, "", {7}},
        TParseCase{"-nosplash", false, false, true, false, "", -1, 0, "", {}},
        TParseCase{"-killstartupscreen", false, false, true, false, "", -1, 0, "", {}},
        // The log switch is a media name to the parser.
        TParseCase{"-osddebug", false, false, false, false, "-osddebug", -1, 0, "", {}},
        TParseCase{"a.ts\rb.ts", false, false, false, false, "b.ts", -1, 0, "", {}},
        TParseCase{"  \t/home/u/Film mit Leerzeichen.ts\r\n ", false, false, false, false,
                   "/home/u/Film mit Leerzeichen.ts", -1, 0, "", {}},
        // Ignored options and arguments of one character.
        TParseCase{"-d\r-t\r-wizard\r-v\r-i\rx\r-", false, false, false, false, "", -1, 0, "", {}},
        // CR LF, CR and LF all separate arguments.
        TParseCase{"-f\r\n-m\n-c3", true, true, false, false, "", 3, 0, "", {}},
        TParseCase{"rtsp://10.0.0.2/?src=1&freq=11494", false, false, false, false,
                   "rtsp://10.0.0.2/?src=1&freq=11494", -1, 0, "", {}}));

TEST(ParamParser, KeepsValuesOfAAndS) {
  TParamParser p("-a:value\r-s42");
  EXPECT_EQ(p.AValue, "value");
  EXPECT_EQ(p.SValue, 42);
  TParamParser q("-anothing\r-sx");
  EXPECT_EQ(q.AValue, "");
  EXPECT_EQ(q.SValue, -1);
}

TEST(ParamParser, WholeNumbers) {
  int32_t v = 0;
  EXPECT_TRUE(ParseWholeNumber("-5", v));
  EXPECT_EQ(v, -5);
  EXPECT_TRUE(ParseWholeNumber("2147483647", v));
  EXPECT_FALSE(ParseWholeNumber("2147483648", v));
  EXPECT_FALSE(ParseWholeNumber("12 ", v));
  EXPECT_FALSE(ParseWholeNumber("-", v));
  EXPECT_FALSE(ParseWholeNumber("", v));
}

}  // namespace
}  // namespace orvane
