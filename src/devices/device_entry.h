#pragma once
// The device model shared by every tuner class: hardware options, the entry a
// device is configured with ("hardware.ini"), the owners that use devices and
// the class table through which the pool creates and enumerates devices.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class TDVBHardware;
class TBaseChannel;
class TIniFile;
class IMainQueue;
struct TDeviceEntry;

// Bit numbers of the hardware options; the names are the "hardware.ini" keys.
enum class THardwareOption : uint8_t {
  HasCI = 0,
  LowBandWidth = 1,
  HasDialog = 2,
  SharedLNB = 3,
  UseHardwareFilter = 4,
  StopStream = 5,
  IsFilesource = 6,
  DisableEPG = 7,
  DVBS2 = 8,
  CISendEncryptedOnly = 9,
  MultiPID = 10,
  NoStandard = 11,
  useMSNP = 12,
  DoReset = 13,
  NoDiseqc = 14,
  ActiveAntenna = 15,
  UseUnicablePIN = 16,
  LNBOff = 17,
  IgnoreESCA = 18,
  ResetCI = 19,
  Diseqc10 = 20,
  NoPlugins = 21,
  ForceAutoModulation = 22,
  AutoLNBOff = 23,
  SRx1000 = 24,
  ISDBTuner = 25,
};
constexpr int kHardwareOptionCount = 26;
// "HasCI", "LowBandWidth", ... for bits 0..25; "" above.
std::string_view HardwareOptionName(int bit);

// A 32-bit set of THardwareOption.
class THardwareOptions {
 public:
  constexpr THardwareOptions() = default;
  constexpr explicit THardwareOptions(uint32_t bits) : bits_(bits) {}
  constexpr THardwareOptions(std::initializer_list<THardwareOption> list) {
    for (auto o : list) Set(o, true);
  }
  constexpr bool Has(THardwareOption o) const { return (bits_ >> static_cast<int>(o)) & 1u; }
  constexpr void Set(THardwareOption o, bool on) {
    uint32_t m = 1u << static_cast<int>(o);
    bits_ = on ? (bits_ | m) : (bits_ & ~m);
  }
  constexpr uint32_t Bits() const { return bits_; }
  constexpr bool operator==(const THardwareOptions&) const = default;

 private:
  uint32_t bits_ = 0;
};

// Owner kinds: a higher kind takes a device from a lower one.
enum : uint8_t {
  kOwnerDefault = 0,
  kOwnerPreview = 1,    // picture-in-picture
  kOwnerLiveView = 2,   // main live view
  kOwnerScanner = 3,    // channel scan (options dialog)
  kOwnerRecording = 4,
};
constexpr int kOwnerKindCount = 5;

// OnNotify codes.
enum : int {
  kNotifyRelease = 3,     // another user needs this device: release it
  kNotifyClearList = 4,   // the device list is being cleared: release it
};

// One user of devices. Owners outlive every device they hold (they release
// before they go).
struct TDeviceOwner {
  // Called on the main thread with kNotifyRelease or kNotifyClearList. The
  // owner normally calls TDVBDevice::Release from inside the call.
  std::function<bool(int code)> OnNotify;
  std::function<const TBaseChannel*()> GetChannel;
  std::function<int()> GetPriority;  // tie-break between owners of one kind
  std::string Name;                  // for log lines
  int32_t DeviceRestriction = -1;    // -1: any device, else the only index allowed
  uint8_t Kind = kOwnerDefault;
  uint16_t CISID = 0;                // SID the owner has the CI descramble, 0 = none

  bool Notify(int code) { return OnNotify ? OnNotify(code) : true; }
  int Priority() const { return GetPriority ? GetPriority() : 0; }
};

// Class-side operations of a device class: creation, detection, settings.
// One instance per class, held in the pool's class table by DeviceType.
class TDeviceClass {
 public:
  virtual ~TDeviceClass() = default;
  virtual std::string_view ClassName() const = 0;
  // "{5F6DCDF6-...}" for classes that have one, else "".
  virtual std::string_view ClassID() const = 0;
  virtual uint8_t DeviceType() const = 0;

  // Creates the (unopened) device object for an entry.
  // queue: where the device's cross-thread filter changes travel (see TDVBHardware).
  virtual std::unique_ptr<TDVBHardware> CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const = 0;
  // Adds the devices of this class that are present (InitEntry'd entries).
  virtual void EnumerateDevices(std::vector<TDeviceEntry>& list) const {}
  // Class-specific keys of an entry's section.
  // Keys the pool does not know are also kept in entry.ClassSettings.
  virtual void ReadSettings(const TIniFile& ini, const std::string& section, TDeviceEntry& entry) const {}
  virtual void WriteSettings(TIniFile& ini, const std::string& section, const TDeviceEntry& entry) const {}
  // Base: zero entry, class set, Groups 255, Status 1, Priority 2, Selectable 1.
  virtual void InitEntry(TDeviceEntry& entry) const;
  // Settings dialog of the class; 0 when it has none or it was cancelled.
  virtual int ShowSettingsDialog(TDeviceEntry& entry) const { return 0; }
  // Whether a rescan keeps the configured entries of this class that were
  // not found (hardware that comes and goes, such as USB tuners): they stay
  // in the list, not Present, with their settings, until it returns.
  virtual bool KeepsAbsentEntries() const { return false; }
};

// One configured device. Lists of entries own them; Hardware is set while the
// device is open.
struct TDeviceEntry {
  uint8_t DeviceType = 255;
  uint8_t Selectable = 1;
  uint8_t TunerType = 1;
  uint8_t Status = 0;  // 0 = disabled
  // Run time only, never saved: 0 while the hardware is absent (an unplugged
  // tuner); such an entry is not selected until it returns.
  uint8_t Present = 1;
  std::unique_ptr<TDVBHardware> Hardware;
  const TDeviceClass* DeviceClass = nullptr;
  std::string Name;
  std::string InstID;
  std::string SectionName;
  int32_t DeviceNr = -1;
  THardwareOptions Options;
  int32_t Priority = 2;   // data-thread priority, -2..2
  int32_t Tag = 0;
  uint8_t Groups = 255;   // channel groups 0..7 this device serves
  int32_t Retune = 0;     // seconds
  uint8_t SkipComponents = 0;
  uint8_t MaxCIChannels = 1;
  int32_t DiSEqCCount = 1;
  int32_t SlotFrequency = 0;  // Unicable user band frequency, MHz; 0 = none
  uint8_t Slot = 0;           // Unicable user band 0..7 (0..31 with EN 50607)
  uint8_t UnicablePIN = 0;
  uint8_t UnicableStandard = 0;  // TUnicableStandard: 0 EN 50494, 1 EN 50607 (JESS)
  std::string CIName;
  std::string CIID;
  int32_t CAMSleep = 0;
  int32_t MaxPIDs = 0;        // 0 = 8192
  int32_t Vendor = 0;
  // Class-specific part: keys the class reads and writes itself.
  std::map<std::string, std::string> ClassSettings;

  TDeviceEntry() = default;
  TDeviceEntry(TDeviceEntry&&) = default;
  TDeviceEntry& operator=(TDeviceEntry&&) = default;
  ~TDeviceEntry();
  // Copies the settings only (never the open device).
  TDeviceEntry CloneSettings() const;

  bool HasOption(THardwareOption o) const { return Options.Has(o); }
  bool IsSatellite() const { return TunerType == 1; }
};

// Clamps the values read from a file to their valid ranges.
void ClampEntry(TDeviceEntry& entry);

}  // namespace orvane
