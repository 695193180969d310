// Audio header parsers on hand-made headers: the fields, the rejections, the
// search confirmation and the mended faults.
#include <gtest/gtest.h>

#include <vector>

#include "bit_writer.h"
#include "si/format/format_info.h"

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;

// n frames of one header, zero-filled to frameLength each.
Bytes Frames(const Bytes& header, size_t frameLength, int n, const Bytes& prefix = {}) {
  Bytes out = prefix;
  for (int i = 0; i < n; ++i) {
    Bytes f(frameLength, 0);
    std::copy(header.begin(), header.end(), f.begin());
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TFormatInfo WithFlags(uint8_t flags) {
  TFormatInfo f;
  f.flags = flags;
  return f;
}

// ---- MPEG audio ----

const Bytes kMp2Stereo48k192 = {0xFF, 0xFD, 0xA4, 0x00};  // MPEG-1 Layer II, 192 kbit/s, 48 kHz, stereo

TEST(MpegAudio, Layer2Header) {
  TFormatInfo f;
  ASSERT_TRUE(CheckMpegAudioHeader(kMp2Stereo48k192, f));
  EXPECT_EQ(f.kind, skMpegAudio);
  EXPECT_EQ(f.ByteRate(), 24000);
  EXPECT_EQ(f.SampleRate(), 48000);
  EXPECT_EQ(f.frameLength, 576);
  EXPECT_EQ(f.Channels(), 2);
  EXPECT_EQ(f.SpeakerMask(), 3u);
  EXPECT_EQ(f.layer, 2);
  EXPECT_EQ(f.subFormat, 1);
  EXPECT_EQ(AudioText(f), "MPEG Audio Stereo, 48 kHz, 192 kbps");
}

TEST(MpegAudio, ModesLayersAndVersions) {
  struct {
    Bytes header;
    uint8_t flags;
    bool ok;
    uint8_t kind;
    int32_t frameLength, rate, channels;
    const char* text;
  } const cases[] = {
      // Layer I, 32 kbit/s, 44.1 kHz, padded: the padding slot is 4 bytes.
      {{0xFF, 0xFF, 0x12, 0xC0}, kFormatAllMpegAudio, true, skMpegAudio, 36, 44100, 1, "MPEG Audio Mono, 44.1 kHz, 32 kbps"},
      {{0xFF, 0xFF, 0x10, 0xC0}, kFormatAllMpegAudio, true, skMpegAudio, 32, 44100, 1, nullptr},
      // Layer II padded: one byte more.
      {{0xFF, 0xFD, 0xA6, 0x00}, 0, true, skMpegAudio, 577, 48000, 2, nullptr},
      // dual channel
      {{0xFF, 0xFD, 0xA4, 0x80}, 0, true, skMpegAudio, 576, 48000, 2, "MPEG Audio Dual Ch., 48 kHz, 192 kbps"},
      // Layer III: only with every layer accepted, or from an elementary stream.
      {{0xFF, 0xFB, 0x94, 0x40}, 0, false, 0, 0, 0, 0, nullptr},
      {{0xFF, 0xFB, 0x94, 0x40}, kFormatAllMpegAudio, true, skMp3Audio, 384, 48000, 2, "MP3 Audio J. Stereo, 48 kHz, 128 kbps"},
      {{0xFF, 0xFB, 0x94, 0x40}, kFormatElementaryInput, true, skMp3Audio, 384, 48000, 2, nullptr},
      // MPEG-2 Layer III (576 samples) at 24 kHz, 64 kbit/s
      {{0xFF, 0xF3, 0x84, 0xC0}, kFormatAllMpegAudio, true, skMp3Audio, 192, 24000, 1, nullptr},
      // MPEG-2 Layer II is not MPEG-1 Layer II
      {{0xFF, 0xF5, 0x84, 0x00}, 0, false, 0, 0, 0, 0, nullptr},
      // MPEG-2.5 Layer III, 8 kHz
      {{0xFF, 0xE3, 0x18, 0xC0}, kFormatAllMpegAudio, true, skMp3Audio, 72, 8000, 1, nullptr},
      // invalid: version 01, layer 00, free format, bit-rate index 15, sample-rate index 3, no sync
      {{0xFF, 0xEB, 0x94, 0x00}, kFormatAllMpegAudio, false, 0, 0, 0, 0, nullptr},
      {{0xFF, 0xF9, 0x94, 0x00}, kFormatAllMpegAudio, false, 0, 0, 0, 0, nullptr},
      {{0xFF, 0xFD, 0x04, 0x00}, kFormatAllMpegAudio, false, 0, 0, 0, 0, nullptr},
      {{0xFF, 0xFD, 0xF4, 0x00}, kFormatAllMpegAudio, false, 0, 0, 0, 0, nullptr},
      {{0xFF, 0xFD, 0xAC, 0x00}, kFormatAllMpegAudio, false, 0, 0, 0, 0, nullptr},
      {{0xFF, 0x1D, 0xA4, 0x00}, kFormatAllMpegAudio, false, 0, 0, 0, 0, nullptr},
      {{0xFF, 0xFD, 0xA4}, kFormatAllMpegAudio, false, 0, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    TFormatInfo f = WithFlags(c.flags);
    const TFormatInfo before = f;
    SCOPED_TRACE(testing::PrintToString(c.header));
    ASSERT_EQ(CheckMpegAudioHeader(c.header, f), c.ok);
    if (!c.ok) {
      EXPECT_EQ(f, before);  // unchanged on failure
      continue;
    }
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.frameLength, c.frameLength);
    EXPECT_EQ(f.SampleRate(), c.rate);
    EXPECT_EQ(f.Channels(), c.channels);
    if (c.text) {
      EXPECT_EQ(AudioText(f), c.text);
    }
  }
}

TEST(MpegAudio, SearchNeedsAConfirmingSecondHeader) {
  Bytes garbage = {0x12, 0xFF, 0xFD, 0x34, 0x00};  // a false sync inside
  Bytes two = Frames(kMp2Stereo48k192, 576, 2, garbage);
  TFormatInfo f;
  EXPECT_EQ(SearchMpegAudioHeader(two, f), 5);
  EXPECT_EQ(f.kind, skMpegAudio);

  // One frame only: the second header lies beyond the data.
  Bytes one = Frames(kMp2Stereo48k192, 576, 1, garbage);
  TFormatInfo g;
  EXPECT_EQ(SearchMpegAudioHeader(one, g), -1);
  EXPECT_EQ(g, TFormatInfo{});
  TFormatInfo h = WithFlags(kFormatAcceptUnconfirmed);
  EXPECT_EQ(SearchMpegAudioHeader(one, h), 5);
  EXPECT_EQ(h.flags, kFormatAcceptUnconfirmed);

  // A second header that disagrees in byte rate: not confirmed, except for
  // elementary-stream input where the byte rate may vary frame by frame.
  Bytes mixed = Frames(kMp2Stereo48k192, 576, 1);
  Bytes other = Frames({0xFF, 0xFD, 0x94, 0x00}, 480, 1);  // 160 kbit/s
  mixed.insert(mixed.end(), other.begin(), other.end());
  TFormatInfo m;
  EXPECT_EQ(SearchMpegAudioHeader(mixed, m), -1);
  TFormatInfo es = WithFlags(kFormatElementaryInput);
  EXPECT_EQ(SearchMpegAudioHeader(mixed, es), 0);
}

// ---- AC-3 / E-AC-3 ----

// crc, fscod/frmsizecod, bsid/bsmod, then the acmod byte.
Bytes Ac3(uint8_t fscodFrmsize, uint8_t bsidBsmod, uint8_t acmodByte) {
  return {0x0B, 0x77, 0x00, 0x00, fscodFrmsize, bsidBsmod, acmodByte, 0x00};
}

TEST(Ac3, Headers) {
  struct {
    Bytes header;
    bool ok;
    int32_t frameLength, byteRate, rate, channels;
    uint32_t mask;
    const char* text;
  } const cases[] = {
      // acmod 7 + LFE at 448 kbit/s, 48 kHz
      {Ac3(0x1E, 0x40, 0xE1), true, 1792, 56000, 48000, 6, 0x3F, "AC3 Audio 5.1, 48 kHz, 448 kbps"},
      // 44.1 kHz, odd frame-size code: one word more
      {Ac3(0x5F, 0x40, 0xE1), true, 1952, 56000, 44100, 6, 0x3F, nullptr},
      {Ac3(0x5E, 0x40, 0xE1), true, 1950, 56000, 44100, 6, 0x3F, nullptr},
      // 32 kHz, 96 kbit/s, mono
      {Ac3(0x8C, 0x40, 0x20), true, 576, 12000, 32000, 1, 0x4, "AC3 Audio Mono, 32 kHz, 96 kbps"},
      // acmod 2 with Dolby Surround
      {Ac3(0x14, 0x40, 0x50), true, 768, 24000, 48000, 2, 0x3, "AC3 Audio Stereo Surround, 48 kHz, 192 kbps"},
      // acmod 0 (1+1): dual mono
      {Ac3(0x14, 0x40, 0x00), true, 768, 24000, 48000, 2, 0x3, "AC3 Audio Dual Ch., 48 kHz, 192 kbps"},
      // acmod 6 (2/2) without LFE: 4.0
      {Ac3(0x1A, 0x40, 0xC0), true, 1280, 40000, 48000, 4, 0x33, "AC3 Audio 4.0, 48 kHz, 320 kbps"},
      // fscod 3, frmsizecod 38, bsid 9 and 10: rejected
      {Ac3(0xDE, 0x40, 0xE1), false, 0, 0, 0, 0, 0, nullptr},
      {Ac3(0x26, 0x40, 0xE1), false, 0, 0, 0, 0, 0, nullptr},
      {Ac3(0x1E, 0x48, 0xE1), false, 0, 0, 0, 0, 0, nullptr},
      {Ac3(0x1E, 0x50, 0xE1), false, 0, 0, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    TFormatInfo f;
    SCOPED_TRACE(testing::PrintToString(c.header));
    ASSERT_EQ(CheckAc3Header(c.header, f), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(f.kind, skAc3Audio);
    EXPECT_EQ(f.frameLength, c.frameLength);
    EXPECT_EQ(f.ByteRate(), c.byteRate);
    EXPECT_EQ(f.SampleRate(), c.rate);
    EXPECT_EQ(f.Channels(), c.channels);
    EXPECT_EQ(f.SpeakerMask(), c.mask);
    if (c.text) {
      EXPECT_EQ(AudioText(f), c.text);
    }
  }
}

// E-AC-3 sync frame header: strmtyp, substreamid, frmsiz, fscod, numblkscod, acmod, lfeon, bsid 16.
Bytes Eac3(int strmtyp, int substream, int frmsiz, int fscod, int numblk, int acmod, int lfe) {
  test::TBitWriter w;
  w.Bits(0x0B77, 16).Bits(strmtyp, 2).Bits(substream, 3).Bits(frmsiz, 11).Bits(fscod, 2).Bits(numblk, 2);
  w.Bits(acmod, 3).Bits(lfe, 1).Bits(16, 5).Bits(0, 19);
  return w.Data();
}

TEST(Eac3, Headers) {
  struct {
    Bytes header;
    bool ok;
    int32_t frameLength, byteRate, rate, channels;
  } const cases[] = {
      // 6 blocks, 48 kHz, 5.1: 1536 bytes per 1536 samples = 384 kbit/s
      {Eac3(0, 0, 767, 0, 3, 7, 1), true, 1536, 48000, 48000, 6},
      // 1 block per frame: 256 samples
      {Eac3(0, 0, 127, 0, 0, 2, 0), true, 256, 48000, 48000, 2},
      // fscod 3: half rates, and always 6 blocks (A/52 E.1.3.1.4)
      {Eac3(0, 0, 191, 3, 0, 2, 0), true, 384, 6000, 24000, 2},
      {Eac3(0, 0, 191, 3, 2, 2, 0), true, 384, 4000, 16000, 2},
      {Eac3(0, 0, 191, 3, 3, 2, 0), false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TFormatInfo f;
    SCOPED_TRACE(testing::PrintToString(c.header));
    ASSERT_EQ(CheckAc3Header(c.header, f), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(f.kind, skEac3Audio);
    EXPECT_EQ(f.subFormat, 16);
    EXPECT_EQ(f.frameLength, c.frameLength);
    EXPECT_EQ(f.ByteRate(), c.byteRate);
    EXPECT_EQ(f.SampleRate(), c.rate);
    EXPECT_EQ(f.Channels(), c.channels);
  }
}

TEST(Eac3, SearchStartsOnIndependentSubstreamZero) {
  Bytes dependent = Frames(Eac3(1, 0, 255, 0, 3, 2, 0), 512, 1);
  Bytes otherSubstream = Frames(Eac3(0, 1, 255, 0, 3, 2, 0), 512, 1);
  Bytes independent = Frames(Eac3(0, 0, 767, 0, 3, 7, 1), 1536, 1);
  TFormatInfo alone;
  EXPECT_TRUE(CheckAc3Header(dependent, alone));  // the check itself takes it

  // dependent, other substream, independent, dependent, independent
  Bytes s = dependent;
  for (const Bytes* b : {&otherSubstream, &independent, &dependent, &independent}) s.insert(s.end(), b->begin(), b->end());
  TFormatInfo f;
  // The independent frame at 1024 is followed by a dependent one of the same
  // rate and bsid, which confirms it.
  EXPECT_EQ(SearchAc3Header(s, f), 1024);
  EXPECT_EQ(f.Channels(), 6);
  EXPECT_EQ(f.flags, 0);  // the search-only flag is not left behind
}

// ---- TrueHD / MLP ----

TEST(TrueHd, MajorSync) {
  // TrueHD: rate code 0 (48 kHz), 6-ch assignment 0x0B (L/R, C, LS/RS), 8-ch 0,
  // then 6 bytes, the variable-rate bit and a peak data rate of 3000.
  test::TBitWriter w;
  w.Bytes({0xF8, 0x72, 0x6F, 0xBA}).Bits(0, 4).Bits(0, 8).Bits(0x0B, 5).Bits(0, 2).Bits(0, 13);
  w.Bits(0, 48).Bits(0, 1).Bits(3000, 15);
  TFormatInfo f;
  ASSERT_TRUE(CheckTrueHdHeader(w.Data(), f));
  EXPECT_EQ(f.kind, skTrueHdAudio);
  EXPECT_EQ(f.SampleRate(), 48000);
  EXPECT_EQ(f.Channels(), 5);
  EXPECT_EQ(f.SpeakerMask(), 0x607u);
  EXPECT_EQ(f.ByteRate(), (3000 * 48000 + 64) / 128);
  EXPECT_EQ(f.frameLength, 0);

  // 8-channel assignment wins when set; rate code 9 is 88.2 kHz.
  test::TBitWriter e;
  e.Bytes({0xF8, 0x72, 0x6F, 0xBA}).Bits(9, 4).Bits(0, 8).Bits(0x0B, 5).Bits(0, 2).Bits(0x4F, 13);
  e.Bits(0, 64);
  TFormatInfo g;
  ASSERT_TRUE(CheckTrueHdHeader(e.Data(), g));
  EXPECT_EQ(g.SampleRate(), 88200);
  EXPECT_EQ(g.Channels(), 8);
  EXPECT_EQ(g.SpeakerMask(), 0x63Fu);
  EXPECT_EQ(KindText(g), "Dolby TrueHD Audio 7.1");

  // MLP: one byte, rate code 8 (44.1 kHz), 15 bits, assignment 1 (stereo)
  test::TBitWriter m;
  m.Bytes({0xF8, 0x72, 0x6F, 0xBB}).Bits(0, 8).Bits(8, 4).Bits(0, 15).Bits(1, 5).Bits(0, 64);
  TFormatInfo h;
  ASSERT_TRUE(CheckTrueHdHeader(m.Data(), h));
  EXPECT_EQ(h.SampleRate(), 44100);
  EXPECT_EQ(h.Channels(), 2);

  // rate code 15 rejects; cut short rejects
  test::TBitWriter bad;
  bad.Bytes({0xF8, 0x72, 0x6F, 0xBA}).Bits(15, 4).Bits(0, 100);
  TFormatInfo x;
  EXPECT_FALSE(CheckTrueHdHeader(bad.Data(), x));
  Bytes cut(w.Data().begin(), w.Data().begin() + 12);
  EXPECT_FALSE(CheckTrueHdHeader(cut, x));
  Bytes framed = {1, 2, 3, 4};
  framed.insert(framed.end(), w.Data().begin(), w.Data().end());
  EXPECT_EQ(SearchTrueHdHeader(framed, x), 4);
}

// ---- AAC in ADTS ----

Bytes Adts(int profile, int sfi, int config, int frameLength) {
  test::TBitWriter w;
  w.Bits(0xFFF, 12).Bits(0, 1).Bits(0, 2).Bits(1, 1).Bits(profile, 2).Bits(sfi, 4).Bits(0, 1).Bits(config, 3);
  w.Bits(0, 4).Bits(frameLength, 13).Bits(0x7FF, 11).Bits(0, 2);
  return w.Data();
}

TEST(Adts, Headers) {
  struct {
    Bytes header;
    bool ok;
    int32_t rate, channels;
    uint32_t mask;
    const char* text;
  } const cases[] = {
      {Adts(1, 3, 2, 372), true, 48000, 2, 0x3, "ADTS AAC Audio Stereo, 48 kHz, 140 kbps"},
      {Adts(1, 4, 6, 700), true, 44100, 6, 0x3F, "ADTS AAC Audio 5.1, 44.1 kHz, 241 kbps"},
      {Adts(1, 3, 7, 900), true, 48000, 8, 0x63F, nullptr},
      {Adts(1, 3, 0, 300), true, 48000, 2, 0x3, "ADTS AAC Audio Dual Ch., 48 kHz, 113 kbps"},
      {Adts(1, 12, 1, 100), true, 7350, 1, 0x4, nullptr},
      {Adts(1, 13, 2, 300), false, 0, 0, 0, nullptr},
      {Adts(1, 15, 2, 300), false, 0, 0, 0, nullptr},
      {Adts(1, 3, 2, 7), false, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    TFormatInfo f;
    SCOPED_TRACE(testing::PrintToString(c.header));
    ASSERT_EQ(CheckAdtsHeader(c.header, f), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(f.SampleRate(), c.rate);
    EXPECT_EQ(f.Channels(), c.channels);
    EXPECT_EQ(f.SpeakerMask(), c.mask);
    if (c.text) {
      EXPECT_EQ(AudioText(f), c.text);
    }
  }
  Bytes layerBits = Adts(1, 3, 2, 372);
  layerBits[1] |= 0x02;
  TFormatInfo f;
  EXPECT_FALSE(CheckAdtsHeader(layerBits, f));
}

TEST(Adts, SearchConfirmsRateAndChannels) {
  Bytes s = Frames(Adts(1, 3, 2, 300), 300, 1, {0xFF, 0xF1});
  Bytes second = Frames(Adts(1, 3, 1, 300), 300, 1);  // mono: disagrees
  s.insert(s.end(), second.begin(), second.end());
  TFormatInfo f;
  EXPECT_EQ(SearchAdtsHeader(s, f), -1);
  Bytes ok = Frames(Adts(1, 3, 2, 300), 300, 2, {0xFF, 0xF1});
  EXPECT_EQ(SearchAdtsHeader(ok, f), 2);
}

// ---- AAC in LATM ----

// An AudioMuxElement with its StreamMuxConfig (or useSameStreamMux), padded
// to the given audioMuxLengthBytes.
Bytes Latm(int version, int aot, int sfi, int config, int muxLength, bool sameMux = false, int versionA = 0) {
  test::TBitWriter w;
  w.Bits(0x2B7, 11).Bits(muxLength, 13).Bit(sameMux);
  if (!sameMux) {
    w.Bit(version);
    if (version == 1) w.Bit(versionA).Bits(0, 2).Bits(0xFF, 8);  // taraBufferFullness, k = 0
    w.Bits(0x2000, 14);
    if (version == 1) w.Bits(0, 2).Bits(2, 8);                    // ascLen, k = 0
    w.Bits(aot, 5).Bits(sfi, 4);
    if (sfi == 15) w.Bits(50000, 24);
    w.Bits(config, 4).Bits(0, 3);
  }
  Bytes out = w.Data();
  out.resize(3 + muxLength, 0);
  return out;
}

TEST(Latm, Headers) {
  struct {
    Bytes frame;
    bool ok;
    int32_t rate, channels;
    uint8_t aot;
  } const cases[] = {
      {Latm(0, 2, 3, 2, 200), true, 48000, 2, 2},
      // version 1 carries taraBufferFullness and the ascLen before the configuration
      {Latm(1, 2, 3, 2, 200), true, 48000, 2, 2},
      {Latm(1, 5, 6, 1, 200), true, 24000, 1, 5},  // HE-AAC: the core rate
      {Latm(0, 2, 15, 2, 200), true, 50000, 2, 2},
      {Latm(0, 2, 13, 2, 200), true, 48000, 2, 2},
      {Latm(0, 2, 3, 7, 200), true, 48000, 8, 2},
      {Latm(1, 2, 3, 2, 200, false, 1), false, 0, 0, 0},  // audioMuxVersionA 1
      {Latm(0, 2, 3, 2, 4), false, 0, 0, 0},               // audioMuxLengthBytes too small
  };
  for (const auto& c : cases) {
    TFormatInfo f;
    SCOPED_TRACE(testing::PrintToString(Bytes(c.frame.begin(), c.frame.begin() + 10)));
    ASSERT_EQ(CheckLatmHeader(c.frame, f), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(f.kind, skAacAudio);
    EXPECT_EQ(f.subFormat, 2);
    EXPECT_EQ(f.SampleRate(), c.rate);
    EXPECT_EQ(f.Channels(), c.channels);
    EXPECT_EQ(f.layer, c.aot);
    EXPECT_EQ(f.frameLength, 203);
  }
  // Not 0x2000 after the version: more than one program, layer or subframe.
  Bytes multi = Latm(0, 2, 3, 2, 200);
  multi[3] |= 0x10;
  TFormatInfo f;
  EXPECT_FALSE(CheckLatmHeader(multi, f));
}

TEST(Latm, SameStreamMuxKeepsTheKnownConfiguration) {
  TFormatInfo f;
  EXPECT_FALSE(CheckLatmHeader(Latm(0, 2, 3, 2, 100, true), f));  // nothing known yet
  ASSERT_TRUE(CheckLatmHeader(Latm(0, 2, 3, 2, 200), f));
  ASSERT_TRUE(CheckLatmHeader(Latm(0, 2, 3, 2, 100, true), f));
  EXPECT_EQ(f.SampleRate(), 48000);
  EXPECT_EQ(f.Channels(), 2);
  EXPECT_EQ(f.frameLength, 103);
  EXPECT_EQ(f.ByteRate(), (103 * 48000 + 512) / 1024);
}

TEST(Latm, SearchWaitsForAFrameWithItsConfiguration) {
  Bytes same = Latm(0, 2, 3, 2, 100, true);
  Bytes s;
  for (int i = 0; i < 3; ++i) s.insert(s.end(), same.begin(), same.end());
  TFormatInfo f = WithFlags(kFormatDetect);
  EXPECT_EQ(SearchLatmHeader(s, f), -1);

  Bytes config = Latm(0, 2, 3, 2, 200);
  size_t at = s.size();
  s.insert(s.end(), config.begin(), config.end());
  s.insert(s.end(), same.begin(), same.end());
  EXPECT_EQ(SearchLatmHeader(s, f), static_cast<int>(at));
  EXPECT_EQ(f.SampleRate(), 48000);
  EXPECT_EQ(f.extraData, config);  // the whole first frame, for the decoder
}

// ---- SMPTE 302M ----

TEST(Aes3, Headers) {
  struct {
    Bytes header;
    bool ok;
    int32_t channels, bits, byteRate;
    uint32_t mask;
  } const cases[] = {
      {{0x03, 0xC0, 0x00, 0x00}, true, 2, 16, 240000, 0x3},
      {{0x07, 0x80, 0x40, 0x10}, true, 4, 20, 576000, 0x33},
      {{0x0B, 0x40, 0x80, 0x20}, true, 6, 24, 1008000, 0x3F},
      {{0x0F, 0x00, 0xC0, 0x20}, true, 8, 24, 1344000, 0xFF},
      {{0x03, 0xC0, 0x00, 0x30}, false, 0, 0, 0, 0},  // bits code 3
      {{0x03, 0xC0, 0x00, 0x01}, false, 0, 0, 0, 0},  // alignment bits
      {{0x03, 0xC0, 0x00}, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TFormatInfo f;
    SCOPED_TRACE(testing::PrintToString(c.header));
    ASSERT_EQ(CheckAes3Header(c.header, f), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(f.kind, skAes3Audio);
    EXPECT_EQ(f.Channels(), c.channels);
    EXPECT_EQ(f.subFormat, c.bits);
    EXPECT_EQ(f.ByteRate(), c.byteRate);
    EXPECT_EQ(f.SpeakerMask(), c.mask);
    EXPECT_EQ(f.frameLength, ((c.header[0] << 8) | c.header[1]) + 4);
  }
}

TEST(Aes3, SearchLooksForTheFrameStartBit) {
  // 16-bit stereo: 5-byte units; the frame-start bit is 0x10 of byte 2.
  Bytes s = {0x00, 0x32, 0x00, 0x00};
  for (int i = 0; i < 10; ++i) s.insert(s.end(), {0, 0, uint8_t(i == 3 ? 0x10 : 0), 0, 0});
  TFormatInfo f;
  ASSERT_EQ(SearchAes3Header(s, f), 0);
  EXPECT_EQ(f.frameLength, 5);  // one sample unit
  // The unit after the marked one must not carry twice the mask.
  s[4 + 4 * 5 + 2] = 0x20;
  TFormatInfo g;
  EXPECT_EQ(SearchAes3Header(s, g), -1);
  // Only at the start of the data.
  Bytes shifted = {0x00};
  shifted.insert(shifted.end(), s.begin(), s.end());
  EXPECT_EQ(SearchAes3Header(shifted, g), -1);
}

}  // namespace
}  // namespace orvane
