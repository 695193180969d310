/*
 * Probes a byte source for a transport stream. FindPacketGrid picks the packet stride from the
 * first bytes, and ProbeChunks then frames the rest with a TTsFramer into a TTsProbe. The probe
 * follows PAT and SDT sections, and once the PAT is complete it opens one PMT filter per distinct
 * PMT PID. It also counts scrambled packets per PID and notes the first PID that carries a PCR.
 * Complete tells the read loop when to stop, and Result summarises what was seen.
 */
#include "si/ts_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys/unique_fd.h"
#include "si/pat.h"
#include "si/ts_framer.h"
#include "si/ts_packet.h"

namespace orvane {

// Owned through unique_ptr, so RebuildPmtFilters can move a running filter into its new map
// without moving the filter itself.
struct TTsProbe::TPmtWatch {
  explicit TPmtWatch(uint16_t pid) : Filter(pid, 0xFFFF, 1024) {}
  TPMTSection Filter;
};

// Every type other than H.264 and HEVC is reported as mpeg2.
const char* VideoKindName(uint8_t videoType) {
  switch (videoType) {
    case kPmtVideoH264: return "h264";
    case kPmtVideoHevc: return "hevc";
    default: return "mpeg2";
  }
}

// The filters call back through this, so the probe must stay at its address while packets are
// pushed.
TTsProbe::TTsProbe() {
  pat_.OnSection = [this](TSISection&, std::span<const uint8_t> s) { OnPat(s); return false; };
  sdt_.OnSection = [this](TSISection&, std::span<const uint8_t> s) { OnSdt(s); return false; };
}

TTsProbe::~TTsProbe() = default;

void TTsProbe::PushPacket(const uint8_t* p) {
  ++packets_;
  const uint16_t pid = TsPid(p);
  // The error indicator must be clear, because a damaged packet's scrambling bits are not counted.
  if (TsScrambling(p) != 0 && !TsError(p)) ++scrambledPackets_[pid];
  // adaptation_field_length of at least 7 holds the flags and a PCR.
  if (!havePcr_ && !TsError(p) && TsHasAdaptation(p) && p[4] >= 7 && p[4] <= 183 && (p[5] & 0x10)) {
    // Only the first PID seen with the PCR flag (0x10 of p[5]) is kept, and the 183 bound keeps
    // the field inside the packet.
    havePcr_ = true;
    pcrPid_ = pid;
  }
  if (pid == kPatPid) {
    pat_.PushPacket(p);
  } else if (pid == kSdtPid) {
    sdt_.PushPacket(p);
  } else if (!pmtFilters_.empty()) {
    auto it = pmtFilters_.find(pid);
    if (it != pmtFilters_.end()) it->second->Filter.PushPacket(p);
  }
}

// Collects the current PAT's sections by number, and a new version drops the old ones. Only when
// sections 0 through last are all present, and only once per version, is the programme list
// rebuilt.
void TTsProbe::OnPat(std::span<const uint8_t> s) {
  TPat pat;
  if (!DecodePat(s, pat) || !pat.CurrentNext) return;
  if (pat.Version != patVersion_) {
    patSections_.clear();
    patVersion_ = pat.Version;
    patComplete_ = false;
  }
  patLast_ = pat.LastSectionNumber;
  std::vector<std::pair<uint16_t, uint16_t>> entries;
  for (const TPatProgram& p : pat.Programs) entries.emplace_back(p.Number, p.PmtPid);
  patSections_[pat.SectionNumber] = std::move(entries);
  tsid_ = pat.TransportStreamId;
  // Example: last_section_number 1 with only section 0 seen returns here and waits for section 1.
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
      // A programme whose number and PMT PID are unchanged keeps its decoded PMT, so a new PAT
      // version does not force the PMT to be read again.
      for (const TProgram& old : programs_)
        if (old.Number == program && old.PmtPid == pid) prog = old;
      programs.push_back(prog);
    }
  }
  programs_ = std::move(programs);
  RebuildPmtFilters();
}

// A PID that is still listed keeps its existing filter and any partial sections in it. Filters of
// PIDs that are no longer listed are destroyed with the old map.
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
  // The table id extension is the programme number. Each programme matching both it and this PID
  // gets the info, and a section that DecodePmt rejects changes nothing.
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

// Keeps the current SDT's sections by number; Complete checks whether all of them are present.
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

// Needs the whole PAT, a decoded PMT for every programme, and SDT sections 0 through the last
// announced one.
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

