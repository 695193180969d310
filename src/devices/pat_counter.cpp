#include "devices/pat_counter.h"

#include <algorithm>

#include "si/pat.h"

namespace orvane {

namespace {
constexpr int kMaxPatSection = 1024;
}

TPatCounter::TPatCounter() : assembler_(kMaxPatSection, *this) { assembler_.SetTableIdRange(0x00, 0x00); }

void TPatCounter::Reset() {
  assembler_.Reset();
  last_.clear();
}

uint64_t TPatCounter::BadSections() const {
  const TSectionStats& s = assembler_.Stats();
  // An oversized section is cut to the buffer and then fails its CRC: counted once.
  return s.ShortSections + s.OutOfRange + s.CrcErrors + undecodable_;
}

bool TPatCounter::Feed(const uint8_t* p) {
  fresh_ = false;
  assembler_.PushPacket(p);
  return fresh_;
}

bool TPatCounter::OnSectionAssembled(std::span<const uint8_t> section, bool) {
  TPat pat;
  if (!DecodePat(section, pat)) {
    ++undecodable_;
    return false;
  }
  if (pat.SectionNumber != 0) return false;  // only section number 0 counts
  if (std::equal(section.begin(), section.end(), last_.begin(), last_.end())) return false;
  last_.assign(section.begin(), section.end());
  fresh_ = true;
  return false;
}

}  // namespace orvane
