#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "si/bytes.h"
#include "si/crc32.h"
#include "si/timestamps.h"

namespace orvane {
namespace {

TEST(MpegCrc32, KnownValuesAndSections) {
  const char* check = "123456789";
  EXPECT_EQ(MpegCrc32(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
  EXPECT_EQ(MpegCrc32(nullptr, 0), 0xFFFFFFFFu);
  // Continuing a CRC over a split buffer gives the same value.
  uint32_t part = MpegCrc32(reinterpret_cast<const uint8_t*>(check), 4);
  EXPECT_EQ(MpegCrc32(reinterpret_cast<const uint8_t*>(check) + 4, 5, part), 0x0376E6E7u);

  // A PAT with one program (sid 1 -> PMT 0x1000), as every muxer writes it.
  std::vector<uint8_t> pat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
  uint32_t crc = MpegCrc32(pat);
  for (int i = 3; i >= 0; --i) pat.push_back(uint8_t(crc >> (8 * i)));
  EXPECT_TRUE(SectionCrcOk(pat));
  EXPECT_EQ(MpegCrc32(pat), 0u);  // the CRC over a whole section is zero
  pat[9] ^= 0x01;
  EXPECT_FALSE(SectionCrcOk(pat));
  // Too short to hold anything besides a CRC.
  EXPECT_FALSE(SectionCrcOk(pat.data(), 4));
  EXPECT_FALSE(SectionCrcOk(pat.data(), 0));
}

TEST(FieldDecoders, PesTimestamp) {
  // Encode like a muxer: '0010' PTS[32..30] 1, PTS[29..15] 1, PTS[14..0] 1.
  auto encode = [](int64_t v, uint8_t prefix) {
    std::vector<uint8_t> f(5);
    f[0] = uint8_t(prefix << 4 | ((v >> 29) & 0x0E) | 1);
    f[1] = uint8_t(v >> 22);
    f[2] = uint8_t(((v >> 14) & 0xFE) | 1);
    f[3] = uint8_t(v >> 7);
    f[4] = uint8_t(((v << 1) & 0xFE) | 1);
    return f;
  };
  for (int64_t v : {int64_t(0), int64_t(1), int64_t(90000), int64_t(0x1FFFFFFFF), int64_t(0x123456789)}) {
    EXPECT_EQ(DecodePesTimestamp(encode(v, 0x2)), v) << v;
    EXPECT_EQ(DecodePesTimestamp(encode(v, 0x3)), v) << v;  // DTS prefix '0011'... top bits still 00
  }
  struct Bad { int byte; uint8_t mask; bool set; };
  for (Bad b : {Bad{0, 0x01, false}, Bad{2, 0x01, false}, Bad{4, 0x01, false}, Bad{0, 0x80, true}, Bad{0, 0x40, true}}) {
    auto f = encode(12345, 0x2);
    if (b.set) f[b.byte] |= b.mask; else f[b.byte] &= uint8_t(~b.mask);
    EXPECT_EQ(DecodePesTimestamp(f), NoTime) << b.byte << " " << int(b.mask);
  }
  std::vector<uint8_t> shortField = {0x21, 0, 1, 0};
  EXPECT_EQ(DecodePesTimestamp(shortField), NoTime);
}

TEST(FieldDecoders, PcrAndScr) {
  const int64_t base = 0x1ABCDEF01, ext = 0x155;
  uint8_t pcr[6] = {uint8_t(base >> 25), uint8_t(base >> 17), uint8_t(base >> 9), uint8_t(base >> 1),
                    uint8_t(((base & 1) << 7) | 0x7E | (ext >> 8)), uint8_t(ext)};
  EXPECT_EQ(DecodePcr(pcr), base * 300 + ext);
  EXPECT_EQ(DecodePcr(std::span<const uint8_t>(pcr, 5)), NoTime);
  // SCR: '01' b[32..30] 1 b[29..28] | b[27..20] | b[19..15] 1 b[14..13] | b[12..5] | b[4..0] 1 e[8..7] | e[6..0] 1
  uint8_t scr[6] = {uint8_t(0x40 | ((base >> 27) & 0x38) | 0x04 | ((base >> 28) & 0x03)),
                    uint8_t(base >> 20),
                    uint8_t(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03)),
                    uint8_t(base >> 5),
                    uint8_t(((base & 0x1F) << 3) | 0x04 | (ext >> 7)),
                    uint8_t(((ext & 0x7F) << 1) | 1)};
  EXPECT_EQ(DecodeScr(scr), base * 300 + ext);
}

TEST(FieldDecoders, DatesAndTimes) {
  struct Case { uint8_t h, m, s; int seconds; };
  for (Case c : {Case{0x12, 0x34, 0x56, 12 * 3600 + 34 * 60 + 56}, Case{0x23, 0x59, 0x59, 86399},
                 Case{0x25, 0x00, 0x00, 0}, Case{0x10, 0x60, 0x00, 0}, Case{0x10, 0x00, 0x60, 0},
                 Case{0x00, 0x00, 0x00, 0}}) {
    EXPECT_EQ(DecodeBcdSeconds(c.h, c.m, c.s), c.seconds);
    EXPECT_DOUBLE_EQ(DecodeBcdTime(c.h, c.m, c.s), c.seconds / 86400.0);
  }
  // MJD 0xC079 is 1993-10-13 (EN 300 468 annex C) = day 34255 since 1899-12-30.
  EXPECT_DOUBLE_EQ(DecodeMjdDate(0xC079), 34255.0);
  EXPECT_DOUBLE_EQ(DecodeMjdDate(15018), 0.0);
  // GPS epoch 1980-01-06 = day 29226; one day and 12 hours later.
  EXPECT_DOUBLE_EQ(DecodeGpsSeconds(0), 29226.0);
  EXPECT_DOUBLE_EQ(DecodeGpsSeconds(86400 + 43200), 29227.5);
  EXPECT_EQ(ClampRunningStatus(4), 4);
  EXPECT_EQ(ClampRunningStatus(7), 5);
}

TEST(FieldDecoders, BigEndianReaders) {
  const uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(ReadU16(b), 0x1234);
  EXPECT_EQ(ReadU24(b), 0x123456u);
  EXPECT_EQ(ReadU32(b), 0x12345678u);
  EXPECT_EQ(ReadBits8(0xB6, 1, 3), 0x3);  // 1011 0110 -> bits 1..3 = 011
  EXPECT_EQ(ReadBits16(b, 3, 13), 0x1234 & 0x1FFF);
  EXPECT_EQ(ReadBits8(0xFF, 6, 4), 0);  // out of range request
}

}  // namespace
}  // namespace orvane
