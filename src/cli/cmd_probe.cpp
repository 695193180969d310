// orvane-cli probe FILE [--json]: the services of a transport stream file.
#include <cstdio>
#include <string>

#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "si/ts_probe.h"

namespace orvane::cli {

namespace {

// The only option is the --json flag.
constexpr TOption kOptions[] = {{"--json", TOptionKind::Flag}};
// Exactly one positional FILE is required; play's syntax uses 0 and 1 here to make FILE optional.
const TSyntax kSyntax{kOptions, 1, 1, "FILE"};

// Absent values become JSON null rather than 0, so a reader can tell "not received" from a real
// zero.
TJson NumberOrNull(bool have, long value) { return have ? TJson(value) : TJson(nullptr); }

// Fields from the SDT (name, provider, type) are null without one; the PCR PID is null without a
// PMT.
TJson ServiceJson(const TProbeService& s) {
  TJson j;
  j["sid"] = s.ServiceId;
  j["name"] = s.HaveSdt ? TJson(ValidUtf8(s.Name)) : TJson(nullptr);
  j["provider"] = s.HaveSdt ? TJson(ValidUtf8(s.Provider)) : TJson(nullptr);
  j["type"] = NumberOrNull(s.HaveSdt, s.ServiceType);
  j["pmt_pid"] = s.PmtPid;
  j["pcr_pid"] = NumberOrNull(s.HavePmt, s.PcrPid);
  // A video PID of 0 means the service has no video, written as null.
  if (s.VideoPid != 0)
    j["video"] = TJson{{"pid", s.VideoPid}, {"kind", VideoKindName(s.VideoType)}};
  else
    j["video"] = nullptr;
  j["audio"] = TJson::array();
  for (const TProbeAudio& a : s.Audio)
    j["audio"].push_back(
        TJson{{"pid", a.Pid}, {"language", TextOrNull(LanguageText(a.Language))}, {"kind", std::string(AudioFormatName(a.Format))}});
  j["teletext_pid"] = NumberOrNull(s.TeletextPid != 0, s.TeletextPid);
  j["subtitles"] = TJson::array();
  for (const TProbeSubtitle& t : s.Subtitles)
    j["subtitles"].push_back(TJson{{"pid", t.Pid}, {"language", TextOrNull(LanguageText(t.Language))}});
  j["scrambled"] = s.Scrambled;
  return j;
}

void PrintTable(const TProbeResult& r) {
  // The std::to_string temporaries live until the end of this full expression, so their c_str()
  // pointers stay valid during the printf.
  std::printf("transport stream id %s, original network id %s, %d-byte packets\n",
              r.HaveTsid ? std::to_string(r.Tsid).c_str() : "-", r.HaveOnid ? std::to_string(r.Onid).c_str() : "-",
              r.PacketSize);
  for (const TProbeService& s : r.Services) {
    std::printf("\nservice %u", s.ServiceId);
    if (s.HaveSdt)
      std::printf("  \"%s\"  provider \"%s\"  type %u", ValidUtf8(s.Name).c_str(), ValidUtf8(s.Provider).c_str(),
                  s.ServiceType);
    std::printf("%s\n", s.Scrambled ? "  scrambled" : "");
    std::printf("  %-9s %5u\n", "pmt", s.PmtPid);
    // Without a PMT no elementary-stream PIDs are known, so only the PMT PID is shown for this
    // service.
    if (!s.HavePmt) {
      std::printf("  (no PMT received)\n");
      continue;
    }
    std::printf("  %-9s %5u\n", "pcr", s.PcrPid);
    if (s.VideoPid) std::printf("  %-9s %5u  %s\n", "video", s.VideoPid, VideoKindName(s.VideoType));
    for (const TProbeAudio& a : s.Audio)
      std::printf("  %-9s %5u  %-5s %s\n", "audio", a.Pid, std::string(AudioFormatName(a.Format)).c_str(),
                  LanguageText(a.Language).c_str());
    if (s.TeletextPid) std::printf("  %-9s %5u\n", "teletext", s.TeletextPid);
    // Any subtitle kind other than kSubtitleIsdb is labelled "dvb".
    for (const TProbeSubtitle& t : s.Subtitles)
      std::printf("  %-9s %5u  %-5s %s\n", "subtitle", t.Pid, t.Kind == kSubtitleIsdb ? "isdb" : "dvb",
                  LanguageText(t.Language).c_str());
  }
}

int RunProbe(const TParsedArgs& args) {
  const std::string& file = args.Positional()[0];
  std::string error;
  TProbeResult r;
  // CheckInputFile runs first and short-circuits; either call leaves its message in error.
  if (!CheckInputFile(file, error) || !ProbeTsFile(file, r, error)) return Failure("probe", error);
  if (args.Has("--json")) {
    TJson j;
    j["tsid"] = NumberOrNull(r.HaveTsid, r.Tsid);
    j["onid"] = NumberOrNull(r.HaveOnid, r.Onid);
    j["services"] = TJson::array();
    for (const TProbeService& s : r.Services) j["services"].push_back(ServiceJson(s));
    // Compact output here, unlike the Spaced style of format and play.
    PrintJson(j, TJsonStyle::Compact);
  } else {
    PrintTable(r);
  }
  // The result is printed first even when empty (JSON gets "services": []), and only then does the
  // command fail.
  if (r.Services.empty()) return Failure("probe", "no service found in " + file);
  return kExitDone;
}

}  // namespace

extern const TCommand kProbeCommand = {"probe", "FILE [--json]", "lists the services of a transport stream file",
                                       &kSyntax, false, RunProbe};

}  // namespace orvane::cli
