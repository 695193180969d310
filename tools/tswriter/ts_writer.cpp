/*
 * Builds MPEG-TS and DVB SI pieces: descriptors, long sections with CRC (PAT, PMT, SDT, NIT), the
 * short TDT and TOT, and the TS packets that carry sections. Every long section goes through
 * LongSection, which fills in the 12-bit section length after the body is known and then appends
 * the CRC. TSectionPacketizer keeps its continuity counter across calls, so one instance should
 * serve each PID.
 */
#include "tswriter/ts_writer.h"

#include <algorithm>
#include <cstring>

#include "si/crc32.h"

namespace orvane::tswriter {

namespace {

void Put16(TBytes& b, uint16_t v) {
  b.push_back(v >> 8);
  b.push_back(v & 0xFF);
}

// Packs the last two decimal digits of v into one byte; for example 2025 gives 0x25.
uint8_t Bcd(int v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

// The CRC covers every byte so far and is appended big-endian, so it must be the last step after
// the length is set.
void AppendCrc(TBytes& s) {
  const uint32_t crc = MpegCrc32(s.data(), s.size());
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<uint8_t>(crc >> sh));
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F; });
}

}  // namespace

TBytes Descriptor(uint8_t tag, const TBytes& body) {
  // The length byte is capped at 255 and the body copy uses that same count, so a longer body is
  // cut short.
  TBytes d{tag, static_cast<uint8_t>(std::min<size_t>(body.size(), 255))};
  d.insert(d.end(), body.begin(), body.begin() + d[1]);
  return d;
}

