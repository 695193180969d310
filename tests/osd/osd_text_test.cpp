// Text placement in labels and headers, and custom-drawn controls.
#include <gtest/gtest.h>

#include "osd/osd_controls.h"

namespace orvane {
namespace {

// Leftmost and rightmost x of the quads in a list.
std::pair<float, float> Extent(const TOSDDrawList& list) {
  float lo = 1e9f, hi = -1e9f;
  for (const auto& q : list.quads) lo = std::min(lo, q.x0), hi = std::max(hi, q.x1);
  return {lo, hi};
}

TEST(OSDText, LabelAlignmentAndClipping) {
  TFontManager fonts;
  TOSDFont* font = fonts.Create("n", "Arial", 16);
  const float h = float(font->CellHeight());  // scale 1: atlas pixels are display pixels
  struct {
    TOSDAlign align;
    float left;  // expected left edge of the first letter
  } cases[] = {{TOSDAlign::Left, h / 2}, {TOSDAlign::Center, -1}, {TOSDAlign::Right, -2}};
  for (auto c : cases) {
    TOSDDisplay display;
    display.SetDisplaySize(800, 700);
    auto* label = display.Create<TOSDLabel>(TOSDRect{100, 0, 500, h});
    label->SetFont(font);
    label->SetText("Nachrichten");
    label->SetAlignment(c.align);
    TOSDDrawList list;
    display.DrawFrame(list);
    ASSERT_EQ(list.quads.size(), 11u);
    const float w = font->TextWidth("Nachrichten");
    auto [lo, hi] = Extent(list);
    const float expected = c.left >= 0 ? 100 + c.left : c.left == -1 ? 100 + (400 - w) / 2 : 500 - h / 2 - w;
    EXPECT_NEAR(lo, expected, 0.01) << int(c.align);
    EXPECT_NEAR(hi - lo, w, 1.0);
    for (const auto& q : list.quads) EXPECT_FLOAT_EQ(q.y1 - q.y0, h);
  }
  // Text wider than the label is cut at its right edge.
  TOSDDisplay display;
  display.SetDisplaySize(800, 700);
  auto* narrow = display.Create<TOSDLabel>(TOSDRect{0, 0, 40, h});
  narrow->SetFont(font);
  narrow->SetText("Tagesschau um zwanzig Uhr");
  TOSDDrawList list;
  display.DrawFrame(list);
  EXPECT_LE(Extent(list).second, 40.f);
  // The colour's alpha is multiplied by the opacity.
  narrow->SetColor(0x80FFFFFF);
  display.DrawFrame(list);
  ASSERT_FALSE(list.quads.empty());
  EXPECT_NEAR(list.quads[0].a, 128 / 255.f, 1e-4);
}

TEST(OSDText, HeaderPlacesItemsAtScaledWidths) {
  TFontManager fonts;
  TOSDFont* font = fonts.Create("n", "Arial", 16);
  TOSDDisplay display;
  display.SetDisplaySize(800, 450);  // scale 0.7
  auto* header = display.Create<TOSDHeader>(TOSDRect{0, 0, 800, 30});
  header->SetFont(font);
  header->SetItems({{"Nr", 100, TOSDAlign::Right}, {"Name", 300, TOSDAlign::Left}});
  TOSDDrawList list;
  display.DrawFrame(list);
  ASSERT_EQ(list.quads.size(), 6u);
  // "Nr" ends at the right edge of the first column (70 px), "Name" starts at 70.
  EXPECT_NEAR(list.quads[1].x1, 70.f, 0.01);
  EXPECT_NEAR(list.quads[2].x0, 70.f, 0.01);
}

TEST(OSDText, CustomDrawAndActiveCustomDrawHandOverToTheOwner) {
  TOSDDisplay display;
  display.SetDisplaySize(100, 100);
  auto* custom = display.Create<TOSDCustomDrawControl>(TOSDRect{10, 10, 30, 30});
  float seenOpacity = -1;
  custom->SetOnDraw([&](TOSDCanvas& c, TOSDControl& self, float opacity) {
    seenOpacity = opacity;
    c.FillRect({0, 0, self.Width(), self.Height()}, 0xFF00FF00, opacity);
  });
  auto* active = display.Create<TOSDActiveCustomDrawControl>(TOSDRect{50, 50, 90, 90});
  std::vector<std::string> seen;
  active->SetOnPointer([&](TOSDActiveCustomDrawControl::TPointerKind kind, float x, float y, int) {
    seen.push_back(std::to_string(int(kind)) + ":" + std::to_string(int(x)) + "," + std::to_string(int(y)));
    return kind == TOSDActiveCustomDrawControl::TPointerKind::Down;
  });
  TOSDDrawList list;
  display.DrawFrame(list);
  EXPECT_EQ(seenOpacity, 1.f);
  ASSERT_EQ(list.quads.size(), 1u);
  EXPECT_FLOAT_EQ(list.quads[0].x0, 10);
  EXPECT_TRUE(display.MouseDown(60, 70));
  EXPECT_FALSE(display.MouseUp(60, 70));
  EXPECT_EQ(seen, (std::vector<std::string>{"1:10,20", "2:10,20"}));
}

}  // namespace
}  // namespace orvane
