#pragma once
// The ATSC multiple string structure (ATSC A/65 section 6.10): a list of
// (language, text) pairs, each text made of segments in one of the Unicode
// pages, UTF-16 or Huffman-compressed form. Used by the ATSC tables and the
// ATSC guide parser.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane {

struct TMultipleStringStructure {
  std::string Language;  // ISO 639 code, three lower-case letters
  std::string Text;      // UTF-8
};
using TMultipleStrings = std::vector<TMultipleStringStructure>;

class TMultipleString {
 public:
  // Parses the structure at the start of `data` at once. Reads stop at the
  // end of the span: a structure cut short keeps the strings decoded so far
  // (the one being read included) and is reported Malformed.
  explicit TMultipleString(std::span<const uint8_t> data);

  int Count() const { return int(strings_.size()); }
  // Both strings empty when the index is out of range.
  TMultipleStringStructure Item(int index) const;
  const TMultipleStrings& Strings() const { return strings_; }
  bool Malformed() const { return malformed_; }
  // Bytes the structure took from the span.
  size_t Consumed() const { return consumed_; }

 private:
  TMultipleStrings strings_;
  bool malformed_ = false;
  size_t consumed_ = 0;
};

}  // namespace orvane
