// Arbitrary bytes as a run of 188-byte packets (sync byte forced) into a
// section filter of fuzzed capacity and table range (and so the section
// assembler), the PMT follower and the probe; and the same bytes as a whole
// input to the probe's grid search and framer. Nothing may read outside a
// packet or the filter's buffer. Everything runs in memory.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "si/pmt_parser.h"
#include "si/si_section.h"
#include "si/ts_probe.h"

using namespace orvane;

// The same bytes as a whole input, in memory: packet grid, framing with
// resynchronisation, the tables.
static void ProbeBytes(const uint8_t* data, size_t size) {
  TProbeResult r;
  std::string error;
  (void)ProbeTsBytes(std::span<const uint8_t>(data, size), r, error, 1 << 20);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProbeBytes(data, size);
  if (size < 4) return 0;
  const int capacity = 1 + (data[0] | (data[1] & 0x07) << 8);  // 1..2048
  TSISection filter(capacity);
  filter.SetTableIdRange(data[2], static_cast<uint8_t>(data[2] | (data[3] & 0x0F)));
  filter.SetCheckCrc(data[1] & 0x80);
  size_t sections = 0;
  filter.OnSection = [&](TSISection& f, std::span<const uint8_t> s) {
    sections += s.size();
    (void)FindPmtPid(s, 1);
    return (s.size() & 0x3F) == 0x3F;  // sometimes ask to stop
  };
  TPMTParser parser;
  parser.Start(1, 0x100, 0, 0, data[3] >> 6, "Fuzz (F)");
  TTsProbe probe;
  data += 4;
  size -= 4;
  uint8_t packet[188];
  for (size_t at = 0; at < size; at += 188) {
    std::memset(packet, 0xFF, sizeof packet);
    std::memcpy(packet, data + at, std::min<size_t>(188, size - at));
    packet[0] = 0x47;
    filter.PushPacket(packet);
    parser.PushPacket(packet);
    parser.Acknowledge();
    probe.PushPacket(packet);
    if ((at / 188) % 7 == 6) filter.Reset();
  }
  std::vector<uint8_t> ca = parser.BuildCaPmt(packet[5] & 1);
  (void)probe.Result();
  TSISection copy(capacity / 2 + 1);
  copy.Assign(filter);
  return static_cast<int>((sections + ca.size() + copy.Section().size()) & 0);
}
