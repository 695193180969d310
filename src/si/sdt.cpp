/*
 * Decodes SDT sections and their service descriptors. DecodeSdt reads the header and then each
 * service entry, decoding only the first service descriptor of each entry through
 * DecodeServiceDescriptor. That function reads the provider and name as two length-prefixed texts.
 * Output is written only when the whole section decodes.
 */
#include "si/sdt.h"

#include "common/byte_reader.h"
#include "si/descriptor_loop.h"
#include "si/timestamps.h"

namespace orvane {

namespace {

// One length-prefixed text of a descriptor, decoded; false when it runs past the body.
bool ReadPrefixedText(TByteReader& r, std::span<const uint8_t> body, TDvbText& out) {
  const size_t start = r.Position();
  const std::span<const uint8_t> text = r.Bytes(r.U8());
  if (r.Failed()) return false;
  // The span starts at the length byte, because DecodeDvbText is told the text is length-prefixed.
  // For example, a length of 4 passes 5 bytes.
  out = DecodeDvbText(body.subspan(start, text.size() + 1), kDvbTextLengthPrefixed);
  return true;
}

}  // namespace

bool DecodeServiceDescriptor(std::span<const uint8_t> body, TServiceDescriptor& out) {
  TByteReader r(body);
  TServiceDescriptor d;
  d.ServiceType = r.U8();
  TDvbText provider, name;
  if (!ReadPrefixedText(r, body, provider) || !ReadPrefixedText(r, body, name)) return false;
  d.Provider = std::move(provider.Text);
  d.ProviderSelector = provider.Selector;
  d.Name = std::move(name.Text);
  d.NameSelector = name.Selector;
  out = std::move(d);
  return true;
}

bool DecodeSdt(std::span<const uint8_t> s, TSdt& out) {
  TByteReader head(s);
  TSdt sdt;
  sdt.TableId = head.U8();
  const size_t total = (head.U16() & 0x0FFFu) + 3u;
  // Fifteen bytes are the 11 bytes through reserved_future_use plus the 4-byte CRC.
  if (s.size() < 15 || (sdt.TableId != 0x42 && sdt.TableId != 0x46)) return false;
  if (total < 15 || total > s.size()) return false;
  // From transport_stream_id to the CRC.
  TByteReader r(s.subspan(3, total - 3 - 4));
  sdt.TransportStreamId = r.U16();
  const uint8_t flags = r.U8();
  sdt.Version = (flags >> 1) & 0x1F;
  sdt.CurrentNext = (flags & 1) != 0;
  sdt.SectionNumber = r.U8();
  sdt.LastSectionNumber = r.U8();
  sdt.OriginalNetworkId = r.U16();
  r.Skip(1);  // reserved_future_use
  while (!r.AtEnd()) {
    TSdtService svc;
    svc.ServiceId = r.U16();
    const uint8_t eit = r.U8();
    svc.EitSchedule = (eit & 0x02) != 0;
    svc.EitPresentFollowing = (eit & 0x01) != 0;
    const uint16_t status = r.U16();
    // The top three bits are running_status, bit 12 is free_CA_mode and the low twelve bits are
    // the descriptor loop length.
    svc.RunningStatus = ClampRunningStatus(static_cast<uint8_t>(status >> 13));
    svc.FreeCaMode = (status & 0x1000) != 0;
    const std::span<const uint8_t> loop = r.Bytes(status & 0x0FFF);
    if (r.Failed()) return false;
    bool decoded = true;
    const bool framed = ForEachDescriptor(loop, [&](uint8_t tag, std::span<const uint8_t>, std::span<const uint8_t> body) {
      // Later service descriptors of the same service are skipped. A malformed first one fails the
      // whole section.
      if (tag != 0x48 || svc.HasServiceDescriptor || !decoded) return;
      decoded = DecodeServiceDescriptor(body, svc.Service);
      svc.HasServiceDescriptor = decoded;
    });
    if (!framed || !decoded) return false;
    sdt.Services.push_back(std::move(svc));
  }
  if (r.Failed()) return false;
  out = std::move(sdt);
  return true;
}

}  // namespace orvane
