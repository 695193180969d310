#pragma once
// Counts new complete PATs on PID 0: a device proves that it receives a
// transponder by the PATs that arrive after a tune. Sections are assembled
// by the shared section assembler (CRC checked) and decoded by the one PAT
// decoder; what they drop is counted there.
#include <cstdint>
#include <vector>

#include "si/section_assembler.h"

namespace orvane {

class TPatCounter : private TSectionAssembler::ISink {
 public:
  TPatCounter();
  TPatCounter(const TPatCounter&) = delete;
  TPatCounter& operator=(const TPatCounter&) = delete;

  // Feeds one PID 0 packet (188 bytes, sync byte checked by the caller).
  // True when it completed a PAT section 0 that differs from the last one seen.
  bool Feed(const uint8_t* packet);
  // Forgets the last PAT, so the next complete one counts as new.
  void Reset();
  // Sections dropped as malformed: bad length, longer than a PAT may be,
  // not a PAT, or a bad CRC.
  uint64_t BadSections() const;
  const TSectionStats& Stats() const { return assembler_.Stats(); }

 private:
  bool OnSectionAssembled(std::span<const uint8_t> section, bool stopping) override;

  TSectionAssembler assembler_;
  std::vector<uint8_t> last_;  // last complete PAT section 0
  bool fresh_ = false;         // a new PAT completed in this packet
  uint64_t undecodable_ = 0;   // passed the CRC but is no PAT
};

}  // namespace orvane
