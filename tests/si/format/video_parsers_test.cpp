// Video header parsers on hand-made headers: MPEG-2 sequence header and
// extension, H.264 SPS; HEVC rejections on a real x265 SPS.
#include <gtest/gtest.h>

#include <vector>

#include "bit_writer.h"
#include "si/format/format_info.h"
#include "si/format/pes_payload.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;
using test::TBitWriter;

// ---- MPEG-2 video ----

struct TSeq {
  // The defaults give 720×576 and aspect code 3 (read as 16:9). They also give frame-rate code 3
  // (25 fps) and a bit-rate value of 15000, which the parser scales by 400 to 6000000.
  int width = 720, height = 576, aspect = 3, rate = 3, bitRate = 15000;
  int marker = 1;
  bool intra = false, nonIntra = false;
};

Bytes Mpeg2Sequence(const TSeq& s) {
  TBitWriter w;
  // Start code 0xB3, then 12-bit width and height, 4-bit aspect and frame-rate codes, an 18-bit
  // bit rate, a marker, a 10-bit buffer size and the constrained flag. Without matrices the header
  // is 12 bytes.
  w.Bytes({0, 0, 1, 0xB3}).Bits(s.width, 12).Bits(s.height, 12).Bits(s.aspect, 4).Bits(s.rate, 4);
  w.Bits(s.bitRate, 18).Bits(s.marker, 1).Bits(112, 10).Bits(0, 1).Bit(s.intra);
  // Each load flag is followed by 64 matrix bytes when set. With both matrices the header is 12 +
  // 64 + 64 = 140 bytes.
  if (s.intra)
    for (int i = 0; i < 64; ++i) w.Bits(16 + i, 8);
  w.Bit(s.nonIntra);
  if (s.nonIntra)
    for (int i = 0; i < 64; ++i) w.Bits(16, 8);
  return w.Data();
}

// Sequence extension with start code 0xB5 and identifier 1. It holds an escape bit, profile and
// level codes, the progressive flag, chroma format, 2-bit size extensions and a 12-bit bit-rate
// extension. Then come a marker, a buffer extension, the low-delay bit and frame-rate factors n
// and d, 10 bytes in all.
Bytes Mpeg2Extension(int profile, int level, int progressive, int hExt = 0, int vExt = 0, int rateExt = 0, int n = 0,
                     int d = 0) {
  TBitWriter w;
  w.Bytes({0, 0, 1, 0xB5}).Bits(1, 4).Bits(0, 1).Bits(profile, 3).Bits(level, 4).Bit(progressive).Bits(1, 2);
  w.Bits(hExt, 2).Bits(vExt, 2).Bits(rateExt, 12).Bits(1, 1).Bits(0, 8).Bits(0, 1).Bits(n, 2).Bits(d, 5);
  return w.Data();
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Mpeg2Video, SequenceHeader) {
  TFormatInfo f;
  ASSERT_TRUE(CheckMpeg2SequenceHeader(Mpeg2Sequence({}), f));
  EXPECT_EQ(f.kind, skMpeg2Video);
  EXPECT_EQ(f.Width(), 720);
  EXPECT_EQ(f.Height(), 576);
  EXPECT_EQ(f.frameRate, 25000);
  EXPECT_EQ(f.frameLength, 6000000);
  EXPECT_EQ(f.interlaced, 1);
  EXPECT_EQ(f.profile, mpMain);
  EXPECT_EQ(f.level, mlMain);
  EXPECT_EQ(VideoText(f), "MPEG2 Video, 16:9, 720x576, 25 fps");
  EXPECT_TRUE(f.extraData.empty());  // set-up data only when detection is requested
}