// Builds the report from whatever was seen so far, so it also works for a stream that never
// completed.
TProbeResult TTsProbe::Result() const {
  TProbeResult r;
  r.Packets = packets_;
  r.HavePcr = havePcr_;
  r.PcrPid = pcrPid_;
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
      // A service counts as scrambled when its PMT has the CA flag, when its video or any audio
      // PID carried a scrambled packet, or when its SDT entry sets free_CA_mode.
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
        // Only the first SDT entry with this service id is used; any later ones are skipped.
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

// At each sync byte, tries stride 188, then 192, then 204. Example: for 10000 bytes with the sync
// at 0, stride 188 leaves (10000-188)/188+1 = 53 whole packets, so 8 sync bytes in a row are
// required.
bool FindPacketGrid(std::span<const uint8_t> head, int& stride, size_t& firstSync) {
  constexpr size_t kRun = 8;  // sync bytes in a row: random bytes do that once in 2^64
  const size_t n = head.size();
  const size_t limit = std::min(n, kProbeGridSearchBytes);
  for (size_t o = 0; o < limit; ++o) {
    if (head[o] != kTsSyncByte) continue;
    for (int size : {188, 192, 204}) {
      const size_t s = static_cast<size_t>(size);
      if (n - o < static_cast<size_t>(kTsPacketSize)) break;
      // Whole packets from o on; a short input needs fewer in a row.
      const size_t avail = (n - o - kTsPacketSize) / s + 1;
      const size_t need = std::min(avail, kRun);
      // With only one whole packet left, a lone sync byte is accepted only within the first
      // stride, as in a 188-byte input.
      bool ok = need >= 2 || o < s;  // a single packet only at the very start
      for (size_t k = 1; ok && k < need; ++k) ok = head[o + k * s] == kTsSyncByte;
      if (ok) {
        stride = size;
        firstSync = o;
        return true;
      }
    }
  }
  return false;
}

namespace {

// The probe over chunks of a byte source. `next` fills the chunk with the
// next bytes (an empty chunk at the end) and returns false on a read error;
// the first chunk must hold the whole grid search window when the source is
// that long.
template <typename Next>
bool ProbeChunks(Next&& next, const std::string& name, TProbeResult& out, std::string& error, uint64_t maxBytes) {
  auto fail = [&](TProbeVerdict verdict, std::string reason) {
    out = TProbeResult{};
    out.Verdict = verdict;
    error = std::move(reason);
    return false;
  };
  std::span<const uint8_t> chunk;
  if (!next(chunk)) return fail(TProbeVerdict::CannotRead, "cannot read " + name + ": " + std::strerror(errno));
  if (chunk.empty()) return fail(TProbeVerdict::Empty, name + " is empty");
  int stride = kTsPacketSize;
  size_t firstSync = 0;
  if (!FindPacketGrid(chunk, stride, firstSync))
    return fail(TProbeVerdict::NotTransportStream,
                name + " is not a transport stream (no 188-, 192- or 204-byte packets in its first " +
                    std::to_string(kProbeGridSearchBytes >> 10) + " KiB)");

  // Framing starts a few packets before the grid, so that packets just
  // before the damage that hid it are kept; junk further ahead is passed over
  // (and counted) without being framed.
  const size_t lookBack = 8 * static_cast<size_t>(stride);
  // Example: stride 188 with the first sync at 5000 starts framing at 3496, and those 3496 bytes
  // are added to SkippedBytes.
  const size_t start = firstSync > lookBack ? firstSync - lookBack : 0;
  // Input that begins with a sync byte begins with a packet.
  TTsFramer framer(static_cast<size_t>(stride),
                   start == 0 && chunk[0] == kTsSyncByte ? TTsFramer::TStart::Aligned : TTsFramer::TStart::Search);
  TTsProbe probe;
  uint64_t bytes = 0;
  // Done when the tables are complete and a programme clock was seen, or a
  // while after the tables when none comes.
  constexpr uint64_t kPcrWait = 1 << 20;
  // Counts the bytes taken after the tables completed; kPcrWait (1 MiB) bounds the wait for a PCR.
  uint64_t afterTables = 0;
  bool complete = false;
  auto take = [&](const uint8_t* p) {
    if (complete) return;
    probe.PushPacket(p);
    if (!probe.Complete()) return;
    afterTables += static_cast<uint64_t>(stride);
    complete = probe.HavePcr() || afterTables >= kPcrWait;
  };
  chunk = chunk.subspan(start);
  while (!chunk.empty()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), maxBytes - bytes));
    framer.Feed(chunk.first(n), take);
    bytes += n;
    if (complete || bytes >= maxBytes) break;
    if (!next(chunk)) return fail(TProbeVerdict::CannotRead, "cannot read " + name + ": " + std::strerror(errno));
  }
  // When the input ended or the cap was reached before completion, the held packet at the end is
  // still taken.
  if (!complete) framer.Flush(take);
  out = probe.Result();
  out.Verdict = TProbeVerdict::TransportStream;
  out.PacketSize = stride;
  out.SyncLosses = framer.SyncLosses();
  // The framer passes over the prefix before the first M2TS packet: that is no damage.
  const uint64_t prefix = stride == 192 && start == 0 && firstSync >= 4 ? 4 : 0;
  out.SkippedBytes = start + framer.SkippedBytes() - std::min(prefix, framer.SkippedBytes());
  return true;
}

}  // namespace

// Every chunk reuses one buffer, so a chunk is valid only until the next read.
bool ProbeTsFile(const std::string& path, TProbeResult& out, std::string& error, uint64_t maxBytes) {
  sys::TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    out = TProbeResult{};
    out.Verdict = TProbeVerdict::CannotRead;
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> buf(1 << 20);  // holds the grid search window
  auto next = [&](std::span<const uint8_t>& chunk) {
    size_t have = 0;
    // Short reads are repeated until the buffer is full, and an empty chunk marks the end of the
    // file.
    while (have < buf.size()) {
      const ssize_t n = ::read(fd.Get(), buf.data() + have, buf.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;  // EISDIR for a folder
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    chunk = std::span<const uint8_t>(buf.data(), have);
    return true;
  };
  return ProbeChunks(next, path, out, error, maxBytes);
}

// Hands over the whole span as the only chunk and then an empty one, so reading never fails.
bool ProbeTsBytes(std::span<const uint8_t> bytes, TProbeResult& out, std::string& error, uint64_t maxBytes) {
  bool first = true;
  auto next = [&](std::span<const uint8_t>& chunk) {
    chunk = first ? bytes : std::span<const uint8_t>();
    first = false;
    return true;
  };
  return ProbeChunks(next, "the input", out, error, maxBytes);
}

}  // namespace orvane
