#include "si/sdt.h"

#include "common/byte_reader.h"
#include "si/descriptors/network_descriptors.h"
#include "si/timestamps.h"

namespace orvane {

bool DecodeServiceDescriptor(std::span<const uint8_t> body, TServiceDescriptor& out) {
  if (body.size() < 3 || body.size() > 255) return false;
  // The one decoder of the service descriptor: TDvbServiceDescriptor.
  std::vector<uint8_t> bytes = {0x48, uint8_t(body.size())};
  bytes.insert(bytes.end(), body.begin(), body.end());
  TDvbServiceDescriptor d;
  d.Parse(bytes);
  if (d.Malformed) return false;
  out.ServiceType = d.ServiceType;
  out.Provider = std::move(d.Provider);
  out.Name = std::move(d.ServiceName);
  out.ProviderSelector = {uint8_t(d.ProviderSelector), uint8_t(d.ProviderSelector >> 8),
                          uint8_t(d.ProviderSelector >> 16)};
  out.NameSelector = {uint8_t(d.ServiceNameSelector), uint8_t(d.ServiceNameSelector >> 8),
                      uint8_t(d.ServiceNameSelector >> 16)};
  return true;
}

bool DecodeSdt(std::span<const uint8_t> s, TSdt& out) {
  if (s.size() < 15) return false;
  if (s[0] != 0x42 && s[0] != 0x46) return false;
  const size_t total = static_cast<size_t>((((s[1] & 0x0F) << 8) | s[2]) + 3);
  if (total < 15 || total > s.size()) return false;
  TSdt sdt;
  TByteReader r(s.first(total - 4));
  sdt.TableId = r.U8();
  r.Skip(2);
  sdt.TransportStreamId = r.U16();
  const uint8_t b = r.U8();
  sdt.Version = (b >> 1) & 0x1F;
  sdt.CurrentNext = (b & 1) != 0;
  sdt.SectionNumber = r.U8();
  sdt.LastSectionNumber = r.U8();
  sdt.OriginalNetworkId = r.U16();
  r.U8();  // reserved_future_use
  while (!r.AtEnd() && r.Ok()) {
    TSdtService svc;
    svc.ServiceId = r.U16();
    const uint8_t flags = r.U8();
    svc.EitSchedule = (flags & 0x02) != 0;
    svc.EitPresentFollowing = (flags & 0x01) != 0;
    const uint16_t v = r.U16();
    svc.RunningStatus = ClampRunningStatus(static_cast<uint8_t>(v >> 13));
    svc.FreeCaMode = (v & 0x1000) != 0;
    TByteReader loop = r.Sub(v & 0x0FFF);
    while (!loop.AtEnd() && loop.Ok()) {
      const uint8_t tag = loop.U8();
      std::span<const uint8_t> body = loop.Bytes(loop.U8());
      if (loop.Failed()) break;
      if (tag == 0x48 && !svc.HasServiceDescriptor) {
        if (!DecodeServiceDescriptor(body, svc.Service)) return false;
        svc.HasServiceDescriptor = true;
      }
    }
    if (loop.Failed() || r.Failed()) return false;
    sdt.Services.push_back(std::move(svc));
  }
  if (r.Failed()) return false;
  out = std::move(sdt);
  return true;
}

}  // namespace orvane
