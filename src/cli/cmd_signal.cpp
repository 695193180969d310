/*
 * Tunes one entry of the hardware list to one channel and prints its signal once a second.
 * RunSignal turns the command line into a TSignalRun, and SignalMeter does the work. SignalMeter
 * loads hardware.ini into a device pool with the BDA tuner class and refreshes adapter presence.
 * It resolves the entry and the channel from channels.dat, checks that their tuner types match,
 * and allocates the device for a scanner owner tied to that entry. It then tunes, samples for
 * run.Samples seconds and releases the device. The exit status is a failure when no sample was
 * locked, though every sample is still printed.
 */
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "channels/channel_list.h"
#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "cli/cmd_tuner.h"
#include "common/config_folder.h"
#include "common/ini_file.h"
#include "devices/dvb_device.h"
#include "devices/linuxdvb/bda_device.h"
#include "devices/linuxdvb/dvb_hotplug.h"

namespace orvane::cli {

// Declared ahead so RunSignal can pass the command to UsageError; it is defined at the end of the
// file.
extern const TCommand kSignalCommand;

namespace {

constexpr TOption kOptions[] = {
    {"--channel", TOptionKind::Value},
    {"--json", TOptionKind::Flag},
    {"--seconds", TOptionKind::Value},
    kConfigDirOption,
};
// RunSignal reads Positional()[0] without checking the count, so it relies on this syntax taking
// one positional argument.
const TSyntax kSyntax{kOptions, 1, 1, "ENTRY"};

// The entry an argument names: a number as `devices` lists them (from 1),
// a section name or a Name; -1 when none does.
int FindEntry(const TDVBDevice& pool, const std::string& text) {
  int n = 0;
  // A whole number selects by position only: with three entries, "3" gives index 2, while "0" or
  // "4" give -1 without trying names; text such as "2a" is not a whole number and is matched as a
  // name.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc() && p == text.data() + text.size()) return n >= 1 && n <= pool.Count() ? n - 1 : -1;
  // All section names are tried before any Name, so a section match wins even over an earlier
  // entry whose Name matches.
  for (int i = 0; i < pool.Count(); ++i)
    if (EqualsNoCase(pool.Get(i)->SectionName, text)) return i;
  for (int i = 0; i < pool.Count(); ++i)
    if (EqualsNoCase(pool.Get(i)->Name, text)) return i;
  return -1;
}

// Returns the first channel in list order whose name matches without case, checking each channel
// before its sub-channels from index 1; null when none does.
const TBaseChannel* FindChannel(const TChannelList& list, const std::string& name) {
  for (int i = 0; i < list.Count(); ++i) {
    const TBaseChannel* c = list.Get(i);
    if (EqualsNoCase(c->Name(), name)) return c;
    for (int t = 1; t < c->SubChannelCount(); ++t)
      if (EqualsNoCase(c->SubChannel(t)->Name(), name)) return c->SubChannel(t);
  }
  return nullptr;
}

// Fixed-point text with the given number of decimals, e.g. Fixed(-61.27, 1) is "-61.3"; the
// 32-byte buffer bounds the output.
std::string Fixed(double v, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Prints one sample as a compact JSON line or a text line. Optional statistics appear only when s
// is non-null and holds them. JSON rounds dBm and C/N to one decimal by std::round(v * 10) / 10,
// so -61.27 becomes -61.3, and the text line leaves out the pre-correction BER.
void PrintSample(int second, bool locked, int strength, int quality, const TDvbSignalStats* s, bool json) {
  if (json) {
    TJson j;
    j["second"] = second;
    j["lock"] = locked;
    j["strength"] = strength;
    j["quality"] = quality;
    if (s && s->StrengthDbm) j["strength_dbm"] = std::round(*s->StrengthDbm * 10) / 10;
    if (s && s->CnrDb) j["cnr_db"] = std::round(*s->CnrDb * 10) / 10;
    if (s && s->PreBer) j["pre_ber"] = *s->PreBer;
    if (s && s->PostBer) j["post_ber"] = *s->PostBer;
    if (s && s->ErrorBlocks) j["error_blocks"] = *s->ErrorBlocks;
    PrintJson(j, TJsonStyle::Compact);
    return;
  }
  // The "no " has the same width as "yes", so the columns after it line up.
  std::string line = std::to_string(second) + "s  lock " + (locked ? "yes" : "no ") + "  strength " +
                     std::to_string(strength) + "%  quality " + std::to_string(quality) + "%";
  if (s && s->StrengthDbm) line += "  " + Fixed(*s->StrengthDbm, 1) + " dBm";
  if (s && s->CnrDb) line += "  C/N " + Fixed(*s->CnrDb, 1) + " dB";
  if (s && s->PostBer) {
    char b[32];
    std::snprintf(b, sizeof b, "  BER %.1e", *s->PostBer);
    line += b;
  }
  if (s && s->ErrorBlocks) line += "  " + std::to_string(*s->ErrorBlocks) + " blocks uncorrected";
  std::printf("%s\n", line.c_str());
}

int RunSignal(const TParsedArgs& args) {
  TSignalRun run;
  run.Entry = args.Positional()[0];
  const auto channel = args.Value("--channel");
  // An empty --channel value is treated the same as a missing one.
  if (!channel || channel->empty()) return UsageError(kSignalCommand, "missing --channel NAME");
  run.Channel = *channel;
  run.Json = args.Has("--json");
  if (auto text = args.Value("--seconds")) {
    double seconds = 0;
    // ParseSeconds caps the value at 86400; values under 1 are refused and the rest are rounded,
    // so 2.5 gives 3 samples. Without --seconds the default in TSignalRun stands.
    if (!ParseSeconds(*text, 86400, seconds) || seconds < 1)
      return UsageError(kSignalCommand, "--seconds takes a number of seconds from 1");
    run.Samples = static_cast<int>(std::lround(seconds));
  }
  return SignalMeter(run);
}

}  // namespace

int SignalMeter(const TSignalRun& run) {
  std::string error;
  if (!ConfigFolderUsable(error)) return Failure("signal", error);
  // run.Kernel, when set, replaces the Linux DVB kernel interface for the tuner class.
  IDvbKernel& kernel = run.Kernel ? *run.Kernel : LinuxDvbKernel();
  TBDADeviceClass tuners(kernel, run.Clock);
  TPumpedMainQueue queue;
  TDVBDevice pool(nullptr, &queue);
  // The tuner class is attached before Load reads hardware.ini.
  pool.SetDeviceClass(1, &tuners);
  const std::string hardware = ConfigFilePath("hardware.ini", true);
  const std::string channels = ConfigFilePath("channels.dat", true);
  ConfigFilePath("Filedevice.dat", true);
  pool.Load(hardware);
  // Problems in hardware.ini are reported on stderr but do not stop the command.
  for (const std::string& issue : pool.LoadIssues())
    std::fprintf(stderr, "orvane-cli signal: %s\n", ValidUtf8(issue).c_str());
  TDvbHotplug presence(pool, tuners, queue);
  // Presence is refreshed before the lookup because the Present check below reads its result.
  presence.Refresh();
  const int index = FindEntry(pool, run.Entry);
  if (index < 0) return Failure("signal", "no entry \"" + ValidUtf8(run.Entry) + "\" in " + hardware);
  TDeviceEntry& entry = *pool.Get(index);
  TChannelList list;
  list.LoadFromFile(channels);
  const TBaseChannel* ch = FindChannel(list, run.Channel);
  if (!ch) return Failure("signal", "no channel named \"" + ValidUtf8(run.Channel) + "\" in " + channels);
  // A channel of another tuner type is refused before any hardware is opened.
  if (ch->Rec.TunerType != entry.TunerType)
    return Failure("signal", "\"" + ValidUtf8(ch->Name()) + "\" is a " + std::string(TunerTypeName(ch->Rec.TunerType)) +
                                 " channel; " + ValidUtf8(entry.Name) + " receives " +
                                 std::string(TunerTypeName(entry.TunerType)));
  if (!entry.Present) return Failure("signal", ValidUtf8(entry.Name) + ": its adapter is not present");
  if (!entry.Status) entry.Status = 1;  // asked for by name: used even when switched off in the list
  TDeviceOwner owner;
  owner.Kind = kOwnerScanner;
  owner.Name = "signal";
  // DeviceRestriction carries the entry's index into Allocate, tying the request to the entry the
  // user named.
  owner.DeviceRestriction = index;
  TDVBHardware* hw = pool.Allocate(ch->Rec, &owner);
  if (!hw) {
    std::string why = "could not be opened";
    // When the entry's hardware is a BDA device, its tuner's last error replaces the generic
    // reason.
    if (auto* bda = dynamic_cast<TBDADevice*>(entry.Hardware.get())) why = bda->Tuner().LastError();
    return Failure("signal", ValidUtf8(entry.Name) + " cannot be used: " + ValidUtf8(why));
  }
  auto* bda = dynamic_cast<TBDADevice*>(hw);
  // A failed tune is only a warning, and is left out in JSON mode. Sampling goes on, and the lock
  // test at the end decides the exit status.
  if (!hw->SetTuner(ch->Rec, true) && !run.Json)
    std::fprintf(stderr, "orvane-cli signal: %s: %s\n", ValidUtf8(entry.Name).c_str(),
                 bda ? ValidUtf8(bda->Tuner().LastError()).c_str() : "the tune failed");
  bool everLocked = false;
  for (int second = 1; second <= run.Samples; ++second) {
    // run.Wait, when set, does the one-second wait in place of pumping the main queue.
    if (run.Wait)
      run.Wait(1000);
    else
      queue.PumpFor(std::chrono::seconds(1));
    const bool locked = hw->SignalLocked();
    // everLocked follows hw->SignalLocked even on BDA devices, where the printed lock comes from
    // the tuner statistics instead.
    everLocked = everLocked || locked;
    if (bda) {
      const TDvbSignalStats s = bda->Tuner().ReadStats();
      PrintSample(second, s.Locked(), s.StrengthPercent(), s.QualityPercent(), &s, run.Json);
    } else {
      // Without BDA statistics the hardware's signal level is shown as strength, and quality as 0.
      PrintSample(second, locked, hw->SignalLevel(), 0, nullptr, run.Json);
    }
    // Flushed after every sample so output piped to another process arrives as it is measured.
    std::fflush(stdout);
  }
  // The device is released before the verdict, on both the success and the failure path.
  pool.Release(hw, &owner);
  // A single locked second anywhere in the run is enough for success.
  if (!everLocked) return Failure("signal", ValidUtf8(entry.Name) + " did not lock on \"" + ValidUtf8(ch->Name()) + "\"");
  return kExitDone;
}

extern const TCommand kSignalCommand = {
    "signal", "ENTRY --channel NAME [--json] [--seconds N]",
    "tunes a hardware-list entry (number, section or name) to a channel and shows lock, strength and quality "
    "once a second",
    &kSyntax, true, RunSignal};

}  // namespace orvane::cli
