// orvane-cli format FILE --pid PID [--json]: the format of one elementary
// stream of a transport stream file, found from its first decodable header.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "si/format/format_info.h"
#include "si/format/pes_payload.h"

namespace orvane::cli {

extern const TCommand kFormatCommand;

namespace {

constexpr size_t kMaxFileBytes = size_t{256} << 20;  // read at most this much of the file
constexpr size_t kMaxEsBytes = size_t{2} << 20;      // elementary-stream bytes examined

constexpr TOption kOptions[] = {{"--pid", TOptionKind::Value}, {"--json", TOptionKind::Flag}};
const TSyntax kSyntax{kOptions, 1, 1, "FILE"};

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

// The frame rate as shown: a whole number when it is one, else to 3 decimals.
TJson FrameRate(double fps) {
  const double rounded = std::round(fps * 1000.0) / 1000.0;
  if (rounded == std::floor(rounded) && std::fabs(rounded) < 1e9) return static_cast<int64_t>(rounded);
  return rounded;
}

std::string AspectText(const TFormatInfo& f) {
  // VideoText is "<kind>, <aspect>, <w>x<h>[, <fps>]": the aspect is its second part.
  std::string t = VideoText(f);
  size_t a = t.find(", ");
  size_t b = a == std::string::npos ? a : t.find(", ", a + 2);
  return b == std::string::npos ? std::string() : t.substr(a + 2, b - a - 2);
}

void PrintFormatJson(const TFormatInfo& f, const std::string& text) {
  const bool video = IsVideoKind(f.kind);
  TJson j;
  j["kind"] = ValidUtf8(StreamKindName(f.kind));
  j["kind_code"] = f.kind;
  j["width"] = video ? f.size1 : 0;
  j["height"] = video ? f.size2 : 0;
  j["fps"] = video ? FrameRate(f.frameRate / 1000.0) : TJson(0);
  j["aspect"] = video ? ValidUtf8(AspectText(f)) : std::string();
  j["interlaced"] = video && f.interlaced;
  j["sample_rate"] = video ? 0 : f.size2;
  j["channels"] = video ? 0 : f.aspectX;
  j["bitrate"] = video ? int64_t{f.frameLength} : int64_t{f.size1} * 8;
  j["text"] = ValidUtf8(text);
  PrintJson(j, TJsonStyle::Spaced);
}

int RunFormat(const TParsedArgs& args) {
  const std::string& file = args.Positional()[0];
  if (!args.Has("--pid")) return UsageError(kFormatCommand, "missing --pid");
  uint16_t pid = 0;
  const std::string pidText = args.Value("--pid").value_or("");
  if (!ParsePid(pidText, pid, 0, 0x1FFF))
    return UsageError(kFormatCommand, "invalid PID '" + pidText + "' (0 to 8191)");
  std::string error;
  if (!CheckInputFile(file, error)) return Failure("format", error);
  std::ifstream in(file, std::ios::binary);
  if (!in) return Failure("format", "cannot open " + file);
  TPesPayloadCollector collector(pid, kMaxEsBytes);
  std::vector<uint8_t> chunk(188 * 1024);
  size_t total = 0;
  while (!collector.Full() && total < kMaxFileBytes) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    total += static_cast<size_t>(got);
    collector.Push(TBytes(chunk.data(), static_cast<size_t>(got)));
  }
  if (in.bad()) return Failure("format", "read error on " + file);
  TBytes es(collector.Payload());
  if (es.empty()) return Failure("format", "no PES data on PID " + std::to_string(pid) + " in " + file);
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
  if (!found)
    return Failure("format", "no known stream header on PID " + std::to_string(pid) + " (" +
                                 std::to_string(es.size()) + " bytes examined)");
  std::string text = IsVideoKind(found->info.kind) ? VideoText(found->info) : AudioText(found->info);
  if (args.Has("--json"))
    PrintFormatJson(found->info, text);
  else
    std::printf("%s\n", ValidUtf8(text).c_str());
  return kExitDone;
}

}  // namespace

extern const TCommand kFormatCommand = {"format", "FILE --pid PID [--json]",
                                        "prints the format of one elementary stream", &kSyntax, false, RunFormat};

}  // namespace orvane::cli
