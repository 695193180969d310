// orvane-cli scan (--list FILE | --dvbv5 FILE) [--entries FIRST-LAST] [--root NAME] [--network] [--fta-only]
// [--update] [--save] [--json]: scans the transponders of a list through the
// device pool on the configured hardware (the file device answers the
// frequencies its "Filedevice.dat" maps), as the program's scanner does:
// progress per transponder on standard error, the services found on
// standard output. --save merges the result into the configuration folder's
// "channels.dat"; the list is never saved over a file that did not load.
// Ctrl-C stops the scan and keeps (and with --save saves) what was found.
//
// Exit status: 0 when a service was found, 1 when none was or a file could
// not be read, 2 on wrong arguments.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>

#include "channels/channel_list.h"
#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "common/config_folder.h"
#include "common/main_queue.h"
#include "devices/dvb_device.h"
#include "network/iptv_device.h"
#include "scan/scan_run.h"
#include "scan/transponder_list.h"

namespace orvane::cli {

// Declared ahead of RunScan so its usage errors can name the command whose table entry is defined
// at the end of the file.
extern const TCommand kScanCommand;

namespace {

// The options RunScan reads. kConfigDirOption joins them as in the record command. Value options
// take the next argument; flags stand alone.
constexpr TOption kOptions[] = {
    {"--list", TOptionKind::Value},    {"--dvbv5", TOptionKind::Value},   {"--entries", TOptionKind::Value},
    {"--root", TOptionKind::Value},    {"--network", TOptionKind::Flag},  {"--fta-only", TOptionKind::Flag},
    {"--update", TOptionKind::Flag},   {"--save", TOptionKind::Flag},     {"--json", TOptionKind::Flag},
    kConfigDirOption,
};
// Takes no positional argument: both counts are 0 and the name is empty, so the transponder list
// can only be given through --list or --dvbv5.
const TSyntax kSyntax{kOptions, 0, 0, ""};

// Written by the SIGINT handler and polled by the stop predicate passed to RunToEnd. It is atomic
// because the handler runs asynchronously to the scan loop. It is reset to false just before each
// run.
std::atomic<bool> g_interrupted{false};
// C linkage for the function passed to std::signal. It only stores the flag, so Ctrl-C ends the
// scan at the run's next check instead of ending the process, and the results found so far are
// kept.
extern "C" void OnInterrupt(int) { g_interrupted = true; }

// Parses "FIRST-LAST", or a single "N" that sets both ends to N. For example, "3-7" gives 3 and 7,
// "5" gives 5 and 5, and "7-3", "0-2", "3-" and "3x" fail. LAST is not capped here; RunScan clamps
// it to the list size.
bool ParseRange(const std::string& text, int& first, int& last) {
  const size_t dash = text.find('-');
  const std::string a = text.substr(0, dash), b = dash == std::string::npos ? a : text.substr(dash + 1);
  auto num = [](const std::string& s, int& v) {
    // from_chars accepts a leading minus, but v >= 1 rejects it. The end-pointer check rejects
    // trailing text. An empty part fails because from_chars reports an error on it.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && v >= 1;
  };
  return num(a, first) && num(b, last) && first <= last;
}

std::string VideoKind(uint8_t videoType) {
  // Only the high nibble is compared, so the low bits never change the result. Any value other
  // than the H.264 and HEVC codes is reported as mpeg2.
  switch (videoType & 0xF0) {
    case kPmtVideoH264: return "h264";
    case kPmtVideoHevc: return "hevc";
    default: return "mpeg2";
  }
}

std::string FrequencyLine(const TTuningRecord& r) {
  // DVB-S frequencies are printed as whole MHz with the polarization letter. Others are divided by
  // 1000 and shown with three decimals, so 474000 prints "474.000 MHz".
  if (r.TunerType == kTunerDVBS) return std::to_string(r.Frequency) + " MHz " + (IsVertical(r) ? "V" : "H");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f MHz", r.Frequency / 1000.0);
  return buf;
}

TJson ServiceJson(const TScanService& s) {
  const TPmtInfo& p = s.Pmt;
  TJson j;
  j["sid"] = p.ServiceId;
  j["name"] = ValidUtf8(s.Name);
  j["provider"] = ValidUtf8(s.Provider);
  j["type"] = s.ServiceType;
  j["pmt_pid"] = p.PmtPid;
  j["pcr_pid"] = p.PcrPid;
  // A video PID of 0 is taken as "no video" and becomes JSON null, not an object.
  j["video"] = p.VideoPid ? TJson{{"pid", p.VideoPid}, {"kind", VideoKind(p.VideoType)}} : TJson(nullptr);
  j["audio"] = TJson::array();
  // Bounded by both AudioCount and kMaxPmtTracks, so a count above the arrays' size never indexes
  // past them.
  for (int i = 0; i < p.AudioCount && i < kMaxPmtTracks; ++i) {
    const auto& l = p.AudioLanguages[size_t(i)];
    std::string lang;
    // NUL bytes in the fixed-size language array are dropped, so a code padded with zeros becomes
    // a plain string before LanguageText sees it.
    for (char c : l)
      if (c) lang += c;
    j["audio"].push_back({{"pid", p.AudioPids[size_t(i)]},
                          {"language", LanguageText(lang)},
                          {"kind", std::string(AudioFormatName(p.AudioFormats[size_t(i)]))}});
  }
  j["teletext_pid"] = p.TeletextPid;
  j["scrambled"] = (p.Flags & kPmtFlagCa) != 0;
  return j;
}

int RunScan(const TParsedArgs& args) {
  const auto listFile = args.Value("--list");
  const auto dvbv5File = args.Value("--dvbv5");
  // Exactly one of the two list options must be given; both or neither is a usage error.
  if (listFile.has_value() == dvbv5File.has_value())
    return UsageError(kScanCommand, "name one transponder list with --list FILE or --dvbv5 FILE");
  const std::string path = listFile ? *listFile : *dvbv5File;
  if (path.empty()) return UsageError(kScanCommand, "the transponder list name is empty");
  // With no --entries, last stays at INT32_MAX and is clamped to the list size below, so the whole
  // list is scanned.
  int first = 1, last = INT32_MAX;
  if (auto e = args.Value("--entries"); e && !ParseRange(*e, first, last))
    return UsageError(kScanCommand, "--entries takes FIRST-LAST, numbers from 1 with FIRST <= LAST");
  const bool json = args.Has("--json");

  std::string error;
  if (!CheckInputFile(path, error)) return Failure("scan", error);
  int skipped = 0;
  auto list = ReadTransponderFile(path, &error, &skipped);
  if (!list) return Failure("scan", ValidUtf8(path + ": " + error));
  // Entries that could not be read are only reported; the scan goes on with the entries that were
  // read.
  if (skipped > 0) std::fprintf(stderr, "orvane-cli scan: %d entries of %s not read\n", skipped, ValidUtf8(path).c_str());
  // A start past the end fails, while an end past it is clamped. With 10 entries, "12-15" fails
  // and "5-20" scans entries 5 to 10. An empty list always fails here, so req.Entries is never
  // empty below.
  if (first > int(list->Entries.size()))
    return Failure("scan", "the list has " + std::to_string(list->Entries.size()) + " entries");
  last = std::min<int>(last, int(list->Entries.size()));

  if (!ConfigFolderUsable(error)) return Failure("scan", error);
  const std::string channelsPath = ConfigFilePath("channels.dat", true);
  const std::string hardware = ConfigFilePath("hardware.ini", true);
  ConfigFilePath("Filedevice.dat", true);

  TPumpedMainQueue queue;
  TDVBDevice pool(nullptr, &queue);
  RegisterNetworkDeviceClasses(pool);
  // Problems from loading the hardware file are printed, but they do not stop the scan; a missing
  // device shows up at Allocate instead.
  pool.Load(hardware);
  for (const std::string& issue : pool.LoadIssues()) std::fprintf(stderr, "orvane-cli scan: %s\n", ValidUtf8(issue).c_str());

  TChannelList channels;
  channels.LoadFromFile(channelsPath);
  // Recorded before the scan changes the list, so that --save can refuse to write over a channels
  // file that failed to load.
  const bool loadFailed = !channels.UnreadableSource().empty();

  TScanRequest req;
  req.Base.TunerType = list->TunerType;
  // The orbital position is used only for DVB-S and is forced into 0..3599.
  if (list->TunerType == kTunerDVBS) req.Base.OrbitalPos = uint16_t(std::clamp(list->Position, 0, 3599));
  req.Lof1 = list->Lof1;
  req.Lof2 = list->Lof2;
  req.Switch = list->Switch;
  // Converts the 1-based inclusive range into a half-open iterator range: "2-4" copies indexes 1,
  // 2 and 3.
  req.Entries.assign(list->Entries.begin() + (first - 1), list->Entries.begin() + last);
  req.Network = args.Has("--network");
  req.Store.Root = args.Value("--root").value_or("");
  req.Store.FreeToAirOnly = args.Has("--fta-only");
  req.Store.Update = args.Has("--update");

  TDeviceOwner owner;
  owner.Kind = kOwnerScanner;
  owner.Name = "Scanner";
  bool lost = false;
  // Once another owner takes the device, lost is set. The stop predicate ends the run, and the
  // device is no longer released by this owner.
  owner.OnNotify = [&](int) {
    lost = true;  // taken by a higher owner: the scan stops at its next step
    return true;
  };
  TTuningRecord firstRecord = req.Base;
  // The device is allocated for the first entry's frequency and then reused for every later entry
  // by TScanRun.
  firstRecord.Frequency = req.Entries.front().Frequency;
  TDVBHardware* device = pool.Allocate(firstRecord, &owner);
  if (!device) return Failure("scan", "no device for " + std::string(TunerTypeName(list->TunerType, false)) + " in " + hardware);
  // Network stream devices deliver late: every stage waits five times as long.
  req.TimeFactor = device->DeviceType() == 4 || device->DeviceType() == 5 ? 5 : 1;

  g_interrupted = false;
  // The handler is installed only for the duration of the run and restored right after it, so
  // Ctrl-C during the save and print steps acts as before.
  auto oldHandler = std::signal(SIGINT, OnInterrupt);
  TScanRun run(*device, channels, std::move(req));
  run.OnTuning = [&](const TTuningRecord& r) {
    std::fprintf(stderr, "transponder %d/%d: %s\n", run.Index() + 1, run.Total(), FrequencyLine(r).c_str());
  };
  run.OnTransponder = [&](const TTransponderResult& r) {
    if (!r.Tuned)
      std::fprintf(stderr, "  not tuned\n");
    else if (!r.Locked)
      std::fprintf(stderr, "  no PAT\n");
    else
      std::fprintf(stderr, "  tsid %u, %zu services, %d added, %d updated%s\n", r.Tsid, r.Services.size(),
                   r.Counts.Added, r.Counts.Updated, r.FromNetwork ? " (from the NIT)" : "");
  };
  // Runs until the scan finishes, or the predicate reports a lost device or Ctrl-C.
  RunToEnd(run, queue, [&] { return lost || g_interrupted.load(); });
  std::signal(SIGINT, oldHandler);
  // A device taken by another owner is not released here, because this owner no longer holds it.
  if (!lost) pool.Release(device, &owner);
  // Delivers anything the release or the last scan step left queued before the results are read.
  queue.Pump();

  bool saved = false;
  // Nothing is saved when the scan neither added nor updated a channel, even with --save.
  if (args.Has("--save") && (run.Added() || run.Updated())) {
    if (loadFailed) {
      std::fprintf(stderr, "orvane-cli scan: %s did not load; it is not saved over\n", ValidUtf8(channelsPath).c_str());
    } else {
      // Marked modified so that Save writes the merged list.
      channels.SetModified(true);
      const TSaveResult r = channels.Save(channelsPath);
      saved = r == TSaveResult::Saved;
      if (!saved) std::fprintf(stderr, "orvane-cli scan: cannot save %s\n", ValidUtf8(channelsPath).c_str());
    }
  }

  if (json) {
    TJson out;
    out["transponders"] = TJson::array();
    for (const TTransponderResult& r : run.Results()) {
      TJson t;
      t["frequency"] = r.Record.Frequency;
      t["locked"] = r.Locked;
      t["tsid"] = r.Tsid;
      t["onid"] = r.Onid;
      t["from_network"] = r.FromNetwork;
      t["services"] = TJson::array();
      for (const TScanService& s : r.Services) t["services"].push_back(ServiceJson(s));
      out["transponders"].push_back(std::move(t));
    }
    out["services_found"] = run.ServicesFound();
    out["channels_added"] = run.Added();
    out["channels_updated"] = run.Updated();
    // A scan cut short by a lost device counts as stopped as well as one stopped by Ctrl-C.
    out["stopped"] = run.Stopped() || lost;
    out["saved"] = saved;
    PrintJson(out, TJsonStyle::Spaced);
  } else {
    for (const TTransponderResult& r : run.Results()) {
      // The text output lists only transponders that locked; the JSON output above includes all of
      // them.
      if (!r.Locked) continue;
      std::printf("%s  tsid %u  onid %u\n", FrequencyLine(r.Record).c_str(), r.Tsid, r.Onid);
      for (const TScanService& s : r.Services)
        std::printf("  %5u  %-24s %s%s\n", s.Pmt.ServiceId, ValidUtf8(s.Name).c_str(), ValidUtf8(s.Provider).c_str(),
                    (s.Pmt.Flags & kPmtFlagCa) ? "  (scrambled)" : "");
    }
    std::printf("services found: %d, channels added: %d, updated: %d%s\n", run.ServicesFound(), run.Added(),
                run.Updated(), saved ? ", saved" : "");
  }
  // The exit status depends only on services found, not on whether the save succeeded.
  return run.ServicesFound() > 0 ? kExitDone : kExitFailed;
}

}  // namespace

// The command table entry: name, usage text, summary, option syntax, a flag and the function to
// run.
extern const TCommand kScanCommand = {
    "scan",
    "(--list FILE | --dvbv5 FILE) [--entries FIRST-LAST] [--root NAME] [--network] [--fta-only] [--update] [--save] "
    "[--json]",
    "scans the transponders of a list through the device pool and stores the services found as channels", &kSyntax,
    true, RunScan};

}  // namespace orvane::cli
