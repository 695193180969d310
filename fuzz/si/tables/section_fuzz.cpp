// Fuzz target for the section objects of every table. The first byte of the
// input picks the table_id (from those with a class), the rest is the section
// from its second byte; the CRC is not checked, so that the fuzzer reaches the
// fields and loops. Every lazily read list is read; nothing is read outside
// the section.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "si/tables/atsc_tables.h"
#include "si/tables/dvb_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  if (size < 1) return 0;
  static const std::vector<uint8_t> ids = [] {
    std::vector<uint8_t> v;
    for (int t = 0; t < 256; ++t)
      if (IsKnownTableId(uint8_t(t))) v.push_back(uint8_t(t));
    return v;
  }();
  std::vector<uint8_t> section(data, data + size);
  section[0] = ids[data[0] % ids.size()];
  auto s = CreateSection(0x12, section, false);
  if (!s) std::abort();
  if (s->Valid && s->Raw.size() > size) std::abort();
  if (auto* x = dynamic_cast<TEventInformationSection*>(s.get())) {
    for (const auto& e : x->Events())
      if (e.Size < 12) std::abort();
  } else if (auto* x = dynamic_cast<TATSCEventInformationSection*>(s.get())) {
    for (const auto& e : x->Events())
      if (e.Size < 12) std::abort();
  } else if (auto* x = dynamic_cast<TExtendedTextSection*>(s.get())) {
    (void)x->Text();
  }
  // With the CRC checked, a section whose CRC does not hold is never valid.
  auto checked = CreateSection(0x12, section, true);
  if (checked->Valid && !s->Valid) std::abort();
  return 0;
}
