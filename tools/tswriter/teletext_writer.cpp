/*
 * Builds the 42-byte teletext lines of a page (header, text rows, X/26 enhancements, X/27 links,
 * X/28 and M/29 designations) and packs lists of lines into one PES packet split over TS packets.
 * Every line begins with Address, which Hamming-codes the magazine and packet number. PageLines
 * fixes the order: header, then the optional X/28, X/27 and X/26 packets, then the rows.
 * TTeletextPacketizer keeps a continuity counter across calls, so one packetizer should serve each
 * PID.
 */
#include "tswriter/teletext_writer.h"

#include <algorithm>

#include "teletext/tele_codes.h"

namespace orvane::tswriter::ttx {

using namespace orvane::teletext;

namespace {

// The three magazine bits and the low packet bit share the first Hamming nibble, and the upper
// four packet bits fill the second. For packet 26 that is m | 0 and 13; magazine 8 is coded as 0
// by the & 7.
TLine Address(int magazine, int packet) {
  TLine l{};
  const int m = magazine & 7;
  l[0] = EncodeHamming84(static_cast<uint8_t>(m | (packet & 1) << 3));
  l[1] = EncodeHamming84(static_cast<uint8_t>(packet >> 1));
  return l;
}

// `from` counts data bytes after the two address bytes; missing characters become blanks, and
// every byte gets odd parity in bit 7.
void PutText(TLine& l, int from, std::string_view codes, int count) {
  for (int i = 0; i < count; ++i) {
    const uint8_t c = i < static_cast<int>(codes.size()) ? static_cast<uint8_t>(codes[i]) : 0x20;
    l[2 + from + i] = WithOddParity(c);
  }
}

// Triplets start after the designation byte at index 2, three bytes each, so 13 triplets fill
// bytes 3..41 exactly.
void PutTriplet(TLine& l, int index, uint32_t value) { EncodeHamming2418(value, l.data() + 3 + 3 * index); }

uint32_t Triplet(const TTriplet& t) {
  // An 18-bit value with address in bits 0..5, mode in bits 6..10 and data in bits 11..17.
  return static_cast<uint32_t>((t.Address & 0x3F) | (t.Mode & 0x1F) << 6 | (t.Data & 0x7F) << 11);
}

}  // namespace

TLine HeaderLine(const THeader& h) {
  TLine l = Address(h.Magazine, 0);
  // The subcode is split into S1 (4 bits), S2 (3), S3 (4) and S4 (2); the spare top bits of S2 and
  // S4 carry the erase, newsflash and subtitle control bits.
  const int s1 = h.Subcode & 0x0F, s2 = (h.Subcode >> 4) & 0x07, s3 = (h.Subcode >> 8) & 0x0F,
            s4 = (h.Subcode >> 12) & 0x03;
  const uint8_t c = h.Control;
  const int nat = h.NationalOption & 7;
  const uint8_t n[8] = {
      static_cast<uint8_t>(h.Page & 0x0F),
      static_cast<uint8_t>((h.Page >> 4) & 0x0F),
      static_cast<uint8_t>(s1),
      static_cast<uint8_t>(s2 | ((c & kErase) ? 8 : 0)),
      static_cast<uint8_t>(s3),
      static_cast<uint8_t>(s4 | ((c & kNewsflash) ? 4 : 0) | ((c & kSubtitle) ? 8 : 0)),
      static_cast<uint8_t>((c >> 3) & 0x0F),  // C7..C10
      // C11, then C12 C13 C14 with C12 the most significant bit of the option.
      static_cast<uint8_t>(((c & kSerial) ? 1 : 0) | ((nat & 4) ? 2 : 0) | ((nat & 2) ? 4 : 0) | ((nat & 1) ? 8 : 0)),
  };
  for (int i = 0; i < 8; ++i) l[2 + i] = EncodeHamming84(n[i]);
  // Header text starts at data byte 8 and fills the last 32 columns.
  PutText(l, 8, h.Text, 32);
  return l;
}

TLine RowLine(int magazine, int row, std::string_view codes) {
  TLine l = Address(magazine, row);
  PutText(l, 0, codes, 40);
  return l;
}

TLine X26Line(int magazine, int designation, const std::vector<TTriplet>& triplets) {
  TLine l = Address(magazine, 26);
  // The designation code tells a decoder which of several X/26 packets of a page this is.
  l[2] = EncodeHamming84(static_cast<uint8_t>(designation & 0x0F));
  for (int i = 0; i < 13; ++i) {
    // Unused triplets: termination marker (address 63, mode 0x1F).
    const uint32_t v = i < static_cast<int>(triplets.size()) ? Triplet(triplets[i]) : (63u | 0x1Fu << 6);
    PutTriplet(l, i, v);
  }
  return l;
}

std::vector<TTriplet> AccentTriplets(int row, int column, int mark, char g0) {
  // The first triplet sets the active position (row address 40 + row, with row 24 also mapped to
  // 40, and the column as data). The second places the character at that column with mode 0x10
  // plus the diacritic.
  return {{row == 24 ? 40 : 40 + row, 0x04, column}, {column, 0x10 + (mark & 0x0F), static_cast<uint8_t>(g0)}};
}

std::vector<TTriplet> G2Triplets(int row, int column, uint8_t g2) {
  return {{row == 24 ? 40 : 40 + row, 0x04, column}, {column, 0x0F, g2}};
}

TLine X27Line(int magazine, const std::array<TFlof, 6>& links, bool showRow24) {
  TLine l = Address(magazine, 27);
  l[2] = EncodeHamming84(0);
  for (int i = 0; i < 6; ++i) {
    // Link magazines are stored as the XOR with the page's own magazine and spread over the spare
    // bits of the second and fourth subcode nibbles.
    const int rel = (links[i].Magazine & 7) ^ (magazine & 7);
    const uint8_t n[6] = {static_cast<uint8_t>(links[i].Page & 0x0F),
                          static_cast<uint8_t>((links[i].Page >> 4) & 0x0F),
                          0x0F,
                          static_cast<uint8_t>(0x07 | ((rel & 1) << 3)),
                          0x0F,
                          static_cast<uint8_t>(0x03 | ((rel & 2) << 1) | ((rel & 4) << 1))};
    for (int k = 0; k < 6; ++k) l[3 + 6 * i + k] = EncodeHamming84(n[k]);
  }
  // Link control byte follows the six 6-byte links (bytes 3..38).
  l[3 + 36] = EncodeHamming84(showRow24 ? 0x0F : 0x07);
  l[40] = EncodeHamming84(0);  // CRC bytes, not checked by decoders of level 1.5
  l[41] = EncodeHamming84(0);
  return l;
}

TLine DesignationLine(int magazine, bool magazineLevel, int defaultDesignation, int secondDesignation) {
  TLine l = Address(magazine, magazineLevel ? 29 : 28);
  l[2] = EncodeHamming84(0);
  const uint32_t def = static_cast<uint32_t>(defaultDesignation & 0x7F);
  const uint32_t sec = static_cast<uint32_t>(secondDesignation & 0x7F);
  // The default designation takes triplet bits 7..13 and the second designation's low four bits
  // take 14..17; its top three bits go into the next triplet.
  PutTriplet(l, 0, def << 7 | (sec & 0x0F) << 14);
  PutTriplet(l, 1, sec >> 4);
  for (int i = 2; i < 13; ++i) PutTriplet(l, i, 0);
  return l;
}

std::vector<TLine> PageLines(const TPageSpec& page) {
  std::vector<TLine> lines;
  const int m = page.Header.Magazine;
  lines.push_back(HeaderLine(page.Header));
  if (page.X28Default >= 0)
    lines.push_back(DesignationLine(m, false, page.X28Default, page.X28Second >= 0 ? page.X28Second : page.X28Default));
  if (page.HasFlof) lines.push_back(X27Line(m, page.Flof, true));
  // Enhancements go out 13 triplets per X/26 packet with designations 0, 1, 2 and so on; for
  // example 30 triplets make three packets of 13, 13 and 4.
  for (size_t i = 0; i < page.Enhancements.size(); i += 13) {
    const size_t n = std::min<size_t>(13, page.Enhancements.size() - i);
    lines.push_back(X26Line(m, static_cast<int>(i / 13),
                            std::vector<TTriplet>(page.Enhancements.begin() + static_cast<long>(i),
                                                  page.Enhancements.begin() + static_cast<long>(i + n))));
  }
  for (int r = 1; r <= 24; ++r)
    if (!page.Rows[r].empty()) lines.push_back(RowLine(m, r, page.Rows[r]));
  return lines;
}

std::vector<TPacket> TTeletextPacketizer::Packetize(const std::vector<TLine>& lines, int64_t pts, bool subtitle) {
  const size_t units = lines.size();
  // Each TS payload of 184 bytes holds four 46-byte slots, and the 45 header bytes plus the data
  // identifier fill exactly one slot. For example, 26 lines need (26 + 4) / 4 = 7 packets: 28
  // slots, 27 data units and 1 stuffing unit.
  const size_t packets = (units + 1 + 3) / 4;  // the PES header takes one slot
  std::vector<uint8_t> pes;
  pes.reserve(packets * 184);
  // PES_packet_length excludes the first six bytes, and it is exact because the slots fill every
  // packet completely.
  const size_t length = packets * 184 - 6;
  pes.insert(pes.end(), {0x00, 0x00, 0x01, 0xBD, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                         0x84, 0x80, 0x24});
  const uint64_t p = static_cast<uint64_t>(pts) & ((1ull << 33) - 1);
  pes.push_back(static_cast<uint8_t>(0x21 | ((p >> 29) & 0x0E)));
  pes.push_back(static_cast<uint8_t>(p >> 22));
  pes.push_back(static_cast<uint8_t>(0x01 | ((p >> 14) & 0xFE)));
  pes.push_back(static_cast<uint8_t>(p >> 7));
  pes.push_back(static_cast<uint8_t>(0x01 | ((p << 1) & 0xFE)));
  // After the 9 fixed bytes and 5 PTS bytes, 0xFF stuffing pads the header to 9 + 0x24 = 45 bytes.
  pes.resize(45, 0xFF);  // stuffing to the header length 0x24
  pes.push_back(0x10);   // data identifier: EBU data
  for (size_t i = 0; i < packets * 4 - 1; ++i) {
    if (i < units) {
      pes.push_back(subtitle ? 0x03 : 0x02);
      pes.push_back(0x2C);
      // Line offsets cycle through 7..22 so consecutive units get distinct VBI lines.
      pes.push_back(static_cast<uint8_t>(0xE0 | (7 + i % 16)));  // field parity 1, line offset
      pes.push_back(0xE4);
      // Line bytes are sent with their bit order reversed, LSB first as transmitted in the VBI.
      for (uint8_t b : lines[i]) pes.push_back(ReverseBits(b));
    } else {
      pes.push_back(0xFF);
      pes.push_back(0x2C);
      pes.insert(pes.end(), 44, 0xFF);
    }
  }
  std::vector<TPacket> out;
  for (size_t k = 0; k < packets; ++k) {
    TPacket t{};
    t[0] = 0x47;
    // payload_unit_start is set only on the first packet, where the PES header begins.
    t[1] = static_cast<uint8_t>((k == 0 ? 0x40 : 0x00) | (pid_ >> 8));
    t[2] = static_cast<uint8_t>(pid_);
    t[3] = static_cast<uint8_t>(0x10 | cc_);
    cc_ = (cc_ + 1) & 0x0F;
    std::copy(pes.begin() + static_cast<long>(k * 184), pes.begin() + static_cast<long>((k + 1) * 184), t.begin() + 4);
    out.push_back(t);
  }
  return out;
}

TBytes TeletextDescriptor(const std::vector<TTeletextEntry>& entries) {
  TBytes body;
  for (const auto& e : entries) {
    for (int i = 0; i < 3; ++i) body.push_back(i < static_cast<int>(e.Language.size()) ? e.Language[i] : ' ');
    body.push_back(static_cast<uint8_t>((e.Type & 0x1F) << 3 | (e.Magazine & 7)));
    body.push_back(static_cast<uint8_t>(e.Page));
  }
  return Descriptor(0x56, body);
}

}  // namespace orvane::tswriter::ttx
