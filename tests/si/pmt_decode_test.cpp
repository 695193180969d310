/*
 * Checks DecodePmt, which turns one PMT section into a TPmtInfo summary, using sections built with
 * the ts_builder helpers. Covered are track kinds and codings by stream type and descriptor, and
 * the DVB/ATSC mode that DecodePmt can switch through its mode reference. Also covered are flag
 * bits, per-kind caps, duplicate PIDs, and malformed sections being rejected without touching the
 * summary. The channel-name helpers ServiceNameWithoutSuffix and SetChannelName are checked last.
 */
#include <gtest/gtest.h>

#include "si/pmt_info.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using test::Bytes;
using test::Cat;
using test::Descriptor;
using test::MakePmt;
using test::TEs;

// Builds a descriptor with tag 0x0A holding the three letters followed by one zero byte; l must
// have at least three characters.
Bytes Lang(const char* l) { return Descriptor(0x0A, Bytes{uint8_t(l[0]), uint8_t(l[1]), uint8_t(l[2]), 0}); }

// strnlen stops at three characters or at the first zero, so an unset code reads as an empty
// string.
std::string L(const TLanguageCode& c) { return std::string(c.data(), strnlen(c.data(), 3)); }

// mode is a copy here, so any switch DecodePmt makes to it is lost. Tests that check the switch
// call DecodePmt directly. ok receives the return value when it is given.
TPmtInfo Decode(const Bytes& pmt, uint8_t mode = 0, bool* ok = nullptr) {
  TPmtInfo info;
  bool r = DecodePmt(pmt, info, mode);
  if (ok) *ok = r;
  return info;
}

TEST(PmtDecode, TypicalDvbService) {
  // Program 28106, version 3, PCR PID 0x1FF. The expected kPmtFlagCa rests on the single
  // program-level descriptor.
  Bytes pmt = MakePmt(
      28106, 3, 0x1FF, Descriptor(0x09, Bytes{0x17, 0x22, 0xE1, 0x00}),
      {{0x02, 0x100, {}},
       {0x03, 0x101, Cat({Lang("deu"), Descriptor(0x6B, Bytes{0x40})})},
       {0x06, 0x102, Cat({Lang("eng"), Descriptor(0x6A, Bytes{0x00})})},
       {0x06, 0x103, Descriptor(0x56, Bytes{'d', 'e', 'u', 0x09, 0x00})},
       {0x06, 0x104, Descriptor(0x59, Bytes{'f', 'r', 'a', 0x10, 0, 1, 0, 1})},
       {0x05, 0x105, Descriptor(0x6F, Bytes{0x00, 0x10})},
       {0x0B, 0x106, Descriptor(0x13, Bytes{0, 0, 0, 1})},
       {0x0F, 0x1FFF, Lang("spa")}});  // invalid PID: skipped
  int teletextCalls = 0;
  TPmtInfo info;
  uint8_t mode = 0;
  // The callback receives the whole teletext descriptor: the tag and length bytes plus five
  // payload bytes make 7.
  ASSERT_TRUE(DecodePmt(pmt, info, mode, [&](std::span<const uint8_t> d) {
    ++teletextCalls;
    EXPECT_EQ(d[0], 0x56);
    EXPECT_EQ(d.size(), 7u);
  }));
  EXPECT_EQ(teletextCalls, 1);
  EXPECT_EQ(info.PcrPid, 0x1FF);
  EXPECT_EQ(info.VideoPid, 0x100);
  EXPECT_EQ(info.VideoType, kPmtVideoMpeg2);
  // Only the 0x03 stream and the 0x06 stream carrying 0x6A become audio. The other 0x06 streams go
  // to teletext and subtitles by their descriptors.
  ASSERT_EQ(info.AudioCount, 2);
  EXPECT_EQ(info.AudioPids[0], 0x101);
  EXPECT_EQ(info.AudioTypes[0], kPmtAudioMpeg);
  EXPECT_EQ(L(info.AudioLanguages[0]), "deu");
  // Expected because of the second descriptor on PID 0x101.
  EXPECT_EQ(info.AudioRds[0], 1);
  EXPECT_EQ(info.AudioPids[1], 0x102);
  EXPECT_EQ(info.AudioTypes[1], kPmtAudioAc3);
  EXPECT_EQ(info.AudioFormats[1], TAudioFormat::Ac3);
  EXPECT_EQ(L(info.AudioLanguages[1]), "eng");
  EXPECT_EQ(info.TeletextPid, 0x103);
  ASSERT_EQ(info.SubtitleCount, 1);
  EXPECT_EQ(info.SubtitlePids[0], 0x104);
  EXPECT_EQ(L(info.SubtitleLanguages[0]), "fra");
  EXPECT_EQ(info.SubtitleKinds[0], kSubtitleDvb);
  EXPECT_EQ(info.AitPid, 0x105);
  ASSERT_EQ(info.CarouselCount, 1);
  EXPECT_EQ(info.CarouselPids[0], 0x106);
  // The languages bit is set because deu and eng differ, and the codings bit because the two audio
  // tracks use different codings.
  EXPECT_EQ(info.Flags, kPmtFlagCa | kPmtFlagVideo | kPmtFlagAudio | kPmtFlagLanguages | kPmtFlagCodings);
}

