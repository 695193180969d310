#pragma once
// TTsProbe: what a transport stream carries. Follows the PAT, every PMT it
// lists and the SDT of the actual transport stream, and summarises each
// service (PIDs, codings, languages, names, scrambling). Used by
// `orvane-cli probe` and by anything that inspects a stream file.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "si/pmt_info.h"
#include "si/sdt.h"
#include "si/si_section.h"

namespace orvane {

struct TProbeAudio {
  uint16_t Pid = 0;
  std::string Language;  // ISO 639 code, empty when none
  TAudioFormat Format = TAudioFormat::Mpeg;
};

struct TProbeSubtitle {
  uint16_t Pid = 0;
  std::string Language;
  uint32_t Kind = kSubtitleDvb;
};

struct TProbeService {
  uint16_t ServiceId = 0;
  uint16_t PmtPid = 0;
  bool HavePmt = false;
  bool HaveSdt = false;     // the SDT describes this service
  std::string Name;         // from the SDT's service descriptor
  std::string Provider;
  uint8_t ServiceType = 0;  // valid when HaveSdt
  uint16_t PcrPid = 0;
  uint16_t VideoPid = 0;    // 0 = none
  uint8_t VideoType = 0;    // kPmtVideo*
  std::vector<TProbeAudio> Audio;
  uint16_t TeletextPid = 0; // 0 = none
  std::vector<TProbeSubtitle> Subtitles;
  bool Scrambled = false;   // CA descriptor, free_CA_mode or scrambled packets seen
};

// What the probe made of its input.
enum class TProbeVerdict : uint8_t {
  TransportStream,     // a packet grid was found and framed
  CannotRead,          // the file cannot be opened or read
  Empty,               // no bytes at all
  NotTransportStream,  // no packet grid of 188, 192 or 204 bytes in the first bytes searched
};

struct TProbeResult {
  TProbeVerdict Verdict = TProbeVerdict::TransportStream;
  bool HaveTsid = false;
  uint16_t Tsid = 0;
  bool HaveOnid = false;
  uint16_t Onid = 0;
  std::vector<TProbeService> Services;  // in PAT order
  int PacketSize = 188;      // stride of the packet grid: 188, 192 (M2TS) or 204
  uint64_t Packets = 0;
  uint64_t SyncLosses = 0;   // times the framer had to search for the sync byte again
  uint64_t SkippedBytes = 0; // bytes passed over: damage, junk before the grid (not M2TS prefixes)
  bool HavePcr = false;      // a programme clock reference was seen (the probe reads on for one,
                             // up to 1 MiB past the tables)
  uint16_t PcrPid = 0;       // the first PID that carried one
};

// "mpeg2", "h264", "hevc" for a kPmtVideo* code.
const char* VideoKindName(uint8_t videoType);

class TTsProbe {
 public:
  TTsProbe();
  ~TTsProbe();
  TTsProbe(const TTsProbe&) = delete;
  TTsProbe& operator=(const TTsProbe&) = delete;

  // One 188-byte packet (sync byte checked by the caller).
  void PushPacket(const uint8_t* packet);
  // PAT, every PMT it lists and the whole SDT (actual) are in.
  bool Complete() const;
  bool HavePat() const { return patComplete_; }
  bool HavePcr() const { return havePcr_; }
  TProbeResult Result() const;

 private:
  struct TProgram {
    uint16_t Number = 0;
    uint16_t PmtPid = 0;
    bool Decoded = false;
    TPmtInfo Info;
  };
  struct TPmtWatch;
  void OnPat(std::span<const uint8_t> s);
  void OnPmt(std::span<const uint8_t> s, uint16_t pid);
  void OnSdt(std::span<const uint8_t> s);
  void RebuildPmtFilters();

  TPATSection pat_{1024};
  TSDTSection sdt_{false, 1024};
  std::map<uint16_t, std::unique_ptr<TPmtWatch>> pmtFilters_;  // by PID
  // PAT sections of the current version, by section number.
  int patVersion_ = -1;
  int patLast_ = -1;
  std::map<uint8_t, std::vector<std::pair<uint16_t, uint16_t>>> patSections_;
  bool patComplete_ = false;
  uint16_t tsid_ = 0;
  std::vector<TProgram> programs_;
  int sdtVersion_ = -1;
  int sdtLast_ = -1;
  std::map<uint8_t, TSdt> sdtSections_;
  std::map<uint16_t, uint64_t> scrambledPackets_;  // by PID
  uint64_t packets_ = 0;
  bool havePcr_ = false;
  uint16_t pcrPid_ = 0;
};

// How far into a file the packet grid is looked for: real recordings start
// with damage, and a grid found anywhere in here counts.
inline constexpr size_t kProbeGridSearchBytes = 512u << 10;

// The packet grid of a transport stream in the first bytes of an input: the
// first offset (below kProbeGridSearchBytes) where eight sync bytes follow
// each other at a stride of 188, 192 or 204 bytes (fewer when the input
// holds fewer packets). False when there is none: not a transport stream.
bool FindPacketGrid(std::span<const uint8_t> head, int& stride, size_t& firstSync);

// Reads a transport stream file until the probe is complete or maxBytes were
// read: the packet grid is found first (FindPacketGrid), then the file is
// framed from its start, resynchronising after damage (TTsFramer) and
// counting what was skipped (M2TS prefixes aside). False, with a one-line reason in `error` and
// the reason in out.Verdict, when the file cannot be read, is empty or holds
// no transport stream.
bool ProbeTsFile(const std::string& path, TProbeResult& out, std::string& error,
                 uint64_t maxBytes = 64ull << 20);
// The same over bytes in memory ("the input" names them in `error`).
bool ProbeTsBytes(std::span<const uint8_t> bytes, TProbeResult& out, std::string& error,
                  uint64_t maxBytes = 64ull << 20);

}  // namespace orvane
