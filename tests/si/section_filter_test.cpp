#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "si/si_section.h"
#include "si/ts_packet.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using test::Bytes;
using test::MakePat;
using test::MakeSection;
using test::Packet;
using test::TPacketiser;

// A filter that records every section it hands out.
struct TRecorder {
  explicit TRecorder(TSISection& f) : filter(f) {
    f.OnSection = [this](TSISection&, std::span<const uint8_t> s) {
      sections.emplace_back(s.begin(), s.end());
      return stopAfter > 0 && int(sections.size()) >= stopAfter;
    };
  }
  void Push(const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets) filter.PushPacket(p);
  }
  TSISection& filter;
  std::vector<Bytes> sections;
  int stopAfter = 0;
};

Bytes Filler(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

// A private section of table 0x40 with a body of n bytes.
Bytes Section(size_t body, uint8_t seed, uint8_t table = 0x40) { return MakeSection(table, seed, seed & 0x1F, Filler(body, seed)); }

TEST(SectionFilter, AssemblesSectionsAsMuxersLayThemOut) {
  // Sizes chosen so that sections start mid-packet, several share a packet,
  // one spans four packets and one ends exactly at a packet end.
  struct Case { const char* name; std::vector<size_t> bodies; };
  for (const Case& c : {Case{"one small", {5}}, Case{"several per packet", {10, 20, 30, 4}},
                        Case{"across packets", {600, 5, 900}}, Case{"ends at packet end", {184 - 1 - 12, 40}},
                        Case{"largest that fits", {1024 - 12}}}) {
    SCOPED_TRACE(c.name);
    TSISection f(1024);
    f.SetTableIdRange(0x40, 0x4F);
    TRecorder r(f);
    TPacketiser pk(0x100, 5);
    std::vector<Bytes> expected;
    uint8_t seed = 1;
    for (size_t b : c.bodies) {
      expected.push_back(Section(b, seed++));
      pk.Add(expected.back());
    }
    r.Push(pk.Packets());
    EXPECT_EQ(r.sections, expected);
    EXPECT_EQ(f.Stats().CrcErrors, 0u);
  }
}

TEST(SectionFilter, RandomLayoutsDeliverEverySectionInOrder) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 40; ++round) {
    TSISection f(1024);
    f.SetTableIdRange(0x40, 0x4F);
    TRecorder r(f);
    TPacketiser pk(0x200, uint8_t(round));
    std::vector<Bytes> expected;
    const int n = 1 + int(rng() % 12);
    for (int i = 0; i < n; ++i) {
      expected.push_back(Section(rng() % 700, uint8_t(rng()), uint8_t(0x40 + rng() % 16)));
      pk.Add(expected.back());
    }
    r.Push(pk.Packets());
    ASSERT_EQ(r.sections, expected) << "round " << round;
  }
}

TEST(SectionFilter, StuffingEndsTheStreamUntilTheNextStart) {
  TSISection f(1024);
  f.SetTableIdRange(0x40, 0x40);
  TRecorder r(f);
  Bytes a = Section(10, 1), b = Section(20, 2), c = Section(30, 3);
  Bytes payload = test::Cat({{0x00}, a, b});  // pointer 0, two sections, then 0xFF stuffing
  r.Push({Packet(0x30, true, 0, payload)});
  EXPECT_EQ(r.sections, (std::vector<Bytes>{a, b}));
  EXPECT_FALSE(f.Synced());
  // A continuation packet is ignored while not synced; the next start resumes.
  r.Push({Packet(0x30, false, 1, c), Packet(0x30, true, 2, test::Cat({{0x00}, c}))});
  EXPECT_EQ(r.sections, (std::vector<Bytes>{a, b, c}));
}

