// orvane-cli demux FILE --pid PID -o OUT: writes the elementary stream of one
// PID (the payload of its PES packets, in order) and prints what it saw.
//
// The input must be a transport stream (the probe's verdict, as for probe
// and play), and the PID must carry something: otherwise the command fails
// and leaves no output behind. Packets are cut by the one framer of the
// program, whose skipped bytes are reported.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "platform/sys/unique_fd.h"
#include "playback/ts_demuxer.h"
#include "si/ts_framer.h"
#include "si/ts_packet.h"
#include "si/ts_probe.h"

namespace orvane::cli {

extern const TCommand kDemuxCommand;

namespace {

constexpr TOption kOptions[] = {
    {"--pid", TOptionKind::Value},
    {"--output", TOptionKind::Value, "-o"},
    {"--pcr", TOptionKind::Value},
};
const TSyntax kSyntax{kOptions, 1, 1, "FILE"};

constexpr size_t kChunk = 188 * 512;
constexpr uint64_t kProbeBytes = 16ull << 20;     // SI looked for to find the PID's programme clock

// The programme clock of the service that lists the PID, when the probe found one.
uint16_t PcrFromServices(const TProbeResult& probe, uint16_t pid) {
  for (const TProbeService& s : probe.Services) {
    if (!s.HavePmt || !IsValidPid(s.PcrPid)) continue;
    bool lists = s.VideoPid == pid || s.TeletextPid == pid || s.PcrPid == pid;
    for (const TProbeAudio& a : s.Audio) lists = lists || a.Pid == pid;
    for (const TProbeSubtitle& t : s.Subtitles) lists = lists || t.Pid == pid;
    if (lists) return s.PcrPid;
  }
  return kNoPid;
}

}  // namespace

static int RunDemux(const TParsedArgs& args) {
  const std::string& file = args.Positional()[0];
  if (!args.Has("--pid")) return UsageError(kDemuxCommand, "missing --pid");
  if (!args.Has("--output")) return UsageError(kDemuxCommand, "missing -o OUT");
  const std::string outPath = *args.Value("--output");
  uint16_t pid = 0, pcrPid = kNoPid;
  if (!ParsePid(*args.Value("--pid"), pid)) return UsageError(kDemuxCommand, "a PID is a number from 1 to 8190");
  if (auto pcr = args.Value("--pcr"); pcr && !ParsePid(*pcr, pcrPid))
    return UsageError(kDemuxCommand, "a PID is a number from 1 to 8190");
  if (outPath.empty()) return UsageError(kDemuxCommand, "-o needs a file name (or - for standard output)");

  std::string error;
  TProbeResult probe;
  if (!CheckInputFile(file, error) || !ProbeTsFile(file, probe, error, kProbeBytes)) return Failure("demux", error);
  const size_t stride = probe.PacketSize;
  sys::TUniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return Failure("demux", "cannot open " + file + ": " + std::strerror(errno));
  if (pcrPid == kNoPid) pcrPid = PcrFromServices(probe, pid);
  // Without SI: the first PID the probe saw carrying a clock.
  if (pcrPid == kNoPid && probe.HavePcr) pcrPid = probe.PcrPid;
  if (pcrPid == kNoPid)
    return Failure("demux", file + " carries no programme clock (PCR); name its PID with --pcr");

  TOutputFile out;
  if (!out.Open(outPath, error)) return Failure("demux", error);

  // The PID goes through the video stream with the generic kind: every PES is
  // taken as it is, without format examination.
  TTSDemuxer demux;
  TDemuxSetup setup;
  setup.Video = static_cast<uint16_t>(pid | 0xE000);
  setup.Pcr = pcrPid;
  if (demux.Setup(setup) != kStatusOk) return Failure("demux", "out of memory");
  TDemuxOptions options;
  options.CheckTimestamps = false;
  demux.SetOptions(options);
  demux.Start();
  demux.Run();

  uint64_t bytes = 0, pes = 0, pidPackets = 0;
  int64_t firstPts = NoTime, lastPts = NoTime;
  bool writeFailed = false;
  std::string writeError;
  auto drain = [&] {
    while (TStreamBuffer* b = demux.NextBuffer(kStreamVideo, std::chrono::milliseconds(0))) {
      if ((b->Flags & kBufferPesStart) && b->Length > 0) {
        ++pes;
        if (b->Pts != NoTime) {
          if (firstPts == NoTime) firstPts = b->Pts;
          lastPts = b->Pts;
        }
      }
      if (!writeFailed && b->Length > 0 && !out.Write(std::span(b->Payload(), b->Length), writeError))
        writeFailed = true;
      bytes += b->Length;
      demux.ReleaseBuffer(b);
    }
  };
  TTsFramer framer(stride);
  std::vector<uint8_t> packets;
  packets.reserve(kChunk + 2 * kTsPacketSize);
  auto take = [&](const uint8_t* p) {
    packets.insert(packets.end(), p, p + kTsPacketSize);
    if (TsPid(p) == pid) ++pidPackets;
  };
  int32_t status = kStatusOk;
  auto deliver = [&] {
    if (packets.empty()) return;
    const int32_t r = demux.Receive(packets.data(), packets.size());
    if (r != kStatusOk && status == kStatusOk) status = r;
    packets.clear();
    drain();
  };
  std::vector<uint8_t> chunk(kChunk);
  for (;;) {
    const ssize_t n = ::read(in.Get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      demux.Stop();
      return Failure("demux", "read error on " + file + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    framer.Feed(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)), take);
    deliver();
  }
  framer.Flush(take);
  deliver();
  demux.Receive(nullptr, 0);
  drain();
  const TDemuxCounters counters = demux.Counters();
  const TStreamCounters& c = counters.Stream[kStreamVideo];
  demux.Stop();

  // Nothing to show, or a stream that could not be taken: nothing is left behind.
  if (writeFailed) return Failure("demux", writeError);
  if (pidPackets == 0) return Failure("demux", "no packets on PID " + std::to_string(pid) + " in " + file);
  if (bytes == 0)
    return Failure("demux", std::to_string(pidPackets) + " packets on PID " + std::to_string(pid) +
                                " but no PES payload in them");
  if (status != kStatusOk) return Failure("demux", "the stream was refused (scrambled?)");
  // With the stream on standard output, the summary goes to standard error.
  FILE* report = out.Kind() == TOutputFile::TKind::StandardOutput ? stderr : stdout;
  if (!out.Commit(error)) return Failure("demux", error);
  auto pts = [](int64_t t) { return t == NoTime ? std::string("none") : std::to_string(t); };
  std::fprintf(report, "pid: %u\n", pid);
  std::fprintf(report, "pcr pid: %u\n", pcrPid);
  std::fprintf(report, "packets: %llu\n", static_cast<unsigned long long>(c.Packets));
  std::fprintf(report, "pes packets: %llu\n", static_cast<unsigned long long>(pes));
  std::fprintf(report, "continuity errors: %llu\n", static_cast<unsigned long long>(c.ContinuityErrors));
  std::fprintf(report, "first pts: %s\n", pts(firstPts).c_str());
  std::fprintf(report, "last pts: %s\n", pts(lastPts).c_str());
  std::fprintf(report, "bytes: %llu\n", static_cast<unsigned long long>(bytes));
  const uint64_t skipped = framer.SkippedBytes() + counters.SyncLossBytes;
  if (skipped) std::fprintf(report, "sync loss bytes: %llu\n", static_cast<unsigned long long>(skipped));
  return kExitDone;
}

extern const TCommand kDemuxCommand = {"demux", "FILE --pid PID -o OUT|- [--pcr PID]",
                                       "writes the elementary stream of one PID", &kSyntax, false, RunDemux};

}  // namespace orvane::cli
