// The guide parsers on arbitrary sections: the first byte picks the parser
// and PID (DVB EIT on 0x12; ATSC MGT/STT/VCT on 0x1FFB, EIT on 0x1D00, ETT
// on 0x1E00, announced by a fixed MGT), the rest is one section whose length
// field and CRC are made to fit, so the section bodies themselves are
// explored; then the store's look-ups and texts run over what was kept.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "epg/atsc_epg_parser.h"
#include "epg/epg_parser.h"
#include "si/crc32.h"

namespace {

using namespace orvane;

std::vector<std::vector<uint8_t>> Packets(uint16_t pid, std::vector<uint8_t> section) {
  std::vector<std::vector<uint8_t>> out;
  size_t pos = 0;
  uint8_t cc = 0;
  bool first = true;
  while (pos < section.size() || first) {
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = uint8_t((first ? 0x40 : 0) | pid >> 8);
    p[2] = uint8_t(pid);
    p[3] = uint8_t(0x10 | (cc++ & 0x0F));
    size_t w = 4;
    if (first) p[w++] = 0;
    while (w < 188 && pos < section.size()) p[w++] = section[pos++];
    out.push_back(std::move(p));
    first = false;
  }
  return out;
}

std::vector<uint8_t> Section(const uint8_t* data, size_t size) {
  std::vector<uint8_t> s(data, data + size);
  if (s.size() < 3) s.resize(3, 0);
  if (s.size() > 4092) s.resize(4092);
  const size_t length = s.size() - 3 + 4;
  s[1] = uint8_t((s[1] & 0xF0) | (length >> 8 & 0x0F));
  s[2] = uint8_t(length);
  const uint32_t crc = MpegCrc32(s);
  for (int i = 3; i >= 0; --i) s.push_back(uint8_t(crc >> (8 * i)));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 4;
  TManualClock clock(0, 1797163200);
  TEPGBuffer store(&clock);
  TTuningRecord rec{};
  if (mode == 0) {
    TEPGParser parser(store);
    parser.SetChannel(rec);
    for (const auto& p : Packets(0x12, Section(data + 1, size - 1))) parser.PushPacket(p.data());
  } else {
    TATSCEPGParser parser(store);
    parser.SetChannel(rec);
    const uint8_t mgt[] = {0xC7, 0, 0, 0, 0, 0xC1, 0, 0, 0, 0, 2,  0x01, 0x00, 0xFD, 0x00, 0xE1, 0, 0, 0, 0, 0xF0, 0,
                           0x02, 0x00, 0xFE, 0x00, 0xE1, 0, 0, 0, 0, 0xF0, 0, 0xF0, 0};
    for (const auto& p : Packets(0x1FFB, Section(mgt, sizeof mgt))) parser.PushPacket(p.data());
    const uint16_t pid = mode == 1 ? 0x1FFB : mode == 2 ? 0x1D00 : 0x1E00;
    for (const auto& p : Packets(pid, Section(data + 1, size - 1))) parser.PushPacket(p.data());
  }
  auto lock = store.Lock();
  for (const TEventList* l : store.Lists())
    for (const TEPGClass* e : l->TimeList()) {
      store.EventDescription(*e);
      store.NextEvent(*e);
    }
  store.SaveToBytes();
  return 0;
}
