// Format records to media types and back.
#include "si/format/media_type.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// flags are set before the check runs, so the parser sees them (kFormatAllMpegAudio for the MP3
// header). A failed check is recorded by EXPECT_TRUE, but the record is still returned.
TFormatInfo Parsed(bool (*check)(TBytes, TFormatInfo&), std::vector<uint8_t> header, uint8_t flags = 0) {
  TFormatInfo f;
  f.flags = flags;
  EXPECT_TRUE(check(header, f));
  return f;
}

// Each record is written into its kind's media type template and read back. It must keep the same
// kind and the same text, and give no audio change bits.
TEST(MediaType, AudioRoundTrips) {
  struct {
    const char* what;
    TFormatInfo info;
  } const cases[] = {
      {"MP2", Parsed(CheckMpegAudioHeader, {0xFF, 0xFD, 0xA4, 0x80})},  // dual channel
      {"MP3", Parsed(CheckMpegAudioHeader, {0xFF, 0xFB, 0x94, 0x40}, kFormatAllMpegAudio)},
      {"AC-3 5.1", Parsed(CheckAc3Header, {0x0B, 0x77, 0, 0, 0x1E, 0x40, 0xE1, 0})},
      {"ADTS", Parsed(CheckAdtsHeader, {0xFF, 0xF1, 0x4C, 0x80, 0x2E, 0x9F, 0xFC})},
      {"AES3", Parsed(CheckAes3Header, {0x03, 0xC0, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // MediaTypeForKind supplies the template that ToAudioMediaType fills in. The format block that
    // the template carries decides which kind-specific fields get written.
    TMediaType mt = MediaTypeForKind(c.info.kind);
    ASSERT_TRUE(ToAudioMediaType(c.info, mt));
    EXPECT_EQ(mt.major, TMajorType::Audio);
    EXPECT_EQ(mt.wave.samplesPerSec, uint32_t(c.info.SampleRate()));
    EXPECT_EQ(mt.wave.channels, c.info.Channels());
    EXPECT_EQ(mt.wave.avgBytesPerSec, uint32_t(c.info.ByteRate()));
    // blockAlign carries the record's frameLength.
    EXPECT_EQ(mt.wave.blockAlign, c.info.frameLength);
    TFormatInfo back;
    ASSERT_TRUE(FromAudioMediaType(mt, back));
    EXPECT_EQ(back.kind, c.info.kind);
    EXPECT_EQ(AudioText(back), AudioText(c.info));
    EXPECT_EQ(AudioChanges(c.info, back), 0u);
  }
}

TEST(MediaType, KindSpecificBlocks) {
  TFormatInfo mp3 = Parsed(CheckMpegAudioHeader, {0xFF, 0xFB, 0x94, 0x40}, kFormatAllMpegAudio);
  TMediaType mt = MediaTypeForKind(skMpegAudio);  // a pin offering MPEG audio gets layer III
  ASSERT_TRUE(ToAudioMediaType(mp3, mt));
  // The MP3 record on the MPEG audio template is written with head layer 4, 128000 bits per second
  // (its 16000 bytes per second × 8) and 22 bytes of extra block.
  EXPECT_EQ(mt.wave.headLayer, 4);
  EXPECT_EQ(mt.wave.headMode, 2);  // joint stereo
  EXPECT_EQ(mt.wave.headBitrate, 128000u);
  EXPECT_EQ(mt.wave.extraSize, 22);
  TFormatInfo back;
  ASSERT_TRUE(FromAudioMediaType(mt, back));
  EXPECT_EQ(back.kind, skMp3Audio);  // head layer 4 on the MPEG audio subtype

  TFormatInfo ac3 = Parsed(CheckAc3Header, {0x0B, 0x77, 0, 0, 0x1E, 0x40, 0xE1, 0});
  TMediaType plain = MediaTypeForKind(skAc3Audio);
  plain.formatType = TFormatType::WaveFormat;  // a block too small for the Dolby part
  // With the plain wave block, bsid and lfe stay zero and no extra bytes are declared. The default
  // AC3 template below has room for them: bsid 8, lfe 1 and five extra bytes.
  ASSERT_TRUE(ToAudioMediaType(ac3, plain));
  EXPECT_EQ(plain.wave.extraSize, 0);
  EXPECT_EQ(plain.wave.bsid, 0);
  TMediaType dolby = MediaTypeForKind(skAc3Audio);
  ASSERT_TRUE(ToAudioMediaType(ac3, dolby));
  EXPECT_EQ(dolby.wave.bsid, 8);
  EXPECT_EQ(dolby.wave.lfe, 1);
  EXPECT_EQ(dolby.wave.extraSize, 5);

  // A pin expecting E-AC-3 as AC-3 with bsid 16: the text says so.
  dolby.wave.bsid = 16;
  // Reading back with bsid 16 gives the E-AC3 name with the 448 kbps of the 5.1 header, just as
  // subFormat 16 does in the AudioTexts cases.
  ASSERT_TRUE(FromAudioMediaType(dolby, back));
  EXPECT_EQ(AudioText(back), "E-AC3 Audio 5.1, 48 kHz, 448 kbps");

  // AAC: the framing chooses subtype and tag; the set-up data follows the block.
  TFormatInfo latm;
  latm.kind = skAacAudio;
  latm.subFormat = 2;
  latm.size2 = 48000;
  latm.aspectX = 2;
  latm.extraData = {0x56, 0xE0, 0x10};
  TMediaType aac = MediaTypeForKind(skAacAudio);
  ASSERT_TRUE(ToAudioMediaType(latm, aac));
  // subFormat 2 selects the AacLatm subtype and format tag 0x1FF. The set-up bytes are copied into
  // mt.extra and counted in extraSize (3 here), and reading back turns the subtype into subFormat
  // 2 again.
  EXPECT_EQ(aac.subtype, TMediaSubtype::AacLatm);
  EXPECT_EQ(aac.wave.formatTag, 0x1FF);
  EXPECT_EQ(aac.wave.extraSize, 3);
  EXPECT_EQ(aac.extra, latm.extraData);
  ASSERT_TRUE(FromAudioMediaType(aac, back));
  EXPECT_EQ(back.subFormat, 2);

  // PCM with a format tag in mode.
  TFormatInfo pcm;
  // For PCM, mode holds the wave format tag and subFormat holds the bit depth.
  pcm.kind = skPcmAudio;
  pcm.size2 = 48000;
  pcm.aspectX = 2;
  pcm.subFormat = 24;
  pcm.mode = 3;  // IEEE float
  TMediaType wave = MediaTypeForKind(skPcmAudio);
  ASSERT_TRUE(ToAudioMediaType(pcm, wave));
  // The tag reaches formatTag and also becomes the subtype code under the WaveTag subtype.
  // subFormat 24 becomes bitsPerSample.
  EXPECT_EQ(wave.wave.formatTag, 3);
  EXPECT_EQ(wave.subtype, TMediaSubtype::WaveTag);
  EXPECT_EQ(wave.subtypeCode, 3u);
  EXPECT_EQ(wave.wave.bitsPerSample, 24);
}

// Every To call that fails must leave the media type exactly as it was. Every From call that fails
// must leave the record at its default.
TEST(MediaType, IncompleteRecordsLeaveTheTypeAlone) {
  TMediaType mt = MediaTypeForKind(skAc3Audio);
  const TMediaType before = mt;
  TFormatInfo noChannels;
  noChannels.kind = skAc3Audio;
  noChannels.size2 = 48000;
  // An audio record without a channel count is refused.
  EXPECT_FALSE(ToAudioMediaType(noChannels, mt));
  TFormatInfo video;
  video.kind = skH264Video;
  video.size1 = 1920;
  video.size2 = 48000;
  video.aspectX = 2;
  // A video kind is refused for an audio type even with audio-looking fields set, and an audio
  // record is refused for a video type.
  EXPECT_FALSE(ToAudioMediaType(video, mt));
  EXPECT_FALSE(ToVideoMediaType(noChannels, mt));
  TFormatInfo noWidth;
  noWidth.kind = skH264Video;
  EXPECT_FALSE(ToVideoMediaType(noWidth, mt));
  EXPECT_EQ(mt, before);
  TFormatInfo out;
  EXPECT_FALSE(FromAudioMediaType(MediaTypeForKind(skH264Video), out));
  EXPECT_FALSE(FromVideoMediaType(MediaTypeForKind(skAc3Audio), out));
  // A default-constructed media type is refused as well.
  EXPECT_FALSE(FromAudioMediaType(TMediaType{}, out));
  EXPECT_EQ(out, TFormatInfo{});
}

TEST(MediaType, Video) {
  // MPEG-2 with its sequence header as set-up data.
  TFormatInfo m2;
  m2.kind = skMpeg2Video;
  m2.size1 = 720;
  m2.size2 = 576;
  m2.aspectX = 16;
  m2.aspectY = 9;
  m2.frameRate = 25000;
  m2.frameLength = 6000000;
  m2.interlaced = 1;
  m2.profile = mpMain;
  m2.level = mlMain;
  m2.extraData.assign(12, 0xAB);
  TMediaType mt = MediaTypeForKind(skMpeg2Video);
  ASSERT_TRUE(ToVideoMediaType(m2, mt));
  // avgTimePerFrame is in 100 ns units: 10^10 / 25000 gives 400000 for 25 fps.
  EXPECT_EQ(mt.video.avgTimePerFrame, 400000);
  EXPECT_EQ(mt.video.interlaceFlags, 0x1u);
  // imageSize is width × height × 3, and bitRate is taken from frameLength.
  EXPECT_EQ(mt.video.imageSize, 720u * 576 * 3);
  EXPECT_EQ(mt.video.bitRate, 6000000u);
  EXPECT_EQ(mt.video.profile, 2u);
  // On the MPEG-2 block the set-up data stays out of the 40-byte bitmap header. With H.264 below,
  // the 4 set-up bytes are added, giving 44.
  EXPECT_EQ(mt.video.bitmapHeaderSize, 40u);
  EXPECT_EQ(mt.extra, m2.extraData);
  TFormatInfo back;
  ASSERT_TRUE(FromVideoMediaType(mt, back));
  // The whole record survives the round trip, set-up data, profile and level included.
  EXPECT_EQ(back, m2);

  // H.264 in the plain video block: the bitmap header grows by the set-up data.
  TFormatInfo h;
  h.kind = skH264Video;
  h.size1 = 1920;
  h.size2 = 1088;
  h.aspectX = 16;
  h.aspectY = 9;
  h.frameRate = 29970;
  h.extraData = {1, 2, 3, 4};
  TMediaType hm = MediaTypeForKind(skH264Video);
  ASSERT_TRUE(ToVideoMediaType(h, hm));
  EXPECT_EQ(hm.video.bitmapHeaderSize, 44u);
  // 10^10 / 29970 is 333666.99, stored as 333667. Reading back, 10^10 / 333667 rounds to 29970
  // again.
  EXPECT_EQ(hm.video.avgTimePerFrame, 333667);
  ASSERT_TRUE(FromVideoMediaType(hm, back));
  EXPECT_EQ(back.frameRate, 29970);
  EXPECT_EQ(VideoText(back), VideoText(h));

  // No frame rate: no frame duration, and no division by zero.
  h.frameRate = 0;
  ASSERT_TRUE(ToVideoMediaType(h, hm));
  EXPECT_EQ(hm.video.avgTimePerFrame, 0);
  ASSERT_TRUE(FromVideoMediaType(hm, back));
  EXPECT_EQ(back.frameRate, 0);
  // An aspect read back is normalised.
  hm.video.pictAspectX = 1920;
  hm.video.pictAspectY = 1080;
  ASSERT_TRUE(FromVideoMediaType(hm, back));
  EXPECT_EQ(back.aspectX, 16);
  EXPECT_EQ(back.aspectY, 9);
}

}  // namespace
}  // namespace orvane
