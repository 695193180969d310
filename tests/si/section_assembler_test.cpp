// The section assembler counts every packet and section it drops, by reason.
#include <gtest/gtest.h>

#include <stdexcept>

#include "si/section_assembler.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using test::Bytes;
using test::Packet;
using test::TPacketiser;

// Records the sections; may throw or ask to stop.
class TSink : public TSectionAssembler::ISink {
 public:
  // Returning false lets assembly go on, and the second argument is ignored. The flag is cleared
  // before the throw, so only the first section after arming fails.
  bool OnSectionAssembled(std::span<const uint8_t> s, bool) override {
    if (throwOnNext) {
      throwOnNext = false;
      throw std::runtime_error("receiver failed");
    }
    sections.emplace_back(s.begin(), s.end());
    return false;
  }
  std::vector<Bytes> sections;
  bool throwOnNext = false;
};

// The body bytes are seed + i*3, wrapping in uint8_t. The default table 0x40 lies inside the range
// set before the packets are pushed.
Bytes Section(size_t body, uint8_t seed, uint8_t table = 0x40) {
  Bytes b(body);
  for (size_t i = 0; i < body; ++i) b[i] = uint8_t(seed + i * 3);
  return test::MakeSection(table, seed, 0, b);
}

// All sections go onto one PID back to back, with continuity counters starting at cc.
std::vector<Bytes> Packetise(std::initializer_list<Bytes> sections, uint16_t pid = 0x40, uint8_t cc = 0) {
  TPacketiser pk(pid, cc);
  for (const Bytes& s : sections) pk.Add(s);
  return pk.Packets();
}

TEST(SectionAssembler, CountsEveryDropByReason) {
  const Bytes small = Section(20, 1), big = Section(400, 2), other = Section(20, 3, 0x50);
  Bytes badCrc = Section(30, 4);
  // Flipping one body bit makes the CRC check fail.
  badCrc[15] ^= 0x01;
  const std::vector<Bytes> bigPackets = Packetise({big});  // three packets
  // A section cut short: its second packet starts the next section at once.
  Bytes cutShort = bigPackets[1];
  // Bit 0x40 of byte 1 is the payload unit start flag. With no adaptation field, byte 4 is the
  // pointer, so 0 starts small at once and the big section, still incomplete, counts as Truncated.
  cutShort[1] |= 0x40;
  cutShort[4] = 0;  // pointer 0: a new section begins, the old one is incomplete
  for (size_t i = 0; i < small.size(); ++i) cutShort[5 + i] = small[i];
  // The 0xFF stuffing after small ends the section run in this packet.
  for (size_t i = 5 + small.size(); i < 188; ++i) cutShort[i] = 0xFF;
  Bytes pointerPast = bigPackets[1];
  pointerPast[1] |= 0x40;
  // A pointer of 200 goes past the 183 bytes that follow it, so nothing of the packet is used.
  pointerPast[4] = 200;
  // Byte 1, 0x70, has the syntax bit 0x80 clear and a length field of 5, so the section is 3 + 5 =
  // 8 bytes long and counts as a short section.
  const Bytes shortForm = {0x40, 0x70, 0x05, 0xC0, 0x79, 0x12, 0x34, 0x56};  // total 8
  // A section with an 1100-byte body does not fit the 1024-byte buffer: it counts as Oversized,
  // and the cut copy also fails its CRC.
  const Bytes oversized = Section(1100, 5);

  struct TCase {
    const char* Name;
    std::vector<Bytes> Packets;
    size_t Delivered;
    TSectionStats Expect;  // only the drop counters are compared
  };
  // Sets only the named counters; the others keep their default values.
  auto stats = [](auto set) {
    TSectionStats s;
    set(s);
    return s;
  };
  const std::vector<TCase> cases = {
      {"clean", Packetise({small, big}), 2, {}},
      {"bad CRC", Packetise({badCrc, small}), 1, stats([](TSectionStats& s) { s.CrcErrors = 1; })},
      {"table_id out of range", Packetise({small, other}), 1, stats([](TSectionStats& s) { s.OutOfRange = 1; })},
      {"bad length (short form)", Packetise({shortForm}), 0, stats([](TSectionStats& s) { s.ShortSections = 1; })},
      {"longer than the buffer", Packetise({oversized}), 0,
       stats([](TSectionStats& s) { s.Oversized = 1; s.CrcErrors = 1; })},
      {"truncated by the next section", {bigPackets[0], cutShort}, 1,
       stats([](TSectionStats& s) { s.Truncated = 1; })},
      {"pointer past the payload", {bigPackets[0], pointerPast}, 0,
       stats([](TSectionStats& s) { s.PointerPastEnd = 1; })},
      {"CC discontinuity", {bigPackets[0], bigPackets[2]}, 0, stats([](TSectionStats& s) { s.ContinuityGaps = 1; })},
      {"duplicate", {bigPackets[0], bigPackets[1], bigPackets[1], bigPackets[2]}, 1,
       stats([](TSectionStats& s) { s.Duplicates = 1; })},
      {"transport error and scrambled packets",
       {Packet(0x40, true, 0, test::Cat({{0x00}, small}), -1, true, 0, true),
        Packet(0x40, true, 0, test::Cat({{0x00}, small}), -1, true, 2)},
       0, stats([](TSectionStats& s) { s.ErrorPackets = 1; s.Unusable = 1; })},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSink sink;
    TSectionAssembler a(1024, sink);
    a.SetTableIdRange(0x40, 0x40);
    for (const Bytes& p : c.Packets) a.PushPacket(p.data());
    EXPECT_EQ(sink.sections.size(), c.Delivered);
    const TSectionStats& s = a.Stats();
    // Every pushed packet is counted, dropped ones included.
    EXPECT_EQ(s.Packets, c.Packets.size());
    EXPECT_EQ(s.Sections, c.Delivered);
    EXPECT_EQ(s.CrcErrors, c.Expect.CrcErrors);
    EXPECT_EQ(s.OutOfRange, c.Expect.OutOfRange);
    EXPECT_EQ(s.ShortSections, c.Expect.ShortSections);
    EXPECT_EQ(s.Oversized, c.Expect.Oversized);
    EXPECT_EQ(s.Truncated, c.Expect.Truncated);
    EXPECT_EQ(s.PointerPastEnd, c.Expect.PointerPastEnd);
    EXPECT_EQ(s.ContinuityGaps, c.Expect.ContinuityGaps);
    EXPECT_EQ(s.Duplicates, c.Expect.Duplicates);
    EXPECT_EQ(s.ErrorPackets, c.Expect.ErrorPackets);
    EXPECT_EQ(s.Unusable, c.Expect.Unusable);
    EXPECT_EQ(s.HandlerExceptions, 0u);
  }
}

// A receiver that throws is counted, and assembly goes on with the next section.
TEST(SectionAssembler, AThrowingReceiverIsCountedAndAssemblyGoesOn) {
  const Bytes a1 = Section(20, 1), a2 = Section(30, 2);
  TSink sink;
  // Arming the sink makes a1 throw; PushPacket must not pass the exception on, and a2 must still
  // arrive.
  sink.throwOnNext = true;
  TSectionAssembler a(1024, sink);
  for (const Bytes& p : Packetise({a1, a2})) a.PushPacket(p.data());
  EXPECT_EQ(sink.sections, std::vector<Bytes>{a2});
  EXPECT_EQ(a.Stats().HandlerExceptions, 1u);
}

}  // namespace
}  // namespace orvane
