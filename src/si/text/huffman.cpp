/*
 * Expands Huffman-compressed broadcast text by walking per-context binary trees from a built
 * decode table, one bit at a time from a most-significant-first cursor. Each decoded symbol
 * becomes the context that selects the tree for the next one, starting from the table's start
 * symbol. HuffmanDecodeUtf8 runs HuffmanDecode and then turns its raw bytes into UTF-8 in a way
 * chosen by the table index.
 */
#include "si/text/huffman.h"

#include "si/text/code_pages.h"
#include "si/text/text_convert.h"

namespace orvane {

namespace {

// Most-significant-first bit cursor; Get fails (returns false) at the end.
class TBitCursor {
 public:
  explicit TBitCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // pos_ counts bits, and bit pos_ lies in byte pos_/8, counted from its top bit, so pos_ 10 reads
  // bit 5 (mask 0x20) of byte 1.
  bool Bit(int& bit) {
    if (pos_ >= bytes_.size() * 8) return false;
    bit = (bytes_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return true;
  }
  // Checks for a whole byte first so a short tail is never half consumed; the eight Bit calls
  // after it cannot fail.
  bool Byte(uint8_t& value) {
    if (bytes_.size() * 8 - pos_ < 8) return false;
    unsigned v = 0;
    for (int i = 0; i < 8; ++i) {
      int b = 0;
      Bit(b);
      v = v << 1 | unsigned(b);
    }
    value = uint8_t(v);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Header bytes before the trees: start, stop and escape symbols at 0-2, then a little-endian
// 16-bit tree offset for each context 0-127 at 4+2*context, ending at byte 259.
constexpr size_t kTreeArea = 260;

}  // namespace

std::string HuffmanDecode(int tableIndex, std::span<const uint8_t> bytes) {
  const std::span<const uint8_t> table = text_detail::HuffmanTableBytes(tableIndex);
  // A table too short to hold the header, an unknown index included, yields nothing.
  if (table.size() <= kTreeArea || bytes.empty()) return {};
  const uint8_t start = table[0], stop = table[1], escape = table[2];
  std::string out;
  out.reserve(bytes.size() * 3);
  TBitCursor in(bytes);
  uint8_t context = start;
  for (;;) {
    uint8_t symbol = 0;
    if (context >= 0x80) {
      // After an 8-bit literal the next character is a literal as well.
      if (!in.Byte(symbol)) break;
    } else {
      // Each tree node is a byte pair indexed by the next bit; a child with bit 7 set is a leaf
      // holding a 7-bit symbol, otherwise it numbers the next node, found at tree + 2*child.
      const size_t tree = kTreeArea + size_t(table[4 + 2 * context] | table[5 + 2 * context] << 8);
      size_t node = tree;
      bool ok = true;
      for (;;) {
        int bit = 0;
        // Running out of bits or off the end of the table ends decoding with the text decoded so
        // far.
        if (!in.Bit(bit) || node + 1 >= table.size()) {
          ok = false;
          break;
        }
        const uint8_t child = table[node + size_t(bit)];
        if (child & 0x80) {
          symbol = child & 0x7F;
          break;
        }
        node = tree + 2 * size_t(child);
      }
      if (!ok) break;
      // The escape symbol introduces an 8-bit literal read straight from the bits; that literal is
      // then checked against stop, start and escape like a decoded symbol.
      if (symbol == escape && !in.Byte(symbol)) break;
    }
    if (symbol == stop || symbol == start) break;
    if (symbol == escape) {
      // A literal equal to the escape symbol: no output.
      context = escape;
      continue;
    }
    out.push_back(char(symbol));
    context = symbol;
  }
  return out;
}

std::string HuffmanDecodeUtf8(int tableIndex, std::span<const uint8_t> bytes) {
  const std::string raw = HuffmanDecode(tableIndex, bytes);
  // ATSC output is taken as ISO/IEC 8859-1, whose bytes equal their code points, so each byte is
  // encoded directly: 0xE9 becomes U+00E9.
  if (tableIndex == kHuffmanAtscTitles || tableIndex == kHuffmanAtscDescriptions) {
    std::string out;
    out.reserve(raw.size() + raw.size() / 4);
    for (char c : raw) text_detail::AppendUtf8(out, uint8_t(c));
    return out;
  }
  return SanitizeUtf8(raw);
}

}  // namespace orvane
