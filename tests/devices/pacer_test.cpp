// PCR pacing as a pure state machine: (PCR, time) in, wait out.
#include <gtest/gtest.h>

#include "devices/pcr_pacer.h"

namespace orvane {
namespace {

// A packet with a PCR of pcrMs (27 MHz value = ms * 27000).
std::array<uint8_t, 188> PcrPacket(uint16_t pid, int64_t pcr27) {
  // PcrPacket lays out a transport packet by hand. Byte 3 (0x30) says both an adaptation field and
  // a payload are present, with continuity counter 0. Byte 4 gives an adaptation field length of
  // 7, and byte 5 (0x10) sets the PCR flag. The remaining payload bytes keep the 0xFF fill.
  std::array<uint8_t, 188> p{};
  p.fill(0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = pid & 0xFF;
  p[3] = 0x30;
  p[4] = 7;
  p[5] = 0x10;
  // The 27 MHz value splits into a 90 kHz base, cut to 33 bits, and a 0..299 extension. For
  // example, 40 * kMs = 1,080,000 gives base 3600 and ext 0.
  const int64_t base = (pcr27 / 300) & ((int64_t(1) << 33) - 1), ext = pcr27 % 300;
  p[6] = static_cast<uint8_t>(base >> 25);
  p[7] = static_cast<uint8_t>(base >> 17);
  p[8] = static_cast<uint8_t>(base >> 9);
  p[9] = static_cast<uint8_t>(base >> 1);
  // This byte packs the lowest base bit, six reserved one bits (0x7E) and bit 8 of the 9-bit
  // extension.
  p[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
  p[11] = static_cast<uint8_t>(ext & 0xFF);
  return p;
}

constexpr int64_t kMs = 27000;

struct TStep {
  uint16_t Pid;
  int64_t Pcr;   // 27 MHz
  int64_t Now;   // ms
  int64_t Wait;  // expected
};

TEST(PcrPacerTest, Tables) {
  // wrapPcr - 20 * kMs encodes a base just below the top. The next PCR of 20 ms is therefore 40 ms
  // later across the wrap, which is why the expected wait is 40.
  const int64_t wrapPcr = (int64_t(1) << 33) * 300;  // first value after the wrap is 0
  struct TCase {
    const char* Name;
    bool Paced;
    std::vector<TStep> Steps;
  };
  // Each wait is counted from when the previous packet was due, not from when it arrived. In the
  // first case, 1120 ms is due at 5000 + 120 = 5120, so at 5100 the wait is 20.
  const std::vector<TCase> cases = {
      {"real time: waits the PCR distance minus the time spent", true,
       {{100, 1000 * kMs, 5000, 0}, {100, 1040 * kMs, 5000, 40}, {100, 1080 * kMs, 5040, 40}, {100, 1120 * kMs, 5100, 20}}},
      {"late packets go at once", true,
       {{100, 0, 0, 0}, {100, 40 * kMs, 500, 0}, {100, 80 * kMs, 500, 0}}},
      {"the first PCR PID paces; others are ignored", true,
       {{100, 0, 0, 0}, {200, 9000 * kMs, 0, 0}, {100, 50 * kMs, 0, 50}}},
      {"PID 0 and 8191 never pace", true, {{0, 0, 0, 0}, {8191, 40 * kMs, 0, 0}, {7, 10 * kMs, 0, 0}, {7, 30 * kMs, 0, 20}}},
      {"equal time: no wait", true, {{100, 0, 0, 0}, {100, 100, 0, 0}}},
      {"wrap of the 33-bit base continues smoothly", true,
       {{100, wrapPcr - 20 * kMs, 0, 0}, {100, 20 * kMs, 0, 40}, {100, 60 * kMs, 40, 40}}},
      {"forward jump: carries on from the old clock", true,
       {{100, 1000 * kMs, 0, 0}, {100, 1040 * kMs, 40, 0}, {100, 90000 * kMs, 40, 0}, {100, 90040 * kMs, 40, 40}}},
      {"backward jump: carries on from the old clock", true,
       {{100, 90000 * kMs, 0, 0}, {100, 1000 * kMs, 0, 0}, {100, 1040 * kMs, 0, 40}}},
      {"unpaced: never waits", false, {{100, 0, 0, 0}, {100, 1000 * kMs, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh pacer for each case keeps the chosen pacing PID and the clock from leaking between
    // cases.
    TPcrPacer pacer(c.Paced);
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const TStep& s = c.Steps[i];
      auto p = PcrPacket(s.Pid, s.Pcr);
      EXPECT_EQ(pacer.OnPacket(p.data(), s.Now), s.Wait) << "step " << i;
    }
  }
}

TEST(PcrPacerTest, WrapAndJumpAreCounted) {
  TPcrPacer pacer;
  const int64_t top = (int64_t(1) << 33) * 300;
  // a to b crosses the wrap 40 ms apart, while c lies far from b, so one wrap and then one jump
  // are counted.
  auto a = PcrPacket(5, top - 10 * kMs), b = PcrPacket(5, 30 * kMs), c = PcrPacket(5, 99999 * kMs);
  pacer.OnPacket(a.data(), 0);
  pacer.OnPacket(b.data(), 0);
  EXPECT_EQ(pacer.Wraps(), 1u);
  EXPECT_EQ(pacer.WrapOffset(), TPcrPacer::kWrapMs);
  pacer.OnPacket(c.data(), 0);
  EXPECT_EQ(pacer.Jumps(), 1u);
  EXPECT_EQ(pacer.PacingPid(), 5);
}

TEST(PcrPacerTest, PacketsWithoutAFullPcrFieldAreIgnored) {
  TPcrPacer pacer;
  auto p = PcrPacket(5, 0);
  // A PCR needs 7 bytes after the length byte: the flags byte plus 6 PCR bytes.
  p[4] = 6;  // adaptation field too short for a PCR
  EXPECT_EQ(pacer.OnPacket(p.data(), 0), 0);
  EXPECT_EQ(pacer.PacingPid(), 0);
  p = PcrPacket(5, 0);
  p[5] = 0x00;  // no PCR flag
  pacer.OnPacket(p.data(), 0);
  p = PcrPacket(5, 0);
  p[3] = 0x10;  // no adaptation field
  pacer.OnPacket(p.data(), 0);
  // None of the three packets carried a usable PCR, so no time was ever recorded.
  EXPECT_EQ(pacer.LastTime(), -1);
}

}  // namespace
}  // namespace orvane
