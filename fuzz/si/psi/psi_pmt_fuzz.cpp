// Arbitrary section bytes into the PMT and SDT decoders, and, with a valid
// CRC put in place, through the PMT follower into the CA PMT builder.
#include <cstdint>
#include <cstring>
#include <vector>

#include "si/crc32.h"
#include "si/pmt_info.h"
#include "si/pmt_parser.h"
#include "si/sdt.h"
#include "si/si_section.h"

using namespace orvane;

namespace {

// Splits a section into 188-byte packets on the given PID, padded with 0xFF. Only the first packet
// gets the payload-unit-start bit (0x40) and a zero pointer field, so the section begins right
// after it. For example, a 300-byte section fills 183 bytes of the first packet and 117 of the
// second.
std::vector<std::vector<uint8_t>> Packetise(uint16_t pid, const std::vector<uint8_t>& section) {
  std::vector<std::vector<uint8_t>> out;
  uint8_t cc = 0;
  size_t pos = 0;
  bool first = true;
  while (pos < section.size()) {
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    // 0x10 means payload only, with no adaptation field; the continuity counter keeps just its low
    // four bits, so it wraps from 15 to 0.
    p[3] = static_cast<uint8_t>(0x10 | (cc++ & 0x0F));
    size_t w = 4;
    if (first) p[w++] = 0;
    first = false;
    while (w < 188 && pos < section.size()) p[w++] = section[pos++];
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  TPmtInfo info;
  uint8_t mode = 0;
  (void)DecodePmt(in, info, mode, [](std::span<const uint8_t> d) { (void)d.size(); });
  TSdt sdt;
  (void)DecodeSdt(in, sdt);
  (void)FindPmtPid(in, 1);

  // The same bytes as a PMT section with a correct CRC, through the follower.
  if (size < 12 || size > 1024) return 0;
  // Rewrites the copy into a PMT header: table_id 0x02, a 12-bit section_length of total minus 3
  // (the top nibble of byte 1 is kept), current_next set, and a big-endian CRC over all but the
  // last four bytes. For a 20-byte input, section_length is 17: byte 1 gets low nibble 0 and byte
  // 2 gets 17.
  std::vector<uint8_t> pmt(data, data + size);
  pmt[0] = 0x02;
  const size_t total = size;
  pmt[1] = static_cast<uint8_t>((pmt[1] & 0xF0) | ((total - 3) >> 8));
  pmt[2] = static_cast<uint8_t>(total - 3);
  pmt[5] |= 0x01;
  const uint32_t crc = MpegCrc32(pmt.data(), total - 4);
  for (int i = 0; i < 4; ++i) pmt[total - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  const uint16_t program = static_cast<uint16_t>(pmt[3] << 8 | pmt[4]);
  // A one-program PAT mapping the PMT's own program number to PID 0x100. Its section_length 0x0D
  // covers the 9 bytes after byte 2 plus the 4 CRC bytes.
  std::vector<uint8_t> pat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                              static_cast<uint8_t>(program >> 8), static_cast<uint8_t>(program), 0xE1, 0x00};
  const uint32_t patCrc = MpegCrc32(pat.data(), pat.size());
  for (int i = 0; i < 4; ++i) pat.push_back(static_cast<uint8_t>(patCrc >> (24 - 8 * i)));
  TPMTParser parser;
  parser.Start(program, 0x100, 0, 0, 0, "Fuzz");
  for (auto& p : Packetise(0, pat)) parser.PushPacket(p.data());
  for (auto& p : Packetise(0x100, pmt)) parser.PushPacket(p.data());
  std::vector<uint8_t> ca = parser.BuildCaPmt(false);
  std::vector<uint8_t> caProgram = parser.BuildCaPmt(true);
  // The & 0 keeps the results in use while the return value stays 0.
  return static_cast<int>((ca.size() + caProgram.size()) & 0);
}
