// mkdemo: builds the demo multiplex that the file device plays when no tuner
// is present. ffmpeg encodes test pictures and tones into four services; the
// result is remultiplexed with Orvane's own SI tables (PAT, PMT, SDT, NIT,
// TDT, TOT) in place of ffmpeg's and the first service's teletext, and a
// channel list for it is written.
//
//   mkdemo --out DIR [--cache DIR] [--seconds N] [--channels-only]
//
// Writes DIR/orvane-demo.ts and DIR/channels.dat. The ffmpeg output is kept in
// the cache folder under a name derived from its command line, so a rebuild of
// mkdemo does not encode again.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/ini_file.h"
#include "channels/base_channel.h"
#include "channels/channel_list.h"
#include "mkdemo/demo_layout.h"
#include "mkdemo/demo_subtitles.h"
#include "mkdemo/demo_teletext.h"
#include "tswriter/ts_writer.h"

// posix_spawnp in Run passes this environment on to ffmpeg.
extern char** environ;

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::tswriter;
namespace ttx = orvane::tswriter::ttx;
using namespace orvane::demo;

namespace {

// The output path is the last argument. EncodedAV hashes these arguments with a placeholder path,
// so the cache key depends only on `seconds` and on the options built here.
std::vector<std::string> FfmpegArgs(int seconds, const std::string& out) {
  const std::string d = std::to_string(seconds);
  // Each service its own moving picture with a running clock, and its own sound.
  auto video = [&](const char* source, const std::string& label, const std::string& extra = {}) {
    return std::string(source) + "=size=720x576:rate=25:duration=" + d + extra + ",drawtext=text='" + label +
           "':fontsize=36:fontcolor=white:box=1:boxcolor=black@0.6:x=40:y=40"
           ",drawtext=text='%{pts\\:hms}':fontsize=40:fontcolor=yellow:box=1:boxcolor=black@0.6:x=w-tw-40:y=100";
  };
  // The beep_factor option is only added when `beep` is nonzero.
  auto tone = [&](int hz, int beep = 0) {
    return "sine=frequency=" + std::to_string(hz) + (beep ? ":beep_factor=" + std::to_string(beep) : std::string()) +
           ":sample_rate=48000:duration=" + d;
  };
  std::vector<std::string> a = {"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin"};
  const TDemoService* s = kServices;
  // Inputs 0 to 2 are the three videos, 3 to 6 the tones, and 7 the swept tone.
  const std::vector<std::string> inputs = {
      video("testsrc2", std::string(s[0].Name) + "  MPEG-2"), video("testsrc", std::string(s[1].Name) + "  H.264"),
      video("smptebars", std::string(s[2].Name) + "  H.264",
            ",drawbox=x='mod(t*240\\,640)':y=380:w=80:h=80:color=white@0.9:t=fill"),
      tone(440, 4), tone(660), tone(550, 2), tone(880, 2),
      "aevalsrc=0.4*sin(2*PI*(330+110*sin(2*PI*0.25*t))*t):s=48000:d=" + d};
  for (const auto& in : inputs) a.insert(a.end(), {"-f", "lavfi", "-i", in});
  // The map order fixes output stream indices 0 to 7. These are video and audio of 101, video and
  // two audios of 102, video and audio of 103, and the radio's audio. The codec options, `pids`
  // and the -program lists all use these indices.
  for (const char* m : {"0:v", "3:a", "1:v", "4:a", "5:a", "2:v", "6:a", "7:a"}) a.insert(a.end(), {"-map", m});
  // The per-index audio codecs (mp2, ac3, mp2, aac, mp2) must match the Codec fields of kServices,
  // since PmtStreams builds the replacement PMTs from those fields.
  const std::vector<std::string> codec = {
      "-c:0", "mpeg2video", "-b:0", "2400k", "-maxrate:0", "2800k", "-bufsize:0", "1835k", "-g:0", "12", "-bf:0", "2",
      "-c:1", "mp2", "-b:1", "192k",
      "-c:2", "libx264", "-preset:2", "ultrafast", "-tune:2", "zerolatency", "-b:2", "1100k", "-maxrate:2", "1300k",
      "-bufsize:2", "1000k", "-g:2", "25", "-pix_fmt:2", "yuv420p",
      "-c:3", "ac3", "-b:3", "192k",
      "-c:4", "mp2", "-b:4", "128k",
      "-c:5", "libx264", "-preset:5", "ultrafast", "-tune:5", "zerolatency", "-b:5", "1100k", "-maxrate:5", "1300k",
      "-bufsize:5", "1000k", "-g:5", "25", "-pix_fmt:5", "yuv420p",
      "-c:6", "aac", "-b:6", "128k",
      "-c:7", "mp2", "-b:7", "192k"};
  a.insert(a.end(), codec.begin(), codec.end());
  // These PIDs repeat the Video and Audio PIDs of kServices, so a change there must be made here
  // too.
  const int pids[] = {0x101, 0x102, 0x201, 0x202, 0x203, 0x301, 0x302, 0x401};
  for (int i = 0; i < 8; ++i) a.insert(a.end(), {"-streamid", std::to_string(i) + ":" + std::to_string(pids[i])});
  a.insert(a.end(), {"-program", "program_num=101:st=0:st=1", "-program", "program_num=102:st=2:st=3:st=4",
                     "-program", "program_num=103:st=5:st=6", "-program", "program_num=104:st=7"});
  // ffmpeg's PMTs start at kFfmpegPmtPid, which Remux overwrites. The mux rate is given in kbit/s:
  // 8000000 / 1000 gives 8000k.
  a.insert(a.end(), {"-mpegts_pmt_start_pid", std::to_string(kFfmpegPmtPid), "-muxrate",
                     std::to_string(kMuxRate / 1000) + "k", "-pcr_period", "20", "-f", "mpegts", out});
  return a;
}

// Returns the child's exit code. It returns -1 if the spawn fails or the child did not exit
// normally, and it retries waitpid when a signal interrupts it.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Hash(const std::vector<std::string>& args) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const auto& s : args)
    for (unsigned char c : s + '\n') h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// The encoded services, made once per command line.
fs::path EncodedAV(const fs::path& cacheDir, int seconds) {
  // The placeholder keeps the temporary path, which contains the process id, out of the key.
  const std::string outToken = "{out}";
  const std::string key = Hash(FfmpegArgs(seconds, outToken));
  const fs::path target = cacheDir / ("demo-av-" + key + ".ts");
  // An existing target is reused without a check. The target only ever appears by renaming a
  // finished encode, so a failed or interrupted run leaves no file under the key name.
  if (fs::exists(target)) return target;
  fs::create_directories(cacheDir);
  const fs::path tmp = cacheDir / ("demo-av-" + key + ".tmp." + std::to_string(getpid()) + ".ts");
  std::fprintf(stderr, "mkdemo: encoding %d s of demo services with ffmpeg\n", seconds);
  if (Run(FfmpegArgs(seconds, tmp.string())) != 0) {
    fs::remove(tmp);
    // An empty path tells main that ffmpeg failed.
    return {};
  }
  fs::rename(tmp, target);
  return target;
}

// One repeating SI table: it is due when the stream time reaches NextMs, and then NextMs moves on
// by PeriodMs. Build gets the stream time in ms so time tables can carry the current time.
struct TTableSchedule {
  int64_t PeriodMs;
  int64_t NextMs = 0;
  uint16_t Pid;
  std::function<TBytes(int64_t nowMs)> Build;
};

// Reads ffmpeg's output whole and walks it packet by packet, deriving the time from the packet
// index at the constant mux rate. Due tables and teletext are queued and then take the place of
// packets that may be overwritten. Subtitles get those slots only when that queue is empty, and
// the rest become null packets, so the output keeps the input's length and timing.
bool Remux(const fs::path& in, const fs::path& out) {
  std::ifstream f(in, std::ios::binary);
  std::vector<uint8_t> src((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Input shorter than 100 packets is rejected.
  if (src.size() < 188 * 100) return false;
  // Tables.
  std::vector<TPatProgram> programs = {{0, 0x10}};
  for (const auto& s : kServices) programs.push_back({s.Sid, s.PmtPid});
  const TBytes pat = BuildPAT(kTsid, 0, programs);
  std::vector<TSdtService> sdt;
  std::vector<std::pair<uint16_t, uint8_t>> list;
  for (const auto& s : kServices) {
    sdt.push_back(TSdtService{s.Sid, s.ServiceType, kProvider, s.Name, false, false, 4, false, {}});
    list.push_back({s.Sid, s.ServiceType});
  }
  TBytes sdtSection = BuildSDT(kTsid, kOnid, 0, sdt);
  TBytes netDesc = NetworkNameDescriptor(kNetworkName);
  TBytes tsDesc = SatelliteDeliveryDescriptor(kFrequencyMHz, kOrbitalPos, true, 0, kSymbolRate, 3);
  TBytes sl = ServiceListDescriptor(list);
  tsDesc.insert(tsDesc.end(), sl.begin(), sl.end());
  const TBytes nit = BuildNIT(kNetworkId, 0, netDesc, {{kTsid, kOnid, tsDesc}});

  std::map<uint16_t, TSectionPacketizer> packetizers;
  // Keeps one packetizer per PID across all repeats. TDT and TOT, both on 0x14, share one.
  auto packetizer = [&](uint16_t pid) -> TSectionPacketizer& {
    return packetizers.try_emplace(pid, pid).first->second;
  };
  std::vector<TTableSchedule> tables;
  // PAT and PMTs repeat every 100 ms from time 0. The other tables start at 20, 40, 60 and 80 ms
  // so their first sends do not pile up together.
  tables.push_back({100, 0, 0x00, [&](int64_t) { return pat; }});
  for (const auto& s : kServices) {
    TBytes pmt = BuildPMT(s.Sid, 0, s.PcrPid, {}, PmtStreams(s));
    // The PMT is captured by value because each service needs its own copy. The other lambdas
    // refer to locals that live until Remux returns.
    tables.push_back({100, 0, s.PmtPid, [pmt](int64_t) { return pmt; }});
  }
  tables.push_back({500, 20, 0x11, [&](int64_t) { return sdtSection; }});
  tables.push_back({1000, 40, 0x10, [&](int64_t) { return nit; }});
  // Integer division, so the TDT time only steps once per full second of stream time.
  tables.push_back({1000, 60, 0x14, [](int64_t now) { return BuildTDT(kDemoStartUtc + now / 1000); }});
  tables.push_back({5000, 80, 0x14, [](int64_t now) {
                      const time_t t = kDemoStartUtc + now / 1000;
                      return BuildTOT(t, LocalTimeOffsetDescriptor("DEU", 60, kDemoStartUtc + 86400 * 90, 120));
                    }});

  // The subtitle track follows the clock of its service. Its packets go out
  // 600 ms ahead of their time, after the tables and teletext in the slots
  // left free.
  TDemoSubtitles subtitles;
  std::deque<TPacket> subtitlePending;
  uint16_t subtitleClockPid = 0;
  // Stays 0 if no service has kSubtitleService as its Sid.
  for (const auto& s : kServices)
    if (s.Sid == kSubtitleService) subtitleClockPid = s.PcrPid;

  // Teletext: one PES packet per 40 ms frame with up to 16 lines of the page
  // cycle, PTS on the video's clock (ffmpeg starts it at 1.4 s).
  std::vector<ttx::TLine> ttxLines;
  size_t ttxNext = 0;
  int ttxCycle = 0;
  std::map<uint16_t, ttx::TTeletextPacketizer> ttxPacketizers;
  for (const auto& s : kServices)
    if (s.TeletextPid) ttxPacketizers.try_emplace(s.TeletextPid, s.TeletextPid);
  int64_t ttxNextMs = 10;

  std::vector<uint8_t> dst;
  dst.reserve(src.size());
  std::deque<TPacket> pending;
  const size_t count = src.size() / 188;
  size_t maxPending = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = src.data() + i * 188;
    // Each packet is 1504 bits, so packet 1000 lies at 1000 × 1504 × 1000 / 8000000 = 188 ms.
    const int64_t nowMs = static_cast<int64_t>(i) * 188 * 8 * 1000 / kMuxRate;
    for (auto& t : tables) {
      // A table is sent at most once per input packet. Tables due together queue in the order of
      // `tables`.
      if (nowMs >= t.NextMs) {
        for (const auto& pk : packetizer(t.Pid).Packetize(t.Build(nowMs))) pending.push_back(pk);
        t.NextMs += t.PeriodMs;
      }
    }
    if (!ttxPacketizers.empty() && nowMs >= ttxNextMs) {
      std::vector<ttx::TLine> frame;
      // Every frame holds exactly 16 lines. When a cycle runs out mid-frame, the next cycle is
      // built with the current time, so the header clock and the weather sub-page advance once per
      // cycle.
      while (frame.size() < 16) {
        if (ttxNext >= ttxLines.size()) {
          ttxLines = DemoTeletextLines(ttxCycle++, kDemoStartUtc + nowMs / 1000);
          ttxNext = 0;
        }
        frame.push_back(ttxLines[ttxNext++]);
      }
      for (auto& [pid, pz] : ttxPacketizers)
        for (const auto& pk : pz.Packetize(frame, 126000 + nowMs * 90)) pending.push_back(pk);
      ttxNextMs += 40;
    }
    const uint16_t pid = PacketPid(p);
    // Requires an adaptation field at least 7 bytes long with the PCR flag set. The 33-bit PCR
    // base is then rebuilt from bytes 6 to 10, dropping the extension.
    if (pid == subtitleClockPid && p[0] == 0x47 && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
      const int64_t pcr90 = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                            (int64_t(p[9]) << 1) | (p[10] >> 7);
      for (const auto& pk : subtitles.Due(pcr90)) subtitlePending.push_back(pk);
    }
    maxPending = std::max(maxPending, pending.size());
    // Packets without sync, ffmpeg's PAT, SDT and PMTs, and null packets can be overwritten. All
    // other packets, the audio and video among them, are copied unchanged.
    const bool replaceable = p[0] != 0x47 || pid == 0 || pid == 0x11 || pid == 0x1FFF ||
                             (pid >= kFfmpegPmtPid && pid < kFfmpegPmtPid + 0x100);
    if (!replaceable) {
      dst.insert(dst.end(), p, p + 188);
    } else if (!pending.empty()) {
      dst.insert(dst.end(), pending.front().begin(), pending.front().end());
      pending.pop_front();
    } else if (!subtitlePending.empty()) {
      dst.insert(dst.end(), subtitlePending.front().begin(), subtitlePending.front().end());
      subtitlePending.pop_front();
    } else {
      const TPacket n = NullPacket();
      dst.insert(dst.end(), n.begin(), n.end());
    }
  }
  // Fails if the subtitle clock PID never carried a PCR, since then no display set was made.
  if (subtitles.Sets() == 0) {
    std::fprintf(stderr, "mkdemo: no subtitles were written (no clock on PID %u)\n", subtitleClockPid);
    return false;
  }
  // A queue deeper than 64 packets means the tables went out too late after their due time.
  if (maxPending > 64) {
    std::fprintf(stderr, "mkdemo: not enough room for the SI tables (%zu packets waited)\n", maxPending);
    return false;
  }
  // Writes to a temporary file and renames it, so `out` is only replaced by a complete stream.
  const fs::path tmp = out.string() + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(dst.data()), static_cast<std::streamsize>(dst.size()));
    if (!o) return false;
  }
  fs::rename(tmp, out);
  return true;
}

