#pragma once
// Shared helpers of the teletext tests: pages made with the project's own
// writer, fed through the parser as TS packets, and read back as text.
#include <string>
#include <vector>

#include "teletext/tele_parser.h"
#include "teletext/tele_renderer.h"
#include "tswriter/teletext_writer.h"

namespace orvane::teletext::test {

namespace ttx = orvane::tswriter::ttx;

inline constexpr uint16_t kPid = 0x104;

// A page with a header text and rows.
inline ttx::TPageSpec Page(int magazine, int page, std::vector<std::pair<int, std::string>> rows, int subcode = 0,
                           uint8_t control = 0, int national = 0) {
  ttx::TPageSpec p;
  p.Header.Magazine = magazine;
  p.Header.Page = page;
  p.Header.Subcode = subcode;
  p.Header.Control = control;
  p.Header.NationalOption = national;
  p.Header.Text = "ORVANE " + std::to_string(magazine) + "xx  Mon 01 Jan  12:34:56";
  for (auto& [r, text] : rows) p.Rows[r] = text;
  return p;
}

// A header that names no page: it only ends the page in progress.
inline ttx::TLine Filler(int magazine) {
  ttx::THeader h;
  h.Magazine = magazine;
  h.Page = 0xFF;
  h.Subcode = 0x3F7F;
  h.Text = "ORVANE      Mon 01 Jan  12:35:00";
  return ttx::HeaderLine(h);
}

// Lines of pages, each followed by page-FF headers of every magazine used.
inline std::vector<ttx::TLine> Lines(const std::vector<ttx::TPageSpec>& pages, bool endWithFiller = true) {
  std::vector<ttx::TLine> out;
  for (const auto& p : pages) {
    auto l = ttx::PageLines(p);
    out.insert(out.end(), l.begin(), l.end());
  }
  if (endWithFiller)
    for (int m = 1; m <= 8; ++m) out.push_back(Filler(m));
  return out;
}

// Lines as TS packets, in PES packets of at most 15 lines each.
inline std::vector<tswriter::TPacket> Packets(const std::vector<ttx::TLine>& lines, uint16_t pid = kPid) {
  ttx::TTeletextPacketizer pz(pid);
  std::vector<tswriter::TPacket> out;
  int64_t pts = 90000;
  for (size_t i = 0; i < lines.size(); i += 15) {
    std::vector<ttx::TLine> chunk(lines.begin() + static_cast<long>(i),
                                  lines.begin() + static_cast<long>(std::min(lines.size(), i + 15)));
    for (const auto& t : pz.Packetize(chunk, pts)) out.push_back(t);
    pts += 3600;
  }
  return out;
}

inline void Feed(TTeleParser& parser, const std::vector<ttx::TLine>& lines) {
  for (const auto& p : Packets(lines)) parser.PushPacket(p.data());
}

// The page as the text renderer shows it.
struct TShown {
  std::vector<std::string> Rows;
  std::vector<TVTTextRenderer::TLink> Links;
};
inline TShown Show(const TPageClass& page, bool boxedOnly = false) {
  TVTTextRenderer r;
  r.RenderPage(page, boxedOnly);
  TShown s;
  for (int i = 0; i < kRows; ++i) s.Rows.push_back(r.RowText(i));
  s.Links = r.Links();
  return s;
}

// A 40-column row: UTF-8 text padded with blanks to 40 characters.
inline std::string Pad(std::string s) {
  size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  if (chars < 40) s.append(40 - chars, ' ');
  return s;
}

}  // namespace orvane::teletext::test
