#pragma once
// Encodes text with one of the built Huffman decode tables, by walking each
// context's tree backwards from the leaf: what broadcasters' encoders do,
// for tests and benchmarks that need compressed strings of their own. A
// character missing from a context is sent as escape + 8-bit literal; after a
// literal of 0x80 or more the next character is a literal as well.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "si/text/huffman.h"

namespace orvane::test {

class THuffmanEncoder {
 public:
  explicit THuffmanEncoder(int table) : t_(text_detail::HuffmanTableBytes(table)) {}

  // Compressed bytes of `text` followed by the stop code; zero-bit padding.
  std::vector<uint8_t> Encode(std::string_view text) {
    bits_.clear();
    uint8_t context = t_[0];
    for (char ch : text) {
      const uint8_t c = uint8_t(ch);
      Symbol(context, c);
      context = c;
    }
    // Stop: the stop leaf where the context has one, else an escaped 0x00.
    if (context >= 0x80) {
      Literal(0);
    } else if (auto path = Path(context, t_[1])) {
      bits_.insert(bits_.end(), path->begin(), path->end());
    } else {
      Escape(context);
      Literal(0);
    }
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
  }

 private:
  void Symbol(uint8_t context, uint8_t c) {
    if (context >= 0x80) return Literal(c);
    if (c < 0x80 && c != t_[2] && c != t_[1] && c != t_[0]) {
      if (auto path = Path(context, c)) {
        bits_.insert(bits_.end(), path->begin(), path->end());
        return;
      }
    }
    Escape(context);
    Literal(c);
  }
  void Escape(uint8_t context) {
    auto path = Path(context, t_[2]);
    if (path) bits_.insert(bits_.end(), path->begin(), path->end());
  }
  void Literal(uint8_t c) {
    for (int i = 7; i >= 0; --i) bits_.push_back((c >> i) & 1);
  }
  // The bit path to the leaf of `symbol` in a context's tree (depth first).
  std::optional<std::vector<bool>> Path(uint8_t context, uint8_t symbol) {
    const size_t tree = 260 + size_t(t_[4 + 2 * context] | t_[5 + 2 * context] << 8);
    std::vector<bool> path;
    if (Find(tree, 0, symbol, path, 0)) return path;
    return std::nullopt;
  }
  bool Find(size_t tree, size_t node, uint8_t symbol, std::vector<bool>& path, int depth) {
    if (depth > 64) return false;
    for (int bit = 0; bit < 2; ++bit) {
      const uint8_t child = t_[tree + 2 * node + size_t(bit)];
      path.push_back(bit);
      if (child & 0x80) {
        if ((child & 0x7F) == symbol) return true;
      } else if (Find(tree, child, symbol, path, depth + 1)) {
        return true;
      }
      path.pop_back();
    }
    return false;
  }

  std::span<const uint8_t> t_;
  std::vector<bool> bits_;
};

}  // namespace orvane::test
