// Fuzz target for the ATSC multiple string structure: reads stay inside the
// input, the consumed count too, and every text is valid UTF-8.
#include <cstdint>
#include <cstdlib>

#include "si/text/code_pages.h"
#include "si/text/multiple_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvane::TMultipleString ms({data, size});
  if (ms.Consumed() > size) std::abort();
  for (int i = 0; i < ms.Count(); ++i) {
    const auto item = ms.Item(i);
    auto valid = [](const std::string& s) {
      return orvane::text_detail::IsValidUtf8({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    };
    if (!valid(item.Text) || !valid(item.Language)) std::abort();
  }
  return 0;
}
