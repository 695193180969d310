#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/config_folder.h"
#include "common/ini_file.h"
#include "cli/cli_commands.h"
#include "devices/dvb_device.h"
#include "devices/file_device.h"

namespace orvane::cli {

namespace {

int ListDevices(const std::string& path) {
  TDVBDevice classes;
  const THardwareFile file = ReadHardwareFile(path, classes);
  // What could not be used, file and line.
  for (const std::string& issue : file.Issues) std::fprintf(stderr, "orvane-cli devices: %s\n", issue.c_str());
  if (file.Result == TIniFile::TLoadResult::Failed) return 1;
  for (const TDeviceEntry& e : file.Entries) {
    std::string options;
    for (int b = 0; b < kHardwareOptionCount; ++b)
      if (e.Options.Has(static_cast<THardwareOption>(b)))
        options += std::string(options.empty() ? "" : ",") + "\"" + std::string(HardwareOptionName(b)) + "\"";
    std::printf("{\"section\":\"%s\",\"name\":\"%s\",\"class\":\"%s\",\"type\":%d,\"tuner\":%d,\"status\":%d,"
                "\"options\":[%s]}\n",
                JsonEscape(e.SectionName).c_str(), JsonEscape(e.Name).c_str(),
                e.DeviceClass ? JsonEscape(std::string(e.DeviceClass->ClassName())).c_str() : "", e.DeviceType,
                e.TunerType, e.Status, options.c_str());
  }
  return 0;
}

struct TCounts {
  std::array<uint64_t, 8192> Pids{};
  uint64_t Total = 0;
  static void On(void* ctx, const uint8_t* p, size_t) {
    auto* c = static_cast<TCounts*>(ctx);
    ++c->Pids[((p[1] & 0x1F) << 8) | p[2]];
    ++c->Total;
  }
};

int PlayFile(const std::string& file, double seconds, bool unpaced) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path abs = fs::absolute(file, ec);
  const fs::path dir = fs::temp_directory_path() / ("orvane-cli-play-" + std::to_string(getpid()));
  fs::create_directories(dir, ec);
  const std::string map = (dir / "Filedevice.dat").string();
  if (!SaveFileMap(map, {{1, abs.string()}})) {
    std::fprintf(stderr, "orvane-cli devices: cannot write %s\n", map.c_str());
    return 1;
  }
  TPumpedMainQueue queue;
  TDeviceEntry entry;
  DVBStreamClass().InitEntry(entry);
  auto counts = std::make_unique<TCounts>();
  int rc = 0;
  {
    TDVBStream dev(entry, &queue, map);
    dev.Open();
    dev.AddPacketReceiver(TCounts::On, counts.get());
    TTuningRecord r;
    r.TunerType = kTunerDVBS;
    r.Frequency = 1;
    r.Symbolrate = unpaced ? 1 : 0;
    if (!dev.SetTuner(r, true)) {
      std::fprintf(stderr, "orvane-cli devices: cannot play %s\n", file.c_str());
      rc = 1;
    } else {
      queue.PumpFor(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
    }
    dev.Close();
    if (rc == 0) {
      std::printf("{\"file\":\"%s\",\"packets\":%llu,\"errors\":%llu,\"pat_count\":%d,\"loops\":%llu,\"pids\":{",
                  JsonEscape(file).c_str(), static_cast<unsigned long long>(counts->Total),
                  static_cast<unsigned long long>(dev.ErrorPackets()), dev.NewPATCount(),
                  static_cast<unsigned long long>(dev.Loops()));
      bool first = true;
      for (int pid = 0; pid < 8192; ++pid) {
        if (!counts->Pids[pid]) continue;
        std::printf("%s\"%d\":%llu", first ? "" : ",", pid, static_cast<unsigned long long>(counts->Pids[pid]));
        first = false;
      }
      std::printf("}}\n");
    }
  }
  fs::remove_all(dir, ec);
  return rc;
}

int RunDevices(const Args& argsIn) {
  Args args = argsIn;
  std::string play, hardware, secondsText = "3";
  const bool hasPlay = TakeOption(args, "--play", play);
  TakeOption(args, "--seconds", secondsText);
  const bool unpaced = TakeFlag(args, "--unpaced");
  const bool hasHardware = TakeOption(args, "--hardware", hardware);
  if (!args.empty()) {
    std::fprintf(stderr, "orvane-cli devices: unexpected argument '%s'\n", args[0].c_str());
    return 2;
  }
  if (hasPlay) {
    char* end = nullptr;
    const double seconds = std::strtod(secondsText.c_str(), &end);
    if (end == secondsText.c_str() || *end || seconds <= 0 || seconds > 86400) {
      std::fprintf(stderr, "orvane-cli devices: bad --seconds\n");
      return 2;
    }
    return PlayFile(play, seconds, unpaced);
  }
  return ListDevices(hasHardware ? hardware : ConfigFilePath("hardware.ini", true));
}

}  // namespace

extern const TCommand kDevicesCommand = {
    "devices", "[--hardware FILE] | --play FILE [--seconds S] [--unpaced]",
    "lists the hardware list, or plays a TS file through the file device and counts its packets", RunDevices};

}  // namespace orvane::cli
