// Texts, aspect classes and change bits of TFormatInfo.
#include <gtest/gtest.h>

#include <cmath>

#include "si/format/format_info.h"

namespace orvane {
namespace {

// Packs audio values into the shared fields: size1 holds the byte rate, size2 the sample rate,
// aspectX the channel count and aspectY the channel mask. AudioText reads the bitrate as size1 × 8
// / 1000, so 24000 gives 192 kbps.
TFormatInfo Audio(uint8_t kind, int32_t byteRate, int32_t rate, int32_t channels, uint32_t mask) {
  TFormatInfo f;
  f.kind = kind;
  f.size1 = byteRate;
  f.size2 = rate;
  f.aspectX = channels;
  f.aspectY = static_cast<int32_t>(mask);
  return f;
}

// Video records use size1 and size2 as width and height. frameRate is in thousandths of a frame
// per second, so 25000 reads "25 fps" and 29970 reads "29.97 fps".
TFormatInfo Video(uint8_t kind, int32_t w, int32_t h, int32_t ax, int32_t ay, int32_t fps) {
  TFormatInfo f;
  f.kind = kind;
  f.size1 = w;
  f.size2 = h;
  f.aspectX = ax;
  f.aspectY = ay;
  f.frameRate = fps;
  return f;
}

// The expected texts print sample rates with trailing zeros dropped: 44100 is 44.1 kHz and 22050
// is 22.05 kHz. The bitrate has no upper cap, since the 240000 bytes per second of AES3 become
// 1920 kbps.
TEST(FormatText, AudioTexts) {
  auto mp2 = Audio(skMpegAudio, 24000, 48000, 2, 3);
  auto joint = Audio(skMp3Audio, 16000, 44100, 2, 3);
  // mode 1 gives "J. Stereo" for both the MP3 and the MPEG kinds, so the word is not tied to one
  // kind.
  joint.mode = 1;
  auto jointMp2 = Audio(skMpegAudio, 16000, 44100, 2, 3);
  jointMp2.mode = 1;
  auto dual = Audio(skMpegAudio, 24000, 48000, 2, 3);
  dual.mode = 2;
  // frameRate is also set on this audio record, yet the expected text shows no trace of it.
  dual.frameRate = 1;
  auto surround = Audio(skAc3Audio, 24000, 48000, 2, 3);
  surround.surround = 1;
  auto eac3AsAc3 = Audio(skAc3Audio, 48000, 48000, 6, 0x3F);
  // The kind stays skAc3Audio, and only subFormat 16 turns the name into E-AC3. The 5.1 layout and
  // 384 kbps come from the usual fields.
  eac3AsAc3.subFormat = 16;  // as read back from a media type
  auto adts = Audio(skAacAudio, 16000, 48000, 2, 3);
  // subFormat 1 puts "ADTS" before the kind name, and subFormat 2, two lines down, puts "LATM"
  // there.
  adts.subFormat = 1;
  auto latm = Audio(skAacAudio, 12000, 24000, 1, 4);
  latm.subFormat = 2;
  // With no channels and no byte rate, both the layout and the kbps part are dropped, which leaves
  // "AAC Audio, 48 kHz".
  auto noChannels = Audio(skAacAudio, 0, 48000, 0, 0);
  auto aes3 = Audio(skAes3Audio, 240000, 48000, 2, 3);
  struct {
    TFormatInfo info;
    const char* text;
  } const cases[] = {
      {mp2, "MPEG Audio Stereo, 48 kHz, 192 kbps"},
      {joint, "MP3 Audio J. Stereo, 44.1 kHz, 128 kbps"},
      {jointMp2, "MPEG Audio J. Stereo, 44.1 kHz, 128 kbps"},
      {dual, "MPEG Audio Dual Ch., 48 kHz, 192 kbps"},
      {surround, "AC3 Audio Stereo Surround, 48 kHz, 192 kbps"},
      {Audio(skAc3Audio, 56000, 48000, 6, 0x3F), "AC3 Audio 5.1, 48 kHz, 448 kbps"},
      {Audio(skAc3Audio, 40000, 48000, 5, 0x37), "AC3 Audio 5.0, 48 kHz, 320 kbps"},
      {Audio(skEac3Audio, 96000, 48000, 8, 0x63F), "E-AC3 Audio 7.1, 48 kHz, 768 kbps"},
      {eac3AsAc3, "E-AC3 Audio 5.1, 48 kHz, 384 kbps"},
      {adts, "ADTS AAC Audio Stereo, 48 kHz, 128 kbps"},
      {latm, "LATM AAC Audio Mono, 24 kHz, 96 kbps"},
      {noChannels, "AAC Audio, 48 kHz"},
      {Audio(skMpegAudio, 4000, 22050, 1, 4), "MPEG Audio Mono, 22.05 kHz, 32 kbps"},
      {aes3, "AES3 Audio Stereo, 48 kHz, 1920 kbps"},
      {Audio(skAudio, 0, 0, 0, 0), "Audio"},
  };
  for (const auto& c : cases) EXPECT_EQ(AudioText(c.info), c.text);
}

// Hundredth fractions such as 221:100 print as "2.21:1", while 14:9 and 4:3 stay as written.
TEST(FormatText, VideoTexts) {
  struct {
    TFormatInfo info;
    const char* text;
  } const cases[] = {
      {Video(skMpeg2Video, 720, 576, 16, 9, 25000), "MPEG2 Video, 16:9, 720x576, 25 fps"},
      {Video(skH264Video, 1920, 1088, 16, 9, 25000), "H.264 Video, 16:9, 1920x1088, 25 fps"},
      {Video(skMpeg2Video, 720, 480, 4, 3, 29970), "MPEG2 Video, 4:3, 720x480, 29.97 fps"},
      {Video(skHevcVideo, 3840, 2160, 16, 9, 59940), "HEVC Video, 16:9, 3840x2160, 59.94 fps"},
      {Video(skMpeg2Video, 720, 576, 221, 100, 25000), "MPEG2 Video, 2.21:1, 720x576, 25 fps"},
      {Video(skH264Video, 1920, 1080, 235, 100, 23976), "H.264 Video, 2.35:1, 1920x1080, 23.976 fps"},
      {Video(skH264Video, 720, 576, 14, 9, 25000), "H.264 Video, 14:9, 720x576, 25 fps"},
      // 1.85 has no class: the fraction, reduced.
      {Video(skMpeg2Video, 1998, 1080, 185, 100, 24000), "MPEG2 Video, 37:20, 1998x1080, 24 fps"},
      // Unknown frame rate: no fps part. Reserved aspect codes leave 0:0.
      {Video(skMpeg2Video, 352, 288, 0, 0, 0), "MPEG2 Video, 0:0, 352x288"},
      {Video(skVideo, 640, 480, 4, 3, 30000), "Video, 4:3, 640x480, 30 fps"},
  };
  for (const auto& c : cases) EXPECT_EQ(VideoText(c.info), c.text);
}

// The table gives the class numbers: 4:3 is 1, 14:9 is 2, 16:9 is 3, 2.21:1 is 4 and 2.35:1 is 5.
// Each class has a tolerance. 1.30 still counts as 4:3 (1.333) but 1.37 does not; 1.81 counts as
// 16:9 but 1.82 does not; 2.38 counts as 2.35 but 2.39 does not.
TEST(FormatText, AspectRatioAndClass) {
  struct {
    int32_t w, h, ax, ay;
    int cls;
  } const cases[] = {
      {720, 576, 4, 3, 1},        {720, 576, 16, 9, 3},       {720, 576, 14, 9, 2},
      {720, 576, 221, 100, 4},    {720, 576, 235, 100, 5},    {720, 576, 185, 100, 0},
      {720, 576, 130, 100, 1},    {720, 576, 137, 100, 0},    {720, 576, 181, 100, 3},
      {720, 576, 182, 100, 0},    {720, 576, 238, 100, 5},    {720, 576, 239, 100, 0},
      {1920, 1080, 1, 1, 3},      // quotient 1: the picture size decides
      {0, 0, 1, 1, 1},            // no picture size either: 4:3
      {1920, 1080, 16, 0, 0},     // aspectY 0: never a class, no division by zero
      {1920, 1080, 0, 0, 0},
      {1920, 1080, 16, -9, 0},
  };
  for (auto c : cases) {
    TFormatInfo f = Video(skH264Video, c.w, c.h, c.ax, c.ay, 25000);
    EXPECT_EQ(AspectClass(f), c.cls) << c.w << "x" << c.h << " " << c.ax << ":" << c.ay;
    // AspectRatio must give a finite number on every row, including the rows with a zero or
    // negative aspectY.
    EXPECT_TRUE(std::isfinite(AspectRatio(f)));
  }
  // 1920:1088 is about 1.765, which is inside the 16:9 class, so NormaliseAspect replaces it with
  // 16:9.
  TFormatInfo f = Video(skH264Video, 1920, 1088, 1920, 1088, 25000);  // width:height, about 1.76
  NormaliseAspect(f);
  EXPECT_EQ(f.aspectX, 16);
  EXPECT_EQ(f.aspectY, 9);
  TFormatInfo odd = Video(skH264Video, 1998, 1080, 185, 100, 25000);
  // 185:100 has no class, so the fields keep the fraction exactly as given; only VideoText reduces
  // it to 37:20.
  NormaliseAspect(odd);
  EXPECT_EQ(odd.aspectX, 185);
  EXPECT_EQ(odd.aspectY, 100);
}

// The bits shown here are 0x01 for picture size, 0x02 for aspect, 0x04 for frame rate and 0x100
// for kind.
TEST(FormatText, ChangeBits) {
  TFormatInfo v = Video(skMpeg2Video, 720, 576, 16, 9, 25000);
  // Each call copies v, changes one group of fields in the copy, and returns the change bits
  // between the original and the copy.
  auto with = [&](auto change) {
    TFormatInfo n = v;
    change(n);
    return VideoChanges(v, n);
  };
  EXPECT_EQ(VideoChanges(v, v), 0u);
  EXPECT_EQ(with([](TFormatInfo& n) { n.kind = skH264Video; }), 0x100u);
  EXPECT_EQ(with([](TFormatInfo& n) { n.size2 = 480; }), 0x01u);
  EXPECT_EQ(with([](TFormatInfo& n) { n.aspectX = 4; n.aspectY = 3; }), 0x02u);
  EXPECT_EQ(with([](TFormatInfo& n) { n.frameRate = 29970; }), 0x04u);
  // frameLength, profile and extraData are not among the compared fields, so changing them sets no
  // bit.
  EXPECT_EQ(with([](TFormatInfo& n) { n.frameLength = 1; n.profile = 5; n.extraData = {1}; }), 0u);

  TFormatInfo a = Audio(skAc3Audio, 56000, 48000, 6, 0x3F);
  TFormatInfo b = Audio(skAacAudio, 48000, 44100, 2, 0x3);
  EXPECT_EQ(AudioChanges(a, a), 0u);
  // Kind, sample rate, byte rate, channel count and mask all differ here. 0x170 is 0x100 for kind,
  // plus 0x10 for sample rate, plus 0x60 for the rest.
  EXPECT_EQ(AudioChanges(a, b), 0x170u);
  b.kind = skAc3Audio;
  b.size2 = 48000;
  // With kind and sample rate matched, 0x60 remains for the byte rate, channel count and mask,
  // which still differ.
  EXPECT_EQ(AudioChanges(a, b), 0x60u);
}

TEST(FormatText, ClearLeavesAllZero) {
  TFormatInfo f = Video(skH264Video, 1920, 1080, 16, 9, 25000);
  f.extraData = {1, 2, 3};
  f.flags = 7;
  f.interlaced = 1;
  f.mode = 3;
  // Clear must reset every field, the extraData vector included, so the record compares equal to a
  // default one.
  Clear(f);
  EXPECT_EQ(f, TFormatInfo{});
  EXPECT_TRUE(f.extraData.empty());
  EXPECT_EQ(f.kind, 0);
}

TEST(FormatText, KindNames) {
  EXPECT_STREQ(StreamKindName(skAc3Audio), "AC3 Audio");
  EXPECT_STREQ(StreamKindName(skLpcmAudio), StreamKindName(skLpcmAudio2));
  EXPECT_STREQ(StreamKindName(skTrueHdAudio), "Dolby TrueHD Audio");
  // Kind codes with no name, such as 29 and 255, fall back to "Unknown".
  EXPECT_STREQ(StreamKindName(29), "Unknown");
  EXPECT_STREQ(StreamKindName(255), "Unknown");
}

}  // namespace
}  // namespace orvane
