#include "si/ts_probe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "si/ts_packet.h"

namespace orvane {

struct TTsProbe::TPmtWatch {
  explicit TPmtWatch(uint16_t pid) : Filter(pid, 0xFFFF, 1024) {}
  TPMTSection Filter;
};

const char* VideoKindName(uint8_t videoType) {
  switch (videoType) {
    case kPmtVideoH264: return "h264";
    case kPmtVideoHevc: return "hevc";
    default: return "mpeg2";
  }
}

TTsProbe::TTsProbe() {
  pat_.OnSection = [this](TSISection&, std::span<const uint8_t> s) { OnPat(s); return false; };
  sdt_.OnSection = [this](TSISection&, std::span<const uint8_t> s) { OnSdt(s); return false; };
}

TTsProbe::~TTsProbe() = default;

void TTsProbe::PushPacket(const uint8_t* p) {
  ++packets_;
  const uint16_t pid = TsPid(p);
  if (TsScrambling(p) != 0 && !TsError(p)) ++scrambledPackets_[pid];
  if (pid == kPatPid) {
    pat_.PushPacket(p);
  } else if (pid == kSdtPid) {
    sdt_.PushPacket(p);
  } else if (!pmtFilters_.empty()) {
    auto it = pmtFilters_.find(pid);
    if (it != pmtFilters_.end()) it->second->Filter.PushPacket(p);
  }
}

void TTsProbe::OnPat(std::span<const uint8_t> s) {
  if (!SectionCurrentNext(s)) return;
  const int version = SectionVersion(s);
  if (version != patVersion_) {
    patSections_.clear();
    patVersion_ = version;
    patComplete_ = false;
  }
  patLast_ = SectionLastNumber(s);
  std::vector<std::pair<uint16_t, uint16_t>> entries;
  for (size_t at = 8; at + 4 + 4 <= s.size(); at += 4)
    entries.emplace_back(static_cast<uint16_t>((s[at] << 8) | s[at + 1]),
                         static_cast<uint16_t>(((s[at + 2] & 0x1F) << 8) | s[at + 3]));
  patSections_[SectionNumber(s)] = std::move(entries);
  tsid_ = SectionTableIdExtension(s);
  for (int n = 0; n <= patLast_; ++n)
    if (!patSections_.count(static_cast<uint8_t>(n))) return;
  if (patComplete_) return;
  patComplete_ = true;

  std::vector<TProgram> programs;
  for (const auto& [number, list] : patSections_) {
    for (const auto& [program, pid] : list) {
      if (program == 0 || !IsValidPid(pid)) continue;  // network PID, or no PMT
      bool seen = false;
      for (const TProgram& p : programs) seen = seen || p.Number == program;
      if (seen) continue;
      TProgram prog;
      prog.Number = program;
      prog.PmtPid = pid;
      for (const TProgram& old : programs_)
        if (old.Number == program && old.PmtPid == pid) prog = old;
      programs.push_back(prog);
    }
  }
  programs_ = std::move(programs);
  RebuildPmtFilters();
}

void TTsProbe::RebuildPmtFilters() {
  std::map<uint16_t, std::unique_ptr<TPmtWatch>> filters;
  for (const TProgram& p : programs_) {
    if (filters.count(p.PmtPid)) continue;
    auto it = pmtFilters_.find(p.PmtPid);
    if (it != pmtFilters_.end()) {
      filters[p.PmtPid] = std::move(it->second);
      continue;
    }
    auto w = std::make_unique<TPmtWatch>(p.PmtPid);
    const uint16_t pid = p.PmtPid;
    w->Filter.OnSection = [this, pid](TSISection&, std::span<const uint8_t> s) {
      OnPmt(s, pid);
      return false;
    };
    filters[p.PmtPid] = std::move(w);
  }
  pmtFilters_ = std::move(filters);
}

void TTsProbe::OnPmt(std::span<const uint8_t> s, uint16_t pid) {
  if (!SectionCurrentNext(s)) return;
  const uint16_t number = SectionTableIdExtension(s);
  for (TProgram& p : programs_) {
    if (p.Number != number || p.PmtPid != pid) continue;
    uint8_t mode = 0;
    TPmtInfo info;
    if (!DecodePmt(s, info, mode)) return;
    info.ServiceId = number;
    info.PmtPid = pid;
    p.Info = info;
    p.Decoded = true;
  }
}

void TTsProbe::OnSdt(std::span<const uint8_t> s) {
  TSdt sdt;
  if (!DecodeSdt(s, sdt) || !sdt.CurrentNext) return;
  if (sdt.Version != sdtVersion_) {
    sdtSections_.clear();
    sdtVersion_ = sdt.Version;
  }
  sdtLast_ = sdt.LastSectionNumber;
  sdtSections_[sdt.SectionNumber] = std::move(sdt);
}

bool TTsProbe::Complete() const {
  if (!patComplete_ || sdtLast_ < 0) return false;
  for (const TProgram& p : programs_)
    if (!p.Decoded) return false;
  for (int n = 0; n <= sdtLast_; ++n)
    if (!sdtSections_.count(static_cast<uint8_t>(n))) return false;
  return true;
}

static std::string LanguageText(const TLanguageCode& l) {
  std::string s;
  for (char c : l) {
    if (c == 0) break;
    s += c;
  }
  return s;
}

TProbeResult TTsProbe::Result() const {
  TProbeResult r;
  r.Packets = packets_;
  if (patVersion_ >= 0) {
    r.HaveTsid = true;
    r.Tsid = tsid_;
  }
  if (!sdtSections_.empty()) {
    r.HaveOnid = true;
    r.Onid = sdtSections_.begin()->second.OriginalNetworkId;
  }
  auto scrambled = [this](uint16_t pid) {
    auto it = scrambledPackets_.find(pid);
    return it != scrambledPackets_.end() && it->second > 0;
  };
  for (const TProgram& p : programs_) {
    TProbeService svc;
    svc.ServiceId = p.Number;
    svc.PmtPid = p.PmtPid;
    svc.HavePmt = p.Decoded;
    if (p.Decoded) {
      const TPmtInfo& i = p.Info;
      svc.PcrPid = i.PcrPid;
      svc.VideoPid = i.VideoPid;
      svc.VideoType = i.VideoType;
      svc.TeletextPid = i.TeletextPid;
      svc.Scrambled = (i.Flags & kPmtFlagCa) != 0 || (i.VideoPid && scrambled(i.VideoPid));
      for (int a = 0; a < i.AudioCount; ++a) {
        svc.Audio.push_back({i.AudioPids[a], LanguageText(i.AudioLanguages[a]), i.AudioFormats[a]});
        svc.Scrambled = svc.Scrambled || scrambled(i.AudioPids[a]);
      }
      for (int t = 0; t < i.SubtitleCount; ++t)
        svc.Subtitles.push_back({i.SubtitlePids[t], LanguageText(i.SubtitleLanguages[t]), i.SubtitleKinds[t]});
    }
    for (const auto& [n, sdt] : sdtSections_) {
      for (const TSdtService& e : sdt.Services) {
        if (e.ServiceId != p.Number || svc.HaveSdt) continue;
        svc.HaveSdt = true;
        svc.Scrambled = svc.Scrambled || e.FreeCaMode;
        if (e.HasServiceDescriptor) {
          svc.Name = e.Service.Name;
          svc.Provider = e.Service.Provider;
          svc.ServiceType = e.Service.ServiceType;
        }
      }
    }
    r.Services.push_back(std::move(svc));
  }
  return r;
}

namespace {

// Offset of the first sync byte and the packet size (188, or 192 with a
// 4-byte prefix), seen from several packets in a row; false when neither fits.
bool DetectPacketSize(const uint8_t* b, size_t n, int& unit, size_t& first) {
  for (int size : {188, 192}) {
    const int syncAt = size == 192 ? 4 : 0;
    const size_t maxStart = std::min<size_t>(n, static_cast<size_t>(size) * 2);
    for (size_t o = 0; o < maxStart; ++o) {
      const size_t avail = n > o ? (n - o) / size : 0;
      if (avail == 0) break;
      const size_t need = std::min<size_t>(avail, 8);
      bool ok = o + syncAt < n;
      for (size_t k = 0; ok && k < need; ++k) {
        const size_t at = o + k * size + syncAt;
        ok = at < n && b[at] == kTsSyncByte;
      }
      if (ok && (need >= 2 || n - o < static_cast<size_t>(size) * 2)) {
        unit = size;
        first = o;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool ProbeTsFile(const std::string& path, TProbeResult& out, std::string& error, uint64_t maxBytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, &std::fclose);
  constexpr size_t kChunk = 1 << 20;
  std::vector<uint8_t> buf(kChunk);
  size_t have = 0, pos = 0;
  bool eof = false;
  auto fill = [&] {
    if (pos > 0) {
      std::memmove(buf.data(), buf.data() + pos, have - pos);
      have -= pos;
      pos = 0;
    }
    const size_t n = std::fread(buf.data() + have, 1, buf.size() - have, f);
    have += n;
    if (n == 0) {
      if (std::ferror(f)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
      }
      eof = true;
    }
    return true;
  };
  if (!fill()) return false;
  if (have == 0) {
    error = path + " is empty";
    return false;
  }
  int unit = 188;
  size_t first = 0;
  if (!DetectPacketSize(buf.data(), have, unit, first)) {
    error = path + " is not a transport stream (no 188- or 192-byte packets)";
    return false;
  }
  const size_t syncAt = unit == 192 ? 4 : 0;
  pos = first;
  TTsProbe probe;
  uint64_t bytes = 0;
  uint64_t syncLosses = 0;
  bool lost = false;
  while (bytes < maxBytes) {
    if (have - pos < static_cast<size_t>(unit)) {
      if (eof) break;
      if (!fill()) return false;
      continue;
    }
    const uint8_t* u = buf.data() + pos;
    if (u[syncAt] != kTsSyncByte) {
      if (!lost) ++syncLosses;
      lost = true;
      ++pos;
      ++bytes;
      continue;
    }
    lost = false;
    probe.PushPacket(u + syncAt);
    pos += static_cast<size_t>(unit);
    bytes += static_cast<uint64_t>(unit);
    if (probe.Complete()) break;
  }
  out = probe.Result();
  out.PacketSize = unit;
  out.SyncLosses = syncLosses;
  return true;
}

}  // namespace orvane