TEST(SectionFilter, ContinuityDuplicatesAndGaps) {
  Bytes big = Section(400, 9);  // three packets
  TPacketiser pk(0x40);
  pk.Add(big);
  const std::vector<Bytes> p = pk.Packets();
  ASSERT_EQ(p.size(), 3u);
  struct Case { const char* name; std::vector<Bytes> packets; bool delivered; uint64_t dups, gaps; };
  const Case cases[] = {
      {"in order", {p[0], p[1], p[2]}, true, 0, 0},
      {"duplicate ignored", {p[0], p[1], p[1], p[2]}, true, 1, 0},
      {"lost packet", {p[0], p[2]}, false, 0, 1},
      {"reordered", {p[0], p[2], p[1]}, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSISection f(1024);
    f.SetTableIdRange(0x40, 0x40);
    TRecorder r(f);
    r.Push(c.packets);
    EXPECT_EQ(r.sections.size(), c.delivered ? 1u : 0u);
    if (c.delivered) EXPECT_EQ(r.sections[0], big);
    EXPECT_EQ(f.Stats().Duplicates, c.dups);
    EXPECT_EQ(f.Stats().ContinuityGaps, c.gaps);
  }
}

TEST(SectionFilter, SkipsUnusablePackets) {
  Bytes s = Section(20, 4);
  Bytes payload = test::Cat({{0x00}, s});
  struct Case { const char* name; Bytes packet; };
  const Case cases[] = {
      {"transport error", Packet(0x50, true, 0, payload, -1, true, 0, true)},
      {"scrambled", Packet(0x50, true, 0, payload, -1, true, 2)},
      {"no payload", Packet(0x50, true, 0, payload, -1, false)},
      {"adaptation field fills the packet", Packet(0x50, true, 0, {}, 183)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSISection f(1024);
    f.SetTableIdRange(0x40, 0x40);
    TRecorder r(f);
    r.Push({c.packet});
    EXPECT_TRUE(r.sections.empty());
    EXPECT_FALSE(f.Synced());
  }
  // An adaptation field before the payload is stepped over.
  TSISection f(1024);
  f.SetTableIdRange(0x40, 0x40);
  TRecorder r(f);
  r.Push({Packet(0x50, true, 0, payload, 20)});
  ASSERT_EQ(r.sections.size(), 1u);
  EXPECT_EQ(r.sections[0], s);
}

TEST(SectionFilter, PointerPastThePacketMarksItCorrupt) {
  // A section whose tail would arrive in the corrupt packet is not completed
  // from bytes beyond the packet, and nothing of the packet is used.
  Bytes s = Section(300, 5);
  TPacketiser pk(0x60);
  pk.Add(s);
  std::vector<Bytes> p = pk.Packets();
  ASSERT_EQ(p.size(), 2u);
  Bytes corrupt = p[1];
  corrupt[1] |= 0x40;  // claims a section start...
  corrupt[4] = 200;    // ...200 bytes further on: past the packet
  TSISection f(1024);
  f.SetTableIdRange(0x40, 0x40);
  TRecorder r(f);
  r.Push({p[0], corrupt});
  EXPECT_TRUE(r.sections.empty());
  EXPECT_FALSE(f.Synced());
  EXPECT_EQ(f.Stats().PointerPastEnd, 1u);
  EXPECT_EQ(f.FillCount(), 183);  // only the first packet's bytes were taken
  // A pointer that ends exactly at the packet end is a valid tail without a new start.
  Bytes tailOnly = Packet(0x60, true, 1, {});
  const size_t tail = s.size() - 183;
  tailOnly[4] = 183;
  for (size_t i = 0; i < 183; ++i) tailOnly[5 + i] = i < tail ? s[183 + i] : 0xFF;
  TSISection g(1024);
  g.SetTableIdRange(0x40, 0x40);
  TRecorder rg(g);
  rg.Push({p[0], tailOnly});
  EXPECT_EQ(rg.sections, std::vector<Bytes>{s});
  EXPECT_FALSE(g.Synced());
}

TEST(SectionFilter, CapacityCrcAndShortSections) {
  Bytes exact = Section(1024 - 12, 1);
  ASSERT_EQ(exact.size(), 1024u);
  Bytes tooLong = Section(1025 - 12, 2);
  Bytes bad = Section(30, 3);
  bad[20] ^= 0x55;
  Bytes tdt = {0x70, 0x70, 0x05, 0xC0, 0x79, 0x12, 0x34, 0x56};  // short form, total 8
  struct Case { const char* name; Bytes section; bool crc; uint8_t lo, hi; size_t delivered; };
  const Case cases[] = {
      {"1024 bytes fit", exact, true, 0x40, 0x40, 1024},
      {"1025 bytes cut and rejected", tooLong, true, 0x40, 0x40, 0},
      {"1025 bytes cut, CRC off", tooLong, false, 0x40, 0x40, 1024},
      {"bad CRC rejected", bad, true, 0x40, 0x40, 0},
      {"bad CRC handed out when off", bad, false, 0x40, 0x40, bad.size()},
      {"short form never passes", tdt, false, 0x70, 0x70, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSISection f(1024);
    f.SetTableIdRange(c.lo, c.hi);
    f.SetCheckCrc(c.crc);
    TRecorder r(f);
    TPacketiser pk(0x70);
    pk.Add(c.section);
    pk.Add(Section(8, 7, c.lo));  // a good section behind it in the same stream
    r.Push(pk.Packets());
    size_t got = 0;
    for (const Bytes& s : r.sections)
      if (s.size() != 20) got = s.size();  // 20 = the trailing good section
    EXPECT_EQ(got, c.delivered);
  }
}

TEST(SectionFilter, LargeSectionsBackToBackAreAllDelivered) {
  // The start of the next section must not be lost behind a nearly full buffer.
  TSISection f(1024);
  f.SetTableIdRange(0x40, 0x40);
  TRecorder r(f);
  TPacketiser pk(0x11);
  std::vector<Bytes> expected;
  for (uint8_t i = 0; i < 6; ++i) {
    expected.push_back(Section(1000, i));
    pk.Add(expected.back());
  }
  r.Push(pk.Packets());
  EXPECT_EQ(r.sections, expected);
}

TEST(SectionFilter, OutOfRangeTableIds) {
  Bytes a = Section(10, 1, 0x40), other = Section(10, 2, 0x50), b = Section(10, 3, 0x40);
  TSISection f(1024);
  f.SetTableIdRange(0x40, 0x40);
  TRecorder r(f);
  // The first section is skipped whatever its table id; after it an
  // out-of-range table id ends the stream until the next start.
  r.Push({Packet(0x12, true, 0, test::Cat({{0x00}, other, a})), Packet(0x12, true, 1, test::Cat({{0x00}, a, other, b}))});
  EXPECT_EQ(r.sections, (std::vector<Bytes>{a, a}));
  EXPECT_EQ(f.Stats().OutOfRange, 2u);
}

TEST(SectionFilter, StopResetAndHandlerFailures) {
  Bytes a = Section(10, 1), b = Section(10, 2), c = Section(10, 3);
  TSISection f(1024);
  f.SetTableIdRange(0x40, 0x40);
  TRecorder r(f);
  r.stopAfter = 1;
  int stoppedCalls = 0;
  f.OnStopped = [&](TSISection&) { ++stoppedCalls; return true; };
  // Only the first of two sections in one payload goes out.
  EXPECT_TRUE(f.PushBytes(nullptr, 0) == false);
  r.Push({Packet(0x13, true, 0, test::Cat({{0x00}, a, b}))});
  EXPECT_EQ(r.sections.size(), 1u);
  EXPECT_TRUE(f.Stopped());
  EXPECT_EQ(stoppedCalls, 1);
  r.Push({Packet(0x13, true, 1, test::Cat({{0x00}, c}))});
  EXPECT_EQ(r.sections.size(), 1u);
  f.HandledVersion = 7;
  f.Reset();
  EXPECT_EQ(f.HandledVersion, 255);
  r.stopAfter = 0;
  r.Push({Packet(0x13, true, 2, test::Cat({{0x00}, c}))});
  EXPECT_EQ(r.sections.size(), 2u);

  // A throwing handler counts as "go on".
  TSISection g(1024);
  g.SetTableIdRange(0x40, 0x40);
  int calls = 0;
  g.OnSection = [&](TSISection&, std::span<const uint8_t>) -> bool {
    ++calls;
    throw std::runtime_error("handler failed");
  };
  g.PushPacket(Packet(0x13, true, 0, test::Cat({{0x00}, a, b})).data());
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(g.Stopped());

  // A filter without a buffer never takes anything.
  TSISection none(0);
  EXPECT_TRUE(none.Stopped());
  none.Reset();
  EXPECT_TRUE(none.Stopped());
  EXPECT_TRUE(none.PushPacket(Packet(0x13, true, 0, test::Cat({{0x00}, a})).data()));
  EXPECT_TRUE(none.Section().empty());
}

TEST(SectionFilter, TinyBuffersDropEverything) {
  // Buffers too small for a section header or for any long-form section.
  TPacketiser pk(0x15);
  pk.Add(Section(300, 1));
  pk.Add(Section(10, 2));
  for (int capacity : {1, 2, 3, 11, 12}) {
    SCOPED_TRACE(capacity);
    TSISection f(capacity);
    f.SetTableIdRange(0x40, 0x40);
    f.SetCheckCrc(false);
    TRecorder r(f);
    r.Push(pk.Packets());
    for (const Bytes& s : r.sections) EXPECT_EQ(s.size(), size_t(capacity));
    EXPECT_LE(f.FillCount(), capacity);
  }
}

TEST(SectionFilter, VersionAndCurrentNextOfTheLastSection) {
  TPATSection pat;
  TRecorder r(pat);
  Bytes next = MakeSection(0x00, 1, 9, {0, 1, 0xE1, 0}, false);
  r.Push({Packet(0, true, 0, test::Cat({{0x00}, next}))});
  ASSERT_EQ(r.sections.size(), 1u);
  EXPECT_EQ(pat.Version(), 9);
  EXPECT_FALSE(pat.CurrentNext());
  EXPECT_EQ(pat.Pid(), 0);
  TSDTSection actual(false), all(true);
  EXPECT_EQ(actual.TableIdHigh(), 0x42);
  EXPECT_EQ(all.TableIdHigh(), 0x46);
  EXPECT_EQ(actual.Pid(), 0x11);
  TPMTSection pmt(0, 0xFFFF);
  pmt.SetPid(0x1000);
  EXPECT_EQ(pmt.Pid(), 0x1000);
}

TEST(SectionFilter, AssignCopiesNoMoreThanItHolds) {
  TSISection big(1024), small(64);
  big.SetTableIdRange(0x40, 0x40);
  big.SetCheckCrc(false);
  TRecorder r(big);
  TPacketiser pk(0x14);
  Bytes s = Section(500, 1);
  pk.Add(s);
  r.Push(pk.Packets());
  ASSERT_EQ(big.SectionLength(), int(s.size()));
  small.Assign(big);
  EXPECT_EQ(small.SectionLength(), 64);
  EXPECT_EQ(small.FillCount(), big.FillCount());  // 39 bytes of stuffing, within 64
  EXPECT_FALSE(small.CheckCrc());
  EXPECT_TRUE(std::equal(small.Section().begin(), small.Section().end(), s.begin()));
  TSISection copy(1024);
  copy.Assign(big);
  EXPECT_EQ(Bytes(copy.Section().begin(), copy.Section().end()), s);
  EXPECT_EQ(copy.Pid(), 0);
  EXPECT_EQ(copy.TableIdLow(), 0x40);
}

TEST(FindPmtPid, Lookups) {
  Bytes pat = MakePat(7, 0, {{0, 0x10}, {1, 0x100}, {2, 0x200}, {1, 0x300}});
  struct Case { uint16_t program; uint16_t pid; };
  for (Case c : {Case{1, 0x100}, Case{2, 0x200}, Case{0, 0}, Case{3, 0}}) EXPECT_EQ(FindPmtPid(pat, c.program), c.pid);
  EXPECT_EQ(FindPmtPid(MakePat(7, 0, {}), 1), 0);
  EXPECT_EQ(FindPmtPid(std::span<const uint8_t>(pat.data(), 15), 1), 0);  // (15 - 12) <= 3
}

}  // namespace
}  // namespace orvane
