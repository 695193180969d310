/*
 * Finds a program's subtitle tracks, partly from its PMT and partly by probing elementary streams.
 * OnPmt decides the kind from registration descriptors, video streams and stream descriptors. It
 * adds DVB and HDMV tracks directly and Watches PIDs whose tracks must be read from their payload.
 * PushPacket routes those PIDs to PushProbe, which gathers a PES (or, for captions, user data) for
 * ProbeCaptionManagement or ProbeCcData. onPid_ hears of each PID that starts or stops being
 * needed. tracks_ is guarded by lock_, and every change fires OnTracksChanged outside the lock.
 */
#include "subtitles/sub_info.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "si/descriptor_loop.h"
#include "si/ts_packet.h"

namespace orvane {

namespace {
bool ValidPid(uint16_t pid) { return pid >= 1 && pid <= 8190; }
}  // namespace

TSubInfo::TSubInfo(uint16_t pmtPid, bool acceptCaptions, TOnPid onPid, uint16_t programNumber)
    : TPMTSection(0, programNumber, 1024), onPid_(std::move(onPid)) {
  SetTableIdRange(2, 2);
  OnSection = [this](TSISection&, std::span<const uint8_t> section) {
    OnPmt(section);
    return false;
  };
  Start(pmtPid, programNumber, acceptCaptions);
}

TSubInfo::~TSubInfo() {
  UnwatchAll();
  if (pmtPid_ != 0 && onPid_) onPid_(*this, pmtPid_, false);
}

void TSubInfo::Start(uint16_t pmtPid, uint16_t programNumber, bool acceptCaptions) {
  // The old PMT PID and the probe PIDs are released before the new PMT PID is announced. A
  // pmtVersion_ of 255 means no PMT has been seen yet, so the first one clears nothing.
  UnwatchAll();
  if (pmtPid_ != 0 && onPid_) onPid_(*this, pmtPid_, false);
  pmtVersion_ = 255;
  Reset();
  SetPid(pmtPid);
  pmtPid_ = pmtPid;
  programNumber_ = programNumber;
  ProgramNumber = programNumber;
  acceptCaptions_ = acceptCaptions;
  captionVideoPid_ = 0;
  ClearTracks();
  kind_ = TSubKind::None;
  if (pmtPid_ != 0 && onPid_) onPid_(*this, pmtPid_, true);
}

bool TSubInfo::PushPacket(const uint8_t* packet) {
  const uint16_t pid = TsPid(packet);
  if (pid == pmtPid_ && pmtPid_ != 0) {
    TSISection::PushPacket(packet);
    return true;
  }
  for (auto& probe : probes_)
    if (probe->Pid == pid) {
      PushProbe(*probe, packet);
      break;
    }
  return true;
}

TSubInfoArray TSubInfo::GetTracks() const {
  std::lock_guard<std::mutex> g(lock_);
  return tracks_;
}

std::vector<uint16_t> TSubInfo::WatchedPids() const {
  std::vector<uint16_t> pids;
  for (const auto& p : probes_) pids.push_back(p->Pid);
  return pids;
}

std::vector<TSubtitleEntry> TSubInfo::Entries() const {
  const TSubInfoArray tracks = GetTracks();
  const uint32_t kind = uint32_t(Kind());
  std::vector<TSubtitleEntry> out;
  out.reserve(tracks.size());
  for (const TSubTrack& t : tracks) {
    TSubtitleEntry e;
    e.Kind = kind;
    for (char c : t.Language)
      if (c) e.Language.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    e.Pid = t.Pid;
    // Key holds the ancillary page in its high 16 bits and the composition page in its low 16.
    // Composition lists the composition page and then the ancillary page, each high byte first, so
    // 0x00020001 gives 00 01 00 02.
    e.Composition = {uint8_t(t.Key >> 8), uint8_t(t.Key), uint8_t(t.Key >> 24), uint8_t(t.Key >> 16)};
    e.SubType = t.SubType;
    e.Key = t.Key;
    out.push_back(std::move(e));
  }
  return out;
}

// A track is identified by PID and key. An identical track changes nothing and fires no callback;
// the callback runs after the lock is released.
void TSubInfo::AddTrack(const TSubTrack& track) {
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(tracks_.begin(), tracks_.end(),
                           [&](const TSubTrack& t) { return t.Pid == track.Pid && t.Key == track.Key; });
    if (it != tracks_.end()) {
      if (*it == track) return;
      *it = track;
    } else {
      tracks_.push_back(track);
    }
  }
  if (OnTracksChanged) OnTracksChanged();
}

