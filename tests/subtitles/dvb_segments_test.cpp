// DVB subtitle segments decoded into the canvas: the edge cases of the
// standard and everything a broken or hostile stream can say (sizes past the
// display, objects outside their region, truncated segments), on segments
// made byte by byte.
#include <gtest/gtest.h>

#include "subtitles/dvb_display_set.h"
#include "tswriter/dvbsub_writer.h"

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Seg(uint8_t type, uint16_t page, const Bytes& body) {
  Bytes s = {0x0F, type, uint8_t(page >> 8), uint8_t(page), uint8_t(body.size() >> 8), uint8_t(body.size())};
  s.insert(s.end(), body.begin(), body.end());
  return s;
}
Bytes Page(uint8_t timeout, uint8_t version, uint8_t state, std::vector<std::array<int, 3>> regions, uint16_t page = 1) {
  Bytes b = {timeout, uint8_t(version << 4 | state << 2 | 3)};
  for (auto [id, x, y] : regions) b.insert(b.end(), {uint8_t(id), 0, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)});
  return Seg(0x10, page, b);
}
// A region with one object (id = region id) at (ox, oy); depth 1/2/3.
Bytes Region(uint8_t id, uint8_t version, int w, int h, uint8_t depth, int ox = 0, int oy = 0, bool fill = false,
             uint8_t fillCode = 0, uint16_t page = 1) {
  Bytes b = {id, uint8_t(version << 4 | (fill ? 8 : 0)), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h),
             uint8_t(depth << 5 | depth << 2), id, fillCode, uint8_t(fillCode << 4 | (fillCode & 3) << 2),
             0, id, uint8_t(ox >> 8 & 0x0F), uint8_t(ox), uint8_t(oy >> 8 & 0x0F), uint8_t(oy)};
  return Seg(0x11, page, b);
}
Bytes Object(uint16_t id, uint8_t version, const Bytes& top, const Bytes& bottom, bool nonModifying = false,
             uint16_t page = 1) {
  Bytes b = {uint8_t(id >> 8), uint8_t(id), uint8_t(version << 4 | (nonModifying ? 2 : 0)), uint8_t(top.size() >> 8),
             uint8_t(top.size()), uint8_t(bottom.size() >> 8), uint8_t(bottom.size())};
  b.insert(b.end(), top.begin(), top.end());
  b.insert(b.end(), bottom.begin(), bottom.end());
  return Seg(0x13, page, b);
}
Bytes Clut(uint8_t id, uint8_t version, std::vector<std::array<uint8_t, 6>> entries) {  // id, flags, Y, Cr, Cb, T
  Bytes b = {id, uint8_t(version << 4)};
  for (auto e : entries) b.insert(b.end(), {e[0], uint8_t(e[1] | 1), e[2], e[3], e[4], e[5]});
  return Seg(0x12, 1, b);
}
Bytes Dds(int w, int h) { return Seg(0x14, 1, {0x00, uint8_t((w - 1) >> 8), uint8_t(w - 1), uint8_t((h - 1) >> 8), uint8_t(h - 1)}); }
Bytes End() { return Seg(0x80, 1, {}); }
Bytes Pes(std::initializer_list<Bytes> segments) {
  Bytes d = {0x20, 0x00};
  for (const Bytes& s : segments) d.insert(d.end(), s.begin(), s.end());
  d.push_back(0xFF);
  return d;
}
// One line of 4-bit codes (a zero pixel is the escape 0000 then 1100), the
// end code, byte alignment and the end-of-line code.
Bytes Line4(std::vector<uint8_t> codes) {
  std::vector<uint8_t> nibbles;
  for (uint8_t c : codes) {
    if (c) nibbles.push_back(c);
    else nibbles.insert(nibbles.end(), {0x0, 0xC});
  }
  nibbles.insert(nibbles.end(), {0x0, 0x0});
  if (nibbles.size() % 2) nibbles.push_back(0);
  Bytes out = {0x11};
  for (size_t i = 0; i < nibbles.size(); i += 2) out.push_back(uint8_t(nibbles[i] << 4 | nibbles[i + 1]));
  out.push_back(0xF0);
  return out;
}

struct TSet {
  TSubCanvas canvas;
  TDVBDisplaySet set{canvas};
  bool Decode(const Bytes& data, uint32_t due = 0) {
    TSubQueueItem item;
    item.Data = data;
    item.Due = due;
    return set.DecodeItem(item);
  }
  uint32_t At(int x, int y) const { return canvas.Bitmap.At(x, y); }
  size_t Opaque() const {
    size_t n = 0;
    for (uint32_t p : canvas.Bitmap.Pixels()) n += p != 0;
    return n;
  }
};

constexpr uint32_t kRed = 0xFFFF0000, kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;

