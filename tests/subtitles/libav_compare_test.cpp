// Our DVB subtitle canvas against libavcodec's, pixel for pixel, on streams
// that ffmpeg's DVB subtitle encoder made: 2-bit pictures that spumux made
// from PNGs, and 2- and 4-bit pictures with semi-transparent colours that our
// own writer made and ffmpeg decoded and encoded again. ffmpeg 5.1 ends an
// 8-bit pixel string with one zero byte instead of two (every line after the
// first is lost to libavcodec), so 8-bit pictures come from our own writer,
// with a margin right of the picture: libavcodec leaves the end code of an
// 8-bit line that fills its region unread and then drops the object's later
// lines (our decoder draws them; see the segment tests).
#include <gtest/gtest.h>

#include "subtitles/dvb_display_set.h"
#include "subtitles/sub_peers.h"
#include "support/test_support.h"

namespace orvane {
namespace {

struct TCompareCase {
  const char* Name;
  int Depth;           // 0: the spumux stream
  bool Ffmpeg = true;  // encoded by ffmpeg (else our own writer's stream as it is)
};

std::vector<uint8_t> StreamOf(const TCompareCase& c) {
  if (!c.Ffmpeg) return test::OwnSubtitleStream(test::ColourfulSets(c.Depth));
  const auto path = c.Depth == 0 ? test::SpumuxDvbFixture() : test::TranscodedFixture(c.Depth);
  if (path.empty()) return {};
  return test::ReadBytes(path);
}

size_t Opaque(const TSubBitmap& b) {
  size_t n = 0;
  for (uint32_t p : b.Pixels()) n += (p >> 24) != 0;
  return n;
}

class LibavCompare : public ::testing::TestWithParam<TCompareCase> {};

TEST_P(LibavCompare, CanvasEqualsLibavcodecAfterEveryDisplaySet) {
  ASSERT_TRUE(test::HaveProgram("ffmpeg")) << "ffmpeg is needed";
  if (GetParam().Depth == 0) ASSERT_TRUE(test::HaveProgram("spumux")) << "spumux (dvdauthor) is needed";
  const std::vector<uint8_t> ts = StreamOf(GetParam());
  ASSERT_FALSE(ts.empty()) << "the fixture could not be made";
  uint16_t page = 0;
  const uint16_t pid = test::FindSubtitlePid(ts, &page);
  ASSERT_NE(pid, 0) << "no DVB subtitle stream in the PMT";
  const auto pes = test::ExtractPes(ts, pid);
  ASSERT_GE(pes.size(), 4u);

  TSubCanvas canvas;
  TDVBDisplaySet ours(canvas);
  ours.SetPageFilter(page);
  test::TLibavDvbSub theirs;
  int compared = 0, shown = 0;
  uint8_t depths = 0;
  for (size_t i = 0; i < pes.size(); ++i) {
    TSubQueueItem item;
    item.Data = pes[i].Data;
    item.Due = uint32_t(i) * 1000;
    const bool changed = ours.DecodeItem(item);
    if (!theirs.Decode(pes[i].Data, pes[i].Pts)) continue;
    ++compared;
    if (theirs.Rects() > 0) {
      ++shown;
      EXPECT_TRUE(changed) << "display set " << i;
      // Whole pictures, not a line or two of them.
      EXPECT_GT(Opaque(theirs.Canvas()), 3000u) << "display set " << i;
      // The page time-out: libavcodec's end time, our erase time.
      EXPECT_EQ(ours.EraseTime() - item.Due, theirs.EndDisplayMs()) << "display set " << i;
    }
    std::string first;
    EXPECT_EQ(test::CanvasDifferences(canvas.Bitmap, theirs.Canvas(), &first), 0u)
        << "display set " << i << ", first difference " << first;
    for (const auto& r : ours.LastPresentation().Regions) depths |= uint8_t(1 << r.Depth);
  }
  EXPECT_GE(compared, 4);
  EXPECT_GE(shown, 2);
  EXPECT_EQ(ours.Stats().Truncated, 0u);
  EXPECT_EQ(ours.Stats().Malformed, 0u);
  if (GetParam().Depth) {
    const int code = GetParam().Depth == 2 ? 1 : GetParam().Depth == 4 ? 2 : 3;
    EXPECT_EQ(depths, 1 << code) << "region depth as written";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, LibavCompare,
                         ::testing::Values(TCompareCase{"spumux", 0}, TCompareCase{"ffmpeg2bit", 2},
                                           TCompareCase{"ffmpeg4bit", 4}, TCompareCase{"own8bit", 8, false}, TCompareCase{"own2bit", 2, false}, TCompareCase{"own4bit", 4, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orvane