void TSubInfo::ClearTracks() {
  bool had;
  {
    std::lock_guard<std::mutex> g(lock_);
    had = !tracks_.empty();
    tracks_.clear();
  }
  if (had && OnTracksChanged) OnTracksChanged();
}

void TSubInfo::Watch(uint16_t pid) {
  for (const auto& p : probes_)
    if (p->Pid == pid) return;
  // A PID that is already watched is skipped. Beyond kSubMaxProbes, new PIDs are refused and
  // counted.
  if (probes_.size() >= kSubMaxProbes) {
    ++stats_.ProbesRefused;
    return;
  }
  auto probe = std::make_unique<TProbe>();
  probe->Pid = pid;
  probes_.push_back(std::move(probe));
  if (onPid_) onPid_(*this, pid, true);
}

void TSubInfo::UnwatchAll() {
  // Taking the probes out first leaves probes_ empty while onPid_ is told of each released PID.
  auto probes = std::move(probes_);
  probes_.clear();
  for (const auto& p : probes)
    if (onPid_) onPid_(*this, p->Pid, false);
}

bool TSubInfo::OnPmt(std::span<const uint8_t> s) {
  // Header (12 bytes) and CRC; the assembler hands out whole sections.
  if (s.size() < 16) return false;
  if (SectionTableIdExtension(s) != programNumber_) {
    ++stats_.OtherPrograms;
    return false;
  }
  ++stats_.Pmts;
  // The version bits are compared unshifted. A new version after the first drops the probes and
  // tracks so they are rebuilt from it.
  const uint8_t version = s[5] & 0x3E;
  if (version != pmtVersion_) {
    if (pmtVersion_ != 255) {
      UnwatchAll();
      ClearTracks();
    }
    pmtVersion_ = version;
  }
  const size_t end = std::min<size_t>(s.size() - 4, size_t(SectionTotalLength(s)) - 4);
  const size_t infoLength = size_t((s[10] & 0x0F) << 8 | s[11]);
  if (12 + infoLength > end) return false;
  bool registrationSeen = false;
  // The first GA94 or HDMV registration decides the kind; any other registration is ignored.
  ForEachDescriptor(s.subspan(12, infoLength), [&](uint8_t tag, auto, std::span<const uint8_t> body) {
    if (registrationSeen || tag != 0x05 || body.size() != 4) return;
    if (std::memcmp(body.data(), "GA94", 4) == 0) {
      kind_ = TSubKind::AtscCc;
      registrationSeen = true;
    } else if (std::memcmp(body.data(), "HDMV", 4) == 0) {
      kind_ = TSubKind::Bd;
      registrationSeen = true;
    }
  });
  size_t pos = 12 + infoLength;
  bool videoSeen = false;
  while (pos + 5 <= end) {
    const uint8_t streamType = s[pos];
    const uint16_t pid = uint16_t((s[pos + 1] & 0x1F) << 8 | s[pos + 2]);
    const size_t esLength = size_t((s[pos + 3] & 0x0F) << 8 | s[pos + 4]);
    pos += 5;
    if (pos + esLength > end) break;
    const std::span<const uint8_t> descriptors = s.subspan(pos, esLength);
    pos += esLength;
    if (!ValidPid(pid)) continue;
    const TSubKind kind = kind_.load();
    // Stream types 1 and 2 are MPEG-1 and MPEG-2 video, whose user data can carry captions. The
    // last listed video PID is the one probed.
    if (streamType == 1 || streamType == 2) {
      if (kind == TSubKind::None && acceptCaptions_) kind_ = TSubKind::AtscCc;
      captionVideoPid_ = pid;
      videoSeen = true;
      continue;
    }
    if (streamType == 0x90 && kind == TSubKind::Bd) {
      AddTrack({pid, {}, 0, 0});
      continue;
    }
    if (streamType != 0x06 && streamType != 0x90) continue;
    ForEachDescriptor(descriptors, [&](uint8_t tag, auto, std::span<const uint8_t> body) {
      const TSubKind k = kind_.load();
      // Subtitling descriptor entries are 8 bytes each: language, subtitling type, composition
      // page and ancillary page. A switch to Dvb from another kind drops any probes, because these
      // tracks come from the PMT alone.
      if (tag == 0x59) {
        if (k != TSubKind::None && k != TSubKind::Dvb && k != TSubKind::Isdb && k != TSubKind::AtscCc) return;
        const size_t entries = body.size() / 8;
        if (entries == 0) return;
        if (k != TSubKind::Dvb) {
          UnwatchAll();
          kind_ = TSubKind::Dvb;
        }
        for (size_t i = 0; i < entries; ++i) {
          const uint8_t* e = body.data() + i * 8;
          TSubTrack t;
          t.Pid = pid;
          std::memcpy(t.Language.data(), e, 3);
          t.SubType = e[3];
          t.Key = uint32_t(e[6] << 8 | e[7]) << 16 | uint32_t(e[4] << 8 | e[5]);
          AddTrack(t);
        }
      } else if (tag == 0xFD) {
        if (k != TSubKind::None && k != TSubKind::Isdb && k != TSubKind::AtscCc) return;
        if (body.size() != 3) return;
        const uint16_t component = uint16_t(body[0] << 8 | body[1]);
        if (component != 0x0008 && component != 0x0012) return;
        if (k != TSubKind::Isdb) {
          UnwatchAll();
          kind_ = TSubKind::Isdb;
        }
        Watch(pid);
      }
    });
  }
  // This is checked after the loop because a later descriptor can still move the kind off AtscCc.
  if (kind_.load() == TSubKind::AtscCc && videoSeen && captionVideoPid_ != 0) Watch(captionVideoPid_);
  return false;
}