TEST(DvbSegments, AFourBitObjectIsPaintedWithTheDefaultClutAndPresentedAtTheEnd) {
  TSet s;
  EXPECT_TRUE(s.Decode(Pes({Page(5, 0, 2, {{0, 100, 50}}), Region(0, 0, 4, 2, 2),
                            Object(0, 0, Line4({1, 7, 8, 0}), Line4({0, 0, 1, 1})), End()})));
  ASSERT_EQ(s.canvas.Bitmap.Width(), 720);
  EXPECT_EQ(s.At(100, 50), kRed);
  EXPECT_EQ(s.At(101, 50), kWhite);
  EXPECT_EQ(s.At(102, 50), kBlack);
  EXPECT_EQ(s.At(103, 50), 0u);
  EXPECT_EQ(s.At(102, 51), kRed);
  EXPECT_EQ(s.set.DirtyRect(), (TSubRect{100, 50, 104, 52}));
  EXPECT_EQ(s.set.EraseTime(), 5000u);
}

// Each row: what the stream says, and what the canvas or the counters show.
TEST(DvbSegments, BrokenAndHostileSegmentsAreCutCountedOrSkipped) {
  {  // data_identifier other than 0x20: nothing changes
    TSet s;
    Bytes d = Pes({Page(5, 0, 2, {{0, 0, 0}}), Region(0, 0, 4, 2, 2, 0, 0, true, 1), End()});
    d[0] = 0x21;
    EXPECT_FALSE(s.Decode(d));
    EXPECT_EQ(s.set.Stats().NotDvb, 1u);
    EXPECT_EQ(s.canvas.Bitmap.Width(), 0);
  }
  {  // a segment running past the PES ends the walk; the segments before it stay applied
    TSet s;
    Bytes d = Pes({Page(5, 0, 2, {{0, 10, 10}}), Region(0, 0, 4, 2, 2, 0, 0, true, 1)});
    const Bytes cut = Object(0, 0, Line4({7, 7, 7, 7}), {});
    d.insert(d.end() - 1, cut.begin(), cut.begin() + 9);
    d.push_back(0);  // the object's length says more than there is
    const Bytes end = End();
    d.insert(d.end(), end.begin(), end.end());
    EXPECT_FALSE(s.Decode(d));
    EXPECT_EQ(s.set.Stats().Truncated, 1u);
    EXPECT_TRUE(s.Decode(Pes({End()})));  // the stored page and region, filled with red
    EXPECT_EQ(s.At(10, 10), kRed);
    EXPECT_EQ(s.At(13, 11), kRed);
  }
  {  // a region larger than the display: its buffer is capped, the canvas clipped
    TSet s;
    EXPECT_TRUE(s.Decode(Pes({Page(5, 0, 2, {{0, 700, 570}}), Region(0, 0, 65535, 65535, 2, 0, 0, true, 2), End()})));
    EXPECT_EQ(s.set.Stats().CappedSizes, 1u);
    EXPECT_EQ(s.set.DirtyRect(), (TSubRect{700, 570, 720, 576}));
    EXPECT_EQ(s.Opaque(), 20u * 6u);
  }
  {  // a display definition past the cap is capped
    TSet s;
    EXPECT_TRUE(s.Decode(Pes({Dds(65536, 65536), Page(5, 0, 2, {{0, 0, 0}}), Region(0, 0, 2, 2, 2, 0, 0, true, 1), End()})));
    EXPECT_EQ(s.canvas.Bitmap.Width(), kSubMaxCanvasWidth);
    EXPECT_EQ(s.canvas.Bitmap.Height(), kSubMaxCanvasHeight);
  }
  {  // an object outside its region and runs past its right edge are cut
    TSet s;
    EXPECT_TRUE(s.Decode(Pes({Page(5, 0, 2, {{0, 0, 0}, {1, 0, 20}}), Region(0, 0, 4, 2, 2, 4000, 0),
                              Region(1, 0, 3, 2, 2, 1, 0), Object(0, 0, Line4({1, 1, 1, 1}), {}),
                              Object(1, 0, Line4({2, 2, 2, 2, 2, 2, 2, 2}), {}), End()})));
    EXPECT_EQ(s.Opaque(), 4u);  // region 1, columns 1-2 of both rows
    EXPECT_EQ(s.At(0, 20), 0u);
    EXPECT_EQ(s.At(1, 20), 0xFF00FF00u);
    EXPECT_EQ(s.At(2, 21), 0xFF00FF00u);
  }
  {  // depth 0 is malformed and draws nothing; another page is skipped
    TSet s;
    s.set.SetPageFilter(1);
    EXPECT_FALSE(s.Decode(Pes({Page(5, 0, 2, {{0, 0, 0}}), Region(0, 0, 4, 2, 0, 0, 0, true, 1), End()})));
    EXPECT_GE(s.set.Stats().Malformed, 1u);
    EXPECT_FALSE(s.Decode(Pes({Page(5, 1, 2, {{0, 0, 0}}, 2), Region(0, 1, 4, 2, 2, 0, 0, true, 1, 2)})));
    EXPECT_EQ(s.set.Stats().OtherPage, 2u);
  }
}

