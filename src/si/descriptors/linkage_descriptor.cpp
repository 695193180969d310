#include "si/descriptors/linkage_descriptor.h"

namespace orvane {

void TLinkageDescriptor::Clear() {
  HandOverType = LinkageType = OriginType = 0;
  InitialServiceId = NetworkId = OriginalNetworkId = ServiceId = TransportStreamId = 0;
  PrivateData.clear();
}

void TLinkageDescriptor::ParseBody(TByteReader& body) {
  TransportStreamId = body.U16();
  OriginalNetworkId = body.U16();
  ServiceId = body.U16();
  LinkageType = body.U8();
  if (LinkageType == 8) {
    // Mobile hand-over: hand-over type, origin type and the optional ids.
    const uint8_t b = body.U8();
    HandOverType = b >> 4;
    OriginType = b & 0x01;
    if (HandOverType >= 1 && HandOverType <= 3) NetworkId = body.U16();
    if (OriginType == 0) InitialServiceId = body.U16();
  }
  if (body.Failed()) return;  // the fixed fields do not fit: no private data
  std::span<const uint8_t> rest = body.Rest();
  PrivateData.assign(rest.begin(), rest.end());
}

void TPrivateDataSpecifierDescriptor::ParseBody(TByteReader& body) { PrivateDataSpecifier = body.U32(); }

}  // namespace orvane
