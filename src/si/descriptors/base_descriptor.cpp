/*
 * Turns raw descriptor bytes into typed descriptor objects. CreateDescriptor picks a subclass by
 * the first byte. The shared Parse then clears the object, reads the tag and length, keeps the raw
 * body and hands a bounded sub-reader to the subclass's ParseBody. ParseDescriptorLoop advances
 * through a loop by each descriptor's TotalSize. The helpers at the end read DVB text, language
 * and country codes for the subclasses.
 */
#include "si/descriptors/base_descriptor.h"

#include "si/descriptors/atsc_descriptors.h"
#include "si/descriptors/event_descriptors.h"
#include "si/descriptors/linkage_descriptor.h"
#include "si/descriptors/network_descriptors.h"
#include "si/text/languages.h"
#include "si/text/text_convert.h"

namespace orvane {

void TBaseDescriptor::Parse(std::span<const uint8_t> bytes) {
  Clear();
  Malformed = false;
  TByteReader r(bytes);
  Tag = r.U8();
  Length = r.U8();
  // TotalSize stays the declared size even when the bytes fall short, so that ParseDescriptorLoop
  // can detect the overrun.
  TotalSize = uint32_t(Length) + 2;
  if (r.Failed()) {
    Malformed = true;
    Body.clear();
    return;
  }
  // A length past the bytes given: keep what is there, and say so.
  const size_t have = std::min<size_t>(Length, r.Remaining());
  if (have < Length) Malformed = true;
  // ParseBody sees only the body through a sub-reader, so a subclass cannot read into the next
  // descriptor. For example, Length 10 with 6 bytes left gives a 6-byte body and Malformed.
  TByteReader body = r.Sub(have);
  Body.assign(body.Data().begin(), body.Data().end());
  ParseBody(body);
  if (body.Failed()) Malformed = true;
}

const char* TBaseDescriptor::Name() const { return "descriptor"; }

std::unique_ptr<TBaseDescriptor> CreateDescriptor(std::span<const uint8_t> bytes) {
  std::unique_ptr<TBaseDescriptor> d;
  // An empty span selects the default case; unlisted tags get a plain TBaseDescriptor holding only
  // its tag, length and raw body.
  switch (bytes.empty() ? 0 : bytes[0]) {
    // DVB (EN 300 468)
    case 0x40: case 0x47: d = std::make_unique<TNetworkNameDescriptor>(); break;
    case 0x41: d = std::make_unique<TServiceListDescriptor>(); break;
    case 0x43: d = std::make_unique<TSatelliteDeliveryDescriptor>(); break;
    case 0x44: d = std::make_unique<TCableDeliveryDescriptor>(); break;
    case 0x48: d = std::make_unique<TDvbServiceDescriptor>(); break;
    case 0x4A: d = std::make_unique<TLinkageDescriptor>(); break;
    case 0x4D: d = std::make_unique<TShortEventDescriptor>(); break;
    case 0x4E: d = std::make_unique<TExtendedEventDescriptor>(); break;
    case 0x50: d = std::make_unique<TComponentDescriptor>(); break;
    case 0x54: d = std::make_unique<TContentDescriptor>(); break;
    case 0x55: d = std::make_unique<TParentalRatingDescriptor>(); break;
    case 0x58: d = std::make_unique<TLocalTimeOffsetDescriptor>(); break;
    case 0x5A: d = std::make_unique<TTerrestrialDeliveryDescriptor>(); break;
    case 0x5F: d = std::make_unique<TPrivateDataSpecifierDescriptor>(); break;
    case 0x69: d = std::make_unique<TPDCDescriptor>(); break;
    // ATSC (A/65)
    case 0x86: d = std::make_unique<TCaptionServiceDescriptor>(); break;
    case 0x87: d = std::make_unique<TContentAdvisoryDescriptor>(); break;
    case 0xA0: d = std::make_unique<TExtendedChannelNameDescriptor>(); break;
    case 0xA1: d = std::make_unique<TServiceLocationDescriptor>(); break;
    case 0xA3: d = std::make_unique<TComponentNameDescriptor>(); break;
    default: d = std::make_unique<TBaseDescriptor>(); break;
  }
  d->Parse(bytes);
  return d;
}

std::vector<std::unique_ptr<TBaseDescriptor>> ParseDescriptorLoop(std::span<const uint8_t> loop, bool* malformed) {
  std::vector<std::unique_ptr<TBaseDescriptor>> out;
  size_t pos = 0;
  while (pos < loop.size()) {
    auto d = CreateDescriptor(loop.subspan(pos));
    // When a descriptor claims more than remains, pos jumps to the end instead of past it. For
    // example, 5 bytes left with TotalSize 12 ends the loop after this descriptor.
    const bool overran = loop.size() - pos < d->TotalSize;
    if ((overran || d->Malformed) && malformed) *malformed = true;
    pos += overran ? loop.size() - pos : d->TotalSize;
    out.push_back(std::move(d));
  }
  return out;
}

namespace descriptor_detail {

TDvbText ReadText(TByteReader& r, int length, std::string_view language) {
  // With kDvbTextLengthPrefixed the length comes from a leading byte; a short text decodes the
  // bytes present and fails the reader.
  if (length == kDvbTextLengthPrefixed) length = r.U8();
  if (r.Failed() || length <= 0) return {};
  const size_t want = size_t(length);
  const size_t have = std::min(want, r.Remaining());
  std::span<const uint8_t> bytes = r.Bytes(have);
  if (have < want) r.Fail();
  return DecodeDvbText(bytes, int(bytes.size()), language);
}

namespace {
std::string Lower3(TByteReader& r) {
  std::string s = r.Text(3);
  // Only ASCII A–Z are lowered; other bytes reach SanitizeUtf8 unchanged.
  for (char& c : s) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return SanitizeUtf8(s);
}
}  // namespace

std::string ReadLanguage(TByteReader& r) { return NormalizeLanguageCode(Lower3(r)); }
std::string ReadCountry(TByteReader& r) { return Lower3(r); }

}  // namespace descriptor_detail

}  // namespace orvane
