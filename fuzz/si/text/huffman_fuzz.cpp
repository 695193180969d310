// Fuzz target for Huffman decoding: the first byte picks the table (4 and
// above: an unknown table), the rest is the compressed string. Decoding ends,
// yields at most one character per input bit, and the display form is valid
// UTF-8.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "si/text/code_pages.h"
#include "si/text/huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int table = data[0] % 6;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  const std::string raw = orvane::HuffmanDecode(table, bytes);
  if (raw.size() > bytes.size() * 8) std::abort();  // every character takes at least one bit
  if (table > 3 && !raw.empty()) std::abort();
  const std::string shown = orvane::HuffmanDecodeUtf8(table, bytes);
  if (!orvane::text_detail::IsValidUtf8({reinterpret_cast<const uint8_t*>(shown.data()), shown.size()}))
    std::abort();
  return 0;
}
