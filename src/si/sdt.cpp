#include "si/sdt.h"

#include "si/timestamps.h"

namespace orvane {

bool DecodeServiceDescriptor(std::span<const uint8_t> body, TServiceDescriptor& out) {
  if (body.size() < 3) return false;
  TServiceDescriptor d;
  d.ServiceType = body[0];
  size_t pos = 1;
  const size_t providerLength = body[pos];
  if (body.size() - pos - 1 < providerLength) return false;
  TDvbText provider = DecodeDvbText(body.subspan(pos), kDvbTextLengthPrefixed);
  d.Provider = std::move(provider.Text);
  d.ProviderSelector = provider.Selector;
  pos += 1 + providerLength;
  if (pos >= body.size()) return false;
  const size_t nameLength = body[pos];
  if (body.size() - pos - 1 < nameLength) return false;
  TDvbText name = DecodeDvbText(body.subspan(pos), kDvbTextLengthPrefixed);
  d.Name = std::move(name.Text);
  d.NameSelector = name.Selector;
  out = std::move(d);
  return true;
}

bool DecodeSdt(std::span<const uint8_t> s, TSdt& out) {
  if (s.size() < 15) return false;
  if (s[0] != 0x42 && s[0] != 0x46) return false;
  const size_t total = static_cast<size_t>((((s[1] & 0x0F) << 8) | s[2]) + 3);
  if (total < 15 || total > s.size()) return false;
  const size_t end = total - 4;
  TSdt sdt;
  sdt.TableId = s[0];
  sdt.TransportStreamId = static_cast<uint16_t>((s[3] << 8) | s[4]);
  sdt.Version = (s[5] >> 1) & 0x1F;
  sdt.CurrentNext = (s[5] & 1) != 0;
  sdt.SectionNumber = s[6];
  sdt.LastSectionNumber = s[7];
  sdt.OriginalNetworkId = static_cast<uint16_t>((s[8] << 8) | s[9]);
  size_t pos = 11;
  while (pos < end) {
    if (end - pos < 5) return false;
    TSdtService svc;
    svc.ServiceId = static_cast<uint16_t>((s[pos] << 8) | s[pos + 1]);
    svc.EitSchedule = (s[pos + 2] & 0x02) != 0;
    svc.EitPresentFollowing = (s[pos + 2] & 0x01) != 0;
    svc.RunningStatus = ClampRunningStatus(static_cast<uint8_t>(s[pos + 3] >> 5));
    svc.FreeCaMode = (s[pos + 3] & 0x10) != 0;
    const size_t loopLength = static_cast<size_t>(((s[pos + 3] & 0x0F) << 8) | s[pos + 4]);
    pos += 5;
    if (end - pos < loopLength) return false;
    const size_t loopEnd = pos + loopLength;
    while (pos < loopEnd) {
      if (loopEnd - pos < 2) return false;
      const uint8_t tag = s[pos];
      const size_t len = s[pos + 1];
      if (loopEnd - pos - 2 < len) return false;
      if (tag == 0x48 && !svc.HasServiceDescriptor) {
        if (!DecodeServiceDescriptor(s.subspan(pos + 2, len), svc.Service)) return false;
        svc.HasServiceDescriptor = true;
      }
      pos += 2 + len;
    }
    sdt.Services.push_back(std::move(svc));
  }
  out = std::move(sdt);
  return true;
}

}  // namespace orvane