TBytes DvbText(std::string_view s) {
  TBytes b;
  // Text with any byte outside printable ASCII gets the 0x15 prefix, the EN 300 468 selector for
  // UTF-8; the bytes themselves are copied unchanged.
  if (!IsAscii(s)) b.push_back(0x15);
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

TBytes LanguageDescriptor(std::string_view lang, uint8_t audioType) {
  TBytes body;
  for (size_t i = 0; i < 3; ++i) body.push_back(i < lang.size() ? static_cast<uint8_t>(lang[i]) : ' ');
  body.push_back(audioType);
  return Descriptor(0x0A, body);
}

TBytes ServiceDescriptor(uint8_t type, std::string_view provider, std::string_view name) {
  TBytes body{type};
  TBytes p = DvbText(provider), n = DvbText(name);
  body.push_back(static_cast<uint8_t>(p.size()));
  body.insert(body.end(), p.begin(), p.end());
  body.push_back(static_cast<uint8_t>(n.size()));
  body.insert(body.end(), n.begin(), n.end());
  return Descriptor(0x48, body);
}

TBytes NetworkNameDescriptor(std::string_view name) { return Descriptor(0x40, DvbText(name)); }

TBytes ServiceListDescriptor(const std::vector<std::pair<uint16_t, uint8_t>>& services) {
  TBytes body;
  for (auto [id, type] : services) {
    Put16(body, id);
    body.push_back(type);
  }
  return Descriptor(0x41, body);
}

TBytes SatelliteDeliveryDescriptor(uint32_t mhz, uint16_t pos, bool east, uint8_t pol, uint32_t symrate, uint8_t fec,
                                   bool dvbs2) {
  // Frequency in 10 kHz units as 8 BCD digits; symbol rate in 100 Sym/s as 7 digits.
  const uint32_t f = mhz * 100;
  const uint32_t sr = symrate * 10;
  // For example, 11494 MHz gives f = 1149400 and the bytes 01 14 94 00; a symrate of 27500 gives
  // sr = 275000 and digits 0275000 with FEC in the last nibble. The flag byte holds east,
  // polarisation, the DVB-S2 bit and a modulation low bit of 1.
  TBytes body = {Bcd(f / 1000000), Bcd(f / 10000 % 100), Bcd(f / 100 % 100), Bcd(f % 100),
                 Bcd(pos / 100), Bcd(pos % 100),
                 static_cast<uint8_t>((east ? 0x80 : 0) | ((pol & 3) << 5) | (dvbs2 ? 0x04 : 0) | 0x01),
                 Bcd(sr / 100000), Bcd(sr / 1000 % 100), Bcd(sr / 10 % 100),
                 static_cast<uint8_t>(((sr % 10) << 4) | (fec & 0x0F))};
  return Descriptor(0x43, body);
}

TBytes StreamIdentifierDescriptor(uint8_t tag) { return Descriptor(0x52, {tag}); }
TBytes AC3Descriptor() { return Descriptor(0x6A, {0x00}); }

// 40587 is the MJD of the Unix epoch, so each whole day since then adds one.
uint16_t MjdOf(time_t utc) { return static_cast<uint16_t>(40587 + utc / 86400); }

std::array<uint8_t, 5> UtcTimeField(time_t utc) {
  const uint16_t mjd = MjdOf(utc);
  // Seconds within the UTC day, written as BCD hours, minutes and seconds after the 16-bit MJD.
  const int s = static_cast<int>(utc % 86400);
  return {static_cast<uint8_t>(mjd >> 8), static_cast<uint8_t>(mjd & 0xFF), Bcd(s / 3600), Bcd(s / 60 % 60),
          Bcd(s % 60)};
}

TBytes LocalTimeOffsetDescriptor(std::string_view country, int offset, time_t change, int next) {
  TBytes body;
  for (size_t i = 0; i < 3; ++i) body.push_back(i < country.size() ? static_cast<uint8_t>(country[i]) : ' ');
  const bool negative = offset < 0;
  // The polarity bit sits in bit 0; offsets are in minutes, so 90 is written as 0x01 0x30. The
  // next offset is written without its sign and shares this polarity.
  body.push_back(static_cast<uint8_t>(negative ? 0x03 : 0x02));  // region 0, reserved bit, polarity
  const int a = std::abs(offset);
  body.push_back(Bcd(a / 60));
  body.push_back(Bcd(a % 60));
  auto t = UtcTimeField(change);
  body.insert(body.end(), t.begin(), t.end());
  const int n = std::abs(next);
  body.push_back(Bcd(n / 60));
  body.push_back(Bcd(n % 60));
  return Descriptor(0x58, body);
}

TBytes LongSection(uint8_t tableId, uint16_t ext, uint8_t version, uint8_t number, uint8_t last, const TBytes& body) {
  TBytes s{tableId, 0, 0};
  Put16(s, ext);
  s.push_back(static_cast<uint8_t>(0xC0 | ((version & 0x1F) << 1) | 0x01));
  s.push_back(number);
  s.push_back(last);
  s.insert(s.end(), body.begin(), body.end());
  // The length counts the bytes after the length field plus the CRC; for a 13-byte body, s holds
  // 21 bytes and the length is 22.
  const size_t length = s.size() - 3 + 4;  // after the length field, CRC included
  // 0xB0 sets section_syntax_indicator and the reserved bits above the 4 high length bits.
  s[1] = static_cast<uint8_t>(0xB0 | ((length >> 8) & 0x0F));
  s[2] = static_cast<uint8_t>(length & 0xFF);
  AppendCrc(s);
  return s;
}

TBytes BuildPAT(uint16_t tsid, uint8_t version, const std::vector<TPatProgram>& programs) {
  TBytes body;
  for (const auto& p : programs) {
    Put16(body, p.ProgramNumber);
    // 0xE000 fills the three reserved bits above each 13-bit PID; the same pattern with 0xF000
    // marks the 12-bit loop lengths below.
    Put16(body, static_cast<uint16_t>(0xE000 | p.Pid));
  }
  return LongSection(0x00, tsid, version, 0, 0, body);
}

TBytes BuildPMT(uint16_t program, uint8_t version, uint16_t pcrPid, const TBytes& info,
                const std::vector<TPmtStream>& streams) {
  TBytes body;
  Put16(body, static_cast<uint16_t>(0xE000 | pcrPid));
  Put16(body, static_cast<uint16_t>(0xF000 | info.size()));
  body.insert(body.end(), info.begin(), info.end());
  for (const auto& s : streams) {
    body.push_back(s.StreamType);
    Put16(body, static_cast<uint16_t>(0xE000 | s.Pid));
    Put16(body, static_cast<uint16_t>(0xF000 | s.Descriptors.size()));
    body.insert(body.end(), s.Descriptors.begin(), s.Descriptors.end());
  }
  return LongSection(0x02, program, version, 0, 0, body);
}

TBytes BuildSDT(uint16_t tsid, uint16_t onid, uint8_t version, const std::vector<TSdtService>& services, bool actual) {
  TBytes body;
  Put16(body, onid);
  body.push_back(0xFF);
  for (const auto& s : services) {
    Put16(body, s.ServiceId);
    // The six reserved bits are set, followed by the EIT schedule and present/following flags.
    body.push_back(static_cast<uint8_t>(0xFC | (s.EitSchedule ? 2 : 0) | (s.EitPresentFollowing ? 1 : 0)));
    TBytes d = ServiceDescriptor(s.ServiceType, s.Provider, s.Name);
    d.insert(d.end(), s.ExtraDescriptors.begin(), s.ExtraDescriptors.end());
    // Running status takes the top three bits, then free_CA_mode, then the 12-bit length of the
    // service descriptor plus the extra descriptors.
    Put16(body, static_cast<uint16_t>((s.RunningStatus & 7) << 13 | (s.FreeCAMode ? 0x1000 : 0) | d.size()));
    body.insert(body.end(), d.begin(), d.end());
  }
  // Table id 0x42 is for the actual transport stream, 0x46 for another one.
  return LongSection(actual ? 0x42 : 0x46, tsid, version, 0, 0, body);
}

TBytes BuildNIT(uint16_t networkId, uint8_t version, const TBytes& netDesc, const std::vector<TNitTransport>& ts,
                bool actual) {
  TBytes body;
  Put16(body, static_cast<uint16_t>(0xF000 | netDesc.size()));
  body.insert(body.end(), netDesc.begin(), netDesc.end());
  TBytes loop;
  for (const auto& t : ts) {
    Put16(loop, t.Tsid);
    Put16(loop, t.Onid);
    Put16(loop, static_cast<uint16_t>(0xF000 | t.Descriptors.size()));
    loop.insert(loop.end(), t.Descriptors.begin(), t.Descriptors.end());
  }
  // The transport loop length precedes the loop, so the loop is built separately first.
  Put16(body, static_cast<uint16_t>(0xF000 | loop.size()));
  body.insert(body.end(), loop.begin(), loop.end());
  return LongSection(actual ? 0x40 : 0x41, networkId, version, 0, 0, body);
}

TBytes BuildTDT(time_t utc) {
  // The TDT is a short section of fixed length 5 with no CRC.
  TBytes s{0x70, 0x70, 0x05};
  auto t = UtcTimeField(utc);
  s.insert(s.end(), t.begin(), t.end());
  return s;
}

TBytes BuildTOT(time_t utc, const TBytes& descriptors) {
  TBytes s{0x73, 0, 0};
  auto t = UtcTimeField(utc);
  s.insert(s.end(), t.begin(), t.end());
  Put16(s, static_cast<uint16_t>(0xF000 | descriptors.size()));
  s.insert(s.end(), descriptors.begin(), descriptors.end());
  // Same length rule as LongSection, but with the short-form header 0x70 and a CRC.
  const size_t length = s.size() - 3 + 4;
  s[1] = static_cast<uint8_t>(0x70 | ((length >> 8) & 0x0F));
  s[2] = static_cast<uint8_t>(length & 0xFF);
  AppendCrc(s);
  return s;
}

std::vector<TPacket> TSectionPacketizer::Packetize(const TBytes& section) {
  return Packetize(std::vector<TBytes>{section});
}

std::vector<TPacket> TSectionPacketizer::Packetize(const std::vector<TBytes>& sections) {
  // Sections are concatenated after a single pointer field, so only the first section's start is
  // signalled.
  TBytes payload{0x00};  // pointer field: the first section starts right away
  for (const auto& s : sections) payload.insert(payload.end(), s.begin(), s.end());
  std::vector<TPacket> out;
  size_t pos = 0;
  bool first = true;
  while (pos < payload.size()) {
    TPacket p;
    // The tail of the last packet stays 0xFF, which decoders read as stuffing after the sections.
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((first ? 0x40 : 0x00) | (pid_ >> 8));
    p[2] = static_cast<uint8_t>(pid_ & 0xFF);
    p[3] = static_cast<uint8_t>(0x10 | cc_);
    cc_ = (cc_ + 1) & 0x0F;
    // Each packet carries up to 184 payload bytes with no adaptation field; even an empty section
    // list yields one packet holding the pointer field.
    const size_t n = std::min<size_t>(184, payload.size() - pos);
    std::memcpy(p.data() + 4, payload.data() + pos, n);
    pos += n;
    first = false;
    out.push_back(p);
  }
  return out;
}

TPacket NullPacket() {
  TPacket p;
  p.fill(0xFF);
  p[0] = 0x47;
  // PID 0x1FFF with payload only and continuity counter 0; the packet is the same every time.
  p[1] = 0x1F;
  p[2] = 0xFF;
  p[3] = 0x10;
  return p;
}

}  // namespace orvane::tswriter
