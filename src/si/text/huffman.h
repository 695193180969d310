#pragma once
// Huffman-compressed broadcast text: the ATSC A/65 Annex C program title and
// description trees and the two Freesat code tables. The four decode tables
// are built into the program at build time (tools/huffman), so they are never
// missing and need no run-time initialisation.
#include <cstdint>
#include <span>
#include <string>

namespace orvane {

// Decode table indices.
enum : int {
  kHuffmanAtscTitles = 0,        // "ATSC1", compression_type 1
  kHuffmanAtscDescriptions = 1,  // "ATSC2", compression_type 2
  kHuffmanFreesat1 = 2,          // "FreeSat1", texts starting 0x1F 0x01
  kHuffmanFreesat2 = 3,          // "FreeSat2", texts starting 0x1F 0x02
};

// Expands a compressed string with decode table 0-3. Decoding stops at the
// stop or start symbol, at the end of the input or on a tree error; what was
// decoded up to there is the result. The result is the decoded bytes as they
// are: literals of 0x80 and above are kept (Freesat sends UTF-8 that way,
// ATSC Latin-1), so callers convert before treating it as UTF-8. An index
// outside 0-3 or an empty input gives an empty result.
std::string HuffmanDecode(int tableIndex, std::span<const uint8_t> bytes);

// The same, converted for display: ATSC tables as ISO/IEC 8859-1, Freesat
// tables as UTF-8 with every malformed sequence replaced by U+FFFD. Always
// valid UTF-8.
std::string HuffmanDecodeUtf8(int tableIndex, std::span<const uint8_t> bytes);

namespace text_detail {
// The built table (header, offsets, trees), empty for an unknown index.
std::span<const uint8_t> HuffmanTableBytes(int index);
}  // namespace text_detail

}  // namespace orvane
