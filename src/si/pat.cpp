/*
 * Decodes one PAT section into a TPat: header fields are read here, and the program loop is walked
 * by ForEachPatProgram over the section cut to its section_length.
 */
#include "si/pat.h"

namespace orvane {

bool DecodePat(std::span<const uint8_t> section, TPat& out) {
  TByteReader r(section);
  const uint8_t tableId = r.U8();
  const size_t total = (r.U16() & 0x0FFFu) + 3u;
  // The 12-byte minimum is the 8-byte header plus the 4-byte CRC.
  if (r.Failed() || tableId != 0x00 || total < 12 || total > section.size()) return false;
  TPat pat;
  pat.TransportStreamId = r.U16();
  const uint8_t flags = r.U8();
  pat.Version = static_cast<uint8_t>((flags >> 1) & 0x1F);
  pat.CurrentNext = (flags & 1) != 0;
  pat.SectionNumber = r.U8();
  pat.LastSectionNumber = r.U8();
  if (r.Failed()) return false;
  ForEachPatProgram(section.first(total), [&](const TPatProgram& p) {
    pat.Programs.push_back(p);
    return true;
  });
  out = std::move(pat);
  return true;
}

}  // namespace orvane
