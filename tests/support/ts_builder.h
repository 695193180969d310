#pragma once
// The tests' one transport stream builder, written field by field: sections
// with their CRC (PAT, PMT, SDT, any long-form table), single packets with
// every header field under the test's control, sections packed back to back
// as muxers lay them out, and PES packets split into packets with continuity
// counters, PCRs and stuffing. What real muxers never write (sections
// starting mid-packet, several per packet, gaps, duplicates, corrupt
// headers) is made here byte by byte; real streams come from ffmpeg and
// GStreamer.
#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "si/crc32.h"
#include "si/timestamps.h"
#include "si/ts_packet.h"

namespace orvane::test {

using Bytes = std::vector<uint8_t>;

inline void AppendCrc(Bytes& s) {
  const uint32_t crc = MpegCrc32(s);
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

// A long-form section with its CRC; section_length is computed.
inline Bytes MakeSection(uint8_t tableId, uint16_t ext, uint8_t version, const Bytes& body,
                         bool currentNext = true, uint8_t number = 0, uint8_t last = 0) {
  Bytes s = {tableId, 0, 0, uint8_t(ext >> 8), uint8_t(ext), uint8_t(0xC0 | (version & 0x1F) << 1 | (currentNext ? 1 : 0)),
             number, last};
  s.insert(s.end(), body.begin(), body.end());
  const size_t sectionLength = s.size() - 3 + 4;
  s[1] = uint8_t(0xB0 | ((sectionLength >> 8) & 0x0F));
  s[2] = uint8_t(sectionLength);
  AppendCrc(s);
  return s;
}

struct TPatEntry {
  uint16_t Program;
  uint16_t Pid;
};
inline Bytes MakePat(uint16_t tsid, uint8_t version, const std::vector<TPatEntry>& entries) {
  Bytes body;
  for (auto e : entries) {
    body.push_back(uint8_t(e.Program >> 8));
    body.push_back(uint8_t(e.Program));
    body.push_back(uint8_t(0xE0 | e.Pid >> 8));
    body.push_back(uint8_t(e.Pid));
  }
  return MakeSection(0x00, tsid, version, body);
}

inline Bytes Descriptor(uint8_t tag, const Bytes& body) {
  Bytes d = {tag, uint8_t(body.size())};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}
inline Bytes Descriptor(uint8_t tag, const std::string& body) { return Descriptor(tag, Bytes(body.begin(), body.end())); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

struct TEs {
  uint8_t Type;
  uint16_t Pid;
  Bytes Descriptors;
};
inline Bytes MakePmt(uint16_t program, uint8_t version, uint16_t pcrPid, const Bytes& programDescriptors,
                     const std::vector<TEs>& streams, bool currentNext = true) {
  Bytes body = {uint8_t(0xE0 | pcrPid >> 8), uint8_t(pcrPid), uint8_t(0xF0 | programDescriptors.size() >> 8),
                uint8_t(programDescriptors.size())};
  body.insert(body.end(), programDescriptors.begin(), programDescriptors.end());
  for (const TEs& es : streams) {
    body.push_back(es.Type);
    body.push_back(uint8_t(0xE0 | es.Pid >> 8));
    body.push_back(uint8_t(es.Pid));
    body.push_back(uint8_t(0xF0 | es.Descriptors.size() >> 8));
    body.push_back(uint8_t(es.Descriptors.size()));
    body.insert(body.end(), es.Descriptors.begin(), es.Descriptors.end());
  }
  return MakeSection(0x02, program, version, body, currentNext);
}

struct TSdtEntry {
  uint16_t Sid;
  uint8_t Type;
  std::string Provider;
  std::string Name;
  bool FreeCa = false;
};
inline Bytes MakeSdt(uint16_t tsid, uint16_t onid, uint8_t version, const std::vector<TSdtEntry>& services,
                     uint8_t number = 0, uint8_t last = 0, uint8_t tableId = 0x42) {
  Bytes body = {uint8_t(onid >> 8), uint8_t(onid), 0xFF};
  for (const auto& s : services) {
    Bytes sd = {s.Type, uint8_t(s.Provider.size())};
    sd.insert(sd.end(), s.Provider.begin(), s.Provider.end());
    sd.push_back(uint8_t(s.Name.size()));
    sd.insert(sd.end(), s.Name.begin(), s.Name.end());
    Bytes loop = Descriptor(0x48, sd);
    body.push_back(uint8_t(s.Sid >> 8));
    body.push_back(uint8_t(s.Sid));
    body.push_back(0xFC);
    body.push_back(uint8_t(0x80 | (s.FreeCa ? 0x10 : 0) | loop.size() >> 8));  // running
    body.push_back(uint8_t(loop.size()));
    body.insert(body.end(), loop.begin(), loop.end());
  }
  return MakeSection(tableId, tsid, version, body, true, number, last);
}

// The header of one packet.
struct TPacketHeader {
  uint16_t Pid = 0;
  bool Pusi = false;
  uint8_t Cc = 0;
  bool Tei = false;           // transport_error_indicator
  bool Priority = false;      // transport_priority
  uint8_t Scrambling = 0;     // transport_scrambling_control
  bool Adaptation = false;    // adaptation field present
  bool Payload = true;        // payload present
};

inline void WritePacketHeader(uint8_t* p, const TPacketHeader& h) {
  p[0] = kTsSyncByte;
  p[1] = uint8_t((h.Tei ? 0x80 : 0) | (h.Pusi ? 0x40 : 0) | (h.Priority ? 0x20 : 0) | ((h.Pid >> 8) & 0x1F));
  p[2] = uint8_t(h.Pid);
  p[3] = uint8_t(h.Scrambling << 6 | (h.Adaptation ? 0x20 : 0) | (h.Payload ? 0x10 : 0) | (h.Cc & 0x0F));
}

// One raw packet: header, optional adaptation field of `adaptationLength`
// (-1 = none), payload (padded with 0xFF).
inline Bytes Packet(uint16_t pid, bool pusi, uint8_t cc, const Bytes& payload, int adaptationLength = -1,
                    bool payloadFlag = true, uint8_t scrambling = 0, bool tei = false) {
  Bytes p(kTsPacketSize, 0xFF);
  WritePacketHeader(p.data(), {.Pid = pid, .Pusi = pusi, .Cc = cc, .Tei = tei, .Scrambling = scrambling,
                               .Adaptation = adaptationLength >= 0, .Payload = payloadFlag});
  size_t pos = 4;
  if (adaptationLength >= 0) {
    p[4] = uint8_t(adaptationLength);
    if (adaptationLength > 0) p[5] = 0x00;
    pos = 5 + size_t(adaptationLength);
  }
  for (size_t i = 0; i < payload.size() && pos + i < kTsPacketSize; ++i) p[pos + i] = payload[i];
  return p;
}

// Packs sections back to back on one PID, as a muxer that starts each
// section right after the previous one (so sections start mid-packet and
// several share a packet). Each packet in which a section starts gets PUSI
// and a pointer_field. The last packet is stuffed with 0xFF.
class TPacketiser {
 public:
  explicit TPacketiser(uint16_t pid, uint8_t cc = 0) : pid_(pid), cc_(cc) {}
  void Add(const Bytes& section) { sections_.push_back(section); }
  std::vector<Bytes> Packets() {
    std::vector<Bytes> out;
    Bytes all;
    std::vector<size_t> starts;
    for (const Bytes& s : sections_) {
      starts.push_back(all.size());
      all.insert(all.end(), s.begin(), s.end());
    }
    size_t pos = 0, nextStart = 0;
    while (pos < all.size()) {
      Bytes p(kTsPacketSize, 0xFF);
      size_t w = 4;
      while (nextStart < starts.size() && starts[nextStart] < pos) ++nextStart;
      const bool pusi = nextStart < starts.size() && starts[nextStart] - pos < 183;
      WritePacketHeader(p.data(), {.Pid = pid_, .Pusi = pusi, .Cc = uint8_t(cc_++ & 0x0F)});
      if (pusi) p[w++] = uint8_t(starts[nextStart] - pos);
      while (w < kTsPacketSize && pos < all.size()) p[w++] = all[pos++];
      out.push_back(p);
    }
    return out;
  }

 private:
  uint16_t pid_;
  uint8_t cc_;
  std::vector<Bytes> sections_;
};

// ---- PES packets -------------------------------------------------------------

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
    uint8_t pkt[kTsPacketSize];
    std::fill(pkt, pkt + kTsPacketSize, 0xFF);
    uint8_t cc = ccOverride >= 0 ? static_cast<uint8_t>(ccOverride) : NextCc(pid, !payload.empty());
    size_t afNeeded = pcr != NoTime ? 8 : 0;  // length byte + flags + 6 PCR bytes
    size_t room = 184 - afNeeded;
    size_t take = std::min(room, payload.size());
    size_t stuffing = room - take;
    bool af = afNeeded > 0 || stuffing > 0;
    WritePacketHeader(pkt, {.Pid = pid, .Pusi = pusi, .Cc = cc, .Priority = priority, .Scrambling = scrambling,
                            .Adaptation = af, .Payload = take > 0});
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
    out_.insert(out_.end(), pkt, pkt + kTsPacketSize);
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

  std::vector<uint8_t>& Data() { return out_; }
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
