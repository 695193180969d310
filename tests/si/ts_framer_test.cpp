// The packet framer: one resynchronisation rule for every input.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "si/ts_framer.h"

namespace orvane {
namespace {

// n packets of `stride` bytes; packet i carries i in bytes 1..2 (the PID
// field) and filler after; the bytes between 188 and the stride are 0xEE.
std::vector<uint8_t> Stream(int n, size_t stride = 188) {
  std::vector<uint8_t> b;
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> p(stride, 0xEE);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(i >> 8 & 0x1F);
    p[2] = static_cast<uint8_t>(i);
    p[3] = 0x10;
    for (size_t k = 4; k < 188; ++k) p[k] = static_cast<uint8_t>(k % 0x40);  // never 0x47
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

struct TResult {
  std::vector<int> ids;
  uint64_t skipped = 0;
};

// Feeds in chunks of the given sizes (cycled), then flushes.
TResult Frame(const std::vector<uint8_t>& b, std::vector<size_t> chunks, size_t stride = 188) {
  TTsFramer f(stride);
  TResult r;
  auto take = [&](const uint8_t* p) { r.ids.push_back(TsPid(p)); };
  size_t at = 0, c = 0;
  while (at < b.size()) {
    const size_t n = std::min(chunks[c++ % chunks.size()], b.size() - at);
    f.Feed(std::span<const uint8_t>(b.data() + at, n), take);
    at += n;
  }
  f.Flush(take);
  r.skipped = f.SkippedBytes();
  return r;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

// Whatever the chunk sizes, a clean stream comes out whole, in order, with
// nothing skipped.
TEST(TsFramer, CleanStreamInAnyChunking) {
  const std::vector<uint8_t> b = Stream(50);
  for (const auto& chunks : std::vector<std::vector<size_t>>{
           {b.size()}, {188}, {1}, {187}, {189}, {7, 300, 1, 188, 376}, {100000}}) {
    const TResult r = Frame(b, chunks);
    EXPECT_EQ(r.ids, Range(0, 50)) << chunks[0];
    EXPECT_EQ(r.skipped, 0u) << chunks[0];
  }
}

struct TDamage {
  const char* name;
  size_t stride;
  std::vector<std::pair<size_t, uint8_t>> set;  // byte offset, new value
  size_t garbageAt;                              // insert this many 0x00 bytes at garbageOffset
  size_t garbageOffset;
  std::vector<int> expect;
  uint64_t skipped;
};

TEST(TsFramer, DamageIsSkippedAndCounted) {
  std::vector<int> all = Range(0, 20);
  std::vector<int> no3 = all;
  no3.erase(no3.begin() + 3);
  std::vector<int> no0 = Range(1, 20);
  const std::vector<TDamage> cases = {
      // A damaged sync byte loses that one packet; the next is found again.
      {"sync byte of packet 3", 188, {{3 * 188, 0x46}}, 0, 0, no3, 188},
      // Garbage inserted between packets is skipped, nothing else lost.
      {"17 bytes between 4 and 5", 188, {}, 17, 5 * 188, all, 17},
      // Leading garbage containing a false 0x47.
      {"false sync in leading junk", 188, {}, 50, 0, all, 50},
      {"M2TS sync of packet 0", 192, {{4, 0x00}}, 0, 0, no0, 4 + 188 + 4},
      {"204-byte packets", 204, {}, 0, 0, all, 0},
  };
  for (const TDamage& c : cases) {
    std::vector<uint8_t> b = Stream(20, c.stride);
    if (c.stride == 192) {
      // M2TS: the sync byte follows a 4-byte prefix; rotate so that each
      // unit is prefix + packet.
      std::vector<uint8_t> m;
      for (int i = 0; i < 20; ++i) {
        m.insert(m.end(), {0, 0, 0, 0});
        m.insert(m.end(), b.begin() + i * 192, b.begin() + i * 192 + 188);
      }
      b = m;
    }
    for (auto [at, v] : c.set) b[at] = v;
    if (c.garbageAt) {
      std::vector<uint8_t> junk(c.garbageAt, 0x00);
      if (c.garbageOffset == 0) junk[10] = 0x47;
      b.insert(b.begin() + c.garbageOffset, junk.begin(), junk.end());
    }
    for (const auto& chunks : std::vector<std::vector<size_t>>{{b.size()}, {1}, {61}, {188, 5}}) {
      const TResult r = Frame(b, chunks, c.stride);
      EXPECT_EQ(r.ids, c.expect) << c.name << " chunk " << chunks[0];
      EXPECT_EQ(r.skipped, c.skipped) << c.name << " chunk " << chunks[0];
    }
  }
}

// In step, a sync byte is still checked against the next packet's: a packet
// that another packet starts inside was cut short (or was junk that began
// with 0x47) and is skipped; a whole packet before damage is kept.
TEST(TsFramer, DamageInStepKeepsWholePacketsOnly) {
  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<int> expect;
    uint64_t skipped;
  };
  const std::vector<uint8_t> b = Stream(12);
  std::vector<uint8_t> cut = b;
  cut.erase(cut.begin() + 5 * 188 + 40, cut.begin() + 5 * 188 + 140);  // packet 5 lost 100 bytes
  std::vector<uint8_t> junk = b;
  const uint8_t j[] = {0x47, 0x00, 0x12, 0x47, 0x99};
  junk.insert(junk.begin() + 4 * 188, std::begin(j), std::end(j));
  std::vector<uint8_t> twoFlips = b;
  twoFlips[6 * 188] = 0x00;
  twoFlips[7 * 188] = 0x46;
  std::vector<int> no5 = Range(0, 12), no67 = Range(0, 12);
  no5.erase(no5.begin() + 5);
  no67.erase(no67.begin() + 6, no67.begin() + 8);
  const std::vector<TCase> cases = {
      {"a packet cut short", cut, no5, 88},
      {"junk beginning with a sync byte", junk, Range(0, 12), 5},
      {"two sync bytes in a row damaged", twoFlips, no67, 2 * 188},
  };
  for (const TCase& c : cases)
    for (const auto& chunks : std::vector<std::vector<size_t>>{{c.bytes.size()}, {61}, {1000, 7}}) {
      const TResult r = Frame(c.bytes, chunks);
      EXPECT_EQ(r.ids, c.expect) << c.name << " chunk " << chunks[0];
      EXPECT_EQ(r.skipped, c.skipped) << c.name << " chunk " << chunks[0];
    }
}

// A source of whole packets starts in step: a single packet passes at once.
// Searching, the same packet waits for its confirmation (or the end).
TEST(TsFramer, AlignedStartTakesTheFirstPacketAtOnce) {
  const std::vector<uint8_t> one = Stream(1);
  for (auto start : {TTsFramer::TStart::Aligned, TTsFramer::TStart::Search}) {
    TTsFramer f(188, start);
    int n = 0;
    f.Feed(one, [&](const uint8_t*) { ++n; });
    EXPECT_EQ(n, start == TTsFramer::TStart::Aligned ? 1 : 0);
    f.Reset();  // back to the start mode
    EXPECT_EQ(f.Synced(), start == TTsFramer::TStart::Aligned);
  }
  // Junk in front of an aligned source: sync is lost at once and found again.
  std::vector<uint8_t> b = Stream(3);
  b.insert(b.begin(), 10, 0x00);
  TTsFramer f(188, TTsFramer::TStart::Aligned);
  std::vector<int> ids;
  f.Feed(b, [&](const uint8_t* p) { ids.push_back(TsPid(p)); });
  f.Flush([&](const uint8_t* p) { ids.push_back(TsPid(p)); });
  EXPECT_EQ(ids, Range(0, 3));
  EXPECT_EQ(f.SkippedBytes(), 10u);
  EXPECT_EQ(f.SyncLosses(), 1u);
}

// The last packet has no successor to confirm it: Flush takes it when its
// sync byte is in place, and counts a short tail as skipped.
TEST(TsFramer, FlushTakesTheLastPacketAndCountsAShortTail) {
  std::vector<uint8_t> b = Stream(1);
  TTsFramer f;
  int n = 0;
  f.Feed(b, [&](const uint8_t*) { ++n; });
  EXPECT_EQ(n, 0);  // unconfirmed, out of sync at the start
  f.Flush([&](const uint8_t*) { ++n; });
  EXPECT_EQ(n, 1);

  std::vector<uint8_t> c = Stream(3);
  c.resize(c.size() - 100);
  const TResult r = Frame(c, {c.size()});
  EXPECT_EQ(r.ids, Range(0, 2));
  EXPECT_EQ(r.skipped, 88u);
}

TEST(TsFramer, RandomBytesYieldNothingAndAreAllCounted) {
  std::mt19937 rng(7);
  std::vector<uint8_t> b(1 << 16);
  for (auto& x : b) x = static_cast<uint8_t>(rng() % 0x47);  // no sync byte at all
  const TResult r = Frame(b, {4096});
  EXPECT_TRUE(r.ids.empty());
  EXPECT_EQ(r.skipped, b.size());
}

TEST(TsFramer, ResetForgetsHeldBytesAndSync) {
  const std::vector<uint8_t> b = Stream(4);
  TTsFramer f;
  std::vector<int> ids;
  auto take = [&](const uint8_t* p) { ids.push_back(TsPid(p)); };
  f.Feed(std::span<const uint8_t>(b.data(), 188 * 2 + 50), take);
  EXPECT_TRUE(f.Synced());
  EXPECT_EQ(f.Held(), 50u);
  f.Reset();
  EXPECT_FALSE(f.Synced());
  EXPECT_EQ(f.Held(), 0u);
  f.Feed(std::span<const uint8_t>(b.data() + 188 * 3, 188), take);
  f.Flush(take);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 3}));
}

}  // namespace
}  // namespace orvane
