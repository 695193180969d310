// orvane-cli teletext FILE [--pid PID] [--page NNN[.S]] [--json | --png OUT]
// [--seconds N]: the pages of a TS file's teletext stream, through the same
// parser the program uses, as text, JSON or a PNG of one page.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "cli/cli_output.h"
#include "si/ts_framer.h"
#include "si/ts_packet.h"
#include "si/ts_probe.h"
#include "teletext/tele_parser.h"
#include "teletext/tele_renderer.h"
#ifdef ORVANE_CLI_HAS_OSD
#include "osd/teletext_image.h"
#endif

namespace orvane::cli {

// Declared ahead for the usage errors in RunTeletext.
extern const TCommand kTeletextCommand;

namespace {

using namespace teletext;

constexpr TOption kOptions[] = {{"--pid", TOptionKind::Value},
                                 {"--page", TOptionKind::Value},
                                 {"--json", TOptionKind::Flag},
                                 {"--png", TOptionKind::Value},
                                 {"--seconds", TOptionKind::Value}};
const TSyntax kSyntax{kOptions, 1, 1, "FILE"};

// A whole decimal number in [lo, hi].
bool ParseNumber(const std::string& s, int lo, int hi, int& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // std::from_chars accepts no '+' sign or leading whitespace, and the end check refuses trailing
  // text, so " 12", "12x" and "" all fail.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// "NNN" or "NNN.S": page 100..899, sub-page 0..79 (-1 when not given).
bool ParsePage(const std::string& s, int& page, int& subpage) {
  // Everything before the dot is the page and everything after it the sub-page. "150.3" gives 150
  // and 3, "150" leaves the sub-page at -1, and "150." fails because the empty sub-page is not a
  // number.
  const size_t dot = s.find('.');
  subpage = -1;
  if (!ParseNumber(s.substr(0, dot), 100, 899, page)) return false;
  return dot == std::string::npos || ParseNumber(s.substr(dot + 1), 0, 79, subpage);
}

// PCR of a packet in 27 MHz units, or -1.
int64_t Pcr(const uint8_t* p) {
  // Needs an adaptation field at least 7 bytes long with the PCR flag set. The 33-bit base spans
  // bytes 6 to 10 and the 9-bit extension the rest, combined as base * 300 + ext, so a base of 1
  // with extension 5 gives 305.
  if (!TsHasAdaptation(p) || p[4] < 7 || !(p[5] & 0x10)) return -1;
  const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) | (int64_t(p[9]) << 1) |
                       (p[10] >> 7);
  const int64_t ext = ((p[10] & 1) << 8) | p[11];
  return base * 300 + ext;
}

// Ok is false with Error set when the file cannot be read; Packets counts the packets that reached
// the parser.
struct TFeedResult {
  bool Ok = false;
  std::string Error;
  uint64_t Packets = 0;
};

// Feeds the packets of `pid` to the parser, for `seconds` of stream time
// (by the first PCR PID's clock) when given.
TFeedResult Feed(const std::string& file, int stride, uint16_t pid, double seconds, TTeleParser& parser) {
  TFeedResult r;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    r.Error = "cannot read " + file;
    return r;
  }
  TTsFramer framer(static_cast<size_t>(stride));
  int pcrPid = -1;
  int64_t firstPcr = -1;
  bool done = false;
  // The limit is in 27 MHz ticks, e.g. 2.5 seconds is 67,500,000; seconds of 0 or less read the
  // whole file.
  const int64_t limit = seconds > 0 ? static_cast<int64_t>(seconds * 27000000.0) : -1;
  auto onPacket = [&](const uint8_t* p) {
    if (done) return;
    const uint16_t packetPid = TsPid(p);
    if (limit >= 0) {
      const int64_t pcr = Pcr(p);
      // The first PID seen carrying a PCR becomes the clock, and PCRs on other PIDs are ignored.
      if (pcr >= 0 && (pcrPid < 0 || pcrPid == packetPid)) {
        pcrPid = packetPid;
        if (firstPcr < 0) firstPcr = pcr;
        int64_t elapsed = pcr - firstPcr;
        if (elapsed < 0) elapsed += (int64_t(1) << 33) * 300;  // wrapped
        // The packet that passes the limit is not handed to the parser; from then on every packet
        // is skipped and reading stops.
        if (elapsed > limit) {
          done = true;
          return;
        }
      }
    }
    if (packetPid == pid) {
      parser.PushPacket(p);
      ++r.Packets;
    }
  };
  // Reads 64 KiB at a time, framed with the packet size passed in as stride.
  std::vector<uint8_t> buf(1 << 16);
  while (!done && in) {
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    framer.Feed(std::span<const uint8_t>(buf.data(), n), onPacket);
  }
  // The framer is flushed only when the time limit did not end the feed.
  if (!done) framer.Flush(onPacket);
  if (in.bad()) {
    r.Error = "read error in " + file;
    return r;
  }
  r.Ok = true;
  return r;
}

// The page number of a key as text; a number of 0 or below prints as "0".
std::string PageText(uint32_t key) {
  char buf[16];
  const int n = PageNumber(key);
  std::snprintf(buf, sizeof buf, "%d", n > 0 ? n : 0);
  return buf;
}

// Renders the page to text once and reports its rows and links. A link carries a page number when
// its Page is above 0, and an address otherwise.
TJson PageJson(const TPageClass& page) {
  TVTTextRenderer r;
  r.RenderPage(page, false);
  TJson j;
  j["page"] = PageText(page.Key);
  j["subpage"] = SubpageNumber(page.Key);
  j["subtitle"] = page.Subtitle();
  j["rows"] = TJson::array();
  for (int row = 0; row < kRows; ++row) j["rows"].push_back(ValidUtf8(r.RowText(row)));
  j["links"] = TJson::array();
  for (const auto& l : r.Links()) {
    TJson link{{"row", l.Row}, {"column", l.Column}, {"length", l.Length}};
    if (l.Page > 0) link["page"] = std::to_string(l.Page);
    else link["address"] = ValidUtf8(l.Address);
    j["links"].push_back(std::move(link));
  }
  return j;
}

void PrintPage(const TPageClass& page) {
  TVTTextRenderer r;
  r.RenderPage(page, false);
  std::printf("page %s", PageText(page.Key).c_str());
  // The sub-page is printed only when the key has one.
  if (KeySubpage(page.Key)) std::printf(".%d", SubpageNumber(page.Key));
  if (page.Subtitle()) std::printf("  subtitle");
  std::printf("\n");
  for (int row = 0; row < kRows; ++row) std::printf("%s\n", r.RowText(row).c_str());
  for (const auto& l : r.Links()) {
    if (l.Page > 0) std::printf("link row %d column %d: page %d\n", l.Row, l.Column, l.Page);
    else std::printf("link row %d column %d: %s\n", l.Row, l.Column, l.Address.c_str());
  }
  std::printf("\n");
}

// Checks the options, finds the PID, feeds the file to the parser and then writes the matching
// pages in the chosen form.
int RunTeletext(const TParsedArgs& args) {
  const TCommand& self = kTeletextCommand;
  const std::string& file = args.Positional()[0];
  const bool json = args.Has("--json");
  const std::string png = args.Value("--png").value_or("");
  if (json && args.Has("--png")) return UsageError(self, "--json and --png exclude each other");
  if (args.Has("--png") && png.empty()) return UsageError(self, "--png needs a file name (or - for standard output)");
  uint16_t pid = 0;
  if (args.Has("--pid") && !ParsePid(*args.Value("--pid"), pid))
    return UsageError(self, "a PID is a number from 1 to 8190");
  int page = 0, subpage = -1;
  const bool havePage = args.Has("--page");
  if (havePage && !ParsePage(*args.Value("--page"), page, subpage))
    return UsageError(self, "a page is NNN or NNN.S, 100 to 899 with sub-page 0 to 79");
  double seconds = 0;
  if (args.Has("--seconds") && !ParseSeconds(*args.Value("--seconds"), 86400, seconds))
    return UsageError(self, "--seconds takes a number of seconds above 0");
#ifndef ORVANE_CLI_HAS_OSD
  // Without the GUI build, --png is refused before the file is opened.
  if (args.Has("--png")) return Failure("teletext", "--png is unavailable without the GUI build");
#endif

  std::string error;
  TProbeResult probe;
  if (!CheckInputFile(file, error) || !ProbeTsFile(file, probe, error)) return Failure("teletext", error);
  // Without --pid, the first probed service with a teletext PID supplies it.
  if (pid == 0) {
    for (const TProbeService& s : probe.Services)
      if (s.TeletextPid) {
        pid = s.TeletextPid;
        break;
      }
    if (pid == 0) return Failure("teletext", "no teletext stream in the PMT of " + file + " (give --pid)");
  }
  TTeleParser parser;
  // The probed packet size is used when the probe found one, and the standard TS packet size
  // otherwise.
  const TFeedResult fed = Feed(file, probe.PacketSize > 0 ? probe.PacketSize : kTsPacketSize, pid, seconds, parser);
  if (!fed.Ok) return Failure("teletext", fed.Error);
  // Pages still in progress at the end of the input are stored as far as they go.
  parser.Flush();

  std::vector<TPageClass> pages;
  for (uint32_t key : parser.Keys()) {
    // With --page, only keys of that page pass, and of those only the given sub-page when one was
    // set; the parser's key order is kept.
    if (havePage && (PageNumber(key) != page || (subpage >= 0 && SubpageNumber(key) != subpage))) continue;
    if (auto f = parser.GetPage(key)) pages.push_back(f->Page);
  }
  if (pages.empty()) {
    // An unmatched --page and a stream with no pages give different messages.
    if (havePage) return Failure("teletext", "page " + *args.Value("--page") + " is not in " + file);
    return Failure("teletext", "no teletext page in " + file + " (PID " + std::to_string(pid) + ")");
  }
  if (args.Has("--png")) {
#ifdef ORVANE_CLI_HAS_OSD
    std::vector<uint8_t> bytes;
    // Only the first matching page is drawn, at 720 by 576.
    if (!EncodeTeletextPng(pages.front(), true, 720, 576, bytes, error)) return Failure("teletext", error);
    TOutputFile out;
    // Any failure in opening, writing or committing abandons the output before the error is
    // returned.
    if (!out.Open(png, error) || !out.Write(bytes, error) || !out.Commit(error)) {
      out.Abandon();
      return Failure("teletext", error);
    }
#endif
    return kExitDone;
  }
  if (json) {
    TJson j;
    j["pid"] = pid;
    j["pages"] = TJson::array();
    for (const TPageClass& p : pages) j["pages"].push_back(PageJson(p));
    PrintJson(j, TJsonStyle::Compact);
    return kExitDone;
  }
  for (const TPageClass& p : pages) PrintPage(p);
  return kExitDone;
}

}  // namespace

extern const TCommand kTeletextCommand = {
    "teletext", "FILE [--pid PID] [--page NNN[.S]] [--json | --png OUT] [--seconds N]",
    "prints the teletext pages of a transport stream file, or draws one as a PNG", &kSyntax, false, RunTeletext};

}  // namespace orvane::cli