TEST(DvbSegments, PixelCodesMapAndRunsFollowTheStandard) {
  TSet s;
  // 2-bit codes into a 4-bit region: 1 -> 7 (white), 2 -> 8 (black). The
  // second object line (after the end-of-line code) lands two rows down; the
  // bottom field without data repeats the top field one row lower.
  const Bytes top2 = {0x10, 0x60, 0x00, 0xF0, 0x10, 0x90, 0x00, 0xF0};  // "1 2" then "2 1", each with its end code
  EXPECT_TRUE(s.Decode(Pes({Page(0, 0, 2, {{0, 0, 0}}), Region(0, 0, 2, 4, 2), Object(0, 0, top2, {}), End()}), 100));
  EXPECT_EQ(s.At(0, 0), kWhite);
  EXPECT_EQ(s.At(1, 0), kBlack);
  EXPECT_EQ(s.At(0, 1), kWhite);
  EXPECT_EQ(s.At(0, 2), kBlack);
  EXPECT_EQ(s.At(1, 3), kWhite);
  EXPECT_EQ(s.set.EraseTime(), 100u + 30000u);  // page_time_out 0

  // With the non-modifying colour flag, code 1 leaves the region as it was.
  EXPECT_TRUE(s.Decode(Pes({Page(0, 1, 0, {{0, 0, 0}}), Object(0, 1, Line4({1, 2}), {}, true), End()})));
  EXPECT_EQ(s.At(0, 0), kWhite);
  EXPECT_EQ(s.At(1, 0), 0xFF00FF00u);

  // 8-bit lines that fill the region's width: every line is drawn.
  TSet w;
  tswriter::TSubDisplaySet set;
  tswriter::TSubRegion r;
  r.Width = 6, r.Height = 6, r.Depth = 8;
  r.Palette.assign(256, 0);
  r.Palette[5] = 0xFF00FF00;
  r.Codes.assign(36, 5);
  set.Regions.push_back(r);
  EXPECT_TRUE(w.Decode(tswriter::EncodeDvbSubtitles(set)));
  EXPECT_EQ(w.Opaque(), 36u);
}

TEST(DvbSegments, ClutEntriesConvertAndYZeroIsTransparent) {
  struct TCase {
    uint8_t Y, Cr, Cb, T;
    uint32_t Argb;
  };
  const TCase cases[] = {
      {235, 128, 128, 0, 0xFFFFFFFF}, {16, 128, 128, 0, 0xFF000000}, {0, 128, 128, 0, 0},
      {235, 128, 128, 255, 0},        {126, 128, 128, 128, 0x7F808080}, {0, 200, 50, 30, 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(DvbClutColour(c.Y, c.Cr, c.Cb, c.T), c.Argb) << int(c.Y) << " " << int(c.T);
  TSet s;
  EXPECT_TRUE(s.Decode(Pes({Page(5, 0, 2, {{0, 0, 0}}), Clut(0, 0, {{1, 0x40, 0, 200, 50, 30}, {2, 0x40, 235, 128, 128, 64}}),
                            Region(0, 0, 2, 1, 2), Object(0, 0, Line4({1, 2}), {}), End()})));
  EXPECT_EQ(s.At(0, 0), 0u);
  EXPECT_EQ(s.At(1, 0), 0xBFFFFFFFu);
  EXPECT_EQ(DefaultDvbCluts().Clut8[1], 0x3FFF0000u);
  EXPECT_EQ(DefaultDvbCluts().Clut8[0x08], 0x7F000000u);
}

TEST(DvbSegments, AnEndOfDisplaySetAloneRepaintsAndRestartsTheTimeOut) {
  TSet s;
  EXPECT_TRUE(s.Decode(Pes({Page(3, 0, 1, {{0, 8, 8}}), Region(0, 0, 2, 2, 2, 0, 0, true, 3), End()}), 1000));
  EXPECT_EQ(s.set.EraseTime(), 4000u);
  EXPECT_TRUE(s.set.Erase());
  EXPECT_EQ(s.At(8, 8), 0u);
  EXPECT_TRUE(s.Decode(Pes({End()}), 9000));
  EXPECT_EQ(s.At(8, 8), 0xFFFFFF00u);
  EXPECT_EQ(s.set.EraseTime(), 12000u);
  // A mode change forgets the regions: the next end shows an empty page.
  EXPECT_TRUE(s.Decode(Pes({Page(3, 1, 2, {{0, 8, 8}}), End()}), 10000));
  EXPECT_EQ(s.At(8, 8), 0u);
  EXPECT_FALSE(s.Decode(Pes({End()}), 11000));
}

}  // namespace
}  // namespace orvane
