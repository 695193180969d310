// orvane-cli demux FILE --pid PID -o OUT: writes the elementary stream of one
// PID (the payload of its PES packets, in order) and prints what it saw.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "playback/ts_demuxer.h"

namespace orvane::cli {

namespace {

constexpr size_t kChunk = 188 * 512;

bool ParsePid(const std::string& text, uint16_t& pid) {
  unsigned v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    b += 2;
    base = 16;
  }
  auto r = std::from_chars(b, e, v, base);
  if (r.ec != std::errc() || r.ptr != e || v < 1 || v > 8190) return false;
  pid = static_cast<uint16_t>(v);
  return true;
}

// The first PID that carries a PCR in the first megabytes of the file.
uint16_t FindPcrPid(int fd) {
  std::vector<uint8_t> buf(188 * 4096);
  ssize_t n = pread(fd, buf.data(), buf.size(), 0);
  for (ssize_t i = 0; n > 0 && i + 188 <= n; ++i) {
    const uint8_t* p = &buf[static_cast<size_t>(i)];
    if (p[0] != 0x47 || (i + 188 < n && p[188] != 0x47)) continue;
    if ((p[3] & 0x20) && p[4] > 6 && p[4] <= 183 && (p[5] & 0x10)) return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    i += 187;
  }
  return kNoPid;
}

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

static int RunDemux(const Args& argsIn) {
  Args args = argsIn;
  std::string pidText, outPath, pcrText;
  bool havePid = TakeOption(args, "--pid", pidText);
  bool haveOut = TakeOption(args, "-o", outPath) || TakeOption(args, "--output", outPath);
  TakeOption(args, "--pcr", pcrText);
  if (!havePid || !haveOut || args.size() != 1) {
    std::fprintf(stderr, "usage: orvane-cli demux FILE --pid PID -o OUT [--pcr PID]\n");
    return 2;
  }
  uint16_t pid = 0, pcrPid = kNoPid;
  if (!ParsePid(pidText, pid) || (!pcrText.empty() && !ParsePid(pcrText, pcrPid))) {
    std::fprintf(stderr, "orvane-cli demux: a PID is a number from 1 to 8190\n");
    return 2;
  }
  TFd in(open(args[0].c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) {
    std::fprintf(stderr, "orvane-cli demux: cannot open %s: %s\n", args[0].c_str(), std::strerror(errno));
    return 1;
  }
  if (pcrPid == kNoPid) pcrPid = FindPcrPid(in.Get());
  if (pcrPid == kNoPid) {
    std::fprintf(stderr, "orvane-cli demux: %s carries no programme clock (PCR); name its PID with --pcr\n",
                 args[0].c_str());
    return 1;
  }

  // The output is written next to its final name and renamed when complete.
  std::filesystem::path out(outPath);
  std::string tmp = (out.parent_path() / ("." + out.filename().string() + ".part")).string();
  if (out.filename().empty()) {
    std::fprintf(stderr, "orvane-cli demux: %s is not a file name\n", outPath.c_str());
    return 2;
  }
  TFd dst(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (dst.Get() < 0) {
    std::fprintf(stderr, "orvane-cli demux: cannot create %s: %s\n", tmp.c_str(), std::strerror(errno));
    return 1;
  }

  // The PID goes through the video stream with the generic kind: every PES is
  // taken as it is, without format examination.
  TTSDemuxer demux;
  TDemuxSetup setup;
  setup.Video = static_cast<uint16_t>(pid | 0xE000);
  setup.Pcr = pcrPid;
  if (demux.Setup(setup) != kStatusOk) {
    std::fprintf(stderr, "orvane-cli demux: out of memory\n");
    return 1;
  }
  TDemuxOptions options;
  options.CheckTimestamps = false;
  demux.SetOptions(options);
  demux.Start();
  demux.Run();

  uint64_t bytes = 0, pes = 0;
  int64_t firstPts = NoTime, lastPts = NoTime;
  bool writeFailed = false;
  auto drain = [&] {
    while (TStreamBuffer* b = demux.NextBuffer(kStreamVideo, std::chrono::milliseconds(0))) {
      if ((b->Flags & kBufferPesStart) && b->Length > 0) {
        ++pes;
        if (b->Pts != NoTime) {
          if (firstPts == NoTime) firstPts = b->Pts;
          lastPts = b->Pts;
        }
      }
      if (!writeFailed && b->Length > 0 && !WriteAll(dst.Get(), b->Payload(), b->Length)) writeFailed = true;
      bytes += b->Length;
      demux.ReleaseBuffer(b);
    }
  };
  std::vector<uint8_t> chunk(kChunk);
  int32_t status = kStatusOk;
  for (;;) {
    ssize_t n = read(in.Get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "orvane-cli demux: read error: %s\n", std::strerror(errno));
      unlink(tmp.c_str());
      return 1;
    }
    if (n == 0) break;
    int32_t r = demux.Receive(chunk.data(), static_cast<size_t>(n));
    if (r != kStatusOk && status == kStatusOk) status = r;
    drain();
  }
  demux.Receive(nullptr, 0);
  drain();
  TDemuxCounters counters = demux.Counters();
  const TStreamCounters& c = counters.Stream[kStreamVideo];
  demux.Stop();

  if (writeFailed || fsync(dst.Get()) != 0 || close(dst.Release()) != 0 || rename(tmp.c_str(), outPath.c_str()) != 0) {
    std::fprintf(stderr, "orvane-cli demux: cannot write %s: %s\n", outPath.c_str(), std::strerror(errno));
    unlink(tmp.c_str());
    return 1;
  }
  auto pts = [](int64_t t) { return t == NoTime ? std::string("none") : std::to_string(t); };
  std::printf("pid: %u\n", pid);
  std::printf("pcr pid: %u\n", pcrPid);
  std::printf("packets: %llu\n", static_cast<unsigned long long>(c.Packets));
  std::printf("pes packets: %llu\n", static_cast<unsigned long long>(pes));
  std::printf("continuity errors: %llu\n", static_cast<unsigned long long>(c.ContinuityErrors));
  std::printf("first pts: %s\n", pts(firstPts).c_str());
  std::printf("last pts: %s\n", pts(lastPts).c_str());
  std::printf("bytes: %llu\n", static_cast<unsigned long long>(bytes));
  if (counters.SyncLossBytes) std::printf("sync loss bytes: %llu\n", static_cast<unsigned long long>(counters.SyncLossBytes));
  if (status != kStatusOk) {
    std::fprintf(stderr, "orvane-cli demux: the stream was refused (scrambled?)\n");
    return 1;
  }
  return 0;
}

extern const TCommand kDemuxCommand = {"demux", "FILE --pid PID -o OUT [--pcr PID]",
                                       "writes the elementary stream of one PID", RunDemux};

}  // namespace orvane::cli