TEST(PmtDecode, AudioCodingsByStreamTypeAndDescriptor) {
  struct Case {
    const char* name;
    TEs es;
    uint8_t mode;
    int count;            // expected tracks (0 or 1)
    uint8_t code;
    TAudioFormat format;
  };
  const Case cases[] = {
      {"mpeg-1", {0x03, 0x40, {}}, 0, 1, kPmtAudioMpeg, TAudioFormat::Mpeg},
      {"mpeg-2", {0x04, 0x40, {}}, 0, 1, kPmtAudioMpeg, TAudioFormat::Mpeg},
      {"adts", {0x0F, 0x40, {}}, 0, 1, kPmtAudioAac, TAudioFormat::Aac},
      {"latm", {0x11, 0x40, {}}, 0, 1, kPmtAudioAac, TAudioFormat::Latm},
      {"dvb ac-3", {0x06, 0x40, Descriptor(0x6A, Bytes{0})}, 0, 1, kPmtAudioAc3, TAudioFormat::Ac3},
      {"dvb e-ac-3", {0x06, 0x40, Descriptor(0x7A, Bytes{0})}, 0, 1, kPmtAudioAc3, TAudioFormat::Eac3},
      {"0x81 in dvb without descriptor", {0x81, 0x40, {}}, 0, 0, 0, TAudioFormat::Mpeg},
      {"0x81 in atsc", {0x81, 0x40, {}}, kPmtModeAtsc, 1, kPmtAudioAc3, TAudioFormat::Ac3},
      {"0x87 in atsc", {0x87, 0x40, {}}, kPmtModeAtsc, 1, kPmtAudioAc3, TAudioFormat::Eac3},
      {"0x81 with AC-3 registration", {0x81, 0x40, Descriptor(0x05, "AC-3")}, 0, 1, kPmtAudioAc3, TAudioFormat::Ac3},
      {"0x87 with EAC3 registration", {0x87, 0x40, Descriptor(0x05, "EAC3")}, 0, 1, kPmtAudioAc3, TAudioFormat::Eac3},
      {"0x81 with language", {0x81, 0x40, Lang("eng")}, 0, 1, kPmtAudioAc3, TAudioFormat::Ac3},
      {"0x81 with atsc ac-3 descriptor", {0x81, 0x40, Descriptor(0x81, Bytes{1, 2, 3})}, 0, 1, kPmtAudioAc3, TAudioFormat::Ac3},
      {"0x81 with short atsc descriptor", {0x81, 0x40, Descriptor(0x81, Bytes{1, 2})}, 0, 0, 0, TAudioFormat::Mpeg},
      {"0x87 with atsc e-ac-3 descriptor", {0x87, 0x40, Descriptor(0xCC, Bytes{1, 2})}, 0, 1, kPmtAudioAc3, TAudioFormat::Eac3},
      {"smpte 302m", {0x06, 0x40, Descriptor(0x05, "BSSD")}, 0, 1, kPmtAudioSmpte302M, TAudioFormat::Aes3},
      {"private data without descriptor", {0x06, 0x40, {}}, 0, 0, 0, TAudioFormat::Mpeg},
      {"unknown stream type", {0x80, 0x40, Descriptor(0x6A, Bytes{0})}, 0, 0, 0, TAudioFormat::Mpeg},
  };
  // Each case is a single stream on PID 0x40 in an otherwise empty PMT. A count of 0 means the
  // stream must not become audio, and its code and format are then unchecked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPmtInfo info = Decode(MakePmt(1, 0, 0x40, {}, {c.es}), c.mode);
    ASSERT_EQ(info.AudioCount, c.count);
    if (c.count) {
      EXPECT_EQ(info.AudioTypes[0], c.code);
      EXPECT_EQ(info.AudioFormats[0], c.format);
    }
  }
  // A GA94 registration switches to ATSC for the rest of the PMT.
  uint8_t mode = 0;
  TPmtInfo info;
  // Here mode is passed by reference. The program-level GA94 registration turns it to kPmtModeAtsc
  // and makes a bare 0x81 stream count as audio, although the same stream was rejected in DVB mode
  // above.
  ASSERT_TRUE(DecodePmt(MakePmt(1, 0, 0x40, Descriptor(0x05, "GA94"), {{0x81, 0x41, {}}}), info, mode));
  EXPECT_EQ(mode, kPmtModeAtsc);
  EXPECT_EQ(info.AudioCount, 1);
}