void TSubInfo::PushProbe(TProbe& p, const uint8_t* packet) {
  ++stats_.ProbePackets;
  const uint8_t cc = packet[3] & 0x0F;
  if (cc == p.LastCC) {
    ++stats_.ProbeDropped;
    return;
  }
  // A continuity gap only unsyncs the probe; it is not counted here.
  if (p.LastCC != 255 && cc != ((p.LastCC + 1) & 0x0F)) p.Synced = false;
  p.LastCC = cc;
  size_t start;
  if ((packet[3] & 0xF0) == 0x10) {
    start = 4;
  } else if ((packet[3] & 0xF0) == 0x30) {
    if (packet[4] > 182) {
      p.Synced = false;
      ++stats_.ProbeDropped;
      return;
    }
    start = size_t(packet[4]) + 5;
  } else {
    ++stats_.ProbeDropped;
    return;
  }
  const uint8_t* payload = packet + start;
  const size_t size = kTsPacketSize - start;
  const bool unitStart = (packet[1] & 0x40) != 0;
  const bool captions = kind_.load() == TSubKind::AtscCc;
  if (unitStart) {
    // In caption mode, a unit start ends the user data collected since the previous one, so that
    // data is checked for caption channels before the buffer is reset.
    if (captions && p.Fill > 0) {
      const uint16_t pid = p.Pid;
      ProbeCcData(std::span<const uint8_t>(p.Buffer.data(), p.Fill), [&](uint32_t channel) {
        TSubTrack t;
        t.Pid = pid;
        const char name[4] = {'C', 'H', char('1' + channel), 0};
        std::memcpy(t.Language.data(), name, 3);
        t.Key = channel;
        AddTrack(t);
      });
    }
    p.Synced = size > 5 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
    p.Fill = 0;
    p.Zeros = 0;
    p.ExpectCode = p.Collecting = false;
    if (p.Synced && !captions) {
      const size_t length = size_t(payload[4] << 8 | payload[5]);
      // A length of 0 gives an expected size of 6. Lengths above 1018 take the whole buffer, so
      // only the start of such a PES is probed.
      p.Expected = length > 1018 ? p.Buffer.size() : length + 6;
    }
  }
  if (!p.Synced) return;
  if (captions) {
    ScanUserData(p, payload, size);
    return;
  }
  if (p.Fill >= p.Expected) return;  // complete: waits for the next unit start
  const size_t take = std::min(size, p.Expected - p.Fill);
  std::memcpy(p.Buffer.data() + p.Fill, payload, take);
  p.Fill += take;
  if (p.Fill >= p.Expected) {
    const uint16_t pid = p.Pid;
    ProbeCaptionManagement(std::span<const uint8_t>(p.Buffer.data(), p.Fill),
                           [&](uint32_t key, const char* lang, uint8_t dmf) {
                             TSubTrack t;
                             t.Pid = pid;
                             std::memcpy(t.Language.data(), lang, 3);
                             t.SubType = dmf;
                             t.Key = key;
                             AddTrack(t);
                           });
  }
}

