// The pipeline against real peers: ffmpeg-made transport streams played
// through the DVB Source and the decoders the graph builder picks, compared
// frame by frame with ffmpeg's own decoding (same libavcodec).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "playback/graph_builder.h"
#include "playback/play_session.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using namespace orvane::test;

// Fixture for the decode tests; every test starts with GStreamer initialised and stops at once
// unless MissingPrograms returns an empty string for ffmpeg, since every fixture and reference
// hash comes from it.
class GstDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  }
};

// With no sum, a new checksum is made, fed, read as a hex string and freed. With a caller's sum,
// the data is only added to it and an empty string comes back, so the caller can hash several
// pieces and read the digest itself.
std::string Md5(const uint8_t* data, size_t n, GChecksum* sum = nullptr) {
  GChecksum* c = sum ? sum : g_checksum_new(G_CHECKSUM_MD5);
  g_checksum_update(c, data, gssize(n));
  std::string out;
  if (!sum) {
    out = g_checksum_get_string(c);
    g_checksum_free(c);
  }
  return out;
}

// MD5 of a frame's planes without stride padding, as ffmpeg's framemd5 hashes yuv420p.
std::string FrameMd5(const TVideoFrame& f) {
  // One checksum runs over Y, then U, then V. Each row hashes just width bytes from its row start
  // at y*stride, so stride padding never reaches the hash and the digest can equal ffmpeg's
  // yuv420p framemd5.
  GChecksum* c = g_checksum_new(G_CHECKSUM_MD5);
  auto rows = [&](const TVideoPlane& p, int width, int height) {
    // The offset is computed in size_t so y*stride cannot overflow int on tall or wide planes.
    for (int y = 0; y < height; ++y) g_checksum_update(c, p.data + size_t(y) * size_t(p.stride), width);
  };
  rows(f.planes[0], f.width, f.height);
  rows(f.planes[1], f.ChromaWidth(), f.ChromaHeight());
  rows(f.planes[2], f.ChromaWidth(), f.ChromaHeight());
  std::string out = g_checksum_get_string(c);
  g_checksum_free(c);
  return out;
}

// passthrough keeps ffmpeg from duplicating or dropping frames, and yuv420p gives the plane layout
// FrameMd5 hashes, so the two lists line up one entry per decoded picture.
std::vector<std::string> FfmpegFrameMd5(const std::filesystem::path& ts) {
  std::string out;
  RunShell("ffmpeg -hide_banner -loglevel error -i '" + ts.string() +
               "' -map 0:v -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -",
           &out);
  std::vector<std::string> md5;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // framemd5 header lines start with '#'; blank lines carry nothing.
    if (line.empty() || line[0] == '#') continue;
    // The digest is the last space-separated field. With no space, find_last_of gives npos and
    // npos + 1 wraps to 0, so the whole line is taken.
    md5.push_back(line.substr(line.find_last_of(' ') + 1));
  }
  return md5;
}

// Results of one playback: the report PlayTsFile filled, one MD5 per I420 frame, the timestamp of
// every frame of any format, and all audio bytes concatenated in arrival order.
struct TDecoded {
  TPlayReport report;
  std::vector<std::string> frames;
  std::vector<int64_t> times;
  std::vector<uint8_t> audio;
};

// The mutex serialises both callbacks, which write into the same TDecoded. Non-I420 frames still
// add a timestamp but no hash, so times can be longer than frames.
TDecoded Decode(const std::filesystem::path& ts, TPlayOptions opt = {}) {
  TDecoded d;
  std::mutex lock;
  // Set after the caller's options are copied, so pacing is off in every test whatever opt held.
  opt.Paced = false;
  opt.OnFrame = [&](std::shared_ptr<const TVideoFrame> f) {
    std::lock_guard<std::mutex> g(lock);
    if (f->format == TVideoPixelFormat::I420) d.frames.push_back(FrameMd5(*f));
    d.times.push_back(f->timestamp);
  };
  opt.OnAudio = [&](GstSample* s) {
    GstMapInfo map;
    GstBuffer* b = gst_sample_get_buffer(s);
    // A sample without a buffer, or one that cannot be mapped, is skipped without an error.
    if (b && gst_buffer_map(b, &map, GST_MAP_READ)) {
      std::lock_guard<std::mutex> g(lock);
      d.audio.insert(d.audio.end(), map.data, map.data + map.size);
      gst_buffer_unmap(b, &map);
    }
  };
  // The callbacks capture lock and d by reference, so they are valid only while PlayTsFile runs; d
  // is returned only after it has come back.
  PlayTsFile(ts.string(), opt, d.report);
  return d;
}

