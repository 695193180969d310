// Pictures: texture registry, frame strips, aspect fitting, nine-slice
// geometry and the bars drawn from a fraction.
#include <gtest/gtest.h>

#include <QBuffer>

#include "osd/osd_controls.h"

namespace orvane {
namespace {

std::vector<uint8_t> Png(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(qRgba(10, 20, 30, 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

TEST(OSDImage, TextureRegistryDecodesStripsAndRefusesBadInput) {
  TOSDTextureManager textures;
  auto png = Png(16, 64);
  auto strip = textures.Register("Buttons\\Play", png, 4);
  ASSERT_TRUE(strip);
  EXPECT_EQ(textures.Find("buttons\\PLAY"), strip);
  EXPECT_EQ(strip->FrameHeight(), 16);
  EXPECT_EQ(strip->FrameV(2), (std::pair<float, float>{0.5f, 0.75f}));
  EXPECT_EQ(strip->FrameV(9), (std::pair<float, float>{0.75f, 1.0f}));  // clamped to the strip
  EXPECT_EQ(textures.Register("odd", png, 3), nullptr);                 // 64 rows are not 3 frames
  std::vector<uint8_t> garbage(png.begin(), png.begin() + png.size() / 2);
  EXPECT_EQ(textures.Register("cut", garbage), nullptr);
  EXPECT_EQ(textures.Register("empty", std::vector<uint8_t>{}), nullptr);
  EXPECT_EQ(textures.Count(), 1u);
}

TEST(OSDImage, FitAspectCentresThePicture) {
  struct {
    TOSDRect outer;
    float aspect;
    TOSDRect fitted;
  } cases[] = {
      {{0, 0, 1600, 900}, 16.f / 9.f, {0, 0, 1600, 900}},
      {{0, 0, 1200, 900}, 16.f / 9.f, {0, 112.5f, 1200, 787.5f}},  // wider picture: bars above and below
      {{0, 0, 1600, 900}, 4.f / 3.f, {200, 0, 1400, 900}},         // narrower picture: bars left and right
      {{10, 10, 110, 60}, 0.f, {10, 10, 110, 60}},                 // unknown aspect: the whole rectangle
  };
  for (const auto& c : cases) {
    const TOSDRect r = FitAspect(c.outer, c.aspect);
    EXPECT_NEAR(r.left, c.fitted.left, 1e-3);
    EXPECT_NEAR(r.top, c.fitted.top, 1e-3);
    EXPECT_NEAR(r.right, c.fitted.right, 1e-3);
    EXPECT_NEAR(r.bottom, c.fitted.bottom, 1e-3);
  }
}

TEST(OSDImage, NineSliceKeepsCornersAndStretchesEdges) {
  auto tex = std::make_shared<TOSDTexture>(QImage(20, 40, QImage::Format_ARGB32), 2);
  TOSDDrawList list;
  list.Reset(200, 200);
  TOSDCanvas canvas(list);
  canvas.DrawNineSlice(tex, 1, {0, 0, 100, 50}, 7, 7, 6, 6, 0xFFFFFFFF, 1);
  ASSERT_EQ(list.quads.size(), 9u);
  const TOSDQuad& tl = list.quads[0];
  EXPECT_FLOAT_EQ(tl.x1 - tl.x0, 7);
  EXPECT_FLOAT_EQ(tl.y1 - tl.y0, 7);
  EXPECT_FLOAT_EQ(tl.u1, 7.f / 20);
  EXPECT_FLOAT_EQ(tl.v0, 0.5f);  // frame 1 of the strip
  EXPECT_FLOAT_EQ(tl.v1, 0.5f + 0.5f * 7 / 20);
  const TOSDQuad& centre = list.quads[4];
  EXPECT_FLOAT_EQ(centre.x1 - centre.x0, 100 - 7 - 6);
  EXPECT_FLOAT_EQ(centre.y1 - centre.y0, 50 - 7 - 6);
  const TOSDQuad& br = list.quads[8];
  EXPECT_FLOAT_EQ(br.x0, 94);
  EXPECT_FLOAT_EQ(br.y1, 50);
  EXPECT_FLOAT_EQ(br.u0, 1 - 6.f / 20);
  // A rectangle smaller than the margins: corners shrink, nothing overlaps.
  list.Reset(200, 200);
  TOSDCanvas small(list);
  small.DrawNineSlice(tex, 0, {0, 0, 8, 8}, 7, 7, 6, 6, 0xFFFFFFFF, 1);
  for (const auto& q : list.quads) {
    EXPECT_LE(q.x1, 8.f);
    EXPECT_GE(q.x0, 0.f);
  }
}

TEST(OSDImage, RatioImageAndBarsDrawTheirFractions) {
  TOSDDisplay display;
  display.SetDisplaySize(400, 400);
  auto* ratio = display.Create<TOSDRatioImage>(TOSDRect{0, 0, 200, 100});
  ratio->SetTexture(std::make_shared<TOSDTexture>(QImage(50, 50, QImage::Format_ARGB32), 1));
  auto* volume = display.Create<TOSDVolumeBar>(TOSDRect{300, 0, 320, 200});
  volume->SetVolume(0.25f);
  auto* seek = display.Create<TOSDSeekbar>(TOSDRect{0, 300, 400, 310});
  seek->SetPosition(0.5f);
  auto* noTexture = display.Create<TOSDImage>(TOSDRect{0, 350, 10, 360});
  (void)noTexture;  // a control without a picture draws nothing
  TOSDDrawList list;
  display.DrawFrame(list);
  ASSERT_EQ(list.quads.size(), 5u);
  EXPECT_FLOAT_EQ(list.quads[0].x0, 50);  // square picture centred in 200 x 100
  EXPECT_FLOAT_EQ(list.quads[0].x1, 150);
  EXPECT_FLOAT_EQ(list.quads[2].y0, 150);  // volume filled from the bottom: 200 * (1 - 0.25)
  EXPECT_FLOAT_EQ(list.quads[2].y1, 200);
  EXPECT_FLOAT_EQ(list.quads[4].x1, 200);  // seek position half way
}

}  // namespace
}  // namespace orvane
