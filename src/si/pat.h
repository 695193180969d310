#pragma once
// The program association table (ISO/IEC 13818-1 2.4.4.3): the one decoder
// of PAT sections, shared by the PMT follower, the probe and the device's
// PAT counter.
#include <cstdint>
#include <span>
#include <vector>

#include "common/byte_reader.h"

namespace orvane {

struct TPatProgram {
  uint16_t Number = 0;  // program_number; 0 lists the network PID
  uint16_t PmtPid = 0;  // program_map_PID (network_PID for program 0)
};

struct TPat {
  uint16_t TransportStreamId = 0;
  uint8_t Version = 0;
  bool CurrentNext = false;
  uint8_t SectionNumber = 0;
  uint8_t LastSectionNumber = 0;
  std::vector<TPatProgram> Programs;  // in section order
};

// Walks the program loop of a PAT section (header to CRC): (size - 12) / 4
// four-byte entries from byte 8, the CRC left out. fn(const TPatProgram&)
// returns false to stop.
template <typename F>
void ForEachPatProgram(std::span<const uint8_t> section, F&& fn) {
  if (section.size() < 12) return;
  TByteReader r(section.subspan(8, (section.size() - 12) / 4 * 4));
  while (!r.AtEnd()) {
    TPatProgram p;
    p.Number = r.U16();
    p.PmtPid = r.U16() & 0x1FFF;
    if (!fn(p)) return;
  }
}

// Decodes one PAT section (table_id 0, header to CRC; the CRC is checked by
// the section filter, not here). False, leaving out untouched, when the
// section is not a PAT or is shorter than its section_length says.
bool DecodePat(std::span<const uint8_t> section, TPat& out);

}  // namespace orvane
