// The TS payload collector of orvane-cli format on hand-made packets.
#include "si/format/pes_payload.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;

// One packet: header, optional adaptation field of `stuffing` bytes, payload
// padded with 0xFF.
Bytes Packet(uint16_t pid, bool pusi, int cc, const Bytes& payload, int stuffing = -1, uint8_t extra = 0) {
  // Byte 3 combines extra, the adaptation control (0x30 with an adaptation field, 0x10 for payload
  // only) and the low four bits of cc. The scrambled case passes 0x80 as extra.
  Bytes p = {0x47, uint8_t((pusi ? 0x40 : 0) | (pid >> 8)), uint8_t(pid & 0xFF),
             uint8_t(extra | (stuffing >= 0 ? 0x30 : 0x10) | (cc & 0x0F))};
  // The adaptation field is a length byte followed by that many 0xFF bytes. A stuffing of 190
  // overruns the packet and is cut off by the resize below.
  if (stuffing >= 0) {
    p.push_back(uint8_t(stuffing));
    p.insert(p.end(), size_t(stuffing), 0xFF);
  }
  p.insert(p.end(), payload.begin(), payload.end());
  // resize both pads short packets and truncates overlong ones to 188 bytes.
  p.resize(188, 0xFF);
  return p;
}

// The PES length field is 0, and the header is 9 bytes plus headerLength bytes of 0x21 filler,
// which makes 14 with the default.
Bytes Pes(uint8_t streamId, const Bytes& data, uint8_t headerLength = 5) {
  Bytes p = {0, 0, 1, streamId, 0, 0, 0x80, 0x80, headerLength};
  p.insert(p.end(), headerLength, 0x21);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

Bytes Fill(uint8_t v, size_t n) { return Bytes(n, v); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The first PES is 14 + 160 = 174 bytes in a 184-byte payload, so 10 filler bytes follow it. The
// 0x200 packet is skipped, and the next 0x100 packet adds 184 bytes, so the second PES starts at
// 170 + 184 = 354.
TEST(PesPayload, CollectsPayloadAcrossPacketsAndPesStarts) {
  Bytes first = Pes(0xC0, Fill(0xA1, 160));
  Bytes ts = Cat({Packet(0x100, true, 0, first), Packet(0x200, true, 0, Fill(0x55, 184)),
                  Packet(0x100, false, 1, Fill(0xA2, 184)),
                  Packet(0x100, true, 2, Pes(0xC0, Fill(0xA3, 100)), 60)});
  TPesPayloadCollector c(0x100);
  // Fed in awkward pieces.
  for (size_t i = 0; i < ts.size(); i += 77) c.Push(std::span<const uint8_t>(ts).subspan(i, std::min<size_t>(77, ts.size() - i)));
  const Bytes& es = c.Payload();
  // The first packet's payload ends in 10 filler bytes, which belong to the PES.
  ASSERT_EQ(c.PesStarts(), (std::vector<size_t>{0, 170 + 184}));
  EXPECT_EQ(Bytes(es.begin(), es.begin() + 160), Fill(0xA1, 160));
  EXPECT_EQ(Bytes(es.begin() + 170, es.begin() + 170 + 184), Fill(0xA2, 184));
  // The last packet: 60 bytes of stuffing, a 14-byte header, 100 bytes, then padding.
  EXPECT_EQ(es[c.PesStarts()[1]], 0xA3);
  // 188 − 4 header bytes − 61 adaptation bytes − 14 PES header bytes leaves 109 bytes: 100 of data
  // and 9 of padding.
  EXPECT_EQ(es.size(), c.PesStarts()[1] + 188 - 4 - 61 - 14);
  // Only the three packets on PID 0x100 are counted.
  EXPECT_EQ(c.Counters().packets, 3u);
}

TEST(PesPayload, HeaderSplitOverTwoPackets) {
  // The 209-byte header fills the first packet's 184 bytes and 25 bytes of the second, which
  // leaves 368 − 209 = 159 data bytes.
  Bytes pes = Pes(0xE0, Fill(0x77, 300), 200);  // 209-byte header
  Bytes ts = Cat({Packet(0x100, true, 5, Bytes(pes.begin(), pes.begin() + 184)),
                  Packet(0x100, false, 6, Bytes(pes.begin() + 184, pes.begin() + 368))});
  TPesPayloadCollector c(0x100);
  c.Push(ts);
  ASSERT_EQ(c.PesStarts().size(), 1u);
  EXPECT_EQ(c.Payload(), Fill(0x77, 368 - 209));
}

// A cc jump from 0 to 2 drops the unfinished PES: the first packet's 170 bytes stay, and nothing
// after them is kept because no new PES start follows. A repeated cc 0 is ignored as a duplicate.
// The 105 bytes of garbage before the packets are skipped and counted, which leaves 170 + 184
// bytes.
TEST(PesPayload, DropsWhatCannotBeTrusted) {
  struct {
    const char* what;
    Bytes ts;
    size_t payload;
    // Points to the counter that must be nonzero afterwards. Rows with nullptr check only the
    // payload size.
    uint64_t TPesPayloadCollector::TCounters::*counter;
  } const cases[] = {
      {"continuity gap drops the PES in progress",
       Cat({Packet(0x100, true, 0, Pes(0xC0, Fill(1, 10))), Packet(0x100, false, 2, Fill(2, 184)),
            Packet(0x100, false, 3, Fill(3, 184))}),
       184 - 14, &TPesPayloadCollector::TCounters::continuityGaps},
      {"duplicate packet ignored",
       Cat({Packet(0x100, true, 0, Pes(0xC0, Fill(1, 10))), Packet(0x100, false, 0, Fill(2, 184))}), 184 - 14,
       nullptr},
      {"transport error", Cat({Packet(0x100, true, 0, Pes(0xC0, Fill(1, 10))), Packet(0x100, false, 1, Fill(2, 184))})
                              , 0, nullptr},
      {"adaptation field longer than the packet", Packet(0x100, true, 0, Pes(0xC0, Fill(1, 10)), 190), 0,
       &TPesPayloadCollector::TCounters::badAdaptation},
      {"scrambled", Packet(0x100, true, 0, Pes(0xC0, Fill(1, 10)), -1, 0x80), 0,
       &TPesPayloadCollector::TCounters::errorPackets},
      {"no PES start code", Packet(0x100, true, 0, Fill(0x12, 50)), 0, &TPesPayloadCollector::TCounters::badPesHeaders},
      {"payload before any PES start", Packet(0x100, false, 0, Fill(0x12, 184)), 0, nullptr},
      {"garbage before the packets", Cat({Fill(0x47, 5), Fill(0, 100), Packet(0x100, true, 0, Pes(0xC0, Fill(9, 10))),
                                          Packet(0x100, false, 1, Fill(9, 184)), Packet(0x101, false, 0, {})}),
       184 - 14 + 184, &TPesPayloadCollector::TCounters::skippedBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes ts = c.ts;
    // Packet has no parameter for the transport error bit, so it is set on byte 1 of the first
    // packet. The collector drops that packet, and the second packet has no PES start, so nothing
    // is collected.
    if (std::string(c.what) == "transport error") ts[1] |= 0x80;
    TPesPayloadCollector col(0x100);
    col.Push(ts);
    EXPECT_EQ(col.Payload().size(), c.payload);
    if (c.counter) {
      EXPECT_GT(col.Counters().*(c.counter), 0u);
    }
  }
}

TEST(PesPayload, StopsAtItsLimit) {
  Bytes ts;
  for (int i = 0; i < 50; ++i) {
    Bytes p = i == 0 ? Packet(0x100, true, 0, Pes(0xC0, Fill(1, 100))) : Packet(0x100, false, i, Fill(2, 184));
    ts.insert(ts.end(), p.begin(), p.end());
  }
  // The first packet gives 170 bytes and each later packet 184. The sixth packet would reach 170 +
  // 5 × 184 = 1090, so it is cut at the 1000-byte limit.
  TPesPayloadCollector c(0x100, 1000);
  c.Push(ts);
  EXPECT_TRUE(c.Full());
  EXPECT_EQ(c.Payload().size(), 1000u);
}

}  // namespace
}  // namespace orvane
