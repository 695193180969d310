#pragma once
// TBaseDescriptor: one descriptor of a descriptor loop (tag, length, body, as
// EN 300 468 and ATSC A/65 lay them out), and the factory that picks the
// class by tag. Every class reads its body through a TByteReader scoped to
// the descriptor's own length: a field or text that would run past the body
// reads as empty and marks the descriptor Malformed, never the bytes of the
// next descriptor. TotalSize (length + 2) is what a loop advances by.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "si/text/dvb_text.h"

namespace orvane {

class TBaseDescriptor {
 public:
  TBaseDescriptor() = default;
  virtual ~TBaseDescriptor() = default;
  TBaseDescriptor(const TBaseDescriptor&) = delete;
  TBaseDescriptor& operator=(const TBaseDescriptor&) = delete;

  // Reads tag, length and body from `bytes` (the descriptor from its tag on).
  // Clears what an earlier Parse left.
  void Parse(std::span<const uint8_t> bytes);

  uint8_t Tag = 0;
  uint8_t Length = 0;
  uint32_t TotalSize = 2;
  // The body was shorter than the fields it declares, or the descriptor's
  // length ran past the bytes given.
  bool Malformed = false;
  // The body as received (at most Length bytes).
  std::vector<uint8_t> Body;

  // Number of list items (extended event, content, parental rating, service
  // list, ...); 0 for descriptors without a list.
  virtual int Count() const { return 0; }
  // English name of the descriptor for listings ("short_event", ...).
  virtual const char* Name() const;

 protected:
  // Reads the class's fields from the body; the default reads nothing.
  virtual void ParseBody(TByteReader& body) {}
  // Resets the class's fields before a new Parse.
  virtual void Clear() {}
};

// Creates the descriptor object for the tag at bytes[0] and parses it. The
// caller owns it. Never null: unknown tags give a plain TBaseDescriptor.
std::unique_ptr<TBaseDescriptor> CreateDescriptor(std::span<const uint8_t> bytes);

// A descriptor loop: every descriptor of `loop`, in order. A descriptor whose
// length runs past the loop is kept (Malformed) and ends the loop; `malformed`
// is set then.
std::vector<std::unique_ptr<TBaseDescriptor>> ParseDescriptorLoop(std::span<const uint8_t> loop, bool* malformed);

// Descriptor field helpers shared by the classes.
namespace descriptor_detail {
// A text of `length` bytes (or with a length byte first when length is
// kDvbTextLengthPrefixed), decoded with the language as hint. A text running
// past the body reads what is there and fails the reader.
TDvbText ReadText(TByteReader& r, int length, std::string_view language);
// ISO 639 language code: 3 bytes, lower-cased, through NormalizeLanguageCode.
std::string ReadLanguage(TByteReader& r);
// ISO 3166 country code: 3 bytes, lower-cased only (a country is no language:
// "cze", "per", "geo", "alb", "arm" stay as they are).
std::string ReadCountry(TByteReader& r);
}  // namespace descriptor_detail

}  // namespace orvane
