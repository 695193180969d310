// The PAT counter: new complete PATs after a tune, through the shared
// section assembler and PAT decoder.
#include <gtest/gtest.h>

#include "devices/pat_counter.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using test::Bytes;

std::vector<Bytes> PatPackets(uint8_t version, uint8_t cc = 0, uint8_t number = 0, uint8_t last = 0) {
  test::TPacketiser pk(0, cc);
  pk.Add(test::MakeSection(0x00, 7, version, Bytes{0, 1, 0xE1, 0x00}, true, number, last));
  return pk.Packets();
}

TEST(PatCounter, CountsNewPatsOnlyAndTheMalformed) {
  Bytes badCrc = PatPackets(2)[0];
  badCrc[12] ^= 0x01;
  test::TPacketiser other(0, 5);
  other.Add(test::MakeSection(0x02, 7, 0, Bytes{0xE1, 0x00, 0xF0, 0x00}));  // a PMT on PID 0
  struct TCase {
    const char* Name;
    std::vector<Bytes> Packets;
    std::vector<bool> Fresh;  // per packet
    uint64_t Bad;
  };
  const std::vector<TCase> cases = {
      {"the same PAT twice counts once", {PatPackets(1)[0], PatPackets(1, 1)[0]}, {true, false}, 0},
      {"a new version counts", {PatPackets(1)[0], PatPackets(2, 1)[0]}, {true, true}, 0},
      {"section 1 does not count", {PatPackets(1, 0, 1, 1)[0]}, {false}, 0},
      {"a bad CRC is malformed", {badCrc}, {false}, 1},
      {"another table on PID 0 is malformed", other.Packets(), {false}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPatCounter counter;
    std::vector<bool> fresh;
    for (const Bytes& p : c.Packets) fresh.push_back(counter.Feed(p.data()));
    EXPECT_EQ(fresh, c.Fresh);
    EXPECT_EQ(counter.BadSections(), c.Bad);
  }
  // Reset forgets the last PAT: the same one counts again.
  TPatCounter counter;
  EXPECT_TRUE(counter.Feed(PatPackets(3)[0].data()));
  counter.Reset();
  EXPECT_TRUE(counter.Feed(PatPackets(3, 1)[0].data()));
  EXPECT_EQ(counter.Stats().Sections, 2u);
}

}  // namespace
}  // namespace orvane
