// Streams made by ffmpeg, examined by our parsers and by ffprobe: kind, size,
// frame rate, aspect, interlacing, sample rate, channels and bit rate agree,
// apart from the differences written down per case.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "si/format/format_info.h"
#include "si/format/pes_payload.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using test::FfmpegFixture;

// Expected differences from ffprobe.
enum TDiff : unsigned {
  kNone = 0,
  kCodedHeight = 1,    // cropping / conformance window not applied: 1080-line H.264 and HEVC report 1088
  kNoBitrate = 2,      // ffprobe has no bit rate to compare (VBR or not signalled)
  kFrameBitrate = 4,   // AAC: byte rate from one frame's length, ffprobe an average: within 35 %
  kPesOverhead = 8,    // 302M: ffprobe adds the 4-byte header of each frame to the bit rate: within 0.5 %
  kFieldCoded = 16,    // HEVC fields: ffprobe shows each field as a progressive picture of half the
                       // (coded) lines at twice the rate and twice the aspect; ours is the frame
};

struct TCase {
  const char* name;
  const char* args;  // ffmpeg arguments before the output
  uint8_t kind;
  unsigned diff;
  const char* container = "ts";  // "ts": PID 0x100 of a transport stream; otherwise a bare elementary stream
};

#define VIDEO_SRC(size, rate) "-f lavfi -i testsrc=s=" size ":r=" rate ":d=0.2 -pix_fmt yuv420p "
#define AUDIO_SRC(rate, layout) "-f lavfi -i sine=f=440:r=" rate ":d=0.3 -af aformat=channel_layouts=" layout " "