// One second of a 320x240 test picture at 25 fps plus a 440 Hz stereo sine at 48 kHz. The trailing
// space lets codec options be appended directly.
constexpr const char* kAv =
    "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
    "-pix_fmt yuv420p -ac 2 ";

// Each case encodes the same source with one video/audio codec pair and needs bit-identical
// pictures, some audio, and format names containing the expected substrings.
TEST_F(GstDecodeTest, FramesMatchFfmpegForEveryCodecPair) {
  struct TCase {
    const char* name;
    const char* codecs;
    const char* videoFormat;
    const char* audioFormat;
  } cases[] = {
      {"gst_mpeg2_mp2.ts", "-c:v mpeg2video -g 12 -c:a mp2", "MPEG2", "MPEG Audio"},
      {"gst_h264_aac.ts", "-c:v libx264 -g 12 -c:a aac", "H.264", "AAC"},
      {"gst_hevc_ac3.ts", "-c:v libx265 -x265-params log-level=none -g 12 -c:a ac3", "HEVC", "AC3"},
      {"gst_h264_eac3.ts", "-c:v libx264 -bf 2 -g 12 -c:a eac3", "H.264", "E-AC3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // FfmpegFixture returns an empty path when ffmpeg fails, hence the assertion below.
    auto ts = FfmpegFixture(c.name, std::string(kAv) + c.codecs + " -f mpegts");
    ASSERT_FALSE(ts.empty());
    const std::vector<std::string> expected = FfmpegFrameMd5(ts);
    // 25 = one second at 25 fps; fewer would mean the fixture itself is short.
    ASSERT_EQ(expected.size(), 25u);
    TDecoded d = Decode(ts);
    EXPECT_TRUE(d.report.Errors.empty()) << (d.report.Errors.empty() ? "" : d.report.Errors[0]);
    // Vector equality checks count, order and every frame hash at once.
    EXPECT_EQ(d.frames, expected);
    EXPECT_GT(d.report.AudioBuffers, 0u);
    EXPECT_NE(d.report.VideoFormat.find(c.videoFormat), std::string::npos) << d.report.VideoFormat;
    EXPECT_NE(d.report.AudioFormat.find(c.audioFormat), std::string::npos) << d.report.AudioFormat;
    EXPECT_GE(d.report.FirstVideoMs, 0);
    EXPECT_GE(d.report.FirstAudioMs, 0);
  }
}

// Pinning avdec_mp2float and F32LE interleaved caps makes the sink receive the same float samples
// ffmpeg's mp2float decoder writes as f32le. md5sum prints the 32-hex-digit digest before the file
// name, hence substr(0, 32).
TEST_F(GstDecodeTest, AudioSamplesMatchFfmpeg) {
  auto ts = FfmpegFixture("gst_mpeg2_mp2.ts", std::string(kAv) + "-c:v mpeg2video -g 12 -c:a mp2 -f mpegts");
  ASSERT_FALSE(ts.empty());
  TPlayOptions opt;
  opt.AudioCaps = "audio/x-raw, format=(string)F32LE, layout=(string)interleaved";
  opt.Preferred = {{"audio/mpeg, mpegversion=(int)1", "avdec_mp2float"}};
  TDecoded d = Decode(ts, opt);
  std::string out;
  ASSERT_EQ(RunShell("ffmpeg -hide_banner -loglevel error -c:a mp2float -i '" + ts.string() +
                         "' -map 0:a -f f32le - | md5sum",
                     &out),
            0);
  ASSERT_FALSE(d.audio.empty());
  EXPECT_EQ(Md5(d.audio.data(), d.audio.size()), out.substr(0, 32));
}

// 50 frames of 40 ms each must keep a constant step even where the 33-bit PTS returns to zero.
TEST_F(GstDecodeTest, TimestampsStayContinuousAcrossThePtsWrap) {
  // 2^33 / 90 kHz = 95443.72 s: the PTS wraps half a second into the clip.
  auto ts = FfmpegFixture("gst_wrap.ts",
                          "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v mpeg2video -g 5 "
                          "-output_ts_offset 95442.3 -f mpegts");
  ASSERT_FALSE(ts.empty());
  TDecoded d = Decode(ts);
  EXPECT_TRUE(d.report.Errors.empty()) << (d.report.Errors.empty() ? "" : d.report.Errors[0]);
  ASSERT_EQ(d.times.size(), 50u);
  for (size_t i = 1; i < d.times.size(); ++i) {
    ASSERT_NE(d.times[i], INT64_MIN);
    // Starting at 1 leaves the first frame out of the INT64_MIN check; only the differences
    // between neighbours are compared.
    EXPECT_EQ(d.times[i] - d.times[i - 1], 400000) << "frame " << i;  // 40 ms in 100 ns
  }
  // 50000000 × 100 ns = 5 s, far below the wrap period.
  EXPECT_LT(d.times.front(), 50000000);  // seconds, not a wrap (about a day) later
}

// Checks which elements the graph builder links under blacklists and preferences, what it logs,
// and that a missing video decoder is an error while audio keeps flowing.
TEST_F(GstDecodeTest, GraphBuilderChoices) {
  auto ts = FfmpegFixture("gst_mpeg2_mp2.ts", std::string(kAv) + "-c:v mpeg2video -g 12 -c:a mp2 -f mpegts");
  auto h264 = FfmpegFixture("gst_h264_aac.ts", std::string(kAv) + "-c:v libx264 -g 12 -c:a aac -f mpegts");
  ASSERT_FALSE(ts.empty());
  ASSERT_FALSE(h264.empty());
  auto has = [](const TPlayReport& r, const std::string& f) {
    return std::find(r.Elements.begin(), r.Elements.end(), f) != r.Elements.end();
  };
  // Log lines are compared whole, leading spaces included.
  auto logged = [](const TPlayReport& r, const std::string& line) {
    return std::find(r.Log.begin(), r.Log.end(), line) != r.Log.end();
  };

  // Every H.264 decoder there is, blacklisted: no chain, reported, nothing shown.
  TGraphBuilder probe;
  GstCaps* parsed = gst_caps_from_string("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au");
  // Every candidate decoder for parsed H.264 caps is collected so the "missing decoder" case can
  // blacklist all of them.
  std::vector<std::string> h264Decoders = probe.Candidates(parsed, true);
  gst_caps_unref(parsed);
  ASSERT_FALSE(h264Decoders.empty());

  // Does another MPEG-2 video decoder stand in when avdec_mpeg2video is blacklisted?
  TGraphBuilder withoutAvdec;
  withoutAvdec.Blacklist.Filters = {"avdec_mpeg2video"};
  GstCaps* mpeg2 = gst_caps_from_string(
      "video/mpeg, mpegversion=(int)2, systemstream=(boolean)false, parsed=(boolean)true");
  // Whether frames appear with avdec_mpeg2video blacklisted depends on which other decoders are
  // installed, so that expectation is read from the builder rather than fixed.
  const bool otherMpeg2 = !withoutAvdec.Candidates(mpeg2, true).empty();
  gst_caps_unref(mpeg2);

  struct TCase {
    const char* name;
    std::filesystem::path file;
    std::vector<std::string> blacklist;
    std::vector<std::pair<std::string, std::string>> preferred;
    std::vector<std::string> present, absent;
    const char* logLine;
    bool videoShown;
  } cases[] = {
      {"default", ts, {}, {}, {"mpegvideoparse", "avdec_mpeg2video", "mpegaudioparse", "orvaneaudiofilter"}, {}, nullptr, true},
      {"preferred", ts, {}, {{"audio/mpeg, mpegversion=(int)1", "avdec_mp2float"}}, {"avdec_mp2float"}, {},
       "      Connected To Preferred Filter : FilterName=avdec_mp2float", true},
      {"preferred but blacklisted", ts, {"avdec_mp2float"}, {{"audio/mpeg, mpegversion=(int)1", "avdec_mp2float"}}, {},
       {"avdec_mp2float"}, nullptr, true},
      {"blacklisted video decoder", ts, {"avdec_mpeg2video"}, {}, {}, {"avdec_mpeg2video"}, nullptr, otherMpeg2},
      {"missing decoder", h264, h264Decoders, {}, {"h264parse"}, {"avdec_h264"}, nullptr, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPlayOptions opt;
    opt.Blacklist = c.blacklist;
    opt.Preferred = c.preferred;
    TDecoded d = Decode(c.file, opt);
    for (const auto& f : c.present) EXPECT_TRUE(has(d.report, f)) << f;
    for (const auto& f : c.absent) EXPECT_FALSE(has(d.report, f)) << f;
    if (c.logLine) {
      EXPECT_TRUE(logged(d.report, c.logLine)) << c.logLine;
    }
    // Both fixtures hold one second at 25 fps, hence 25 frames.
    if (c.videoShown) {
      EXPECT_EQ(d.report.VideoFrames, 25u);
    } else {
      // No decoder: reported, never taken as success; the sound plays on.
      EXPECT_EQ(d.report.VideoFrames, 0u);
      EXPECT_FALSE(d.report.Errors.empty());
    }
    // Audio must arrive in every case, including the one with no video decoder.
    EXPECT_GT(d.report.AudioBuffers, 0u);
  }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

using namespace orvane::test;

// The second file is shifted by 1 s so its timestamps follow the first; the joined stream must
// rebuild the audio chain exactly once, then decode with avdec_eac3 and lose no video.
TEST_F(GstDecodeTest, AudioCodecFamilyChangeRerendersTheChain) {
  // AC-3 for one second, then E-AC-3 on the same PID.
  auto ac3 = FfmpegFixture("gst_family_a.ts", std::string(kAv) + "-c:v mpeg2video -g 5 -c:a ac3 -f mpegts");
  auto eac3 = FfmpegFixture("gst_family_b.ts",
                            std::string(kAv) + "-c:v mpeg2video -g 5 -c:a eac3 -output_ts_offset 1 -f mpegts");
  ASSERT_FALSE(ac3.empty());
  ASSERT_FALSE(eac3.empty());
  TTempDir dir;
  const auto joined = dir.Path() / "family.ts";
  std::vector<uint8_t> bytes = ReadBytes(ac3), second = ReadBytes(eac3);
  bytes.insert(bytes.end(), second.begin(), second.end());
  // WriteFile takes a string, so the bytes are copied into one.
  WriteFile(joined, std::string(bytes.begin(), bytes.end()));
  TDecoded d = Decode(joined);
  EXPECT_TRUE(d.report.Errors.empty()) << (d.report.Errors.empty() ? "" : d.report.Errors[0]);
  // Each error gets its own failure, not only the first.
  for (const auto& e : d.report.Errors) ADD_FAILURE() << e;
  EXPECT_EQ(d.report.Rerenders, 1u);
  EXPECT_EQ(d.report.VideoFrames, 50u);
  EXPECT_EQ(d.report.AudioBuffers, 64u);  // 32 frames of 1536 samples each second
  EXPECT_NE(std::find(d.report.Elements.begin(), d.report.Elements.end(), "avdec_eac3"), d.report.Elements.end());
}

// Runs the built CLI through the shell and checks exit code and JSON substrings per argument set:
// 0 for a good play, 1 for a missing service or file, 2 for a negative --seconds.
TEST_F(GstDecodeTest, CliPlayReportsJson) {
  auto ts = FfmpegFixture("gst_mpeg2_mp2.ts", std::string(kAv) + "-c:v mpeg2video -g 12 -c:a mp2 -f mpegts");
  ASSERT_FALSE(ts.empty());
  struct TCase {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> contains;
    bool decodes = false;  // pictures and sound arrived
  } cases[] = {
      // Long enough for the first picture on a slow machine: nothing decoded would be a failure.
      {{"play", ts.string(), "--json", "--seconds", "3"}, 0,
       {"\"first_video_ms\": ", "\"first_audio_ms\": ", "\"video_frames\": ", "\"audio_buffers\": ",
        "\"video_format\": \"MPEG2 Video\"", "\"audio_format\": \"MPEG Audio Stereo\"", "\"clock\": \"",
        "\"errors\": []"},
       true},
      {{"play", ts.string(), "--json", "--service", "4242"}, 1, {"\"errors\": [\"service 4242 not found"}},
      {{"play", "/nonexistent/x.ts", "--json"}, 1, {"\"video_frames\": 0", "\"errors\": [\""}},
      {{"play", ts.string(), "--seconds", "-1"}, 2, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    std::string cmd = BuiltProgram("orvane-cli");
    // Each argument is wrapped in single quotes for the shell.
    for (const auto& a : c.args) cmd += " '" + a + "'";
    std::string out;
    // stderr is discarded, so only stdout's JSON is matched.
    const int rc = RunShell(cmd + " 2>/dev/null", &out);
    EXPECT_EQ(rc, c.exitCode) << out;
    for (const auto& s : c.contains) EXPECT_NE(out.find(s), std::string::npos) << s << " in " << out;
    if (c.decodes) {
      for (const char* count : {"video_frames", "audio_buffers"}) {
        // at points to the opening quote; skipping the quote, the name and `": ` (1 + strlen + 3)
        // lands on the digits. For video_frames: at + 16. stol stops at the following comma.
        const size_t at = out.find(std::string("\"") + count + "\": ");
        ASSERT_NE(at, std::string::npos) << count;
        EXPECT_GT(std::stol(out.substr(at + std::strlen(count) + 4)), 0) << count << " in " << out;
      }
    }
  }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

using namespace orvane::test;

// RenderFile returns the last element it linked. When a splitter is expected its factory name must
// match; when none is, any returned element must not be avidemux, as in the blacklisted case.
TEST_F(GstDecodeTest, RenderFileChoosesSourceAndSplitter) {
  auto avi = FfmpegFixture("gst_clip.avi", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v mpeg4 -f avi");
  auto ts = FfmpegFixture("gst_mpeg2_mp2.ts", std::string(kAv) + "-c:v mpeg2video -g 12 -c:a mp2 -f mpegts");
  ASSERT_FALSE(avi.empty());
  ASSERT_FALSE(ts.empty());
  struct TCase {
    const char* name;
    std::string file;
    std::vector<std::string> blacklist;
    const char* splitter;  // nullptr: none found
    std::vector<std::string> lines;
  } cases[] = {
      {"source type", avi.string(), {}, "avidemux",
       {"      Source Record found for : " + avi.string(), "      Trying Source Type : AVI Files",
        "              Extensions : *.avi", "      Trying connection... SUCCEEDED"}},
      {"preferred splitter blacklisted", avi.string(), {"avidemux"}, nullptr,
       {"      Preferred splitter could not be used... trying automatically for another one"}},
      {"no source type: automatic splitter", ts.string(), {}, "tsdemux",
       {"    Trying source filter from registry", "      Splitter Succeeded : tsdemux",
        "      Splitter located successfully"}},
      {"missing file", "/nonexistent/clip.avi", {}, nullptr,
       {"      Error - URL Does not exist : /nonexistent/clip.avi - Exiting !!!"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    // The builder's log callback collects each line so the expected ones can be looked up whole.
    TGraphBuilder builder([&](const std::string& l) { log.push_back(l); });
    builder.Blacklist.Filters = c.blacklist;
    // Each case gets a fresh pipeline, released at the end of the iteration.
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* last = builder.RenderFile(GST_BIN(pipeline), c.file);
    if (c.splitter) {
      ASSERT_TRUE(last);
      EXPECT_EQ(std::string(GST_OBJECT_NAME(gst_element_get_factory(last))), c.splitter);
    } else if (last) {
      EXPECT_NE(std::string(GST_OBJECT_NAME(gst_element_get_factory(last))), "avidemux");
    }
    for (const auto& l : c.lines) EXPECT_NE(std::find(log.begin(), log.end(), l), log.end()) << l;
    gst_object_unref(pipeline);
  }
}

}  // namespace
}  // namespace orvane

#include "playback/avi_info.h"

namespace orvane {
namespace {

using namespace orvane::test;

// ReadAviStreamInfo parses only the first 64 KiB of the file. FrameRate is in thousandths (30 fps
// gives 30000). 44100 Hz is ffmpeg's default sine rate, and 64x48 is 4:3.
TEST_F(GstDecodeTest, AviStreamInformation) {
  auto avi = FfmpegFixture("gst_info.avi",
                           "-f lavfi -i testsrc=size=64x48:rate=30:duration=1 -f lavfi -i sine=duration=1 "
                           "-c:v mpeg4 -c:a mp2 -ac 1 -b:a 64k -f avi");
  ASSERT_FALSE(avi.empty());
  std::vector<uint8_t> head = ReadBytes(avi);
  head.resize(std::min<size_t>(head.size(), 65536));
  TStreamInfo info;
  ASSERT_TRUE(ReadAviStreamInfo(head, info));
  EXPECT_EQ(info.Width, 64);
  EXPECT_EQ(info.Height, 48);
  EXPECT_EQ(info.FrameRate, 30000);
  EXPECT_EQ(info.AudioChannels, 1);
  EXPECT_EQ(info.AudioSampleRate, 44100);
  EXPECT_EQ(info.AudioMode, 3);
  EXPECT_EQ(info.AudioBitrate, 64);  // 62.5 kbit/s snapped
  EXPECT_GT(info.VideoBitrate, 0);
  EXPECT_EQ(info.AspectClass, 2);  // 133

  // Zero frame duration, zero frames, zero height: defaults, no division by zero.
  for (size_t at : {32u, 48u, 68u}) std::fill(head.begin() + long(at), head.begin() + long(at) + 4, 0);
  // Zeroed fields must fall back: 25000 frame rate, bitrate 0 and aspect class 0.
  ASSERT_TRUE(ReadAviStreamInfo(head, info));
  EXPECT_EQ(info.FrameRate, 25000);
  EXPECT_EQ(info.VideoBitrate, 0);
  EXPECT_EQ(info.AspectClass, 0);
  // Not an AVI file; cut inside the headers.
  EXPECT_FALSE(ReadAviStreamInfo(std::span<const uint8_t>(head.data(), 11), info));
  head[8] = 'X';
  EXPECT_FALSE(ReadAviStreamInfo(head, info));

  // Width:height pairs against class. 2.2 still counts as class 4, like 16:9, while 2.21 is class
  // 5. A zero height gives 0.
  const std::pair<std::pair<int, int>, int> aspects[] = {{{4, 5}, 0}, {{1, 1}, 1}, {{4, 3}, 2}, {{16, 10}, 3},
                                                         {{16, 9}, 4}, {{22, 10}, 4}, {{221, 100}, 5},
                                                         {{235, 100}, 6}, {{10, 0}, 0}};
  for (const auto& [wh, cls] : aspects) EXPECT_EQ(AspectClassOf(wh.first, wh.second), cls) << wh.first << "x" << wh.second;
}

}  // namespace
}  // namespace orvane
