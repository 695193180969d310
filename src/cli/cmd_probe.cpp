#include <cstdio>
#include <string>

#include "cli/cli_commands.h"
#include "si/ts_probe.h"

namespace orvane::cli {

namespace {

std::string Quoted(const std::string& s) { return "\"" + JsonEscape(s) + "\""; }
std::string OrNull(bool have, long value) { return have ? std::to_string(value) : "null"; }
std::string TextOrNull(const std::string& s) { return s.empty() ? "null" : Quoted(s); }

std::string ServiceJson(const TProbeService& s) {
  std::string j = "{\"sid\":" + std::to_string(s.ServiceId);
  j += ",\"name\":" + (s.HaveSdt ? Quoted(s.Name) : "null");
  j += ",\"provider\":" + (s.HaveSdt ? Quoted(s.Provider) : "null");
  j += ",\"type\":" + OrNull(s.HaveSdt, s.ServiceType);
  j += ",\"pmt_pid\":" + std::to_string(s.PmtPid);
  j += ",\"pcr_pid\":" + OrNull(s.HavePmt, s.PcrPid);
  j += ",\"video\":";
  if (s.VideoPid != 0)
    j += "{\"pid\":" + std::to_string(s.VideoPid) + ",\"kind\":\"" + VideoKindName(s.VideoType) + "\"}";
  else
    j += "null";
  j += ",\"audio\":[";
  for (size_t i = 0; i < s.Audio.size(); ++i) {
    const TProbeAudio& a = s.Audio[i];
    if (i) j += ",";
    j += "{\"pid\":" + std::to_string(a.Pid) + ",\"language\":" + TextOrNull(a.Language) + ",\"kind\":\"" +
         std::string(AudioFormatName(a.Format)) + "\"}";
  }
  j += "],\"teletext_pid\":" + OrNull(s.TeletextPid != 0, s.TeletextPid);
  j += ",\"subtitles\":[";
  for (size_t i = 0; i < s.Subtitles.size(); ++i) {
    if (i) j += ",";
    j += "{\"pid\":" + std::to_string(s.Subtitles[i].Pid) + ",\"language\":" + TextOrNull(s.Subtitles[i].Language) + "}";
  }
  j += "],\"scrambled\":";
  j += s.Scrambled ? "true" : "false";
  return j + "}";
}

void PrintTable(const TProbeResult& r) {
  std::printf("transport stream id %s, original network id %s, %d-byte packets\n",
              r.HaveTsid ? std::to_string(r.Tsid).c_str() : "-", r.HaveOnid ? std::to_string(r.Onid).c_str() : "-",
              r.PacketSize);
  for (const TProbeService& s : r.Services) {
    std::printf("\nservice %u", s.ServiceId);
    if (s.HaveSdt)
      std::printf("  \"%s\"  provider \"%s\"  type %u", s.Name.c_str(), s.Provider.c_str(), s.ServiceType);
    std::printf("%s\n", s.Scrambled ? "  scrambled" : "");
    std::printf("  %-9s %5u\n", "pmt", s.PmtPid);
    if (!s.HavePmt) {
      std::printf("  (no PMT received)\n");
      continue;
    }
    std::printf("  %-9s %5u\n", "pcr", s.PcrPid);
    if (s.VideoPid) std::printf("  %-9s %5u  %s\n", "video", s.VideoPid, VideoKindName(s.VideoType));
    for (const TProbeAudio& a : s.Audio)
      std::printf("  %-9s %5u  %-5s %s\n", "audio", a.Pid, std::string(AudioFormatName(a.Format)).c_str(),
                  a.Language.c_str());
    if (s.TeletextPid) std::printf("  %-9s %5u\n", "teletext", s.TeletextPid);
    for (const TProbeSubtitle& t : s.Subtitles)
      std::printf("  %-9s %5u  %-5s %s\n", "subtitle", t.Pid, t.Kind == kSubtitleIsdb ? "isdb" : "dvb",
                  t.Language.c_str());
  }
}

int RunProbe(const Args& argsIn) {
  Args args = argsIn;
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fprintf(stderr, "usage: orvane-cli probe FILE [--json]\n");
    return 2;
  }
  TProbeResult r;
  std::string error;
  if (!ProbeTsFile(args[0], r, error)) {
    std::fprintf(stderr, "orvane-cli probe: %s\n", error.c_str());
    return 2;
  }
  if (json) {
    std::string j = "{\"tsid\":" + OrNull(r.HaveTsid, r.Tsid) + ",\"onid\":" + OrNull(r.HaveOnid, r.Onid) +
                    ",\"services\":[";
    for (size_t i = 0; i < r.Services.size(); ++i) j += (i ? "," : "") + ServiceJson(r.Services[i]);
    j += "]}";
    std::printf("%s\n", j.c_str());
  } else {
    PrintTable(r);
  }
  if (r.Services.empty()) {
    std::fprintf(stderr, "orvane-cli probe: no service found in %s\n", args[0].c_str());
    return 1;
  }
  return 0;
}

}  // namespace

extern const TCommand kProbeCommand = {"probe", "FILE [--json]",
                                       "lists the services of a transport stream file", RunProbe};

}  // namespace orvane::cli
