#include "si/format/bit_reader.h"

#include <gtest/gtest.h>

#include "bit_writer.h"

namespace orvane {
namespace {

TEST(BitReader, ReadsFieldsAcrossBytesMostSignificantFirst) {
  const uint8_t d[] = {0xA5, 0x3C, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78};
  TBitReader r(d);
  EXPECT_EQ(r.ReadBit(), 1u);
  EXPECT_EQ(r.ReadBits(3), 0x2u);
  EXPECT_EQ(r.ReadBits(8), 0x53u);
  EXPECT_EQ(r.ReadBits(12), 0xCFFu);
  EXPECT_EQ(r.ReadByte(), 0x00u);
  EXPECT_EQ(r.ReadBits(32), 0x12345678u);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.Failed());
  // Past the end: 0, and the failure stays set for every later read.
  EXPECT_EQ(r.ReadBit(), 0u);
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.ReadBits(0), 0u);
  EXPECT_TRUE(r.Failed());
}

TEST(BitReader, FailureIsStickyAndReadsNothingMore) {
  const uint8_t d[] = {0xFF, 0xFF, 0xFF};
  TBitReader r(d);
  EXPECT_EQ(r.ReadBits(33), 0u);  // no such width
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.ReadBits(8), 0u);  // the bytes are still there, but nothing is read
  EXPECT_EQ(r.BytePosition(), 0u);
  TBitReader range(d);
  EXPECT_TRUE(range.Require(true));
  EXPECT_FALSE(range.Failed());
  EXPECT_FALSE(range.Require(false));  // a field out of its range
  EXPECT_TRUE(range.Failed());
  EXPECT_EQ(range.ReadByte(), 0u);
}

TEST(BitReader, ExpGolombCodes) {
  struct {
    uint32_t ue;
    int32_t se;
  } const cases[] = {{0, 0}, {1, 1}, {2, -1}, {3, 2}, {4, -2}, {254, -127}, {65535, 32768}, {0x7FFFFFFE, -0x3FFFFFFF}};
  for (auto c : cases) {
    test::TBitWriter w;
    w.UE(c.ue).UE(c.ue).Trailing();
    TBitReader r(w.Data());
    EXPECT_EQ(r.ReadUE(), c.ue);
    EXPECT_EQ(r.ReadSE(), c.se) << c.ue;
  }
}

TEST(BitReader, LongestExpGolombCodesAndTheOneTooLong) {
  // 31 leading zeros: the largest 32-bit code, 2^32 - 2.
  test::TBitWriter ok;
  ok.Bits(0, 31).Bit(1).Bits(0x7FFFFFFF, 31);
  TBitReader r1(ok.Data());
  EXPECT_EQ(r1.ReadUE(), 0xFFFFFFFEu);
  // 32 leading zeros would need 33 bits: rejected, not wrapped.
  test::TBitWriter bad;
  bad.Bits(0, 32).Bit(1).Bits(0, 32);
  TBitReader r2(bad.Data());
  EXPECT_EQ(r2.ReadUE(), 0u);
  EXPECT_TRUE(r2.Failed());
  // All zero data never ends a code.
  std::vector<uint8_t> zeros(64, 0);
  TBitReader r3(zeros);
  EXPECT_EQ(r3.ReadUE(), 0u);
  EXPECT_TRUE(r3.Failed());
  // A range-checked value above its limit.
  test::TBitWriter big;
  big.UE(17).Trailing();
  TBitReader r4(big.Data());
  EXPECT_EQ(r4.ReadUE(16), 0u);
  EXPECT_TRUE(r4.Failed());
}

TEST(BitReader, EmulationPreventionBytesAreSkippedOnlyWhenOn) {
  const uint8_t d[] = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x03, 0x00};
  TBitReader on(d, true);
  std::vector<uint8_t> got;
  while (!on.AtEnd()) got.push_back(on.ReadByte());
  EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00}));
  TBitReader off(d);
  got.clear();
  while (!off.AtEnd()) got.push_back(off.ReadByte());
  EXPECT_EQ(got, std::vector<uint8_t>(std::begin(d), std::end(d)));
}

TEST(BitReader, LatmValueTakesKPlusOneBytes) {
  test::TBitWriter w;
  w.Bits(1, 2).Bits(0x1234, 16).Bits(3, 2).Bits(0xA1B2C3D4, 32).Bits(0, 2).Bits(0x5A, 8).Bits(2, 2);
  TBitReader r(w.Data());
  EXPECT_EQ(r.ReadLatmValue(), 0x1234u);
  EXPECT_EQ(r.ReadLatmValue(), 0xA1B2C3D4u);
  EXPECT_EQ(r.ReadLatmValue(), 0x5Au);
  EXPECT_FALSE(r.Failed());
  EXPECT_EQ(r.ReadLatmValue(), 0u);  // k = 2 but only padding left
  EXPECT_TRUE(r.Failed());
}

}  // namespace
}  // namespace orvane
