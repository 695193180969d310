// The shared bounds-checked reader and writer.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "common/byte_reader.h"

namespace orvane {
namespace {

TEST(ByteReader, ReadsBothByteOrders) {
  const std::vector<uint8_t> b = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01};
  TByteReader r(b);
  EXPECT_EQ(r.U16(), 0x1234);
  EXPECT_EQ(r.U24(), 0x56789Au);
  EXPECT_EQ(r.U16Le(), 0xDEBC);
  EXPECT_EQ(r.U8(), 0xF0);
  EXPECT_EQ(r.Remaining(), 1u);
  EXPECT_FALSE(r.Complete());
  EXPECT_EQ(r.U8(), 0x01);
  EXPECT_TRUE(r.Complete());

  TByteReader le(b);
  EXPECT_EQ(le.U32Le(), 0x78563412u);
  EXPECT_EQ(le.U32(), 0x9ABCDEF0u);
}

// A read past the end reads nothing, returns 0 and the failure stays: later
// reads that would fit fail as well, so one check at the end covers them all.
TEST(ByteReader, FailureIsStickyAndReadsNothing) {
  const std::vector<uint8_t> b = {1, 2, 3};
  TByteReader r(b);
  EXPECT_EQ(r.U16(), 0x0102);
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.Position(), 2u);
  EXPECT_EQ(r.U8(), 0);
  EXPECT_TRUE(r.Bytes(1).empty());
  EXPECT_FALSE(r.Complete());
}

// A length-prefixed loop runs inside the bytes its length declares: an inner
// structure that overruns fails the sub-reader only; a length larger than
// what is left fails both.
TEST(ByteReader, SubReadersScopeLengthPrefixedLoops) {
  const std::vector<uint8_t> b = {0x03, 0xAA, 0xBB, 0xCC, 0x01, 0xDD, 0x09, 0xEE};
  TByteReader r(b);
  TByteReader first = r.Sub(r.U8());
  EXPECT_EQ(first.U16(), 0xAABB);
  EXPECT_EQ(first.U16(), 0u);  // past the sub-reader's end, not into the next field
  EXPECT_TRUE(first.Failed());
  EXPECT_FALSE(r.Failed());
  TByteReader second = r.Sub(r.U8());
  EXPECT_EQ(second.U8(), 0xDD);
  EXPECT_TRUE(second.Complete());
  TByteReader third = r.Sub(r.U8());  // declares 9, one byte left
  EXPECT_TRUE(third.Failed());
  EXPECT_EQ(third.Size(), 0u);
  EXPECT_TRUE(r.Failed());
}

TEST(ByteReader, EmptyInputAndRequire) {
  TByteReader r;
  EXPECT_TRUE(r.Complete());
  EXPECT_EQ(r.PeekU8(), 0);
  EXPECT_FALSE(r.Failed());
  EXPECT_FALSE(r.Require(false));
  EXPECT_TRUE(r.Failed());
}

TEST(ByteWriter, AppendsAndRoundTrips) {
  TByteWriter w;
  w.U16(0x1234);
  w.U32Le(0xA1B2C3D4);
  w.Text("ab");
  const size_t lengthAt = w.Size();
  w.U16(0);
  w.Fill(0xFF, 3);
  w.PatchU16(lengthAt, 3);
  w.F64Le(-2.5);
  ASSERT_FALSE(w.Failed());
  const std::vector<uint8_t> bytes = w.Take();
  TByteReader r(bytes);
  EXPECT_EQ(r.U16(), 0x1234);
  EXPECT_EQ(r.U32Le(), 0xA1B2C3D4u);
  EXPECT_EQ(r.Text(2), "ab");
  EXPECT_EQ(r.U16(), 3);
  EXPECT_EQ(r.Bytes(3).size(), 3u);
  EXPECT_EQ(r.F64Le(), -2.5);
  EXPECT_TRUE(r.Complete());
}

TEST(ByteWriter, FixedSpanFailsInsteadOfOverrunning) {
  std::array<uint8_t, 5> buf{};
  TByteWriter w{std::span<uint8_t>(buf)};
  w.U32(0x01020304);
  w.U16(0xFFFF);  // does not fit: nothing written
  EXPECT_TRUE(w.Failed());
  EXPECT_EQ(buf[4], 0);
  w.U8(9);  // still failed
  EXPECT_EQ(buf[4], 0);
  EXPECT_EQ(w.Size(), 4u);
  TByteWriter p{std::span<uint8_t>(buf)};
  p.U8(1);
  p.PatchU16(0, 7);  // only one byte written so far
  EXPECT_TRUE(p.Failed());
}

}  // namespace
}  // namespace orvane
