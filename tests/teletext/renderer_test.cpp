// The renderers' level 1 and 1.5 decisions, seen through the text renderer
// and a drawing target that only keeps geometry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/test_support.h"
#include "ttx_fixture.h"

namespace orvane::teletext::test {
namespace {

// Builds page 100 with valid status, masking each byte to seven bits and cutting each row at 40
// columns.
TPageClass MakePage(std::vector<std::pair<int, std::string>> rows, uint8_t control = 0) {
  TPageClass p;
  p.Key = PageKey(1, 0x00);
  p.ControlBits = control;
  p.Status = kStatusValid;
  for (auto& [r, text] : rows)
    for (size_t c = 0; c < text.size() && c < 40; ++c) p.Rows[r][c] = static_cast<uint8_t>(text[c]) & 0x7F;
  return p;
}

struct TCell {
  int Column;
  char32_t Char;
  uint8_t Fg, Bg;
  // Checked as a mask, so the rendered cell may carry further attributes.
  uint32_t Attr;  // attributes that must be set
};

// Each case renders row 3 and checks only the listed columns; a control code cell shows a space,
// or the held mosaic, in the attributes it takes effect with.
TEST(TeleRenderer, SpacingAttributesTakeEffectSetAtOrSetAfter) {
  struct TCase {
    const char* Name;
    std::string Row;
    std::vector<TCell> Cells;
  } cases[] = {
      {"alpha colour is set-after", "\x01R\x02G", {{0, U' ', 7, 0, 0}, {1, U'R', 1, 0, 0}, {2, U' ', 1, 0, 0}, {3, U'G', 2, 0, 0}}},
      {"new and black background are set-at", "\x04\x1DX\x1CY",
       {{1, U' ', 4, 4, 0}, {2, U'X', 4, 4, 0}, {3, U' ', 4, 0, 0}, {4, U'Y', 4, 0, 0}}},
      {"mosaics and blast-through capitals", "\x11\x7F\x3A" "A\x21",
       {{1, U'\u2588', 1, 0, kAttrMosaic}, {2, U'\U0001FB18', 1, 0, kAttrMosaic}, {3, U'A', 1, 0, 0}, {4, U'\U0001FB00', 1, 0, kAttrMosaic}}},
      {"separated mosaics are set-at", "\x12\x1A\x7F\x19\x7F",
       {{2, U'\u2588', 2, 0, kAttrMosaic | kAttrSeparated}, {4, U'\u2588', 2, 0, kAttrMosaic}}},
      {"hold shows the last mosaic in control cells", "\x11\x36\x1E\x12\x7F\x1F\x13",
       {{2, U'\U0001FB14', 1, 0, kAttrMosaic}, {3, U'\U0001FB14', 1, 0, kAttrMosaic}, {4, U'\u2588', 2, 0, kAttrMosaic},
        {5, U'\u2588', 2, 0, kAttrMosaic}, {6, U' ', 2, 0, 0}}},
      {"without hold control cells are blank", "\x11\x7F\x12", {{2, U' ', 1, 0, 0}}},
      {"an alpha colour ends mosaics and conceal", "\x11\x18\x7F\x03Z", {{2, U' ', 1, 0, kAttrConceal}, {4, U'Z', 3, 0, 0}}},
      {"flash is set-after, steady set-at", "\x08" "F\x09S", {{1, U'F', 7, 0, kAttrFlash}, {3, U'S', 7, 0, 0}}},
      {"boxes start and end after their codes", "\x0B\x0B" "B\x0A\x0A" "C",
       {{1, U' ', 7, 0, kAttrBoxed}, {2, U'B', 7, 0, kAttrBoxed}, {3, U' ', 7, 0, kAttrBoxed}, {5, U'C', 7, 0, 0}}},
      {"double width covers the next column", "\x0E" "AB\x0C" "C", {{1, U'A', 7, 0, kAttrDoubleWidth}, {2, U' ', 7, 0, 0}, {4, U'C', 7, 0, 0}}},
  };
  for (const TCase& c : cases) {
    TVTTextRenderer r;
    // With the flash phase on, flashing text stays visible, so these cases see its characters.
    r.SetFlashPhase(true);
    r.RenderPage(MakePage({{3, c.Row}}), false);
    for (const TCell& cell : c.Cells) {
      EXPECT_EQ(r.Cells()[3][cell.Column], cell.Char) << c.Name << " column " << cell.Column;
      EXPECT_EQ(r.Foreground(3, cell.Column), cell.Fg) << c.Name << " column " << cell.Column;
      EXPECT_EQ(r.Background(3, cell.Column), cell.Bg) << c.Name << " column " << cell.Column;
      EXPECT_EQ(r.Attributes(3, cell.Column) & cell.Attr, cell.Attr) << c.Name << " column " << cell.Column;
    }
  }
}

TEST(TeleRenderer, DoubleHeightCoversTheNextRowAndMakesItsBackgroundTall) {
  TVTTextRenderer r;
  // Row 5 turns double height at column 0; after the normal-size code at column 4, column 6 is
  // normal again but keeps a tall background. Row 6 is hidden beneath it, and row 7 is drawn.
  r.RenderPage(MakePage({{5, "\x0D" "Big\x0C" "small"}, {6, "hidden row"}, {7, "shown"}}), false);
  EXPECT_NE(r.Attributes(5, 1) & kAttrDoubleHeight, 0u);
  EXPECT_EQ(r.Attributes(5, 6) & kAttrDoubleHeight, 0u);
  EXPECT_NE(r.Attributes(5, 6) & kAttrTallBackground, 0u);
  EXPECT_EQ(r.RowText(6), Pad(""));
  EXPECT_EQ(r.RowText(7), Pad("shown"));
  // Not on the header row and not on the last row.
  TVTTextRenderer h;
  // Neither the header row nor row 23 can start double height.
  h.RenderPage(MakePage({{0, "\x0DHead"}, {23, "\x0DLast"}}), false);
  EXPECT_EQ(h.Attributes(0, 1) & kAttrDoubleHeight, 0u);
  EXPECT_EQ(h.Attributes(23, 1) & kAttrDoubleHeight, 0u);
}

TEST(TeleRenderer, ConcealedTextIsBlankUntilRevealedAndHiddenAgainOnAnotherPage) {
  TVTTextRenderer r;
  // Conceal at column 0 hides "Answer"; the white alpha code at column 7 ends it, so the A at
  // column 8 stays visible.
  TPageClass p = MakePage({{2, "\x18" "Answer\x07" "A"}});
  r.RenderPage(p, false);
  EXPECT_EQ(r.RowText(2), Pad("        A"));
  r.SetConcealed(false);
  r.RenderPage(p, false);
  EXPECT_EQ(r.RowText(2), Pad(" Answer A"));
  // Rendering a page with a different key conceals again and marks the page status as concealed.
  p.Key = PageKey(1, 0x01);
  r.RenderPage(p, false);
  EXPECT_TRUE(r.Concealed());
  EXPECT_NE(r.Page().Status & kStatusConcealed, 0);
  // Without the conceal option a revealed state stays.
  r.SetConcealOption(false);
  r.SetConcealed(false);
  p.Key = PageKey(1, 0x02);
  r.RenderPage(p, false);
  EXPECT_FALSE(r.Concealed());
}

TEST(TeleRenderer, FlashingTextIsBlankInTheOffPhase) {
  TVTTextRenderer r;
  r.SetFlashPhase(false);
  r.RenderPage(MakePage({{2, "\x08" "Blink\x09" "Steady"}}), false);
  // In the off phase the flashing cells 1 to 5 are blank; steady is set-at, so column 6 is a space
  // and Steady starts at column 7.
  EXPECT_EQ(r.RowText(2), Pad("       Steady"));
}

TEST(TeleRenderer, EscSwitchesToTheSecondSetAndEnhancementsReplaceCells) {
  // In row 1, English '[' shows as ←, each ESC switches between the primary and second set and
  // shows as a space, so the middle '[' comes out German Ä.
  TPageClass p = MakePage({{1, "[\x1B[\x1B["}, {5, "xxxxxxxxxxe"}, {6, "x"}});
  p.Charset = kSetEnglish;
  p.SecondCharset = kSetGerman;
  // The four triplets must give é on row 5, and £, ü and an unchanged x on row 6.
  p.Enhancements = {{5, 10, 0x12, 2, 'e'}, {6, 0, 0x0F, 0x23, 0}, {6, 1, 0x18, 8, 'u'}, {6, 2, 0x10, 0, 'x'}};
  const TShown s = Show(p);
  EXPECT_EQ(s.Rows[1], Pad("← Ä ←"));
  EXPECT_EQ(s.Rows[5], Pad("xxxxxxxxxxé"));
  EXPECT_EQ(s.Rows[6], Pad("£üx"));
}

TEST(TeleRenderer, TheHeaderShowsThePageBeingTyped) {
  TVTTextRenderer r;
  // The typed digits replace header columns 1 and 2 and are drawn in colour 3.
  r.SetPageEntry("12");
  r.RenderPage(MakePage({{0, "        ORVANE"}}), false);
  EXPECT_EQ(r.RowText(0).substr(0, 14), " 12     ORVANE");
  EXPECT_EQ(r.Foreground(0, 1), 3);
}

TEST(TeleRenderer, PageNumbersAndWebAddressesBecomeLinks) {
  struct TCase {
    std::string Row;
    int Column, Length, Page;
    std::string Address;  // empty: a page link or none
  } cases[] = {
      {"Page 150", 5, 3, 150, ""},
      {"see 899.", 4, 3, 899, ""},
      {"12 345", 3, 3, 345, ""},
      {"1500", -1, 0, -1, ""},
      {"099 x", -1, 0, -1, ""},
      {"x9150", -1, 0, -1, ""},
      {"\x11" "150", -1, 0, -1, ""},  // mosaic cells are no digits
      {"Visit www.orvane.org.", 6, 14, -1, "http://www.orvane.org"},
      {"http://a.example/x?,", 0, 18, -1, "http://a.example/x"},
      {"HTTPS://ORVANE.ORG/", 0, 19, -1, "HTTPS://ORVANE.ORG/"},
      {"www.a.bc", -1, 0, -1, ""},                  // shorter than 9
      {"httpfoo.example.org", -1, 0, -1, ""},       // not http:// or https://
      {"javascript:alert(1)", -1, 0, -1, ""},
  };
  for (const TCase& c : cases) {
    const TShown s = Show(MakePage({{4, c.Row}}));
    if (c.Column < 0) {
      EXPECT_TRUE(s.Links.empty()) << c.Row;
      continue;
    }
    // Each positive case must yield exactly one link, on row 4.
    ASSERT_EQ(s.Links.size(), 1u) << c.Row;
    EXPECT_EQ(s.Links[0].Row, 4) << c.Row;
    EXPECT_EQ(s.Links[0].Column, c.Column) << c.Row;
    EXPECT_EQ(s.Links[0].Length, c.Length) << c.Row;
    EXPECT_EQ(s.Links[0].Page, c.Page) << c.Row;
    EXPECT_EQ(s.Links[0].Address, c.Address) << c.Row;
  }
  // No links in the header or row 24 text.
  EXPECT_TRUE(Show(MakePage({{0, "        Page 150"}, {24, "Page 150"}})).Links.empty());
}

TEST(TeleRenderer, TheFlofRowLinksItsColouredTextToTheLinkedPages) {
  // Each coloured segment of row 24 links to one of the first four FLOF links; links 4 and 5 are
  // not used.
  TPageClass p = MakePage({{24, "\x01" "News \x02" "Sport\x03" "Weather\x06" "Index"}});
  p.Status |= kStatusFlof;
  p.Links = {TFlofLink{0x00, 1}, {0x00, 2}, {0x50, 3}, {0x99, 8}, {0x00, 1}, {0xFF, 1}};
  const TShown s = Show(p);
  ASSERT_EQ(s.Links.size(), 4u);
  const int pages[] = {100, 200, 350, 899};
  const int columns[] = {1, 7, 13, 21};
  // "News " runs from column 1 to the green code at column 6; Index starts at column 21 and runs
  // to column 39.
  const int lengths[] = {5, 5, 7, 19};  // the last runs to the row end
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.Links[i].Row, 24);
    EXPECT_EQ(s.Links[i].Page, pages[i]);
    EXPECT_EQ(s.Links[i].Column, columns[i]);
    EXPECT_EQ(s.Links[i].Length, lengths[i]);
  }
  // Without the FLOF status the row is not drawn (24 rows) and links nothing.
  p.Status &= ~kStatusFlof;
  TVTTextRenderer r;
  r.RenderPage(p, false);
  // Without the FLOF status the grid has 24 rows and row 24 makes no links.
  EXPECT_EQ(r.RowCount(), 24);
  EXPECT_TRUE(r.Links().empty());
}

