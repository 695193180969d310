// The SI parser: sections of several tables and PIDs from packets, which of
// them reach the owner, and the count of everything that does not.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "si/si_parser.h"
#include "si/tables/dvb_tables.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using test::Bytes;

constexpr uint16_t kEitPid = 0x12;

// An EIT section with `events` events of one short event descriptor each.
Bytes Eit(uint8_t tableId, uint16_t sid, uint8_t version, int events = 1, bool currentNext = true,
          size_t padTo = 0) {
  Bytes body = {0x03, 0xE9, 0x00, 0x85, 0x00, tableId};
  for (int i = 0; i < events; ++i) {
    Bytes d = test::Descriptor(0x4D, Bytes{'e', 'n', 'g', 4, 'N', 'e', 'w', 's', 0});
    Bytes ev = {uint8_t(i >> 8), uint8_t(i), 0xE4, 0xC7, 0x12, 0x00, 0x00, 0x00, 0x30, 0x00,
                uint8_t(0x80 | d.size() >> 8), uint8_t(d.size())};
    ev.insert(ev.end(), d.begin(), d.end());
    body.insert(body.end(), ev.begin(), ev.end());
  }
  if (padTo > body.size() + 12) {
    // One more event whose descriptor loop fills the section to padTo bytes.
    const size_t loop = padTo - body.size() - 12 - 12;
    Bytes ev = {0xFF, 0xFF, 0xE4, 0xC7, 0x12, 0, 0, 0, 0x30, 0, uint8_t(0x80 | loop >> 8), uint8_t(loop)};
    for (size_t left = loop; left > 0;) {
      const size_t n = std::min<size_t>(left - 2, 255);
      Bytes d = test::Descriptor(0xF0, Bytes(n, 0x55));
      ev.insert(ev.end(), d.begin(), d.end());
      left -= d.size();
    }
    body.insert(body.end(), ev.begin(), ev.end());
  }
  return test::MakeSection(tableId, sid, version, body, currentNext);
}

Bytes Tdt() { return {0x70, 0x70, 0x05, 0xE4, 0xC7, 0x12, 0x34, 0x56}; }

struct TRun {
  std::vector<std::string> seen;  // "pid/table_id/version"
  TSIParser parser{[this](TSITable& t) {
    seen.push_back(std::to_string(t.Pid) + "/" + std::to_string(t.TableId) + "/" + std::to_string(t.Section->Version));
  }};
  void Push(const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets) parser.PushPacket(p);
  }
  void Push(uint16_t pid, const std::vector<Bytes>& sections, uint8_t cc = 0) {
    test::TPacketiser p(pid, cc);
    for (const Bytes& s : sections) p.Add(s);
    Push(p.Packets());
  }
};

TEST(SiParser, SeveralSectionsPerPacketAndAcrossPackets) {
  TRun r;
  for (uint8_t t = 0x4E; t <= 0x6F; ++t) r.parser.AddTable(kEitPid, t);
  r.parser.AddTable(0x14, 0x70);
  // Two EIT sections in one packet, the first 0x4E, the second 0x50; then a
  // section of 4096 bytes over 23 packets; a TDT (short section) on another PID.
  const Bytes big = Eit(0x51, 7, 3, 1, true, 4096);
  ASSERT_EQ(big.size(), 4096u);
  r.Push(kEitPid, {Eit(0x4E, 7, 1), Eit(0x50, 7, 2), big});
  r.Push(0x14, {Tdt()});
  EXPECT_EQ(r.seen, (std::vector<std::string>{"18/78/1", "18/80/2", "18/81/3", "20/112/255"}));
  const TSITable* t = r.parser.Table(kEitPid, 0x51);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->Section, nullptr);
  const auto& eit = dynamic_cast<const TEventInformationSection&>(*t->Section);
  EXPECT_EQ(eit.Events().size(), 2u);
  EXPECT_FALSE(eit.EventsMalformed());
  EXPECT_EQ(t->Key, uint32_t(kEitPid) << 16 | 0x51);
  const auto& s = r.parser.Stats();
  EXPECT_EQ(s.Dispatched, 4u);
  EXPECT_EQ(s.Sections, 4u);
}

// Which complete sections reach the owner, and the counter of each that does not.
TEST(SiParser, SectionsNotTakenAreCountedByReason) {
  TRun r;
  r.parser.AddTable(kEitPid, 0x4E);
  r.parser.AddTable(kEitPid, 0x01);  // registered, but no class decodes it
  r.parser.SectionFilter = [](std::span<const uint8_t> s, uint16_t) {
    if (s[3] == 0 && s[4] == 99) throw std::runtime_error("filter");
    return !(s[3] == 0 && s[4] == 66);
  };
  Bytes badCrc = Eit(0x4E, 7, 5);
  badCrc.back() ^= 0xFF;
  Bytes tooShort = test::MakeSection(0x4E, 7, 7, Bytes{0x03, 0xE9, 0x00});  // no room for the EIT header
  // section_length 4095: more than the 4096 bytes any SI section may take.
  Bytes overlong = {0x4E, 0xBF, 0xFF};
  overlong.resize(4200, 0x00);
  r.Push(kEitPid, {Eit(0x4E, 7, 1), Eit(0x4E, 7, 2, 1, false), test::MakeSection(0x01, 0, 0, Bytes{1, 2, 3, 4}),
                   Eit(0x4E, 66, 3), Eit(0x4E, 99, 4), badCrc, tooShort, Eit(0x4F, 7, 9)});
  const auto& s = r.parser.Stats();
  EXPECT_EQ(r.seen, (std::vector<std::string>{"18/78/1"}));
  EXPECT_EQ(s.NotCurrent, 1u);
  EXPECT_EQ(s.UnknownTable, 2u);  // the CAT-like 0x01 (no class) and 0x4F (not registered)
  EXPECT_EQ(s.Filtered, 1u);
  EXPECT_EQ(s.HandlerErrors, 1u);
  EXPECT_EQ(s.CrcErrors, 1u);
  EXPECT_EQ(s.Malformed, 1u);
  // A bad section never replaced the good one.
  EXPECT_EQ(r.parser.Table(kEitPid, 0x4E)->Section->Version, 1);

  TRun o;
  o.parser.AddTable(kEitPid, 0x4E);
  o.Push(kEitPid, {overlong});
  EXPECT_EQ(o.parser.Stats().Truncated, 1u);
  EXPECT_TRUE(o.seen.empty());
}

