/*
 * Decodes the bodies of the ATSC descriptors. Each ParseBody reads its fields in order from the
 * body reader, and every counted loop stops once that reader fails. Multiple string structures go
 * through ReadMultipleString, which fails the reader when a structure is malformed or does not
 * fit.
 */
#include "si/descriptors/atsc_descriptors.h"

namespace orvane {

using namespace descriptor_detail;

TMultipleStringList ReadMultipleString(TByteReader& r, int length) {
  // With a negative length the structure runs to the reader's end: TMultipleString decides how
  // many bytes it consumed, and the reader skips exactly those.
  if (length < 0) {
    TMultipleString ms(r.Data().subspan(r.Position()));
    r.Skip(ms.Consumed());
    if (ms.Malformed()) r.Fail();
    return ms.Strings();
  }
  std::span<const uint8_t> bytes = r.Bytes(size_t(length));
  if (r.Failed()) return {};
  TMultipleString ms(bytes);
  if (ms.Malformed()) r.Fail();
  return ms.Strings();
}

void TExtendedChannelNameDescriptor::ParseBody(TByteReader& body) { LongChannelName = ReadMultipleString(body); }

void TServiceLocationDescriptor::Clear() {
  PcrPid = 0;
  Elements.clear();
}

void TServiceLocationDescriptor::ParseBody(TByteReader& body) {
  PcrPid = body.U16() & 0x1FFF;
  const uint8_t count = body.U8();
  for (int i = 0; i < count && body.Ok(); ++i) {
    TServiceLocationElement e;
    e.StreamType = body.U8();
    e.Pid = body.U16() & 0x1FFF;
    std::span<const uint8_t> lang = body.Bytes(3);
    // An element is kept only when all its fields were read, so a truncated last entry is dropped.
    if (body.Failed()) break;
    if (lang[0] || lang[1] || lang[2]) {
      TByteReader l(lang);
      e.Language = ReadLanguage(l);
    }
    Elements.push_back(std::move(e));
  }
}

void TCaptionServiceDescriptor::ParseBody(TByteReader& body) {
  const uint8_t count = body.U8() & 0x1F;
  for (int i = 0; i < count && body.Ok(); ++i) {
    TCaptionService s;
    s.Language = ReadLanguage(body);
    const uint8_t b = body.U8();
    s.Digital = (b & 0x80) != 0;
    s.ServiceNumber = s.Digital ? (b & 0x3F) : (b & 0x01);
    const uint16_t flags = body.U16();
    s.EasyReader = (flags & 0x8000) != 0;
    s.WideAspectRatio = (flags & 0x4000) != 0;
    if (body.Ok()) Services.push_back(std::move(s));
  }
}

void TContentAdvisoryDescriptor::ParseBody(TByteReader& body) {
  const uint8_t regions = body.U8() & 0x3F;
  for (int i = 0; i < regions && body.Ok(); ++i) {
    TRatingRegion region;
    region.RegionId = body.U8();
    const uint8_t dimensions = body.U8();
    for (int k = 0; k < dimensions && body.Ok(); ++k) {
      TRatingDimensionValue v;
      v.Dimension = body.U8();
      v.Value = body.U8() & 0x0F;
      region.Dimensions.push_back(v);
    }
    const uint8_t descriptionLength = body.U8();
    region.Description = ReadMultipleString(body, descriptionLength);
    // A region is kept only if the reader is still good after its description, so a truncated
    // region ends the list without leaving a partial entry.
    if (body.Ok()) Regions.push_back(std::move(region));
  }
}

void TComponentNameDescriptor::ParseBody(TByteReader& body) { ComponentName = ReadMultipleString(body); }

}  // namespace orvane
