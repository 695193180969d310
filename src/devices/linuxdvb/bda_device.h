#pragma once
// TBDADevice: the tuner device class (DeviceType 1 of the hardware list) on
// the Linux DVB API v5. The device model's rules (owners, tuning, DiSEqC
// decision, PID dispatch) are TDVBHardware's; the tuner is a
// TLinuxTunerBackend on the frontend the entry's identity names now. The
// virtual slots below are where vendor subclasses change what the tuner is
// given.
//
// TBDADeviceClass enumerates the frontends (an entry per tuner type each
// serves, with the detection database's vendor corrections), keeps the
// table of frontends present, creates devices and keeps the entries of
// absent adapters in the list (disabled until they return; see
// devices/linuxdvb/dvb_hotplug.h).
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "devices/dvb_hardware.h"
#include "devices/linuxdvb/dvb_adapter.h"
#include "devices/linuxdvb/dvb_kernel.h"
#include "devices/linuxdvb/dvb_tuner_backend.h"
#include "devices/linuxdvb/dvb_tuning.h"

namespace orvane {

class TBDADeviceClass;

// Class settings of an entry ("hardware.ini" keys the class reads):
//   "LockTimeout"  ms to wait for lock after a tune (default 3000)
//   "CableAnnex"   A, B or C for cable entries (default: what the frontend offers)
class TBDADevice : public TDVBHardware {
 public:
  TBDADevice(const TDeviceEntry& entry, IMainQueue* queue, const TBDADeviceClass& cls);
  ~TBDADevice() override;

  // The identity the entry names ("@dvb:...").
  const std::string& Identity() const { return identity_; }
  TLinuxTunerBackend& Tuner() const { return static_cast<TLinuxTunerBackend&>(*Backend()); }

  bool OpenDevice() override;

  // --- slots for vendor subclasses ---
  // After the stream first started (OpenDevice).
  virtual void AfterStart() {}
  // Before the stream starts (vendors create their CI module here); false
  // fails the open.
  virtual bool AfterGraphBuilt() { return true; }
  // DTV_INNER_FEC of a satellite record.
  virtual uint32_t MapFEC(const TTuningRecord& record);
  // DTV_MODULATION of a satellite record (DVB-S or DVB-S2 column).
  virtual uint32_t MapModulation(const TTuningRecord& record);
  // Second-generation parts of the property list (before DTV_TUNE).
  virtual void SetS2Parameters(const TTuningRecord& record, TDtvProperties& list);
  virtual void SetT2Parameters(const TTuningRecord& record, TDtvProperties& list);
  // The whole list for a record on this frontend.
  TDtvProperties TuneList(const TTuningRecord& record, const TDvbFrontendInfo& frontend);

 private:
  const TBDADeviceClass& class_;
  std::string identity_;
  TCableAnnex annex_;
};

class TBDADeviceClass : public TDeviceClass {
 public:
  // kernel: the system's by default; clock: lock timeouts (null: steady).
  explicit TBDADeviceClass(IDvbKernel& kernel = LinuxDvbKernel(), const IClock* clock = nullptr);

  std::string_view ClassName() const override { return "TBDADevice"; }
  std::string_view ClassID() const override { return "{EAFB3270-65C7-4662-99D6-C06D5E009FA3}"; }
  uint8_t DeviceType() const override { return 1; }
  std::unique_ptr<TDVBHardware> CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const override;
  // Reads the frontends present (refreshing the table) and adds their entries.
  void EnumerateDevices(std::vector<TDeviceEntry>& list) const override;
  bool KeepsAbsentEntries() const override { return true; }

  // Reads the frontends present into the table; returns them.
  std::vector<TDvbFrontendInfo> Refresh() const;
  TDvbAdapterTable& Adapters() const { return table_; }
  IDvbKernel& Kernel() const { return kernel_; }
  const IClock* Clock() const { return clock_; }

  // Told (on a device's data thread) when an open device finds its
  // hardware gone: the identity. The hot-plug watcher listens here (one
  // watcher per class).
  void SetLostHandler(std::function<void(const std::string& identity)> handler) const;
  void ReportLost(const std::string& identity) const;

 private:
  IDvbKernel& kernel_;
  const IClock* clock_;
  mutable TDvbAdapterTable table_;
  mutable std::mutex lostLock_;
  mutable std::function<void(const std::string&)> onLost_;
};

// The class over the system's kernel (process-wide; registered as DeviceType 1
// of the process-wide device list).
TBDADeviceClass& BDADeviceClass();

}  // namespace orvane
