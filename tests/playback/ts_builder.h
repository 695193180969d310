#pragma once
// A small transport stream packetiser for table-driven demultiplexer tests:
// PES packets split into 188-byte packets with continuity counters, PCRs in
// adaptation fields and stuffing, written field by field.
#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "si/timestamps.h"

namespace orvane::test {

struct TPesSpec {
  int64_t Pts = NoTime;
  int64_t Pcr = NoTime;     // 27 MHz, carried in the first packet's adaptation field
  uint8_t StreamId = 0xE0;
  bool Bounded = true;      // PES_packet_length set (else 0)
  bool Aligned = false;     // data_alignment_indicator
  bool Priority = false;    // transport_priority on every packet
  uint8_t Scrambling = 0;   // transport_scrambling_control on every packet
};

inline void PutPts(uint8_t* p, int64_t pts, uint8_t prefix = 0x20) {
  p[0] = static_cast<uint8_t>(prefix | ((pts >> 29) & 0x0E) | 1);
  p[1] = static_cast<uint8_t>(pts >> 22);
  p[2] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
  p[3] = static_cast<uint8_t>(pts >> 7);
  p[4] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
}

inline void PutPcr(uint8_t* p, int64_t pcr) {
  int64_t base = pcr / 300, ext = pcr % 300;
  p[0] = static_cast<uint8_t>(base >> 25);
  p[1] = static_cast<uint8_t>(base >> 17);
  p[2] = static_cast<uint8_t>(base >> 9);
  p[3] = static_cast<uint8_t>(base >> 1);
  p[4] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
  p[5] = static_cast<uint8_t>(ext);
}

// The PES packet bytes (header + payload).
inline std::vector<uint8_t> MakePes(std::span<const uint8_t> payload, const TPesSpec& s) {
  std::vector<uint8_t> pes = {0, 0, 1, s.StreamId, 0, 0, static_cast<uint8_t>(0x80 | (s.Aligned ? 0x04 : 0)),
                              static_cast<uint8_t>(s.Pts != NoTime ? 0x80 : 0), static_cast<uint8_t>(s.Pts != NoTime ? 5 : 0)};
  if (s.Pts != NoTime) {
    pes.resize(14);
    PutPts(&pes[9], s.Pts);
  }
  pes.insert(pes.end(), payload.begin(), payload.end());
  size_t len = pes.size() - 6;
  if (s.Bounded && len <= 0xFFFF) {
    pes[4] = static_cast<uint8_t>(len >> 8);
    pes[5] = static_cast<uint8_t>(len);
  }
  return pes;
}

class TTsBuilder {
 public:
  // One packet: payload up to 184 bytes (less with a PCR), stuffed to 188.
  void Packet(uint16_t pid, std::span<const uint8_t> payload, bool pusi, int64_t pcr = NoTime,
              bool priority = false, uint8_t scrambling = 0, int ccOverride = -1) {
    uint8_t pkt[188];
    std::fill(pkt, pkt + 188, 0xFF);
    pkt[0] = 0x47;
    pkt[1] = static_cast<uint8_t>((pusi ? 0x40 : 0) | (priority ? 0x20 : 0) | ((pid >> 8) & 0x1F));
    pkt[2] = static_cast<uint8_t>(pid);
    uint8_t cc = ccOverride >= 0 ? static_cast<uint8_t>(ccOverride) : NextCc(pid, !payload.empty());
    size_t afNeeded = pcr != NoTime ? 8 : 0;  // length byte + flags + 6 PCR bytes
    size_t room = 184 - afNeeded;
    size_t take = std::min(room, payload.size());
    size_t stuffing = room - take;
    bool af = afNeeded > 0 || stuffing > 0;
    pkt[3] = static_cast<uint8_t>((scrambling << 6) | (af ? 0x20 : 0) | (take > 0 ? 0x10 : 0) | cc);
    size_t pos = 4;
    if (af) {
      size_t afLen = afNeeded + stuffing;  // including the length byte
      pkt[4] = static_cast<uint8_t>(afLen - 1);
      if (afLen > 1) {
        pkt[5] = pcr != NoTime ? 0x10 : 0x00;
        if (pcr != NoTime) PutPcr(pkt + 6, pcr);
      }
      pos += afLen;
    }
    std::copy(payload.begin(), payload.begin() + static_cast<long>(take), pkt + pos);
    out_.insert(out_.end(), pkt, pkt + 188);
  }

  // A whole PES, split into packets.
  void Pes(uint16_t pid, std::span<const uint8_t> payload, const TPesSpec& s = {}) {
    std::vector<uint8_t> pes = MakePes(payload, s);
    size_t pos = 0;
    bool first = true;
    while (pos < pes.size()) {
      int64_t pcr = first ? s.Pcr : NoTime;
      size_t room = pcr != NoTime ? 176 : 184;
      size_t take = std::min(room, pes.size() - pos);
      Packet(pid, std::span<const uint8_t>(pes.data() + pos, take), first, pcr, s.Priority, s.Scrambling);
      pos += take;
      first = false;
    }
  }

  // An adaptation-only packet with a PCR.
  void Pcr(uint16_t pid, int64_t pcr) { Packet(pid, {}, false, pcr); }

  std::vector<uint8_t>& Bytes() { return out_; }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  uint8_t NextCc(uint16_t pid, bool hasPayload) {
    auto it = cc_.find(pid);
    if (it == cc_.end()) it = cc_.emplace(pid, 15).first;
    if (hasPayload) it->second = static_cast<uint8_t>((it->second + 1) & 15);
    return it->second;
  }
  std::map<uint16_t, uint8_t> cc_;
  std::vector<uint8_t> out_;
};

// A synthetic MPEG-1 Layer II frame (192 kbit/s, stereo) at 48000 or 44100 Hz.
inline std::vector<uint8_t> Mp2Frame(int sampleRate, uint8_t fill = 0x55) {
  uint8_t rateBits = sampleRate == 44100 ? 0 : sampleRate == 48000 ? 1 : 2;
  size_t length = static_cast<size_t>(1152LL * 24000 / sampleRate);
  std::vector<uint8_t> f(length, fill);
  f[0] = 0xFF;
  f[1] = 0xFD;  // MPEG-1, Layer II, no CRC
  f[2] = static_cast<uint8_t>((10 << 4) | (rateBits << 2));  // 192 kbit/s, no padding
  f[3] = 0x04;  // stereo
  return f;
}

}  // namespace orvane::test
