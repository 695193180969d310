// The teletext bitmap: pixel colours at known cells of 720 x 576 pages,
// boxed-only subtitle pages with transparency, mosaics, sizes, links.
#include <gtest/gtest.h>

#include <QImage>

#include "osd/gdi_teletext.h"
#include "osd/teletext_image.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using namespace teletext;

constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF,
                   kWhite = 0xFFFFFFFF, kYellow = 0xFFFFFF00;

TPageClass MakePage(std::vector<std::pair<int, std::string>> rows, uint8_t control = 0) {
  TPageClass p;
  p.Key = PageKey(1, 0x00);
  p.ControlBits = control;
  p.Status = kStatusValid;
  for (auto& [r, text] : rows)
    for (size_t c = 0; c < text.size() && c < 40; ++c) p.Rows[r][c] = static_cast<uint8_t>(text[c]) & 0x7F;
  return p;
}

// Cells are 18 x 24 pixels at 720 x 576 with 24 rows.
int Cx(int col, int dx = 9) { return col * 18 + dx; }
int Cy(int row, int dy = 12) { return row * 24 + dy; }

TTeletextImage Render(const TPageClass& p, bool boxed = false) {
  TTeletextImage img;
  std::string error;
  EXPECT_TRUE(RenderTeletextImage(p, boxed, 720, 576, img, error)) << error;
  return img;
}

TEST(TeletextImage, CellsShowTheirBackgroundAndMosaicColours) {
  const TPageClass p = MakePage({{1, "\x01\x1D  \x12\x7F\x7F\x1C\x14\x7F"}, {2, "\x04\x1D\x13\x1A\x7F\x19\x7F"}});
  const TTeletextImage img = Render(p);
  ASSERT_EQ(img.Width, 720);
  ASSERT_EQ(img.Height, 576);
  struct TCase {
    int Col, Row, Dx, Dy;
    uint32_t Colour;
  } cases[] = {
      {0, 1, 9, 12, kBlack},   // set-after: the code cell keeps black
      {1, 1, 9, 12, kRed},     // new background is set-at
      {3, 1, 9, 12, kRed},
      {5, 1, 2, 2, kGreen},    // contiguous block mosaic, every sextant
      {5, 1, 16, 22, kGreen},
      {6, 1, 9, 12, kGreen},
      {7, 1, 9, 12, kBlack},   // black background is set-at
      {9, 1, 9, 12, kBlue},
      {0, 0, 9, 12, kBlack},   // blank header
      {30, 12, 9, 12, kBlack},
      {4, 2, 5, 4, kYellow},   // separated: the block is lit
      {4, 2, 0, 4, kBlue},     // and its left edge is the gap in the background colour
      {6, 2, 0, 4, kYellow},   // contiguous again
  };
  for (const TCase& c : cases)
    EXPECT_EQ(img.At(Cx(c.Col, c.Dx), Cy(c.Row, c.Dy)), c.Colour) << "cell " << c.Col << "," << c.Row;
}

TEST(TeletextImage, TextIsDrawnInsideItsCellInTheForegroundColour) {
  const TTeletextImage img = Render(MakePage({{3, "\x03WWW"}, {4, "\x0D\x02" "H"}}));
  auto count = [&](int col, int row, int rows, uint32_t colour) {
    int n = 0;
    for (int y = row * 24; y < (row + rows) * 24; ++y)
      for (int x = col * 18; x < col * 18 + 18; ++x) n += img.At(x, y) == colour;
    return n;
  };
  EXPECT_GT(count(1, 3, 1, kYellow), 20);
  EXPECT_EQ(count(1, 3, 1, kWhite), 0);
  // Double height: the glyph reaches into the row below.
  int lower = 0;
  for (int y = 5 * 24; y < 5 * 24 + 12; ++y)
    for (int x = 2 * 18; x < 3 * 18; ++x) lower += img.At(x, y) == kGreen;
  EXPECT_GT(lower, 5);
}

