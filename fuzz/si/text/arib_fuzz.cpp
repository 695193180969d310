// Fuzz target for ARIB STD-B24 decoding: AribDecode with a control handler
// (which checks every code it is shown lies inside the input or a macro) in
// the Japanese and the Latin start state. Decoding always ends, reads
// nothing out of bounds and leaves valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "si/text/arib.h"
#include "si/text/code_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  orvane::TISDBInfo state;
  size_t controls = 0;
  state.onControl = [&](std::span<const uint8_t> code, orvane::TISDBInfo& s) {
    ++controls;
    if (code.size() > 5 && (code.data() < bytes.data() || code.data() + code.size() > bytes.data() + bytes.size()))
      std::abort();  // a long code must come from the input itself
    if (s.gl > 3 || s.gr > 3 || s.singleShift > 3 || s.paramCount > 4) std::abort();
  };
  orvane::ResetAribDecoder(state, data[0] & 1);
  orvane::AribDecode(bytes, state);
  if (!orvane::text_detail::IsValidUtf8({reinterpret_cast<const uint8_t*>(state.text.data()), state.text.size()}))
    std::abort();
  std::string text;
  orvane::DecodeAribText(bytes, data[0] & 2, text);
  if (!orvane::text_detail::IsValidUtf8({reinterpret_cast<const uint8_t*>(text.data()), text.size()})) std::abort();
  return 0;
}
