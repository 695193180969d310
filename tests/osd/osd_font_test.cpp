// Glyph atlases, the glyph smoothing filter, string layout, word wrap and
// the font registry.
#include <gtest/gtest.h>

#include "osd/osd_controls.h"
#include "osd/osd_font.h"

namespace orvane {
namespace {

// The test renders all 223 code units from 32 to 254, checks each glyph rectangle against the
// packing layout, then compares every pair of glyphs within one atlas for overlap.
TEST(OSDFont, AtlasPackingKeepsGlyphsApartAndStartsNewAtlasesAtTheMargin) {
  // Large enough that Latin-1 needs more than one 512 x 512 atlas.
  TOSDFont font("Arial", 60, true, false, 96);
  ASSERT_GT(font.PixelHeight(), 70);
  ASSERT_GE(font.AtlasCount(), 2u);
  // Glyph rectangles are fractions of the 512-pixel atlas side, so the gap and the cell height are
  // converted to the same units.
  const float p = float(font.Gap()) / 512.f, cell = float(font.CellHeight()) / 512.f;
  ASSERT_GT(font.Gap(), 0);
  std::vector<std::pair<char16_t, TOSDGlyph>> glyphs;
  for (int u = 32; u <= 254; ++u) {
    ASSERT_TRUE(font.IsRendered(char16_t(u))) << u;
    glyphs.emplace_back(char16_t(u), font.Glyph(char16_t(u)));
  }
  EXPECT_EQ(font.RenderCount(), 223u);
  // firstSeen records, per atlas, whether the glyph with the lowest code unit has been checked
  // yet. This relies on glyphs being packed in ascending code-unit order.
  std::vector<bool> firstSeen(font.AtlasCount(), false);
  for (const auto& [u, g] : glyphs) {
    EXPECT_GE(g.left, 0.f);
    EXPECT_LE(g.right, 1.f);
    EXPECT_LE(g.bottom, 1.f);
    EXPECT_NEAR(g.bottom - g.top, cell, 1e-6);
    ASSERT_LT(g.atlas, font.AtlasCount());
    if (!firstSeen[g.atlas]) {
      // The first glyph of every atlas sits at (p, p).
      EXPECT_NEAR(g.left, p, 1e-6) << "atlas " << g.atlas;
      EXPECT_NEAR(g.top, p, 1e-6) << "atlas " << g.atlas;
      firstSeen[g.atlas] = true;
    }
    // Rows are cell height + 6 apart.
    const float row = (g.top - p) * 512.f / float(font.CellHeight() + 6);
    EXPECT_NEAR(row, std::round(row), 1e-3);
  }
  for (size_t i = 0; i < glyphs.size(); ++i)
    for (size_t j = i + 1; j < glyphs.size(); ++j) {
      const TOSDGlyph &a = glyphs[i].second, &b = glyphs[j].second;
      // Glyphs in different atlases cannot collide, and zero-width glyphs occupy no pixels, so
      // both are skipped.
      if (a.atlas != b.atlas || a.width == 0 || b.width == 0) continue;
      // Two rectangles are apart when there is at least the gap p between them horizontally, or
      // when they do not overlap vertically. The 1e-6 term absorbs float rounding.
      const bool apart = a.right + p - 1e-6 <= b.left || b.right + p - 1e-6 <= a.left || a.bottom <= b.top ||
                         b.bottom <= a.top;
      EXPECT_TRUE(apart) << int(glyphs[i].first) << " overlaps " << int(glyphs[j].first);
    }
  // A glyph really was drawn: 'W' has bright pixels in its cell.
  const TOSDGlyph w = font.Glyph(u'W');
  const QImage& atlas = font.Atlas(w.atlas)->Image();
  int bright = 0;
  for (int y = int(w.top * 512); y < int(w.bottom * 512); ++y)
    for (int x = int(w.left * 512); x < int(w.right * 512); ++x) bright += atlas.constScanLine(y)[x] > 128;
  EXPECT_GT(bright, 50);
}

// A 14-point font renders a preset range when it is built; other code units such as Ω and € are
// rendered only when a string first needs them. The test checks that this bumps atlas 0's version
// and leaves earlier glyph positions and pixels untouched.
TEST(OSDFont, OtherCodeUnitsRenderOnFirstUseOnly) {
  TOSDFont font("Tahoma", 14, false, false);
  const size_t initial = font.RenderCount();
  const TOSDGlyph a = font.Glyph(u'A');
  // A deep copy is needed because Image() returns a reference whose pixels the later render may
  // change.
  const QImage before = font.Atlas(0)->Image().copy();
  const uint32_t version = font.Atlas(0)->Version();
  EXPECT_FALSE(font.IsRendered(u'Ω'));
  TOSDString s(&font, QStringLiteral("AΩ€Ω"));
  // The string has four letters but only two new code units, so the repeated Ω is rendered once.
  EXPECT_EQ(font.RenderCount(), initial + 2);  // Ω and € once each
  EXPECT_TRUE(font.IsRendered(u'Ω'));
  EXPECT_GT(font.Atlas(0)->Version(), version);  // the atlas is uploaded again
  const TOSDGlyph a2 = font.Glyph(u'A');
  EXPECT_EQ(a.left, a2.left);
  EXPECT_EQ(a.top, a2.top);
  // Pixels of 'A' are untouched.
  const QImage& after = font.Atlas(0)->Image();
  for (int y = int(a.top * 512); y < int(a.bottom * 512); ++y)
    for (int x = int(a.left * 512); x < int(a.right * 512); ++x)
      ASSERT_EQ(before.constScanLine(y)[x], after.constScanLine(y)[x]);
  EXPECT_EQ(s.LetterCount(), 4u);  // no blanks
  // A tab is laid out as a blank.
  EXPECT_EQ(font.Glyph(u'\t').width, font.Glyph(u' ').width);
}

TEST(OSDFont, SmoothingFilterWeights) {
  struct {
    int w, h;
    std::vector<uint8_t> in, out;
  } cases[] = {
      // One bright pixel: centre 28/64, edges 5/64, corners 4/64 of 255.
      {3, 3, {0, 0, 0, 0, 255, 0, 0, 0, 0}, {15, 19, 15, 19, 111, 19, 15, 19, 15}},
      // Full white: the centre keeps (16 + 20 + 28) / 64 = 1; borders lose outside neighbours.
      {3, 3, std::vector<uint8_t>(9, 255), {167, 203, 167, 203, 255, 203, 167, 203, 167}},
      {1, 1, {64}, {28}},
  };
  // The weights sum to 64 (centre 28, four edges of 5, four corners of 4) and results are
  // truncated. For example, 255 * 5 / 64 = 19.9 gives 19, and a white corner pixel keeps 28 + 5 +
  // 5 + 4 = 42 of 64, which is 167.
  for (auto& c : cases) {
    std::vector<uint8_t> px = c.in;
    SmoothGlyph(px, c.w, c.h);
    EXPECT_EQ(px, c.out);
  }
  // When the buffer size does not match w * h, the filter leaves the pixels unchanged.
  std::vector<uint8_t> tooShort(3, 9);
  SmoothGlyph(tooShort, 3, 3);  // wrong size: left alone
  EXPECT_EQ(tooShort, std::vector<uint8_t>(3, 9));
}

// Names match regardless of case, and Create with a name that already exists returns the existing
// font unchanged, so the 8-point Courier New request is ignored. Face names map to font families,
// and a face with no mapping keeps its own name.
TEST(OSDFont, ManagerNamesIgnoreCaseAndExistingNamesAreKept) {
  TFontManager fonts;
  TOSDFont* a = fonts.Create("Title", "Arial", 20, true);
  TOSDFont* b = fonts.Create("TITLE", "Courier New", 8);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->Points(), 20);
  EXPECT_EQ(fonts.Find("title"), a);
  EXPECT_EQ(fonts.Find("other"), nullptr);
  EXPECT_EQ(a->Family(), "Liberation Sans");
  EXPECT_EQ(TOSDFont::FamilyForFace("Tahoma"), "DejaVu Sans");
  EXPECT_EQ(TOSDFont::FamilyForFace("Noto Sans"), "Noto Sans");
  fonts.Clear();
  EXPECT_EQ(fonts.Count(), 0u);
}

// Letters are grouped by the atlas that holds their glyph, so each non-empty group can be drawn as
// a single batch.
TEST(OSDFont, StringLayoutGroupsLettersByAtlas) {
  TOSDFont font("Arial", 60, false, false);
  ASSERT_GE(font.AtlasCount(), 2u);
  TOSDString s(&font, QStringLiteral("A\u00FE A"));
  float width = 0;
  size_t letters = 0;
  for (size_t a = 0; a < s.Groups().size(); ++a)
    for (const auto& l : s.Groups()[a]) {
      EXPECT_EQ(font.Glyph(l.unit).atlas, a);
      width = std::max(width, l.x + l.width);
      ++letters;
    }
  EXPECT_EQ(letters, 3u);  // the blank only advances
  EXPECT_FLOAT_EQ(s.Width(), width);
  EXPECT_FLOAT_EQ(s.Height(), float(font.CellHeight()));
  TOSDDrawList list;
  list.Reset(2000, 200);
  TOSDCanvas canvas(list);
  s.Draw(canvas, 0, 0, 1, 0xFFFFFFFF, 1);
  EXPECT_EQ(list.quads.size(), 3u);
  size_t used = 0;
  for (const auto& g : s.Groups()) used += !g.empty();
  // Each non-empty group yields one draw batch, and the blank adds no quad.
  EXPECT_EQ(list.batches.size(), used);
}

TEST(OSDFont, LabelNaturalWidthAndMemoWrap) {
  TFontManager fonts;
  TOSDFont* font = fonts.Create("n", "Arial", 16);
  TOSDDisplay display;
  display.SetDisplaySize(800, 700);
  auto* label = display.Create<TOSDLabel>(TOSDRect{0, 0, 400, 2.f * font->CellHeight()});
  label->SetFont(font);
  label->SetText("Tagesschau");
  EXPECT_NEAR(label->NaturalWidth(), 2.f * (font->TextWidth("Tagesschau") + font->CellHeight()), 0.01);

  auto* memo = display.Create<TOSDMemo>(TOSDRect{0, 0, 300, 400});
  memo->SetLineHeight(float(font->CellHeight()));  // one atlas pixel per display pixel
  memo->SetFont(font);
  const QString first = "The quick brown fox jumps over the lazy dog and keeps running through the field until night";
  memo->SetText(first + "\r\n" + "Second paragraph");
  const auto lines = memo->Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "Second paragraph");
  QStringList words;
  // The i + 2 check skips the last line of the first paragraph, because a hard line break follows
  // it rather than a word that failed to fit.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_LT(font->TextWidth(lines[i]), 300.f) << lines[i].toStdString();
    if (i + 2 < lines.size()) {
      // The next word would not have fitted.
      const QString next = lines[i + 1].section(' ', 0, 0);
      EXPECT_GE(font->TextWidth(lines[i] + " " + next), 300.f);
    }
    words += lines[i].split(' ');
  }
  // Joining the wrapped lines gives back the original paragraph, so wrapping neither drops nor
  // splits a word.
  EXPECT_EQ(words.join(' '), first);
  // Lines stack at the scaled line height.
  auto* line1 = static_cast<TOSDControl*>(memo->Child(1)->AsControl());
  EXPECT_FLOAT_EQ(line1->Rect().top, float(font->CellHeight()));
  // Narrower memo, more lines.
  memo->SetSize(150, 400);
  EXPECT_GT(memo->Lines().size(), lines.size());
}

}  // namespace
}  // namespace orvane