const TCase kCases[] = {
    // MPEG-2 video
    {"m2v_576i_16x9", VIDEO_SRC("720x576", "25") "-c:v mpeg2video -flags +ilme+ildct -aspect 16:9 -b:v 4M -f mpegts", skMpeg2Video, kNone},
    {"m2v_480p_4x3", VIDEO_SRC("720x480", "30000/1001") "-c:v mpeg2video -aspect 4:3 -b:v 3M -f mpegts", skMpeg2Video, kNone},
    {"m2v_720p_5994", VIDEO_SRC("1280x720", "60000/1001") "-c:v mpeg2video -b:v 8M -f mpegts", skMpeg2Video, kNone},
    {"m2v_1080i_25", VIDEO_SRC("1920x1080", "25") "-c:v mpeg2video -flags +ilme+ildct -b:v 15M -f mpegts", skMpeg2Video, kNone},
    // H.264. x264 marks its timing as fixed only with force-cfr; without it
    // the VUI frame rate is not taken and the 25 fps default stays.
    {"h264_576i_4x3", VIDEO_SRC("720x576", "25") "-c:v libx264 -preset ultrafast -flags +ildct+ilme -x264opts tff=1:force-cfr=1 -aspect 4:3 -f mpegts", skH264Video, kNoBitrate},
    {"h264_480p_16x9_2997", VIDEO_SRC("720x480", "30000/1001") "-c:v libx264 -preset ultrafast -x264opts force-cfr=1 -aspect 16:9 -f mpegts", skH264Video, kNoBitrate},
    {"h264_720p_50", VIDEO_SRC("1280x720", "50") "-c:v libx264 -preset ultrafast -x264opts force-cfr=1 -f mpegts", skH264Video, kNoBitrate},
    {"h264_1080i_25", VIDEO_SRC("1920x1080", "25") "-c:v libx264 -preset ultrafast -flags +ildct+ilme -x264opts tff=1:force-cfr=1 -f mpegts", skH264Video, kCodedHeight | kNoBitrate},
    {"h264_1080p_5994", VIDEO_SRC("1920x1080", "60000/1001") "-c:v libx264 -preset ultrafast -x264opts force-cfr=1 -f mpegts", skH264Video, kCodedHeight | kNoBitrate},
    // HEVC
    {"hevc_576p_16x9", VIDEO_SRC("720x576", "25") "-c:v libx265 -preset ultrafast -x265-params log-level=none -aspect 16:9 -f mpegts", skHevcVideo, kNoBitrate},
    {"hevc_720p_5994", VIDEO_SRC("1280x720", "60000/1001") "-c:v libx265 -preset ultrafast -x265-params log-level=none -f mpegts", skHevcVideo, kNoBitrate},
    {"hevc_1080i_25", VIDEO_SRC("1920x1080", "25") "-vf separatefields -c:v libx265 -preset ultrafast -x265-params log-level=none:interlace=tff -f mpegts", skHevcVideo, kFieldCoded | kNoBitrate},
    {"hevc_1080p_50", VIDEO_SRC("1920x1080", "50") "-c:v libx265 -preset ultrafast -x265-params log-level=none -f mpegts", skHevcVideo, kCodedHeight | kNoBitrate},
    // MPEG audio
    {"mp2_48k_stereo", AUDIO_SRC("48000", "stereo") "-c:a mp2 -b:a 192k -f mpegts", skMpegAudio, kNone},
    {"mp2_441k_mono", AUDIO_SRC("44100", "mono") "-c:a mp2 -b:a 96k -f mpegts", skMpegAudio, kNone},
    {"mp2_32k_stereo", AUDIO_SRC("32000", "stereo") "-c:a mp2 -b:a 128k -f mpegts", skMpegAudio, kNone},
    {"mp3_48k_stereo", AUDIO_SRC("48000", "stereo") "-c:a libmp3lame -b:a 128k -f mpegts", skMp3Audio, kNone},
    // AC-3 and E-AC-3
    {"ac3_mono", AUDIO_SRC("48000", "mono") "-c:a ac3 -b:a 96k -f mpegts", skAc3Audio, kNone},
    {"ac3_stereo_441k", AUDIO_SRC("44100", "stereo") "-c:a ac3 -b:a 192k -f mpegts", skAc3Audio, kNone},
    {"ac3_3_1", AUDIO_SRC("48000", "4.0") "-c:a ac3 -b:a 320k -f mpegts", skAc3Audio, kNone},
    {"ac3_5_1", AUDIO_SRC("48000", "5.1") "-c:a ac3 -b:a 448k -f mpegts", skAc3Audio, kNone},
    {"eac3_5_1", AUDIO_SRC("48000", "5.1") "-c:a eac3 -b:a 384k -f mpegts", skEac3Audio, kNone},
    {"eac3_stereo", AUDIO_SRC("48000", "stereo") "-c:a eac3 -b:a 128k -f mpegts", skEac3Audio, kNone},
    // AAC in ADTS and LATM
    {"aac_adts_48k", AUDIO_SRC("48000", "stereo") "-c:a aac -b:a 128k -f mpegts", skAacAudio, kFrameBitrate},
    {"aac_adts_441k_51", AUDIO_SRC("44100", "5.1") "-c:a aac -b:a 256k -f mpegts", skAacAudio, kFrameBitrate},
    {"aac_latm_48k", AUDIO_SRC("48000", "stereo") "-c:a aac -b:a 128k -f mpegts -mpegts_flags latm", skAacAudio, kNoBitrate},
    // Dolby TrueHD, as a bare stream: ffprobe does not identify it inside a
    // transport stream. It has no bit rate; ours is the peak data rate.
    {"truehd_5_1", AUDIO_SRC("48000", "5.1") "-c:a truehd -strict -2 -f truehd", skTrueHdAudio, kNoBitrate, "thd"},
    // SMPTE 302M
    {"s302m_stereo", AUDIO_SRC("48000", "stereo") "-c:a s302m -strict -2 -f mpegts", skAes3Audio, kPesOverhead},
    {"s302m_5_1_24bit", AUDIO_SRC("48000", "5.1") "-c:a s302m -strict -2 -sample_fmt s32 -f mpegts", skAes3Audio, kPesOverhead},
};

// The raw token after "key": in ffprobe's JSON (strings without quotes).
std::string JsonField(const std::string& json, const std::string& key) {
  size_t p = json.find("\"" + key + "\": ");
  if (p == std::string::npos) return {};
  p += key.size() + 4;
  if (json[p] == '"') {
    size_t e = json.find('"', p + 1);
    return json.substr(p + 1, e - p - 1);
  }
  size_t e = json.find_first_of(",\n}", p);
  return json.substr(p, e - p);
}

long Long(const std::string& s) { return s.empty() ? -1 : std::stol(s); }

// "30000/1001" -> 29970
int32_t RateThousandths(const std::string& r) {
  size_t slash = r.find('/');
  double num = std::stod(r.substr(0, slash)), den = std::stod(r.substr(slash + 1));
  return static_cast<int32_t>(std::lround(num * 1000 / den));
}

