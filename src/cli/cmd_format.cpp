// orvane-cli format FILE --pid PID [--json]: the format of one elementary
// stream of a transport stream file, found from its first decodable header.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "si/format/format_info.h"
#include "si/format/pes_payload.h"

namespace orvane::cli {

namespace {

constexpr size_t kMaxFileBytes = size_t{256} << 20;  // read at most this much of the file
constexpr size_t kMaxEsBytes = size_t{2} << 20;      // elementary-stream bytes examined

struct TCandidate {
  int position = -1;
  TFormatInfo info;
};

using TSearch = int (*)(TBytes, TFormatInfo&);

// Runs each search over the payload and keeps the header found first; ties
// go to the earlier search in the list.
TCandidate Earliest(TBytes es, std::initializer_list<TSearch> searches, uint8_t flags) {
  TCandidate best;
  for (TSearch s : searches) {
    TFormatInfo info;
    info.flags = flags;
    int p = s(es, info);
    if (p >= 0 && (best.position < 0 || p < best.position)) {
      best.position = p;
      best.info = std::move(info);
    }
  }
  return best;
}

// SMPTE 302M headers sit at the start of each PES payload.
TCandidate SearchAes3AtPesStarts(const TPesPayloadCollector& c) {
  TCandidate best;
  const auto& es = c.Payload();
  for (size_t start : c.PesStarts()) {
    if (start >= es.size()) break;
    TFormatInfo info;
    if (SearchAes3Header(TBytes(es).subspan(start), info) == 0) {
      best.position = static_cast<int>(start);
      best.info = std::move(info);
      break;
    }
  }
  return best;
}

bool ParsePid(const std::string& text, uint16_t& pid) {
  if (text.empty()) return false;
  // Decimal, or hexadecimal with 0x; a leading zero does not mean octal.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  unsigned v = 0;
  auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
  if (ec != std::errc() || end != last || v > 0x1FFF) return false;
  pid = static_cast<uint16_t>(v);
  return true;
}

std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s(buf);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string AspectText(const TFormatInfo& f) {
  // VideoText is "<kind>, <aspect>, <w>x<h>[, <fps>]": the aspect is its second part.
  std::string t = VideoText(f);
  size_t a = t.find(", ");
  size_t b = a == std::string::npos ? a : t.find(", ", a + 2);
  return b == std::string::npos ? std::string() : t.substr(a + 2, b - a - 2);
}

void PrintJson(const TFormatInfo& f, const std::string& text) {
  bool video = IsVideoKind(f.kind);
  int64_t bitrate = video ? f.frameLength : int64_t{f.size1} * 8;
  std::printf("{\"kind\": \"%s\", \"kind_code\": %d, \"width\": %d, \"height\": %d, \"fps\": %s, "
              "\"aspect\": \"%s\", \"interlaced\": %s, \"sample_rate\": %d, \"channels\": %d, "
              "\"bitrate\": %lld, \"text\": \"%s\"}\n",
              JsonEscape(StreamKindName(f.kind)).c_str(), f.kind, video ? f.size1 : 0, video ? f.size2 : 0,
              video ? Number(f.frameRate / 1000.0).c_str() : "0", video ? JsonEscape(AspectText(f)).c_str() : "",
              video && f.interlaced ? "true" : "false", video ? 0 : f.size2, video ? 0 : f.aspectX,
              static_cast<long long>(bitrate), JsonEscape(text).c_str());
}

int RunFormat(const Args& input) {
  Args args = input;
  std::string pidText;
  bool json = TakeFlag(args, "--json");
  if (!TakeOption(args, "--pid", pidText) || args.size() != 1) {
    std::fprintf(stderr, "usage: orvane-cli format FILE --pid PID [--json]\n");
    return 2;
  }
  uint16_t pid;
  if (!ParsePid(pidText, pid)) {
    std::fprintf(stderr, "orvane-cli format: invalid PID '%s' (0 to 8191)\n", pidText.c_str());
    return 2;
  }
  std::ifstream file(args[0], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "orvane-cli format: cannot open '%s'\n", args[0].c_str());
    return 1;
  }
  TPesPayloadCollector collector(pid, kMaxEsBytes);
  std::vector<uint8_t> chunk(188 * 1024);
  size_t total = 0;
  while (!collector.Full() && total < kMaxFileBytes) {
    file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    std::streamsize got = file.gcount();
    if (got <= 0) break;
    total += static_cast<size_t>(got);
    collector.Push(TBytes(chunk.data(), static_cast<size_t>(got)));
  }
  if (file.bad()) {
    std::fprintf(stderr, "orvane-cli format: read error on '%s'\n", args[0].c_str());
    return 1;
  }
  TBytes es(collector.Payload());
  if (es.empty()) {
    std::fprintf(stderr, "orvane-cli format: no PES data on PID %u\n", pid);
    return 1;
  }
  // Every parser runs; the header found first wins (video on a tie). MPEG
  // audio of every layer is accepted, since a file is being probed.
  TCandidate video = Earliest(es, {SearchMpeg2SequenceHeader, SearchH264Sps, SearchHevcSps}, kFormatDetect);
  TCandidate audio = Earliest(es, {SearchAc3Header, SearchMpegAudioHeader, SearchAdtsHeader, SearchLatmHeader,
                                   SearchTrueHdHeader},
                              kFormatAllMpegAudio);
  TCandidate aes3 = SearchAes3AtPesStarts(collector);
  if (aes3.position >= 0 && (audio.position < 0 || aes3.position < audio.position)) audio = std::move(aes3);
  TCandidate* found = nullptr;
  if (video.position >= 0 && (audio.position < 0 || video.position <= audio.position))
    found = &video;
  else if (audio.position >= 0)
    found = &audio;
  if (!found) {
    std::fprintf(stderr, "orvane-cli format: no known stream header on PID %u (%zu bytes examined)\n", pid,
                 es.size());
    return 1;
  }
  std::string text = IsVideoKind(found->info.kind) ? VideoText(found->info) : AudioText(found->info);
  if (json)
    PrintJson(found->info, text);
  else
    std::printf("%s\n", text.c_str());
  return 0;
}

}  // namespace

extern const TCommand kFormatCommand = {"format", "FILE --pid PID [--json]",
                                        "prints the format of one elementary stream", RunFormat};

}  // namespace orvane::cli