TEST(TeleRenderer, BoxedOnlyDrawsTheBoxesOfSubtitleAndNewsflashPagesOnly) {
  const std::vector<std::pair<int, std::string>> rows = {{1, "Not boxed"}, {20, "\x0B\x0B" "Hello\x0A\x0A" "x"}};
  struct TCase {
    uint8_t Control;
    bool Boxed;
    std::string Row1, Row20;
  } cases[] = {
      {kC6Subtitle, true, Pad(""), Pad("  Hello")},
      {kC5Newsflash, true, Pad(""), Pad("  Hello")},
      {0, true, Pad("Not boxed"), Pad("  Hello  x")},
      {kC6Subtitle, false, Pad("Not boxed"), Pad("  Hello  x")},
  };
  for (const TCase& c : cases) {
    TVTTextRenderer r;
    // Only boxed text survives on subtitle or newsflash pages when boxed is requested, so row 1
    // and the x after the box end are blank; other control bits, or boxed false, draw everything.
    r.RenderPage(MakePage(rows, c.Control), c.Boxed);
    EXPECT_EQ(r.RowText(1), c.Row1) << int(c.Control) << c.Boxed;
    EXPECT_EQ(r.RowText(20), c.Row20) << int(c.Control) << c.Boxed;
  }
}

TEST(TeleRenderer, SavePageAppendsTheThousandRowBytes) {
  orvane::test::TTempDir dir;
  TVTRenderer r;
  r.RenderPage(MakePage({{1, "abc"}}), false);
  ASSERT_TRUE(r.SavePage((dir / "p.bin").string()));
  ASSERT_TRUE(r.SavePage((dir / "p.bin").string()));
  const std::string bytes = orvane::test::ReadFile(dir / "p.bin");
  // Each call appends 1000 bytes, and row 1 starts at offset 40, which fits 25 rows of 40 bytes.
  ASSERT_EQ(bytes.size(), 2000u);
  EXPECT_EQ(bytes.substr(40, 3), "abc");
  // SavePage returns false when the directory does not exist.
  EXPECT_FALSE(r.SavePage((dir / "missing" / "p.bin").string()));
}