// Aspect codes 2 to 4 give 4:3, 16:9 and 2.21:1, and frame-rate codes 1 to 8 run from 23976 to
// 60000. Code 0 for either field, and rate code 9, reject the header.
TEST(Mpeg2Video, AspectAndFrameRateCodes) {
  struct {
    int aspect, rate;
    bool ok;
    int32_t ax, ay, fps;
  } const cases[] = {
      {1, 1, true, 720, 576, 23976},  // square samples: the picture size, no class
      {2, 2, true, 4, 3, 24000},     {3, 4, true, 16, 9, 29970},    {4, 5, true, 221, 100, 30000},
      {2, 6, true, 4, 3, 50000},     {2, 7, true, 4, 3, 59940},     {2, 8, true, 4, 3, 60000},
      // reserved aspect codes are taken with no aspect: never a division by zero
      {5, 3, true, 0, 0, 25000},     {15, 3, true, 0, 0, 25000},
      {0, 3, false, 0, 0, 0},        {2, 0, false, 0, 0, 0},        {2, 9, false, 0, 0, 0},
  };
  for (auto c : cases) {
    TSeq s;
    s.aspect = c.aspect;
    s.rate = c.rate;
    TFormatInfo f;
    SCOPED_TRACE(testing::Message() << c.aspect << "/" << c.rate);
    ASSERT_EQ(CheckMpeg2SequenceHeader(Mpeg2Sequence(s), f), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(f.aspectX, c.ax);
    EXPECT_EQ(f.aspectY, c.ay);
    EXPECT_EQ(f.frameRate, c.fps);
    EXPECT_FALSE(VideoText(f).empty());
  }
  // A zero marker bit or a zero width rejects the header.
  TSeq noMarker;
  noMarker.marker = 0;
  TSeq noWidth;
  noWidth.width = 0;
  TFormatInfo f;
  EXPECT_FALSE(CheckMpeg2SequenceHeader(Mpeg2Sequence(noMarker), f));
  EXPECT_FALSE(CheckMpeg2SequenceHeader(Mpeg2Sequence(noWidth), f));
}

TEST(Mpeg2Video, SetupDataKeepsMatricesAndClearsLoadFlagsOnlyInItsCopy) {
  TSeq s;
  s.intra = s.nonIntra = true;
  Bytes full = Mpeg2Sequence(s);
  ASSERT_EQ(full.size(), 140u);
  Bytes ext = Mpeg2Extension(4, 8, 1);
  Bytes data = Cat(full, ext);
  TFormatInfo f;
  // kFormatDetect asks for a copy of the header and extension as set-up data.
  f.flags = kFormatDetect;
  ASSERT_TRUE(CheckMpeg2SequenceHeader(data, f));
  EXPECT_EQ(f.extraData, data);  // header, both matrices, extension

  // Cut inside the intra matrix: the kept header has no matrices and says so;
  // the data itself, which goes on to the decoder, is untouched.
  Bytes cut(full.begin(), full.begin() + 40);
  const Bytes original = cut;
  TFormatInfo g;
  g.flags = kFormatDetect;
  ASSERT_TRUE(CheckMpeg2SequenceHeader(cut, g));
  EXPECT_EQ(cut, original);
  // The 40 bytes hold the 12-byte header and 28 intra matrix bytes. The copy keeps 12 bytes and
  // clears the low two bits of byte 11, which are the intra and non-intra load flags, while
  // cut[11] keeps its intra flag 0x02.
  ASSERT_EQ(g.extraData.size(), 12u);
  EXPECT_EQ(g.extraData[11] & 0x03, 0);
  EXPECT_EQ(Bytes(g.extraData.begin(), g.extraData.begin() + 11), Bytes(cut.begin(), cut.begin() + 11));
  EXPECT_NE(cut[11] & 0x02, 0);
  EXPECT_EQ(g.Width(), 720);
}

// Profile codes 4, 1, 5, 3 and 2 give Main, High, Simple, SNR scalable and spatially scalable.
// Level codes 8, 4, 10 and 6 give Main, High, Low and High 1440. Other codes (profile 0, levels 5
// and 2) fall back to Main.
TEST(Mpeg2Video, SequenceExtension) {
  struct {
    int profile, level, progressive, hExt, vExt, rateExt, n, d;
    int32_t wantProfile, wantLevel, width, height, fps;
    int64_t bitRate;
  } const cases[] = {
      {4, 8, 0, 0, 0, 0, 0, 0, mpMain, mlMain, 720, 576, 25000, 6000000},
      {1, 4, 1, 0, 0, 0, 0, 0, mpHigh, mlHigh, 720, 576, 25000, 6000000},
      {5, 10, 1, 0, 0, 0, 0, 0, mpSimple, mlLow, 720, 576, 25000, 6000000},
      {3, 6, 1, 0, 0, 0, 0, 0, mpSnrScalable, mlHigh1440, 720, 576, 25000, 6000000},
      {2, 5, 1, 0, 0, 0, 0, 0, mpSpatiallyScalable, mlMain, 720, 576, 25000, 6000000},
      {0, 2, 1, 0, 0, 0, 0, 0, mpMain, mlMain, 720, 576, 25000, 6000000},  // codes out of range: defaults
      {4, 8, 1, 1, 1, 1, 1, 0, mpMain, mlMain, 720 + 4096, 576 + 4096, 50000, (15000 + (1 << 18)) * 400LL},
      {4, 8, 1, 0, 0, 0, 0, 1, mpMain, mlMain, 720, 576, 12500, 6000000},
      // 30-bit bit rate value x 400 is computed in 64 bits and saturates the 32-bit field
      {4, 8, 1, 0, 0, 4095, 0, 0, mpMain, mlMain, 720, 576, 25000, INT32_MAX},
  };
  // hExt and vExt 1 add 4096, and rateExt adds rateExt << 18 to the bit-rate value before the ×
  // 400. n = 1 doubles 25000 to 50000, and d = 1 halves it to 12500. For rateExt 4095, (15000 +
  // 4095 × 262144) × 400 ≈ 4.29 × 10^11, well above INT32_MAX.
  for (auto c : cases) {
    Bytes data = Cat(Mpeg2Sequence({}), Mpeg2Extension(c.profile, c.level, c.progressive, c.hExt, c.vExt, c.rateExt, c.n, c.d));
    TFormatInfo f;
    f.flags = kFormatDetect;
    SCOPED_TRACE(testing::Message() << c.profile << "/" << c.level);
    ASSERT_TRUE(CheckMpeg2SequenceHeader(data, f));
    EXPECT_EQ(f.profile, c.wantProfile);
    EXPECT_EQ(f.level, c.wantLevel);
    EXPECT_EQ(f.interlaced, c.progressive ? 0 : 1);
    EXPECT_EQ(f.Width(), c.width);
    EXPECT_EQ(f.Height(), c.height);
    EXPECT_EQ(f.frameRate, c.fps);
    EXPECT_EQ(f.frameLength, c.bitRate);
    // The 12-byte header plus the 10-byte extension gives 22 bytes.
    EXPECT_EQ(f.extraData.size(), 22u);
  }
  // An extension cut short is not used.
  Bytes data = Cat(Mpeg2Sequence({}), Mpeg2Extension(1, 4, 1));
  // One byte short, the extension is ignored, so the profile stays Main although the extension
  // asks for High.
  data.resize(data.size() - 1);
  TFormatInfo f;
  ASSERT_TRUE(CheckMpeg2SequenceHeader(data, f));
  EXPECT_EQ(f.profile, mpMain);
}

TEST(Mpeg2Video, SearchFindsTheHeaderAfterOtherStartCodes) {
  Bytes data = {0, 0, 1, 0xB8, 1, 2, 3, 0, 0, 1, 0xB3};  // a GOP header, a cut sequence header
  size_t at = data.size();
  data = Cat(data, Mpeg2Sequence({}));
  TFormatInfo f;
  // The search passes the GOP header and the bare 0xB3 start code, whose following bytes do not
  // form a valid header, and returns offset 11, where the complete header starts.
  EXPECT_EQ(SearchMpeg2SequenceHeader(data, f), static_cast<int>(at));
  TFormatInfo g;
  // A header one byte short of its 12 bytes is not found, so the search returns -1.
  EXPECT_EQ(SearchMpeg2SequenceHeader(Bytes(data.begin(), data.begin() + at + 11), g), -1);
}

// ---- H.264 ----

struct TSps {
  // Defaults give profile code 77, level 30, and 45 × 36 macroblocks, which is 720×576 with frame
  // macroblocks only. Sample aspect index 2 is set, and timing of 1 tick at scale 50 gives 50 / (2
  // × 1) = 25 fps.
  int profile = 77, constraints = 0, level = 30;
  int chroma = 1;
  bool scaling = false;
  int pocType = 0;
  uint64_t widthMbsMinus1 = 44, heightMapUnitsMinus1 = 35;
  bool frameMbsOnly = true;
  bool crop = false;
  bool vui = true;
  int arIdc = 2;  // 12:11
  int sarW = 0, sarH = 0;
  bool timing = true;
  uint32_t units = 1, scale = 50;
  bool fixed = true;
};

Bytes H264Sps(const TSps& s, uint8_t nalHeader = 0x67) {
  TBitWriter w;
  // profile_idc, the constraint flag byte, level_idc and seq_parameter_set_id 0.
  w.Bits(s.profile, 8).Bits(s.constraints, 8).Bits(s.level, 8).UE(0);
  // For profile codes of 100 and up, the builder adds chroma format, a separate-plane flag for
  // chroma 3, two bit depths, the bypass flag and the scaling matrix flag.
  if (s.profile >= 100) {
    w.UE(s.chroma);
    if (s.chroma == 3) w.Bit(0);
    w.UE(0).UE(0).Bit(0).Bit(s.scaling);
    if (s.scaling) {
      // list 0: deltas until the next scale is 0; list 6 (8x8): 64 entries of delta 0
      w.Bit(1).SE(8).SE(-16);
      for (int i = 1; i < 6; ++i) w.Bit(0);
      w.Bit(1);
      for (int i = 0; i < 64; ++i) w.SE(0);
      w.Bit(0);
    }
  }
  // log2_max_frame_num_minus4 0, then the POC type. Type 0 writes the POC lsb size. Type 1 writes
  // the always-zero flag, two offsets and a cycle of three offsets.
  w.UE(0).UE(s.pocType);
  if (s.pocType == 0) w.UE(2);
  if (s.pocType == 1) {
    w.Bit(0).SE(-2).SE(1).UE(3).SE(1).SE(2).SE(-3);
  }
  // Max reference frames 4, no gaps, the width and height codes, then frame_mbs_only. When
  // frame_mbs_only is 0, the adaptive frame/field flag follows.
  w.UE(4).Bit(0).UE(s.widthMbsMinus1).UE(s.heightMapUnitsMinus1).Bit(s.frameMbsOnly);
  if (!s.frameMbsOnly) w.Bit(1);
  // direct_8x8_inference, then the cropping flag. When set, only the bottom offset is nonzero (4).
  w.Bit(1).Bit(s.crop);
  if (s.crop) w.UE(0).UE(0).UE(0).UE(4);
  w.Bit(s.vui);
  if (s.vui) {
    // Aspect-info present flag and idc. Idc 255 is followed by a 16-bit sample width and height.
    w.Bit(1).Bits(s.arIdc, 8);
    if (s.arIdc == 255) w.Bits(s.sarW, 16).Bits(s.sarH, 16);
    w.Bit(0).Bit(1).Bits(5, 3).Bit(0).Bit(1).Bits(0x010101, 24).Bit(0);  // signal type with colours
    w.Bit(s.timing);
    // num_units_in_tick, time_scale and fixed_frame_rate_flag.
    if (s.timing) w.Bits(s.units, 32).Bits(s.scale, 32).Bit(s.fixed);
    w.Bit(0).Bit(0).Bit(0).Bit(0);  // no HRD, pic_struct, bitstream restriction
  }
  w.Trailing();
  return test::NalUnit({nalHeader}, w.Data());
}

TEST(H264, SpsFields) {
  TFormatInfo f;
  ASSERT_TRUE(CheckH264Sps(H264Sps({}), f));
  EXPECT_EQ(f.kind, skH264Video);
  EXPECT_EQ(f.Width(), 720);
  EXPECT_EQ(f.Height(), 576);
  EXPECT_EQ(f.frameRate, 25000);
  EXPECT_EQ(f.profile, 77);
  EXPECT_EQ(f.level, 30);
  EXPECT_EQ(f.interlaced, 0);
  EXPECT_EQ(f.frameLength, 0);
  // 720 × 12 / (576 × 11) ≈ 1.36, which is within the 4:3 class. frameLength stays 0, as this SPS
  // gives no bit rate.
  EXPECT_EQ(VideoText(f), "H.264 Video, 4:3, 720x576, 25 fps");  // 12:11 samples
}

TEST(H264, SpsVariants) {
  auto with = [](auto change) {
    TSps s;
    change(s);
    return s;
  };
  // 1080i: 120 macroblocks are 1920 wide. 34 map units × 2 for field coding × 16 gives 1088 lines,
  // with no crop applied. 64:45 samples give 720 × 64 / (576 × 45) ≈ 1.78, which is 16:9. 0:0
  // falls back to 720:576, reduced to 5:4. 120000 / (2 × 1001) gives 59.94. Unfixed timing, scale
  // 0 and zero ticks all give the 25000 default.
  struct {
    const char* what;
    TSps sps;
    bool ok;
    int32_t width, height, fps, ax, ay;
    uint8_t interlaced;
  } const cases[] = {
      {"1080i cropped: coded lines", with([](TSps& s) { s.profile = 100; s.widthMbsMinus1 = 119; s.heightMapUnitsMinus1 = 33;
                                                        s.frameMbsOnly = false; s.crop = true; s.arIdc = 1; }),
       true, 1920, 1088, 25000, 16, 9, 1},
      {"59.94", with([](TSps& s) { s.units = 1001; s.scale = 120000; }), true, 720, 576, 59940, 4, 3, 0},
      {"29.97", with([](TSps& s) { s.units = 1001; s.scale = 60000; }), true, 720, 576, 29970, 4, 3, 0},
      {"timing not fixed: default", with([](TSps& s) { s.fixed = false; s.scale = 100; }), true, 720, 576, 25000, 4, 3, 0},
      {"time scale 0: default", with([](TSps& s) { s.scale = 0; }), true, 720, 576, 25000, 4, 3, 0},
      {"no ticks: default", with([](TSps& s) { s.units = 0; }), true, 720, 576, 25000, 4, 3, 0},
      {"explicit 64:45 samples", with([](TSps& s) { s.arIdc = 255; s.sarW = 64; s.sarH = 45; }), true, 720, 576, 25000, 16, 9, 0},
      {"unspecified 0:0 samples", with([](TSps& s) { s.arIdc = 255; }), true, 720, 576, 25000, 5, 4, 0},
      {"1.85 stays a fraction", with([](TSps& s) { s.arIdc = 255; s.sarW = 37; s.sarH = 20; s.widthMbsMinus1 = 39;
                                                   s.heightMapUnitsMinus1 = 39; }), true, 640, 640, 25000, 37, 20, 0},
      {"no VUI", with([](TSps& s) { s.vui = false; s.widthMbsMinus1 = 79; s.heightMapUnitsMinus1 = 44; }), true, 1280, 720, 25000, 16, 9, 0},
      {"High with scaling lists", with([](TSps& s) { s.profile = 100; s.scaling = true; }), true, 720, 576, 25000, 4, 3, 0},
      {"High 4:4:4 chroma in High 10", with([](TSps& s) { s.profile = 110; s.chroma = 3; }), true, 720, 576, 25000, 4, 3, 0},
      {"POC type 1", with([](TSps& s) { s.pocType = 1; }), true, 720, 576, 25000, 4, 3, 0},
      {"profile 244", with([](TSps& s) { s.profile = 244; }), false},
      {"profile 44", with([](TSps& s) { s.profile = 44; }), false},
      {"constraint_set4", with([](TSps& s) { s.constraints = 0x08; }), false},
      {"constraint_set5", with([](TSps& s) { s.constraints = 0x04; }), false},
      {"width out of range", with([](TSps& s) { s.widthMbsMinus1 = 5000; }), false},
      {"height code of 33 bits", with([](TSps& s) { s.heightMapUnitsMinus1 = (1ull << 32) + 5; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFormatInfo f;
    ASSERT_EQ(CheckH264Sps(H264Sps(c.sps), f), c.ok);
    if (!c.ok) {
      // A rejected SPS must leave the record at its default.
      EXPECT_EQ(f, TFormatInfo{});
      continue;
    }
    EXPECT_EQ(f.Width(), c.width);
    EXPECT_EQ(f.Height(), c.height);
    EXPECT_EQ(f.frameRate, c.fps);
    EXPECT_EQ(f.aspectX, c.ax);
    EXPECT_EQ(f.aspectY, c.ay);
    EXPECT_EQ(f.interlaced, c.interlaced);
  }
}

TEST(H264, NalHeaderAndStartCode) {
  TFormatInfo f;
  EXPECT_FALSE(CheckH264Sps(H264Sps({}, 0x07), f));  // nal_ref_idc 0
  EXPECT_FALSE(CheckH264Sps(H264Sps({}, 0x68), f));  // a PPS
  EXPECT_FALSE(CheckH264Sps(H264Sps({}, 0xE7), f));  // forbidden bit
  Bytes three = H264Sps({});
  three.erase(three.begin());  // 00 00 01: not looked at
  EXPECT_FALSE(CheckH264Sps(three, f));
  Bytes stream = {0, 0, 0, 1, 0x09, 0xF0};  // access unit delimiter first
  stream = Cat(stream, three);
  size_t at = stream.size();
  stream = Cat(stream, H264Sps({}));
  // The access unit delimiter and the copy with a three-byte start code are passed over. The
  // offset returned is that of the copy with the four-byte start code.
  EXPECT_EQ(SearchH264Sps(stream, f), static_cast<int>(at));
}

TEST(H264, TruncatedSpsIsNeverAccepted) {
  Bytes sps = H264Sps({});
  // The last byte holds only the VUI's last flags and the trailing bits.
  for (size_t n = 0; n + 1 < sps.size(); ++n) {
    TFormatInfo f;
    // Every prefix short of the last byte must be rejected.
    EXPECT_FALSE(CheckH264Sps(Bytes(sps.begin(), sps.begin() + n), f)) << n;
  }
}

// ---- HEVC: rejections on a real SPS ----

Bytes HevcSpsFromFixture() {
  // ffmpeg encodes a 352×288, 25 fps clip with libx265. An empty path gives an empty result, which
  // the test's size check then fails.
  auto path = test::FfmpegFixture("fmt_hevc_unit_v1.ts",
                                  "-f lavfi -i testsrc=s=352x288:r=25:d=0.12 -pix_fmt yuv420p -c:v libx265 -preset "
                                  "ultrafast -x265-params log-level=none -f mpegts");
  if (path.empty()) return {};
  TPesPayloadCollector c(0x100);
  c.Push(test::ReadBytes(path));
  const Bytes& es = c.Payload();
  // Looks for a four-byte start code followed by NAL type 33, read as (byte >> 1) & 0x3F. The unit
  // ends at the next 00 00 00 or 00 00 01, or three bytes before the end of the payload.
  for (size_t i = 0; i + 6 < es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 && ((es[i + 4] >> 1) & 0x3F) == 33) {
      size_t end = i + 4;
      while (end + 3 < es.size() && !(es[end] == 0 && es[end + 1] == 0 && es[end + 2] <= 1)) ++end;
      return Bytes(es.begin() + i, es.begin() + end);
    }
  }
  return {};
}

TEST(Hevc, RealSpsAndItsMutations) {
  // A missing ffmpeg fails the test rather than skipping it.
  ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  Bytes sps = HevcSpsFromFixture();
  ASSERT_GT(sps.size(), 20u);
  TFormatInfo f;
  ASSERT_TRUE(CheckHevcSps(sps, f));
  EXPECT_EQ(f.Width(), 352);
  EXPECT_EQ(f.Height(), 288);
  EXPECT_EQ(f.frameRate, 25000);
  EXPECT_EQ(f.profile, 1);
  EXPECT_EQ(f.interlaced, 0);

  // Bytes 4 and 5 are the NAL header. The low three bits of byte 5 hold temporal id plus one, so 0
  // there is invalid, and 0x08 on byte 5 sets a layer id bit. 0x80 on byte 4 is the forbidden bit.
  // Byte 7 keeps its top three bits while its low five bits, the profile code, are replaced.
  struct {
    const char* what;
    size_t index;
    uint8_t andMask, orMask;
  } const mutations[] = {
      {"temporal id 0", 5, 0xF8, 0x00},
      {"layer id", 5, 0xFF, 0x08},
      {"forbidden bit", 4, 0xFF, 0x80},
      {"profile 4", 7, 0xE0, 0x04},
      {"profile 0", 7, 0xE0, 0x00},
  };
  for (const auto& m : mutations) {
    Bytes bad = sps;
    bad[m.index] = static_cast<uint8_t>((bad[m.index] & m.andMask) | m.orMask);
    TFormatInfo g;
    EXPECT_FALSE(CheckHevcSps(bad, g)) << m.what;
  }
  // Every prefix up to two bytes short must be rejected.
  for (size_t n = 0; n + 2 < sps.size(); ++n) {
    TFormatInfo g;
    EXPECT_FALSE(CheckHevcSps(Bytes(sps.begin(), sps.begin() + n), g)) << n;
  }
}

}  // namespace
}  // namespace orvane