class FfprobeMatrix : public ::testing::TestWithParam<TCase> {};

TEST_P(FfprobeMatrix, AgreesWithFfprobe) {
  ASSERT_EQ(test::MissingPrograms({"ffmpeg", "ffprobe"}), "");
  const TCase& c = GetParam();
  auto path = FfmpegFixture(std::string("fmt_") + c.name + "_v3." + c.container, c.args);
  ASSERT_FALSE(path.empty()) << "ffmpeg failed for " << c.name;
  std::string json;
  ASSERT_EQ(test::RunShell("ffprobe -v error -show_streams -of json '" + path.string() + "'", &json), 0);

  auto bytes = test::ReadBytes(path);
  TPesPayloadCollector collector(0x100);
  collector.Push(bytes);
  TBytes es = std::string(c.container) == "ts" ? TBytes(collector.Payload()) : TBytes(bytes);
  ASSERT_FALSE(es.empty());

  TFormatInfo info;
  info.flags = kFormatDetect | (c.kind == skMp3Audio ? kFormatAllMpegAudio : 0);
  int pos;
  if (IsVideoKind(c.kind))
    pos = SearchVideoFormat(c.kind, es, info);
  else
    pos = SearchAudioFormat(c.kind, es, info);
  ASSERT_GE(pos, 0) << "no header found";
  EXPECT_EQ(info.kind, c.kind) << StreamKindName(info.kind);
  SCOPED_TRACE(IsVideoKind(c.kind) ? VideoText(info) : AudioText(info));

  if (IsVideoKind(c.kind)) {
    EXPECT_EQ(info.Width(), Long(JsonField(json, "width")));
    long height = Long(JsonField(json, "height"));
    int32_t rate = RateThousandths(JsonField(json, "r_frame_rate"));
    if (c.diff & kFieldCoded) {
      EXPECT_EQ(info.Height(), 2 * Long(JsonField(json, "coded_height")));
      EXPECT_EQ(info.frameRate, rate / 2);
      EXPECT_EQ(info.interlaced, 1);
    } else {
      EXPECT_EQ(info.Height(), (c.diff & kCodedHeight) ? (height + 15) / 16 * 16 : height);
      EXPECT_EQ(info.frameRate, rate);
    }
    // Display aspect: ffprobe's ratio, classed and normalised as ours is.
    std::string dar = JsonField(json, "display_aspect_ratio");
    ASSERT_FALSE(dar.empty());
    TFormatInfo want;
    want.aspectX = std::stoi(dar.substr(0, dar.find(':')));
    want.aspectY = std::stoi(dar.substr(dar.find(':') + 1)) * ((c.diff & kFieldCoded) ? 2 : 1);
    NormaliseAspect(want);
    if (AspectClass(want) > 0) {
      EXPECT_EQ(info.aspectX, want.aspectX);
      EXPECT_EQ(info.aspectY, want.aspectY);
    } else {
      EXPECT_NEAR(AspectRatio(info), AspectRatio(want), 0.02);
    }
    std::string order = JsonField(json, "field_order");
    if (!order.empty() && !(c.diff & kFieldCoded)) {
      EXPECT_EQ(info.interlaced != 0, order != "progressive") << order;
    }
    std::string level = JsonField(json, "level");
    if (c.kind != skMpeg2Video && !level.empty()) {
      EXPECT_EQ(info.level, Long(level));
    }
    if (!(c.diff & kNoBitrate)) {
      std::string rate = JsonField(json, "bit_rate");
      if (!rate.empty()) {
        EXPECT_EQ(info.frameLength, Long(rate));
      }
    }
  } else {
    EXPECT_EQ(info.SampleRate(), Long(JsonField(json, "sample_rate")));
    EXPECT_EQ(info.Channels(), Long(JsonField(json, "channels")));
    long rate = Long(JsonField(json, "bit_rate"));
    if (c.diff & kFrameBitrate) {
      ASSERT_GT(rate, 0);
      EXPECT_NEAR(info.ByteRate() * 8.0, double(rate), 0.35 * rate);
    } else if (c.diff & kPesOverhead) {
      EXPECT_NEAR(info.ByteRate() * 8.0, double(rate), 0.005 * rate);
    } else if (!(c.diff & kNoBitrate)) {
      EXPECT_EQ(int64_t{info.ByteRate()} * 8, rate);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, FfprobeMatrix, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