TEST(PmtDecode, VideoKindsAndServiceFlags) {
  struct Case { uint8_t type; uint8_t videoType; };
  for (Case c : {Case{0x01, kPmtVideoMpeg2}, Case{0x02, kPmtVideoMpeg2}, Case{0x1B, kPmtVideoH264},
                 Case{0x24, kPmtVideoHevc}, Case{0x27, kPmtVideoHevc}}) {
    // The 0x02 stream on 0x41 comes second and must not replace the first stream's video PID or
    // type.
    TPmtInfo info = Decode(MakePmt(1, 0, 0x40, {}, {{c.type, 0x40, {}}, {0x02, 0x41, {}}}));
    EXPECT_EQ(info.VideoPid, 0x40);  // the first video stream wins
    EXPECT_EQ(info.VideoType, c.videoType);
    EXPECT_EQ(info.Flags & (kPmtFlagVideo | kPmtFlagAudio), kPmtFlagVideo);
  }
  // A lone audio stream marks the service as radio, with the audio flag only.
  TPmtInfo radio = Decode(MakePmt(1, 0, 0x40, {}, {{0x03, 0x41, {}}}));
  EXPECT_EQ(radio.Flags & (kPmtFlagVideo | kPmtFlagAudio), kPmtFlagAudio);
  // Bits 3 and 4 keep their values when a PMT has neither video nor audio.
  TPmtInfo keep;
  // Starting from set flags shows which bits an empty PMT clears: CA and languages are cleared,
  // while video and audio stay.
  keep.Flags = kPmtFlagVideo | kPmtFlagAudio | kPmtFlagCa | kPmtFlagLanguages;
  uint8_t mode = 0;
  ASSERT_TRUE(DecodePmt(MakePmt(1, 0, 0x40, {}, {}), keep, mode));
  EXPECT_EQ(keep.Flags, kPmtFlagVideo | kPmtFlagAudio);
}

TEST(PmtDecode, TracksAreUniqueAndCapped) {
  // Both entries share PID 0x50, so only the first entry's language is kept.
  std::vector<TEs> streams = {{0x03, 0x50, Lang("deu")}, {0x03, 0x50, Lang("eng")}};
  TPmtInfo info = Decode(MakePmt(1, 0, 0x40, {}, streams));
  ASSERT_EQ(info.AudioCount, 1);  // the same PID twice is one track
  EXPECT_EQ(L(info.AudioLanguages[0]), "deu");
  streams.clear();
  // Thirty streams of each kind exceed the cap. Each count stops at kMaxPmtTracks, and earlier
  // tracks keep their order, as AudioPids[23] shows.
  for (uint16_t i = 0; i < 30; ++i) {
    streams.push_back({0x03, uint16_t(0x100 + i), {}});
    streams.push_back({0x06, uint16_t(0x200 + i), Descriptor(0x59, Bytes{'e', 'n', 'g', 0x10, 0, 1, 0, 1})});
    streams.push_back({0x0B, uint16_t(0x300 + i), Descriptor(0x52, Bytes{0x10})});
  }
  info = Decode(MakePmt(1, 0, 0x40, {}, streams));
  EXPECT_EQ(info.AudioCount, kMaxPmtTracks);
  EXPECT_EQ(info.SubtitleCount, kMaxPmtTracks);
  EXPECT_EQ(info.CarouselCount, kMaxPmtTracks);
  EXPECT_EQ(info.AudioPids[23], 0x100 + 23);
}

TEST(PmtDecode, LanguagesTeletextIsdbAndFreesat) {
  // A teletext stream's language does not land on the audio track before it.
  TPmtInfo info = Decode(MakePmt(1, 0, 0x40, {},
                                 {{0x03, 0x41, {}},
                                  {0x06, 0x42, Descriptor(0x56, Bytes{'d', 'e', 'u', 0x09, 0x00})},
                                  {0x06, 0x43, Descriptor(0x52, Bytes{0x30})},
                                  {0x05, 0x44, Cat({Descriptor(0x5F, "FSAT"), Descriptor(0xD1, Bytes{1})})},
                                  {0x05, 0x45, Cat({Descriptor(0x5F, "FSAT"), Descriptor(0xD1, Bytes{1})})},
                                  {0x05, 0x46, Descriptor(0xD1, Bytes{1})}}));
  // Only 0x41 becomes audio. The 0x43 stream with descriptor 0x52 becomes the one ISDB subtitle,
  // and FreesatDataPid takes the first of the two FSAT-marked streams.
  ASSERT_EQ(info.AudioCount, 1);
  EXPECT_EQ(L(info.AudioLanguages[0]), "");
  EXPECT_EQ(info.TeletextPid, 0x42);
  ASSERT_EQ(info.SubtitleCount, 1);
  EXPECT_EQ(info.SubtitleKinds[0], kSubtitleIsdb);
  EXPECT_EQ(info.FreesatDataPid, 0x44);
  // Languages: different named languages set bit 5; the same language does not.
  TPmtInfo same = Decode(MakePmt(1, 0, 0x40, {}, {{0x03, 0x41, Lang("deu")}, {0x03, 0x42, Lang("deu")}}));
  EXPECT_EQ(same.Flags & kPmtFlagLanguages, 0);
  // Both tracks are stream type 0x03, so the codings bit stays clear as well.
  EXPECT_EQ(same.Flags & kPmtFlagCodings, 0);
}

