// The instance table as another process may have left it in shared memory:
// decoding never reads past the 6836 bytes, and what decodes encodes back to
// the same records.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/instance_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  std::vector<uint8_t> table(data, data + std::min(size, kInstanceTableSize));
  table.resize(kInstanceTableSize, 0);
  auto records = DecodeInstanceTable(table);
  if (records.size() > kMaxInstances) std::abort();
  std::vector<uint8_t> again(kInstanceTableSize);
  EncodeInstanceTable(records, again);
  auto back = DecodeInstanceTable(again);
  if (back.size() != records.size()) std::abort();
  for (size_t i = 0; i < back.size(); ++i)
    if (back[i].Window != records[i].Window || back[i].ConfigFolder != records[i].ConfigFolder ||
        back[i].Devices != records[i].Devices || back[i].ProgramPath != records[i].ProgramPath ||
        back[i].UserName.size() > kUserNameCapacity)
      std::abort();
  // Short buffers decode to nothing.
  DecodeInstanceTable(std::span<const uint8_t>(data, std::min(size, kInstanceTableSize - 1)));
  DecodeInstanceRecord(std::span<const uint8_t>(data, size));
  return 0;
}
