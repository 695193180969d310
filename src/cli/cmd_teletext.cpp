// orvane-cli teletext: the pages of a TS file's teletext stream, through the
// same parser the program uses, as text, JSON or a PNG of one page.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "si/ts_framer.h"
#include "si/ts_packet.h"
#include "si/ts_probe.h"
#include "teletext/tele_parser.h"
#include "teletext/tele_renderer.h"
#ifdef ORVANE_CLI_HAS_OSD
#include "osd/teletext_image.h"
#endif

namespace orvane::cli {

namespace {

using namespace teletext;

constexpr const char* kUsage =
    "usage: orvane-cli teletext FILE [--pid PID] [--page NNN[.S]] [--json | --png OUT] [--seconds N]\n";

int BadArgs(const std::string& why) {
  std::fprintf(stderr, "orvane-cli teletext: %s\n%s", why.c_str(), kUsage);
  return 2;
}

bool ParseInt(const std::string& s, long lo, long hi, long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 0);
  if (*end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// "NNN" or "NNN.S": page 100..899, sub-page 0..79.
bool ParsePage(const std::string& s, int& page, int& subpage) {
  const size_t dot = s.find('.');
  long p = 0, sub = -1;
  if (!ParseInt(s.substr(0, dot), 100, 899, p)) return false;
  if (s.substr(0, dot).find_first_not_of("0123456789") != std::string::npos) return false;
  if (dot != std::string::npos) {
    const std::string tail = s.substr(dot + 1);
    if (tail.find_first_not_of("0123456789") != std::string::npos || !ParseInt(tail, 0, 79, sub)) return false;
  }
  page = static_cast<int>(p);
  subpage = static_cast<int>(sub);
  return true;
}

// PCR of a packet in 27 MHz units, or -1.
int64_t Pcr(const uint8_t* p) {
  if (!TsHasAdaptation(p) || p[4] < 7 || !(p[5] & 0x10)) return -1;
  const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) | (int64_t(p[9]) << 1) |
                       (p[10] >> 7);
  const int64_t ext = ((p[10] & 1) << 8) | p[11];
  return base * 300 + ext;
}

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
  const int64_t limit = seconds > 0 ? static_cast<int64_t>(seconds * 27000000.0) : -1;
  auto onPacket = [&](const uint8_t* p) {
    if (done) return;
    const uint16_t packetPid = TsPid(p);
    if (limit >= 0) {
      const int64_t pcr = Pcr(p);
      if (pcr >= 0 && (pcrPid < 0 || pcrPid == packetPid)) {
        pcrPid = packetPid;
        if (firstPcr < 0) firstPcr = pcr;
        int64_t elapsed = pcr - firstPcr;
        if (elapsed < 0) elapsed += (int64_t(1) << 33) * 300;  // wrapped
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
  std::vector<uint8_t> buf(1 << 16);
  while (!done && in) {
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    framer.Feed(std::span<const uint8_t>(buf.data(), n), onPacket);
  }
  if (!done) framer.Flush(onPacket);
  if (in.bad()) {
    r.Error = "read error in " + file;
    return r;
  }
  r.Ok = true;
  return r;
}

std::string PageText(uint32_t key) {
  char buf[16];
  const int n = PageNumber(key);
  std::snprintf(buf, sizeof buf, "%d", n > 0 ? n : 0);
  return buf;
}

std::string PageJson(const TPageClass& page) {
  TVTTextRenderer r;
  r.RenderPage(page, false);
  std::string j = "{\"page\":\"" + PageText(page.Key) + "\",\"subpage\":" + std::to_string(SubpageNumber(page.Key)) +
                  ",\"subtitle\":" + (page.Subtitle() ? "true" : "false") + ",\"rows\":[";
  for (int row = 0; row < kRows; ++row) j += (row ? ",\"" : "\"") + JsonEscape(r.RowText(row)) + "\"";
  j += "],\"links\":[";
  bool first = true;
  for (const auto& l : r.Links()) {
    j += first ? "{" : ",{";
    first = false;
    j += "\"row\":" + std::to_string(l.Row) + ",\"column\":" + std::to_string(l.Column) +
         ",\"length\":" + std::to_string(l.Length);
    if (l.Page > 0) j += ",\"page\":\"" + std::to_string(l.Page) + "\"";
    else j += ",\"address\":\"" + JsonEscape(l.Address) + "\"";
    j += "}";
  }
  return j + "]}";
}

void PrintPage(const TPageClass& page) {
  TVTTextRenderer r;
  r.RenderPage(page, false);
  std::printf("page %s", PageText(page.Key).c_str());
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

int RunTeletext(const Args& argsIn) {
  Args args = argsIn;
  std::string pidText, pageText, png, secondsText;
  const bool havePid = TakeOption(args, "--pid", pidText);
  const bool havePage = TakeOption(args, "--page", pageText);
  const bool havePng = TakeOption(args, "--png", png);
  const bool haveSeconds = TakeOption(args, "--seconds", secondsText);
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') return BadArgs("one FILE is needed");
  if (json && havePng) return BadArgs("--json and --png exclude each other");
  if (havePng && png.empty()) return BadArgs("--png needs a file name");
  long pid = 0;
  if (havePid && !ParseInt(pidText, 1, 8190, pid)) return BadArgs("bad --pid (1..8190)");
  int page = 0, subpage = -1;
  if (havePage && !ParsePage(pageText, page, subpage)) return BadArgs("bad --page (NNN or NNN.S, 100..899)");
  double seconds = 0;
  if (haveSeconds) {
    char* end = nullptr;
    seconds = std::strtod(secondsText.c_str(), &end);
    if (end == secondsText.c_str() || *end || !(seconds > 0) || seconds > 86400) return BadArgs("bad --seconds");
  }
#ifndef ORVANE_CLI_HAS_OSD
  if (havePng) {
    std::fprintf(stderr, "orvane-cli teletext: --png is unavailable without the GUI build\n");
    return 1;
  }
#endif
  const std::string& file = args[0];

  TProbeResult probe;
  std::string error;
  if (!ProbeTsFile(file, probe, error)) {
    std::fprintf(stderr, "orvane-cli teletext: %s\n", error.c_str());
    return 1;
  }
  if (!havePid) {
    for (const TProbeService& s : probe.Services)
      if (s.TeletextPid) {
        pid = s.TeletextPid;
        break;
      }
    if (!pid) {
      std::fprintf(stderr, "orvane-cli teletext: no teletext stream in the PMT of %s (give --pid)\n", file.c_str());
      return 1;
    }
  }
  TTeleParser parser;
  const TFeedResult fed = Feed(file, probe.PacketSize > 0 ? probe.PacketSize : kTsPacketSize,
                               static_cast<uint16_t>(pid), seconds, parser);
  if (!fed.Ok) {
    std::fprintf(stderr, "orvane-cli teletext: %s\n", fed.Error.c_str());
    return 1;
  }
  // Pages still in progress at the end of the input are stored as far as they go.
  parser.Flush();

  std::vector<TPageClass> pages;
  for (uint32_t key : parser.Keys()) {
    if (havePage) {
      if (PageNumber(key) != page) continue;
      if (subpage >= 0 && SubpageNumber(key) != subpage) continue;
    }
    if (auto f = parser.GetPage(key)) pages.push_back(f->Page);
  }
  if (pages.empty()) {
    if (havePage)
      std::fprintf(stderr, "orvane-cli teletext: page %s is not in %s\n", pageText.c_str(), file.c_str());
    else
      std::fprintf(stderr, "orvane-cli teletext: no teletext page in %s (PID %ld)\n", file.c_str(), pid);
    return 1;
  }
  if (havePng) {
#ifdef ORVANE_CLI_HAS_OSD
    const TPageClass& p = pages.front();
    if (!RenderTeletextPng(p, true, 720, 576, png, error)) {
      std::fprintf(stderr, "orvane-cli teletext: %s\n", error.c_str());
      return 1;
    }
#endif
    return 0;
  }
  if (json) {
    std::string j = "{\"pid\":" + std::to_string(pid) + ",\"pages\":[";
    for (size_t i = 0; i < pages.size(); ++i) j += (i ? "," : "") + PageJson(pages[i]);
    j += "]}";
    std::printf("%s\n", j.c_str());
    return 0;
  }
  for (const TPageClass& p : pages) PrintPage(p);
  return 0;
}

}  // namespace

extern const TCommand kTeletextCommand = {
    "teletext", "FILE [--pid PID] [--page NNN[.S]] [--json | --png OUT] [--seconds N]",
    "prints the teletext pages of a transport stream file", RunTeletext};

}  // namespace orvane::cli