TEST(PmtDecode, MalformedSectionsLeaveTheSummaryAlone) {
  Bytes good = MakePmt(1, 0, 0x40, {}, {{0x02, 0x41, {}}, {0x03, 0x42, Lang("deu")}});
  // before holds a valid decode of good. Every bad case starts from a copy of it and must leave
  // that copy's audio count and video PID unchanged.
  TPmtInfo before = Decode(good);
  struct Case { const char* name; Bytes section; };
  Bytes esPastEnd = good;
  // In a PMT section, the table id is byte 0, section_length is bytes 1-2 and program_info_length
  // is bytes 10-11. With no program descriptors the first ES entry starts at byte 12, so bytes
  // 15-16 are its ES_info_length, set here to 0x040 = 64.
  esPastEnd[12 + 3] = 0xF0;
  esPastEnd[12 + 4] = 0x40;  // first ES_info_length runs into the CRC
  Bytes programInfoPastEnd = good;
  // program_info_length becomes 0x3FF = 1023 bytes, far more than the section holds.
  programInfoPastEnd[10] = 0xF3;
  programInfoPastEnd[11] = 0xFF;
  // The language descriptor claims 9 bytes, but only 4 follow inside its ES_info loop.
  Bytes descriptorPastLoop = MakePmt(1, 0, 0x40, {}, {{0x03, 0x42, Bytes{0x0A, 0x09, 'd', 'e', 'u', 0}}});
  Bytes lengthPastBuffer = good;
  // Raises the low byte of section_length by 8, so the section claims more bytes than the buffer
  // holds.
  lengthPastBuffer[2] = uint8_t(lengthPastBuffer[2] + 8);
  Bytes notPmt = good;
  // Replacing the table id means the section is no longer a PMT.
  notPmt[0] = 0x42;
  const Case cases[] = {{"es loop past end", esPastEnd},
                        {"program info past end", programInfoPastEnd},
                        {"descriptor past its loop", descriptorPastLoop},
                        {"section length past the buffer", lengthPastBuffer},
                        {"not a pmt", notPmt},
                        {"too short", Bytes(good.begin(), good.begin() + 15)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPmtInfo info = before;
    uint8_t mode = 0;
    EXPECT_FALSE(DecodePmt(c.section, info, mode));
    EXPECT_EQ(info.AudioCount, before.AudioCount);
    EXPECT_EQ(info.VideoPid, before.VideoPid);
  }
}

TEST(PmtDecode, ChannelNameRules) {
  struct Case { const char* in; const char* out; };
  // Outer spaces are trimmed, and a parenthesised suffix is dropped only when a space comes before
  // it. So "a(b)" and "Radio 1)" stay as they are, and an empty name stays empty.
  for (Case c : {Case{"  Das Erste  ", "Das Erste"}, Case{"Das Erste (ARD)", "Das Erste"}, Case{"ab (c)", "ab"},
                 Case{"a(b)", "a(b)"}, Case{"Radio 1)", "Radio 1)"}, Case{"", ""}}) {
    EXPECT_EQ(ServiceNameWithoutSuffix(c.in), c.out) << c.in;
  }
  TPmtInfo info;
  // Names keep at most 63 bytes. The two-byte character occupies bytes 62 and 63, so a cut at 63
  // would split it, and the name backs off to 62 bytes.
  info.SetChannelName(std::string(62, 'a') + "\xC3\xA4" + "bbb");  // a two-byte character across the cut
  EXPECT_EQ(info.ChannelNameText(), std::string(62, 'a'));
  // Plain ASCII is cut at exactly 63 bytes.
  info.SetChannelName(std::string(80, 'x'));
  EXPECT_EQ(info.ChannelNameText().size(), 63u);
}

}  // namespace
}  // namespace orvane
