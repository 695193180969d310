/*
 * Supplies the option-name table, the base entry setup that device classes start from, the
 * settings-only copy of a device entry, and the range clamping applied to values read from
 * settings.
 */
#include "devices/device_entry.h"

#include <algorithm>

#include "devices/diseqc/unicable.h"
#include "devices/dvb_hardware.h"

namespace orvane {

namespace {
// Indexed by THardwareOption bit number, so the order must follow the enum.
constexpr std::string_view kOptionNames[kHardwareOptionCount] = {
    "HasCI",        "LowBandWidth",  "HasDialog",      "SharedLNB",  "UseHardwareFilter",
    "StopStream",   "IsFilesource",  "DisableEPG",     "DVBS2",      "CISendEncryptedOnly",
    "MultiPID",     "NoStandard",    "useMSNP",        "DoReset",    "NoDiseqc",
    "ActiveAntenna", "UseUnicablePIN", "LNBOff",       "IgnoreESCA", "ResetCI",
    "Diseqc10",     "NoPlugins",     "ForceAutoModulation", "AutoLNBOff", "SRx1000",
    "ISDBTuner",
};
}  // namespace

std::string_view HardwareOptionName(int bit) {
  // Out-of-range bits give an empty view.
  return bit >= 0 && bit < kHardwareOptionCount ? kOptionNames[bit] : std::string_view{};
}

void TDeviceClass::InitEntry(TDeviceEntry& entry) const {
  entry = TDeviceEntry{};
  entry.DeviceType = DeviceType();
  entry.DeviceClass = this;
  entry.Groups = 255;
  entry.Status = 1;
  entry.Priority = 2;
  entry.Selectable = 1;
  // The remaining fields of a fresh entry keep their zero/default values.
  entry.TunerType = 0;
  entry.DeviceNr = 0;
  entry.MaxCIChannels = 0;
  entry.DiSEqCCount = 0;
}

TDeviceEntry::~TDeviceEntry() = default;

TDeviceEntry TDeviceEntry::CloneSettings() const {
  // Every field is copied except Hardware, a unique_ptr, so the copy never holds an open device.
  TDeviceEntry e;
  e.DeviceType = DeviceType;
  e.Selectable = Selectable;
  e.TunerType = TunerType;
  e.Status = Status;
  e.Present = Present;
  e.DeviceClass = DeviceClass;
  e.Name = Name;
  e.InstID = InstID;
  e.SectionName = SectionName;
  e.DeviceNr = DeviceNr;
  e.Options = Options;
  e.Priority = Priority;
  e.Tag = Tag;
  e.Groups = Groups;
  e.Retune = Retune;
  e.SkipComponents = SkipComponents;
  e.MaxCIChannels = MaxCIChannels;
  e.DiSEqCCount = DiSEqCCount;
  e.SlotFrequency = SlotFrequency;
  e.Slot = Slot;
  e.UnicablePIN = UnicablePIN;
  e.UnicableStandard = UnicableStandard;
  e.CIName = CIName;
  e.CIID = CIID;
  e.CAMSleep = CAMSleep;
  e.MaxPIDs = MaxPIDs;
  e.Vendor = Vendor;
  e.ClassSettings = ClassSettings;
  return e;
}

void ClampEntry(TDeviceEntry& e) {
  // Example: Priority 5 becomes 2 and Retune -1 becomes 0.
  e.Priority = std::clamp(e.Priority, -2, 2);
  e.Retune = std::clamp(e.Retune, 0, 3600);
  e.DiSEqCCount = std::clamp(e.DiSEqCCount, 0, 16);
  ClampUnicable(e);
  e.CAMSleep = std::clamp(e.CAMSleep, 0, 60000);
  // An out-of-range MaxPIDs is reset to 0, the 8192 default, rather than clamped.
  if (e.MaxPIDs < 0 || e.MaxPIDs > 8192) e.MaxPIDs = 0;
  // An unknown tuner type falls back to 1, the value IsSatellite tests for.
  if (e.TunerType > 6) e.TunerType = 1;
  if (e.Status > 1) e.Status = 1;
}

}  // namespace orvane