TEST(SiParser, PacketsNotTakenAreCountedByReason) {
  TRun r;
  r.parser.AddTable(kEitPid, 0x4E);
  test::TPacketiser p(kEitPid);
  p.Add(Eit(0x4E, 7, 1, 20));  // about 4 packets
  std::vector<Bytes> packets = p.Packets();
  ASSERT_GE(packets.size(), 3u);
  Bytes noSync = packets[0];
  noSync[0] = 0x46;
  Bytes tei = packets[0];
  tei[1] |= 0x80;
  Bytes scrambled = packets[0];
  scrambled[3] |= 0x80;
  Bytes other = test::Packet(0x99, true, 0, {0});
  Bytes pointerPastEnd = test::Packet(kEitPid, true, 0, {190});
  Bytes badAdaptation = test::Packet(kEitPid, true, 0, {0}, 184);
  r.Push({noSync, tei, scrambled, other, pointerPastEnd, badAdaptation});
  // Then the section with a repeated packet (dropped), and again with a lost
  // packet (the section in progress is dropped).
  r.Push({packets[0], packets[1], packets[1]});
  for (size_t i = 2; i < packets.size(); ++i) r.Push({packets[i]});
  std::vector<Bytes> gap = packets;
  gap.erase(gap.begin() + 1);
  r.Push(gap);
  const auto& s = r.parser.Stats();
  EXPECT_EQ(s.NoSync, 1u);
  EXPECT_EQ(r.parser.ErrorCount(), 1u);
  EXPECT_EQ(s.ErrorPackets, 1u);
  EXPECT_EQ(s.Unusable, 2u);  // scrambled, adaptation field past the packet
  EXPECT_EQ(s.Unregistered, 1u);
  EXPECT_EQ(s.PointerPastEnd, 1u);
  EXPECT_EQ(s.Duplicates, 1u);
  EXPECT_EQ(s.ContinuityGaps, 1u);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"18/78/1"}));
  EXPECT_EQ(s.Packets, 6u + 3u + (packets.size() - 2) + gap.size());
}

// Stuffing after the last section of a packet ends the packet's sections;
// the next section start picks up again. An unregistered table_id after a
// section ends the run until the next start as well.
TEST(SiParser, StuffingAndUnregisteredTablesEndARun) {
  TRun r;
  r.parser.AddTable(kEitPid, 0x4E);
  const Bytes a = Eit(0x4E, 1, 1), b = Eit(0x4E, 2, 2), c = Eit(0x4E, 3, 3);
  Bytes payload = {0};
  payload.insert(payload.end(), a.begin(), a.end());
  payload.push_back(0xFF);
  payload.insert(payload.end(), b.begin(), b.end());  // after stuffing: never seen
  r.Push({test::Packet(kEitPid, true, 0, payload)});
  Bytes payload2 = {0};
  payload2.insert(payload2.end(), c.begin(), c.end());
  r.Push({test::Packet(kEitPid, true, 1, payload2)});
  EXPECT_EQ(r.seen, (std::vector<std::string>{"18/78/1", "18/78/3"}));
  EXPECT_EQ(r.parser.Stats().Incomplete, 0u);

  // A section whose declared length is longer than what arrives before the
  // next section start is cut off and counted.
  test::TPacketiser longOne(kEitPid, 2);
  longOne.Add(Eit(0x4E, 4, 4, 10));
  const std::vector<Bytes> parts = longOne.Packets();
  ASSERT_GE(parts.size(), 2u);
  r.Push({parts[0], test::Packet(kEitPid, true, 3, payload2)});
  EXPECT_EQ(r.parser.Stats().Incomplete, 1u);
  EXPECT_EQ(r.seen.size(), 3u);
}

TEST(SiParser, ResetRemoveAndClearFromTheHandler) {
  TSIParser* self = nullptr;
  int calls = 0;
  TSIParser parser([&](TSITable& t) {
    ++calls;
    if (t.Section->Version == 2) self->Clear();  // while the PID's buffer is being read
  });
  self = &parser;
  parser.AddTable(kEitPid, 0x4E);
  test::TPacketiser p(kEitPid);
  p.Add(Eit(0x4E, 1, 1));
  p.Add(Eit(0x4E, 1, 2));
  p.Add(Eit(0x4E, 1, 3));
  for (const Bytes& packet : p.Packets()) parser.PushPacket(packet);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(parser.Tables().empty());

  TRun r;
  r.parser.AddTable(kEitPid, 0x4E);
  r.Push(kEitPid, {Eit(0x4E, 1, 1)});
  EXPECT_NE(r.parser.Table(kEitPid, 0x4E)->Section, nullptr);
  r.parser.Reset();
  EXPECT_EQ(r.parser.Table(kEitPid, 0x4E)->Section, nullptr);
  EXPECT_EQ(r.parser.Stats().Packets, 0u);
  r.parser.RemoveTable(kEitPid, 0x4E);
  r.Push(kEitPid, {Eit(0x4E, 1, 4)});
  EXPECT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.parser.Stats().UnknownTable, 1u);
}

}  // namespace
}  // namespace orvane
