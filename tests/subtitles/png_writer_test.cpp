// Our PNG writer read back by ffmpeg's PNG decoder, alpha included.
#include <gtest/gtest.h>

#include "subtitles/png_writer.h"
#include "support/test_support.h"

namespace orvane {
namespace {

TEST(PngWriter, FfmpegReadsBackEveryPixel) {
  ASSERT_TRUE(test::HaveProgram("ffmpeg")) << "ffmpeg is needed";
  const int w = 37, h = 11;
  std::vector<uint32_t> argb(size_t(w) * h);
  // Multiplying each index by a large constant makes all four bytes of the ARGB words, alpha
  // included, vary from pixel to pixel.
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint32_t(i * 2654435761u);
  test::TTempDir dir;
  std::string error;
  ASSERT_TRUE(WritePngFile((dir / "a.png").string(), w, h, argb.data(), error)) << error;
  std::string raw;
  ASSERT_EQ(test::RunShell("ffmpeg -hide_banner -loglevel error -i " + (dir / "a.png").string() +
                               " -f rawvideo -pix_fmt rgba -",
                           &raw),
            0);
  // rgba output has four bytes per pixel, so any other size means the decoded picture is not
  // 37x11.
  ASSERT_EQ(raw.size(), argb.size() * 4);
  for (size_t i = 0; i < argb.size(); ++i) {
    const uint32_t c = argb[i];
    const uint8_t* p = reinterpret_cast<const uint8_t*>(raw.data()) + i * 4;
    // Our words hold alpha in the top byte, while ffmpeg's rgba puts it last, so each channel is
    // shifted out of the word separately.
    ASSERT_EQ(p[0], uint8_t(c >> 16)) << i;
    ASSERT_EQ(p[1], uint8_t(c >> 8)) << i;
    ASSERT_EQ(p[2], uint8_t(c)) << i;
    ASSERT_EQ(p[3], uint8_t(c >> 24)) << i;
  }
  // A zero width encodes to nothing, and a file in a directory that does not exist cannot be
  // written.
  EXPECT_TRUE(EncodePngArgb(0, 5, argb.data()).empty());
  EXPECT_FALSE(WritePngFile((dir / "none" / "b.png").string(), w, h, argb.data(), error));
}

}  // namespace
}  // namespace orvane
