#pragma once
// TDVBDevice: the process-wide device list and pool. It holds one
// TDeviceEntry per configured device ("hardware.ini"), decides which device
// serves a request, shares open devices between owners, asks owners to give
// a device up for a more important one and frees a device with its last owner.
//
// Allocation, release and tuning run on the main thread.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ini_file.h"
#include "channels/tuning_record.h"
#include "devices/device_entry.h"
#include "devices/dvb_hardware.h"

namespace orvane {

// The cross-instance device registry (UseDeviceShared modes 0 test, 2 claim,
// 3 release). The program answers it from the instance table.
class IDeviceRegistry {
 public:
  virtual ~IDeviceRegistry() = default;
  virtual bool UseDeviceShared(const std::string& deviceId, int mode) = 0;
};
// The registry over the shell's instance table.
IDeviceRegistry& InstanceDeviceRegistry();

class TDVBDevice {
 public:
  static constexpr int kClassCount = 10;

  // registry null: every device counts as free. queue: given to new devices.
  explicit TDVBDevice(IDeviceRegistry* registry = nullptr, IMainQueue* queue = nullptr);
  ~TDVBDevice();  // ReleaseAll
  TDVBDevice(const TDVBDevice&) = delete;
  TDVBDevice& operator=(const TDVBDevice&) = delete;

  // The class table (DeviceType 0..9). The file device (8) is built in.
  void SetDeviceClass(uint8_t type, const TDeviceClass* cls);
  const TDeviceClass* DeviceClass(uint8_t type) const;
  const TDeviceClass* ClassByID(std::string_view classId) const;

  // "hardware.ini": path empty = the configuration folder's file. Lines and
  // sections that could not be used are logged (level 0) and kept in
  // LoadIssues(). A file that could not be used is never written over by the
  // scanned list.
  void Load(const std::string& path = {});
  // "PATH line N: why" for each line or section of the last Load that could
  // not be used ("PATH: why" for the whole file).
  const std::vector<std::string>& LoadIssues() const { return loadIssues_; }
  bool Save(const std::string& path = {}) const;
  void ScanDevices();

  TDVBHardware* Allocate(const TTuningRecord& record, TDeviceOwner* owner);
  // Releases owner's use of hardware and always clears the reference.
  void Release(TDVBHardware*& hardware, TDeviceOwner* owner);
  void ReleaseAll();

  int Count() const { return static_cast<int>(entries_.size()); }
  TDeviceEntry* Get(int i) { return i >= 0 && i < Count() ? entries_[i].get() : nullptr; }
  const TDeviceEntry* Get(int i) const { return i >= 0 && i < Count() ? entries_[i].get() : nullptr; }
  int IndexOfHardware(const TDVBHardware* hw) const;
  int IndexOfSection(std::string_view name) const;
  // Appends an entry (the hardware list dialog, tests); returns its index.
  int Add(TDeviceEntry entry);
  void Delete(int i);  // only a device that is not open
  const std::string& Path() const { return path_; }

  // Decision helpers, public for the hardware list and for tests.
  static bool CanShare(const TDVBHardware& hw, const TTuningRecord& record);
  static bool CIAccepts(const TDVBHardware& hw, const TTuningRecord& record, const TDeviceOwner* owner);

 private:
  int SelectDevice(const TTuningRecord& record, TDeviceOwner* owner);
  int64_t ReleaseCost(int i, const TTuningRecord& record, TDeviceOwner* owner);
  int64_t OwnerCost(int i, TDeviceOwner* owner, uint16_t sid);
  int SiblingOf(int i) const;
  int LnbConflictOf(int i, const TTuningRecord& record) const;
  void ReleaseConflicts(int i, const TTuningRecord& record, TDeviceOwner* owner);
  void NotifyOwners(int i, TDeviceOwner* requester, bool all, uint16_t sid, bool includeRequester);
  void FreeHardware(TDeviceEntry& entry);
  bool InUseElsewhere(const TDeviceEntry& entry);

  IDeviceRegistry* registry_;
  IMainQueue* queue_;
  std::array<const TDeviceClass*, kClassCount> classes_{};
  std::vector<std::unique_ptr<TDeviceEntry>> entries_;
  std::string path_;
  std::vector<std::string> loadIssues_;
  int allocDepth_ = 0;
};

// The process-wide list, created on first use.
TDVBDevice& DVBDevice();

// Something of a "hardware.ini" that could not be used: its line (1-based;
// 0 for the whole file) and why.
struct THardwareIssue {
  int Line = 0;
  std::string Text;
};

// Reads the entries of a "hardware.ini" document (no class enumeration).
// Sections of unknown classes and incomplete sections are skipped; each one
// skipped is added to issues (when given), without a line.
std::vector<TDeviceEntry> ReadHardwareList(const TIniFile& ini, const TDVBDevice& classes,
                                           std::vector<THardwareIssue>* issues = nullptr);
// The same from the file's text, with the line of everything that could not
// be used: UTF-16 text (nothing is used), lines with NUL bytes (left out),
// lines that are no section, key or comment, keys outside any section, and
// skipped sections (the line of their header). path: the file the text
// came from, for classes that read files beside it.
std::vector<TDeviceEntry> ReadHardwareText(std::string_view text, const TDVBDevice& classes,
                                           std::vector<THardwareIssue>* issues = nullptr,
                                           const std::string& path = {});

// A "hardware.ini" read from disk.
struct THardwareFile {
  TIniFile::TLoadResult Result = TIniFile::TLoadResult::Missing;
  std::vector<TDeviceEntry> Entries;
  // "PATH line N: why" / "PATH: why" (an unreadable file: why it is).
  std::vector<std::string> Issues;
};
THardwareFile ReadHardwareFile(const std::string& path, const TDVBDevice& classes);
std::string FormatHardwareIssue(const std::string& path, const THardwareIssue& issue);

void WriteHardwareList(TIniFile& ini, const std::vector<const TDeviceEntry*>& entries);

}  // namespace orvane
