/*
 * Implements the devices command in three modes: printing each entry of a hardware list file as
 * one compact JSON line, playing a transport stream file through the file-backed stream device
 * while counting its packets per PID, or listing the DVB frontends the kernel reports. RunDevices
 * rejects conflicting options and picks the mode. ListDevices registers the device classes before
 * it reads the file, so entries can be matched to a class. PlayFile writes a one-entry file map
 * into a scratch folder, tunes a stream device to it, and runs the main queue for the requested
 * time before it reports. ListAdapters takes the kernel as an interface.
 */
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/config_folder.h"
#include "common/ini_file.h"
#include "cli/cli_commands.h"
#include "network/iptv_device.h"
#include "cli/cli_json.h"
#include "devices/dvb_device.h"
#include "devices/file_device.h"
#include "devices/linuxdvb/bda_device.h"
#include "devices/linuxdvb/dvb_adapter.h"
#include "cli/cmd_tuner.h"

namespace orvane::cli {

// Declared here so RunDevices can pass it to UsageError before its definition at the end of the
// file.
extern const TCommand kDevicesCommand;

namespace {

constexpr TOption kOptions[] = {
    {"--hardware", TOptionKind::Value}, {"--play", TOptionKind::Value}, {"--seconds", TOptionKind::Value},
    {"--unpaced", TOptionKind::Flag},   {"--adapters", TOptionKind::Flag},
    {"--json", TOptionKind::Flag},      kConfigDirOption,
};
// Minimum and maximum positional counts are both 0, so every input comes through the options.
const TSyntax kSyntax{kOptions, 0, 0, ""};

int ListDevices(const std::string& path) {
  std::string error;
  if (!CheckInputFile(path, error)) return Failure("devices", error);
  // The class registry is filled before reading, so ReadHardwareFile can resolve each entry's
  // class; an entry whose class is not registered keeps a null DeviceClass, which the class field
  // turns into an empty string.
  TDVBDevice classes;
  classes.SetDeviceClass(1, &BDADeviceClass());
  RegisterNetworkDeviceClasses(classes);
  const THardwareFile file = ReadHardwareFile(path, classes);
  // What could not be used, file and line.
  for (const std::string& issue : file.Issues) std::fprintf(stderr, "orvane-cli devices: %s\n", ValidUtf8(issue).c_str());
  // Issues are printed first, so a file that fails to load still shows what was wrong with it.
  if (file.Result == TIniFile::TLoadResult::Failed) return Failure("devices", path + ": the file could not be read");
  const auto& entries = file.Entries;
  for (const TDeviceEntry& e : entries) {
    TJson j;
    j["section"] = ValidUtf8(e.SectionName);
    j["name"] = ValidUtf8(e.Name);
    j["class"] = e.DeviceClass ? ValidUtf8(e.DeviceClass->ClassName()) : std::string();
    j["type"] = e.DeviceType;
    j["tuner"] = e.TunerType;
    j["status"] = e.Status;
    j["options"] = TJson::array();
    // Each hardware option bit that is set adds its name, in bit order.
    for (int b = 0; b < kHardwareOptionCount; ++b)
      if (e.Options.Has(static_cast<THardwareOption>(b))) j["options"].push_back(std::string(HardwareOptionName(b)));
    PrintJson(j, TJsonStyle::Compact);
  }
  // Checked after the loop: a file that loaded but holds no device prints nothing and still fails.
  if (entries.empty()) return Failure("devices", "no device in " + path);
  return kExitDone;
}

// Packet counters for a receiver callback: one slot per 13-bit PID (8192 slots) plus a total. The
// 64 KiB array is why PlayFile allocates it on the heap.
struct TCounts {
  std::array<uint64_t, 8192> Pids{};
  uint64_t Total = 0;
  // Reads only bytes 1 and 2 of the packet and ignores the size, so each delivered packet must
  // hold at least three bytes.
  static void On(void* ctx, const uint8_t* p, size_t) {
    auto* c = static_cast<TCounts*>(ctx);
    // The PID is the low 5 bits of byte 1 above byte 2, e.g. bytes 0x41 0x00 give (0x01 << 8) |
    // 0x00 = 256.
    ++c->Pids[((p[1] & 0x1F) << 8) | p[2]];
    ++c->Total;
  }
};

int PlayFile(const std::string& file, double seconds, bool unpaced) {
  namespace fs = std::filesystem;
  std::string error;
  if (!CheckInputFile(file, error)) return Failure("devices", error);
  std::error_code ec;
  const fs::path abs = fs::absolute(file, ec);
  TScratchFolder scratch;
  if (scratch.Path().empty()) return Failure("devices", "cannot make a scratch folder");
  // The map gives the file the number 1 and stores the absolute path, so the entry does not depend
  // on the working directory.
  const std::string map = scratch.Path() + "/Filedevice.dat";
  if (!SaveFileMap(map, {{1, abs.string()}})) return Failure("devices", "cannot write " + map);
  TPumpedMainQueue queue;
  TDeviceEntry entry;
  DVBStreamClass().InitEntry(entry);
  auto counts = std::make_unique<TCounts>();
  TDVBStream dev(entry, &queue, map);
  dev.Open();
  // The receiver is attached before SetTuner starts delivery, so the count includes the first
  // packets.
  dev.AddPacketReceiver(TCounts::On, counts.get());
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = 1;
  // --unpaced reaches the device only through this field: 1 when set, 0 otherwise.
  r.Symbolrate = unpaced ? 1 : 0;
  if (!dev.SetTuner(r, true)) {
    dev.Close();
    return Failure("devices", "cannot play " + file);
  }
  // Packets arrive only while the queue is pumped; seconds become whole milliseconds, e.g. 2.5
  // gives 2500 and the fraction below 1 ms is dropped.
  queue.PumpFor(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  // Closed before reading the statistics, so the figures cover the whole run.
  dev.Close();
  TJson j;
  j["file"] = ValidUtf8(file);
  j["packets"] = counts->Total;
  j["errors"] = dev.ErrorPackets();
  j["pat_count"] = dev.NewPATCount();
  j["loops"] = dev.Loops();
  j["pids"] = TJson::object();
  // Only PIDs that were seen are listed, keyed by their decimal number.
  for (int pid = 0; pid < 8192; ++pid)
    if (counts->Pids[pid]) j["pids"][std::to_string(pid)] = counts->Pids[pid];
  PrintJson(j, TJsonStyle::Compact);
  // The JSON is printed even when no packet came, and the command then fails.
  if (counts->Total == 0) return Failure("devices", "no transport stream packets were delivered from " + file);
  return kExitDone;
}

int RunDevices(const TParsedArgs& args) {
  // --adapters accepts only --json; every other option then makes a usage error.
  if (args.Has("--adapters")) {
    if (args.Has("--hardware") || args.Has("--play") || args.Has("--seconds") || args.Has("--unpaced"))
      return UsageError(kDevicesCommand, "--adapters goes alone (with --json)");
    return ListAdapters(LinuxDvbKernel(), args.Has("--json"));
  }
  if (args.Has("--json")) return UsageError(kDevicesCommand, "--json goes with --adapters");
  if (auto play = args.Value("--play")) {
    if (args.Has("--hardware")) return UsageError(kDevicesCommand, "--hardware and --play exclude each other");
    // Plays 3 seconds by default; ParseSeconds caps the value at 86400 (one day).
    double seconds = 3;
    if (auto text = args.Value("--seconds"); text && !ParseSeconds(*text, 86400, seconds))
      return UsageError(kDevicesCommand, "--seconds takes a number of seconds above 0");
    return PlayFile(*play, seconds, args.Has("--unpaced"));
  }
  if (args.Has("--seconds") || args.Has("--unpaced"))
    return UsageError(kDevicesCommand, "--seconds and --unpaced go with --play");
  if (auto hardware = args.Value("--hardware")) return ListDevices(*hardware);
  std::string error;
  if (!ConfigFolderUsable(error)) return Failure("devices", error);
  // With neither --hardware nor --play, the list is hardware.ini in the configuration folder,
  // which must be usable first.
  return ListDevices(ConfigFilePath("hardware.ini", true));
}

}  // namespace

int ListAdapters(IDvbKernel& kernel, bool json) {
  const std::vector<TDvbFrontendInfo> list = EnumerateDvbFrontends(kernel);
  TJson all = TJson::array();
  for (const TDvbFrontendInfo& fe : list) {
    // Frontends that report kHz are scaled to Hz, e.g. a minimum of 950000 kHz becomes 950000000
    // Hz.
    const uint64_t unit = fe.FrequencyUnitKHz ? 1000 : 1;
    std::vector<std::string> systems;
    for (uint32_t s : fe.DeliverySystems) systems.push_back(DeliverySystemName(s));
    if (json) {
      TJson j;
      j["adapter"] = fe.Adapter;
      j["frontend"] = fe.Frontend;
      j["name"] = ValidUtf8(fe.Name);
      j["delivery_systems"] = systems;
      j["frequency_min_hz"] = fe.FrequencyMin * unit;
      j["frequency_max_hz"] = fe.FrequencyMax * unit;
      j["bus"] = TextOrNull(fe.Bus);
      char ids[16];
      std::snprintf(ids, sizeof ids, "%04x:%04x", fe.VendorId, fe.ProductId);
      // The vendor and product ids are null when the frontend reports no bus.
      j["ids"] = fe.Bus.empty() ? TJson() : TJson(ids);
      j["identity"] = ValidUtf8(fe.Identity);
      if (fe.OpenError) j["error"] = ValidUtf8(std::strerror(fe.OpenError));
      all.push_back(j);
      continue;
    }
    std::string joined;
    for (const std::string& s : systems) joined += (joined.empty() ? "" : ", ") + s;
    char range[64] = "";
    // A maximum of 0 leaves the range text empty.
    if (fe.FrequencyMax)
      std::snprintf(range, sizeof range, "%.3f-%.3f MHz", fe.FrequencyMin * unit / 1e6, fe.FrequencyMax * unit / 1e6);
    std::printf("adapter%d/frontend%d  %s  [%s]  %s  %s%s\n", fe.Adapter, fe.Frontend,
                ValidUtf8(fe.Name.empty() ? "(no name)" : fe.Name).c_str(), joined.c_str(), range,
                ValidUtf8(fe.Identity).c_str(),
                fe.OpenError ? (" (" + std::string(std::strerror(fe.OpenError)) + ")").c_str() : "");
  }
  if (json) PrintJson(all, TJsonStyle::ItemPerLine);
  // In JSON mode an empty list still prints an empty array before the failure.
  if (list.empty()) return Failure("devices", "no DVB adapter is present (no frontend under /dev/dvb)");
  return kExitDone;
}

extern const TCommand kDevicesCommand = {
    "devices", "[--hardware FILE] | --play FILE [--seconds S] [--unpaced] | --adapters [--json]",
    "lists the hardware list, plays a TS file through the file device and counts its packets, or lists the DVB "
    "tuners present",
    &kSyntax, true,
    RunDevices};

}  // namespace orvane::cli