// Creates one channel per service on audio track 0. Each further track becomes a sub-channel owned
// by that channel and named after its language.
bool WriteChannels(const fs::path& out) {
  TChannelList list;
  for (const auto& s : kServices) {
    TTuningRecord rec = DemoRecord(s, 0);
    auto ch = std::make_unique<TBaseChannel>(rec, kRootName, kCategory, s.Name, nullptr);
    for (size_t a = 1; a < s.AudioCount; ++a) {
      TTuningRecord tr = DemoRecord(s, a);
      auto track = std::make_unique<TBaseChannel>(tr, kRootName, kCategory,
                                                  std::string(s.Name) + " (" + s.Audio[a].Language + ")", ch.get());
      ch->AddSubChannel(std::move(track));
    }
    list.Add(std::move(ch));
  }
  list.SetModified(true);
  std::error_code ec;
  // Any old list is removed first, and an error from the removal is ignored.
  fs::remove(out, ec);
  return list.Save(out) == TSaveResult::Saved;
}

}  // namespace

// The channel list is written before any encoding, so --channels-only stops right after it. Any
// unknown argument, or an option missing its value, prints the usage and exits with 2.
int main(int argc, char** argv) {
  fs::path outDir, cacheDir;
  int seconds = 30;
  bool channelsOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      outDir = argv[++i];
    } else if (a == "--cache" && i + 1 < argc) {
      cacheDir = argv[++i];
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (a == "--channels-only") {
      channelsOnly = true;
    } else {
      std::fprintf(stderr, "usage: mkdemo --out DIR [--cache DIR] [--seconds N] [--channels-only]\n");
      return 2;
    }
  }
  // atoi yields 0 for a non-number, which this range check rejects.
  if (outDir.empty() || seconds < 2 || seconds > 3600) {
    std::fprintf(stderr, "usage: mkdemo --out DIR [--cache DIR] [--seconds N] [--channels-only]\n");
    return 2;
  }
  // Without --cache, encodes are kept in a folder inside the output folder.
  if (cacheDir.empty()) cacheDir = outDir / "fixtures";
  fs::create_directories(outDir);
  if (!WriteChannels(outDir / "channels.dat")) {
    std::fprintf(stderr, "mkdemo: could not write the channel list\n");
    return 1;
  }
  if (channelsOnly) return 0;
  const fs::path av = EncodedAV(cacheDir, seconds);
  if (av.empty()) {
    std::fprintf(stderr, "mkdemo: ffmpeg failed\n");
    return 1;
  }
  if (!Remux(av, outDir / kDemoFileName)) {
    std::fprintf(stderr, "mkdemo: remultiplexing failed\n");
    return 1;
  }
  return 0;
}