// Keeps its state across packets. Zeros counts consecutive zero bytes; a 1 after two or more zeros
// sets ExpectCode, and a following 0xB2 starts collecting from Fill 0. Every byte is copied while
// collecting, so when the next start code ends the collection, its three bytes are taken back off.
// Fewer than 5 bytes collected are discarded.
void TSubInfo::ScanUserData(TProbe& p, const uint8_t* payload, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = payload[i];
    if (p.Collecting && p.Fill < 1023) p.Buffer[p.Fill++] = c;
    if (p.ExpectCode) {
      p.ExpectCode = false;
      if (c == 0xB2) {
        p.Collecting = true;
        p.Fill = 0;
      }
    }
    if (c == 0) {
      ++p.Zeros;
      continue;
    }
    if (c == 1 && p.Zeros >= 2) {
      if (p.Collecting) {
        p.Collecting = false;
        p.Fill = p.Fill < 5 ? 0 : p.Fill - 3;
      }
      p.ExpectCode = true;
    }
    p.Zeros = 0;
  }
}

void TSubInfo::ProbeCaptionManagement(std::span<const uint8_t> b,
                                      const std::function<void(uint32_t, const char*, uint8_t)>& add) {
  const size_t n = b.size();
  if (n < 9) return;
  // b[8] is the PES header data length. The data after it must start with 0x80 or 0x81 and then
  // 0xFF; the low nibble of the next byte counts further bytes to skip.
  size_t q = 9 + size_t(b[8]);
  if (q + 3 > n) return;
  if ((b[q] != 0x80 && b[q] != 0x81) || b[q + 1] != 0xFF) return;
  q += 3 + (b[q + 2] & 0x0F);
  // Each data group has a 5-byte header: the id in the top 6 bits of its first byte and the size
  // in bytes 3 and 4. An unknown id or an oversized group stops the walk. Groups other than 0x00
  // and 0x20 are skipped whole.
  while (q < n && n - q > 4) {
    const uint8_t id = b[q] >> 2;
    const size_t groupSize = size_t(b[q + 3] << 8 | b[q + 4]);
    q += 5;
    if (!(id <= 0x08 || (id >= 0x20 && id <= 0x28))) return;
    if (groupSize > n - q) return;
    if (id == 0x00 || id == 0x20) {
      size_t r = q;
      const size_t end = q + groupSize;
      if (r >= end) return;
      const uint8_t tmd = b[r++] >> 6;
      if (tmd == 2) r += 5;
      if (r >= end) return;
      const size_t languages = b[r++];
      // Each language takes at least 5 bytes, so a count that cannot fit is rejected up front.
      if (languages * 5 > end - r) return;
      for (size_t i = 0; i < languages; ++i) {
        if (r >= end) return;
        const uint8_t tag = b[r] >> 5, dmf = b[r] & 0x0F;
        ++r;
        if (dmf >= 12 && dmf <= 14) ++r;
        if (r + 4 > end) return;
        char lang[3] = {char(b[r]), char(b[r + 1]), char(b[r + 2])};
        r += 4;  // ISO 639 code and format byte
        // The key is the 3-bit language tag plus 1, giving 1 to 8.
        add(uint32_t(tag) + 1, lang, dmf);
      }
    }
    q += groupSize;
  }
}

void TSubInfo::ProbeCcData(std::span<const uint8_t> d, const std::function<void(uint32_t)>& add) {
  if (d.size() <= 6) return;
  // d starts after the 0xB2 code: GA94, then type 3, then a flags byte that must have 0x40 set and
  // 0x20 clear. The low 5 bits of that byte count the entries, of which at most two are checked.
  if (std::memcmp(d.data(), "GA94", 4) != 0 || d[4] != 3) return;
  const uint8_t flags = d[5];
  if (!(flags & 0x40) || (flags & 0x20)) return;
  const size_t count = std::min<size_t>(flags & 0x1F, 2);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 7 + i * 3;
    if (at + 3 > d.size()) return;
    const uint8_t head = d[at];
    const uint8_t type = head & 3;
    // Each 3-byte entry needs bits 0x80 and 0x04 set and a type of 0 or 1; the first entry that
    // fails ends the check.
    if (!(head & 0x80) || !(head & 0x04) || type >= 2) return;
    const uint8_t first = d[at + 1] & 0x7F;
    // With the top bit stripped, a first byte of 0x10 to 0x1F has its bit 0x08 pick the second
    // channel. For example, type 1 with 0x1C gives 1 * 2 + 1 = 3, named CH4.
    if (first >= 0x10 && first <= 0x1F) add(uint32_t(type & 1) * 2 + ((first >> 3) & 1));
  }
}

}  // namespace orvane
