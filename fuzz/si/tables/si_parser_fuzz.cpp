// Fuzz target for the SI parser: the input is cut into 188-byte packets
// (with the sync byte forced on most, so that the fuzzer reaches the section
// assembly) on a few PIDs where every table is registered. The handler reads
// every lazily decoded list; the counters always add up.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "si/si_parser.h"
#include "si/tables/atsc_tables.h"
#include "si/tables/dvb_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  TSIParser parser([](TSITable& t) {
    if (auto* e = dynamic_cast<TEventInformationSection*>(t.Section.get())) (void)e->Events();
    if (auto* e = dynamic_cast<TATSCEventInformationSection*>(t.Section.get())) (void)e->Events();
    if (auto* e = dynamic_cast<TExtendedTextSection*>(t.Section.get())) (void)e->Text();
  });
  parser.CheckCrc = (size & 1) != 0;
  for (uint16_t pid : {uint16_t(0x00), uint16_t(0x12), uint16_t(0x1FFB)})
    for (int t = 0; t < 256; ++t)
      if (IsKnownTableId(uint8_t(t))) parser.AddTable(pid, uint8_t(t));
  std::vector<uint8_t> packet(188);
  uint64_t pushed = 0;
  for (size_t off = 0; off + 188 <= size; off += 188) {
    std::copy(data + off, data + off + 188, packet.begin());
    if (packet[0] != 0x46) packet[0] = 0x47;
    parser.PushPacket(packet.data());
    ++pushed;
  }
  const auto& s = parser.Stats();
  if (s.Packets != pushed) std::abort();
  if (s.Dispatched + s.NotCurrent + s.Filtered + s.UnknownTable + s.Truncated + s.LengthErrors + s.CrcErrors +
          s.Malformed + s.HandlerErrors !=
      s.Sections)
    std::abort();
  return 0;
}
