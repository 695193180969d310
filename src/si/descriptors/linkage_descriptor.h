#pragma once
// linkage_descriptor (0x4A) and private_data_specifier_descriptor (0x5F)
// (EN 300 468 6.2.19, 6.2.31).
#include <cstdint>
#include <vector>

#include "si/descriptors/base_descriptor.h"

namespace orvane {

class TLinkageDescriptor : public TBaseDescriptor {
 public:
  uint8_t HandOverType = 0;       // linkage type 8 only
  uint16_t InitialServiceId = 0;  // linkage type 8, origin type 0
  uint8_t LinkageType = 0;
  uint16_t NetworkId = 0;  // linkage type 8, hand-over type 1-3
  uint16_t OriginalNetworkId = 0;
  uint8_t OriginType = 0;  // linkage type 8 only
  std::vector<uint8_t> PrivateData;
  uint32_t PrivateDataLength() const { return uint32_t(PrivateData.size()); }
  uint16_t ServiceId = 0;
  uint16_t TransportStreamId = 0;
  const char* Name() const override { return "linkage"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override;
};

class TPrivateDataSpecifierDescriptor : public TBaseDescriptor {
 public:
  uint32_t PrivateDataSpecifier = 0;
  const char* Name() const override { return "private_data_specifier"; }

 protected:
  void ParseBody(TByteReader& body) override;
  void Clear() override { PrivateDataSpecifier = 0; }
};

}  // namespace orvane
