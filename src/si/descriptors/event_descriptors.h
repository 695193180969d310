#pragma once
// The descriptors of guide events (EN 300 468 6.2): short and extended event
// texts, content (genre), component, parental rating and programme delivery
// control, with the two display tables for components and ratings.
#include <cstdint>
#include <string>
#include <vector>

#include "si/descriptors/base_descriptor.h"

namespace orvane {

// short_event_descriptor (0x4D).
class TShortEventDescriptor : public TBaseDescriptor {
 public:
  uint32_t TextSelector = 0;
  std::string Text;       // UTF-8
  std::string Language;   // ISO 639, normalised
  std::string EventName;  // UTF-8
  uint32_t EventNameSelector = 0;
  const char* Name() const override { return "short_event"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override;
};

struct TExtendedEventItem {
  std::string Description;  // UTF-8
  std::string Item;         // UTF-8
};

// extended_event_descriptor (0x4E): (description, item) pairs and a text.
class TExtendedEventDescriptor : public TBaseDescriptor {
 public:
  uint8_t DescriptorNumber = 0;
  std::string Language;
  uint8_t LastDescriptorNumber = 0;
  std::string Text;
  uint32_t Selector = 0;  // of the last text read
  std::vector<TExtendedEventItem> Items;
  int Count() const override { return int(Items.size()); }
  // A copy of the item, empty texts when out of range.
  TExtendedEventItem GetItem(int index) const;
  const char* Name() const override { return "extended_event"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override;
};

struct TContentItem {
  uint8_t Content = 0;  // nibble1 * 16 + nibble2, 0xC0 and above stored as 0xBF
  uint8_t Nibble1 = 0, Nibble2 = 0;
  uint8_t User1 = 0, User2 = 0;
};

// content_descriptor (0x54): one item per 2 bytes.
class TContentDescriptor : public TBaseDescriptor {
 public:
  std::vector<TContentItem> Items;
  int Count() const override { return int(Items.size()); }
  TContentItem GetItem(int index) const;
  const char* Name() const override { return "content"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override { Items.clear(); }
};

// component_descriptor (0x50).
class TComponentDescriptor : public TBaseDescriptor {
 public:
  uint8_t ComponentTag = 0;
  uint8_t ComponentType = 0;
  std::string Text;  // the bytes after the fixed fields, as one text
  uint32_t TextSelector = 0;
  std::string Language;
  uint8_t StreamContent = 0;  // low 4 bits of byte 2
  const char* Name() const override { return "component"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override;
};

struct TParentalRating {
  std::string Country;  // ISO 3166, lower case
  uint8_t Rating = 0;
};

// parental_rating_descriptor (0x55): one entry per 4 bytes.
class TParentalRatingDescriptor : public TBaseDescriptor {
 public:
  std::vector<TParentalRating> Items;
  int Count() const override { return int(Items.size()); }
  TParentalRating GetItem(int index) const;
  const char* Name() const override { return "parental_rating"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override { Items.clear(); }
};

// PDC_descriptor (0x69).
class TPDCDescriptor : public TBaseDescriptor {
 public:
  uint32_t ProgrammeIdentificationLabel = 0;  // low 20 bits of bytes 2-4
  const char* Name() const override { return "pdc"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override { ProgrammeIdentificationLabel = 0; }
};

// Display text of a component (stream_content, component_type): "[16:9] [HD]",
// "[stereo]", ...; empty for combinations without a text.
std::string ComponentText(uint8_t streamContent, uint8_t componentType);

// Display text of a rating byte: "undefined" (0), the minimum age (1-15:
// rating + 3), "defined by broadcaster" (16 and above).
std::string RatingText(uint8_t rating);

}  // namespace orvane