// The target's geometry, link rectangles, hit test and click.
class TGeometryTarget : public TTeletextTarget {
 public:
  using TTeletextTarget::TTeletextTarget;
  // Only counts drawn cells, so the tests see nothing but the geometry kept by the base target.
  void DrawChar(char32_t, uint8_t, uint32_t, int, int, uint8_t) override { ++cells; }
  int cells = 0;
};

TEST(TeleTarget, LinksAreCellRectanglesThatClicksFollow) {
  TGeometryTarget target(720, 576);
  TVTImageRenderer r(nullptr, target);
  int drawn = 0;
  target.OnDrawn = [&] { ++drawn; };
  TPageClass p = MakePage({{4, "Page 150  www.orvane.org"}, {10, "\x0D" "See 200"}});
  r.RenderPage(p, false);
  EXPECT_EQ(drawn, 1);
  // 720 / 40 columns = 18 and 576 / 24 rows = 24.
  EXPECT_EQ(target.CellWidth(), 18);
  EXPECT_EQ(target.CellHeight(), 24);
  // Page 150, the web address and See 200 on the double-height row 10 make three links.
  ASSERT_EQ(target.Links().size(), 3u);
  EXPECT_EQ(target.Links()[0].Rect.X, 5 * 18);
  EXPECT_EQ(target.Links()[0].Rect.Y, 4 * 24);
  EXPECT_EQ(target.Links()[0].Rect.W, 3 * 18);
  EXPECT_EQ(target.Links()[2].Rect.H, 2 * 24);  // double height
  int page = -1;
  std::string address;
  target.OnPageLink = [&](int n) { page = n; };
  target.OnUrlLink = [&](const std::string& a) { address = a; };
  // HitTest returns the index of the link under the point, or -1.
  EXPECT_EQ(target.HitTest(5 * 18 + 1, 4 * 24 + 1), 0);
  EXPECT_EQ(target.HitTest(0, 0), -1);
  EXPECT_TRUE(target.Click(6 * 18, 4 * 24 + 23));
  EXPECT_EQ(page, 150);
  EXPECT_TRUE(target.Click(12 * 18, 4 * 24 + 5));
  EXPECT_EQ(address, "http://www.orvane.org");
  // Row 11 is the lower half of the double-height link on row 10.
  EXPECT_TRUE(target.Click(6 * 18, 11 * 24 + 5));  // lower half of the tall link
  EXPECT_EQ(page, 200);
  EXPECT_FALSE(target.Click(700, 570));
  // 25 rows with a FLOF row; the grid is centred.
  TGeometryTarget odd(730, 580);
  odd.BeginDraw(25, false);
  // 580 / 25 rows rounds down to 23; the grid of 40 × 18 by 25 × 23 leaves 10 and 5 pixels,
  // centred as 5 and 2.
  EXPECT_EQ(odd.CellHeight(), 23);
  EXPECT_EQ(odd.OriginX(), 5);
  EXPECT_EQ(odd.OriginY(), 2);
}

TEST(TeleTarget, KeepsAtMost51LinksAndNeverAnAddressThatIsNotHttp) {
  TGeometryTarget target(720, 576);
  target.BeginDraw(24, false);
  // 60 links on rows 1 to 23; only the first kMaxLinks are kept.
  for (int i = 0; i < 60; ++i) target.AddLink(i % 23 + 1, 0, 0, 3, 100 + i, {});
  EXPECT_EQ(target.Links().size(), TTeletextTarget::kMaxLinks);
  // BeginDraw clears the links, so the following rejections start from an empty list.
  target.BeginDraw(24, false);
  target.AddLink(1, 0, 0, 10, -1, "javascript:alert(1)");
  target.AddLink(1, 0, 0, 10, -1, "file:///etc/passwd");
  // The space makes this address invalid, so it is refused along with the non-http schemes.
  target.AddLink(1, 0, 0, 10, -1, "http://ok.example/a b");
  EXPECT_TRUE(target.Links().empty());
  EXPECT_TRUE(IsWebAddress("https://orvane.example/x?y=1"));
  // A scheme with nothing after it is not an address.
  EXPECT_FALSE(IsWebAddress("https://"));
}

}  // namespace
}  // namespace orvane::teletext::test
