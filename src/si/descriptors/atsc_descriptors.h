#pragma once
// The ATSC descriptors of the virtual channel and event tables (A/65 6.9):
// extended channel name, service location, caption service, content
// advisory, component name. Multiple strings are decoded by TMultipleString.
#include <cstdint>
#include <string>
#include <vector>

#include "si/descriptors/base_descriptor.h"
#include "si/text/multiple_string.h"

namespace orvane {

// The (language, text) pairs of a multiple string structure.
using TMultipleStringList = std::vector<TMultipleStringStructure>;

// extended_channel_name_descriptor (0xA0): the long channel name.
class TExtendedChannelNameDescriptor : public TBaseDescriptor {
 public:
  TMultipleStringList LongChannelName;
  const char* Name() const override { return "extended_channel_name"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override { LongChannelName.clear(); }
};

struct TServiceLocationElement {
  uint8_t StreamType = 0;
  uint16_t Pid = 0;
  std::string Language;  // ISO 639, may be empty
};

// service_location_descriptor (0xA1).
class TServiceLocationDescriptor : public TBaseDescriptor {
 public:
  uint16_t PcrPid = 0;
  std::vector<TServiceLocationElement> Elements;
  int Count() const override { return int(Elements.size()); }
  const char* Name() const override { return "service_location"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override;
};

struct TCaptionService {
  std::string Language;
  bool Digital = false;         // digital_cc (708) or line 21
  uint8_t ServiceNumber = 0;    // caption_service_number (digital) or line21_field
  bool EasyReader = false;
  bool WideAspectRatio = false;
};

// caption_service_descriptor (0x86).
class TCaptionServiceDescriptor : public TBaseDescriptor {
 public:
  std::vector<TCaptionService> Services;
  int Count() const override { return int(Services.size()); }
  const char* Name() const override { return "caption_service"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override { Services.clear(); }
};

struct TRatingDimensionValue {
  uint8_t Dimension = 0;
  uint8_t Value = 0;
};
struct TRatingRegion {
  uint8_t RegionId = 0;
  std::vector<TRatingDimensionValue> Dimensions;
  TMultipleStringList Description;
};

// content_advisory_descriptor (0x87).
class TContentAdvisoryDescriptor : public TBaseDescriptor {
 public:
  std::vector<TRatingRegion> Regions;
  int Count() const override { return int(Regions.size()); }
  const char* Name() const override { return "content_advisory"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override { Regions.clear(); }
};

// component_name_descriptor (0xA3).
class TComponentNameDescriptor : public TBaseDescriptor {
 public:
  TMultipleStringList ComponentName;
  const char* Name() const override { return "component_name"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override { ComponentName.clear(); }
};

// Reads a multiple string structure of exactly `length` bytes (the rest of
// the reader when length is -1); a structure that does not fit fails the
// reader.
TMultipleStringList ReadMultipleString(TByteReader& r, int length = -1);

}  // namespace orvane
