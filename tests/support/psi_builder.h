/*
 * Builds PSI/SI sections (PAT, PMT, SDT) byte by byte and cuts them into 188-byte transport
 * packets. Each Make* helper assembles a body and hands it to MakeSection, which writes the
 * long-form header, patches section_length and appends the CRC. Packet writes one raw packet with
 * any header flags, and TPacketiser splits queued sections into packets. The only state kept
 * between calls is a TPacketiser's queued sections and continuity counter.
 */
#pragma once
// A small section builder and packetiser for the SI tests: what real muxers
// never write (sections starting mid-packet, several per packet, gaps,
// duplicates, corrupt headers) is made here byte by byte.
#include <cstdint>
#include <string>
#include <vector>

#include "si/crc32.h"

namespace orvane::test {

using Bytes = std::vector<uint8_t>;

// The CRC covers every byte already in `s` and is appended most significant byte first, so call
// this only once the header and body are complete.
inline void AppendCrc(Bytes& s) {
  const uint32_t crc = MpegCrc32(s);
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

// A long-form section with its CRC; section_length is computed.
inline Bytes MakeSection(uint8_t tableId, uint16_t ext, uint8_t version, const Bytes& body,
                         bool currentNext = true, uint8_t number = 0, uint8_t last = 0) {
  // The two length bytes are patched below. 0xC0 sets the reserved bits, the version takes bits 1
  // to 5 and current_next takes bit 0: version 3 with currentNext gives 0xC7.
  Bytes s = {tableId, 0, 0, uint8_t(ext >> 8), uint8_t(ext), uint8_t(0xC0 | (version & 0x1F) << 1 | (currentNext ? 1 : 0)),
             number, last};
  s.insert(s.end(), body.begin(), body.end());
  // section_length counts from after the length field and includes the 4 CRC bytes not yet
  // appended: an empty body gives 8 - 3 + 4 = 9.
  const size_t sectionLength = s.size() - 3 + 4;
  // 0xB0 sets section_syntax_indicator and the reserved bits, and only 12 bits of the length are
  // kept.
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
    // The three bits above the 13-bit PID are reserved and set to 1: PID 0x1000 becomes 0xF0 0x00.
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
  // The PCR PID and program_info_length carry reserved high bits (0xE0 and 0xF0), and lengths are
  // 12-bit.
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
  // original_network_id is followed by the reserved byte 0xFF, then the service loop.
  Bytes body = {uint8_t(onid >> 8), uint8_t(onid), 0xFF};
  for (const auto& s : services) {
    Bytes sd = {s.Type, uint8_t(s.Provider.size())};
    sd.insert(sd.end(), s.Provider.begin(), s.Provider.end());
    sd.push_back(uint8_t(s.Name.size()));
    sd.insert(sd.end(), s.Name.begin(), s.Name.end());
    // Each service gets exactly one service descriptor (0x48) holding its type and its
    // length-prefixed provider and name.
    Bytes loop = Descriptor(0x48, sd);
    body.push_back(uint8_t(s.Sid >> 8));
    body.push_back(uint8_t(s.Sid));
    body.push_back(0xFC);
    // 0x80 puts running_status 4 (running) in the top three bits, 0x10 is free_CA_mode, and the
    // low bits hold the top of the loop length.
    body.push_back(uint8_t(0x80 | (s.FreeCa ? 0x10 : 0) | loop.size() >> 8));  // running
    body.push_back(uint8_t(loop.size()));
    body.insert(body.end(), loop.begin(), loop.end());
  }
  return MakeSection(tableId, tsid, version, body, true, number, last);
}

// One raw packet: header, optional adaptation field of `adaptationLength`
// (-1 = none), payload (padded with 0xFF).
inline Bytes Packet(uint16_t pid, bool pusi, uint8_t cc, const Bytes& payload, int adaptationLength = -1,
                    bool payloadFlag = true, uint8_t scrambling = 0, bool tei = false) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = uint8_t((tei ? 0x80 : 0) | (pusi ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  p[2] = uint8_t(pid);
  // The adaptation flag is set for any adaptationLength of 0 or more, including 0. The payload
  // flag is independent of the payload actually given, and cc keeps 4 bits.
  p[3] = uint8_t(scrambling << 6 | (adaptationLength >= 0 ? 0x20 : 0) | (payloadFlag ? 0x10 : 0) | (cc & 0x0F));
  size_t pos = 4;
  if (adaptationLength >= 0) {
    p[4] = uint8_t(adaptationLength);
    // Only the adaptation flags byte is zeroed, and the remaining adaptation bytes stay 0xFF. With
    // length 7 the payload starts at byte 12 and has room for 176 bytes.
    if (adaptationLength > 0) p[5] = 0x00;
    pos = 5 + size_t(adaptationLength);
  }
  for (size_t i = 0; i < payload.size() && pos + i < 188; ++i) p[pos + i] = payload[i];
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
      Bytes p(188, 0xFF);
      p[0] = 0x47;
      p[1] = uint8_t((pid_ >> 8) & 0x1F);
      p[2] = uint8_t(pid_);
      // Payload-only packets, and the counter wraps modulo 16 across calls.
      p[3] = uint8_t(0x10 | (cc_++ & 0x0F));
      size_t w = 4;
      while (nextStart < starts.size() && starts[nextStart] < pos) ++nextStart;
      // With the pointer byte, the payload holds 183 bytes. Sections of 200 and 50 bytes: packet 1
      // gets pointer 0, and packet 2 (pos 183) gets pointer 17.
      if (nextStart < starts.size() && starts[nextStart] - pos < 183) {
        p[1] |= 0x40;
        p[w++] = uint8_t(starts[nextStart] - pos);
      }
      while (w < 188 && pos < all.size()) p[w++] = all[pos++];
      out.push_back(p);
    }
    return out;
  }

 private:
  uint16_t pid_;
  uint8_t cc_;
  std::vector<Bytes> sections_;
};

}  // namespace orvane::test