// Subtitle pages drawn boxed-only: everything outside the boxes is
// transparent, the boxed cells are opaque.
TEST(TeletextImage, BoxedOnlySubtitlePagesAreTransparentOutsideTheBoxes) {
  const TPageClass p = MakePage({{1, "Not in a box"}, {20, "    \x0B\x0B\x03Hello\x0A\x0A"}}, kC6Subtitle);
  const TTeletextImage img = Render(p, true);
  EXPECT_EQ(img.At(Cx(0), Cy(1)) >> 24, 0u);
  EXPECT_EQ(img.At(Cx(3), Cy(1)) >> 24, 0u);
  EXPECT_EQ(img.At(Cx(2), Cy(20)) >> 24, 0u);
  EXPECT_EQ(img.At(Cx(20), Cy(20)) >> 24, 0u);
  EXPECT_EQ(img.At(Cx(7, 1), Cy(20, 1)), kBlack);  // inside the box: opaque background
  int yellow = 0;
  for (int x = 7 * 18; x < 12 * 18; ++x)
    for (int y = 20 * 24; y < 21 * 24; ++y) yellow += img.At(x, y) == kYellow;
  EXPECT_GT(yellow, 40);
  // Not boxed-only: the whole page is opaque.
  const TTeletextImage full = Render(p, false);
  EXPECT_EQ(full.At(Cx(20), Cy(20)), kBlack);
}

TEST(TeletextImage, PngFilesKeepTheTransparency) {
  orvane::test::TTempDir dir;
  const std::string file = (dir / "page.png").string();
  std::string error;
  ASSERT_TRUE(RenderTeletextPng(MakePage({{20, "\x0B\x0B" "Sub\x0A\x0A"}}, kC6Subtitle), true, 720, 576, file, error))
      << error;
  QImage png(QString::fromStdString(file));
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.width(), 720);
  EXPECT_EQ(png.height(), 576);
  EXPECT_TRUE(png.hasAlphaChannel());
  EXPECT_EQ(qAlpha(png.pixel(5, 5)), 0);
  EXPECT_EQ(qAlpha(png.pixel(Cx(2), Cy(20))), 255);
  EXPECT_FALSE(RenderTeletextPng(MakePage({}), false, 720, 576, (dir / "no" / "p.png").string(), error));
  EXPECT_FALSE(RenderTeletextImage(MakePage({}), false, 0, 576, *std::make_unique<TTeletextImage>(), error));
}

TEST(GdiTeletext, FitsTheFontToTheCellAndFollowsLinks) {
  TGDITeletext target(720, 576, QStringLiteral("Lucida Console"));
  TVTImageRenderer r(nullptr, target);
  int drawn = 0, page = 0;
  target.OnDrawn = [&] { ++drawn; };
  target.OnPageLink = [&](int n) { page = n; };
  r.RenderPage(MakePage({{6, "See 302 for more"}}), false);
  EXPECT_EQ(drawn, 1);
  EXPECT_GT(target.FontPixelSize(), 8);
  EXPECT_LE(target.FontPixelSize(), 24);
  ASSERT_EQ(target.Links().size(), 1u);
  EXPECT_TRUE(target.Click(Cx(5), Cy(6)));
  EXPECT_EQ(page, 302);
  EXPECT_EQ(target.HitTest(Cx(8), Cy(6)), -1);
  // A FLOF page has 25 rows of 23 pixels.
  TPageClass flof = MakePage({{24, "\x01" "Next"}});
  flof.Status |= kStatusFlof;
  flof.Links[0] = {0x01, 1};
  r.RenderPage(flof, false);
  EXPECT_EQ(target.CellHeight(), 23);
  EXPECT_TRUE(target.Click(Cx(2), 24 * 23 + 2));
  EXPECT_EQ(page, 101);
}

}  // namespace
}  // namespace orvane
