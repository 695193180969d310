/*
 * Builds the Linux DVB tuner device and its class. The constructor gives the TLinuxTunerBackend
 * options read from the entry and class, a mapper that turns a tuning record into a property list
 * through the overridable slots, and a lost handler that reports the identity to the class.
 * OpenDevice looks the identity up in the class's adapter table, points the tuner at that
 * frontend, then opens through TDVBHardware and runs the vendor slots. The class refreshes its
 * frontend table on enumeration and passes lost reports to one handler kept under a lock.
 */
#include "devices/linuxdvb/bda_device.h"

#include <sys/ioctl.h>
#include <linux/dvb/frontend.h>

#include <charconv>

#include "devices/bda_devices_db.h"
#include "devices/device_log.h"

namespace orvane {

namespace {

// Case-insensitive lookup of a class setting, where the first match wins. A missing key and an
// empty value both give an empty string, so callers cannot tell them apart. For example, a key
// stored as "locktimeout" matches "LockTimeout".
std::string ClassSetting(const TDeviceEntry& e, std::string_view key) {
  for (const auto& [k, v] : e.ClassSettings) {
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    if (same) return v;
  }
  return {};
}

// MaxPIDs of zero or less becomes 0. The cable annex is read here for the backend, and again
// separately for annex_ in the constructor.
TLinuxTunerOptions OptionsFor(const TDeviceEntry& e, const TBDADeviceClass& cls) {
  TLinuxTunerOptions o;
  o.Clock = cls.Clock();
  o.WholeTransponder = e.HasOption(THardwareOption::UseHardwareFilter);
  o.MaxPids = e.MaxPIDs > 0 ? e.MaxPIDs : 0;
  o.Annex = CableAnnexFromText(ClassSetting(e, "CableAnnex"));
  const std::string timeout = ClassSetting(e, "LockTimeout");
  int ms = 0;
  auto [p, ec] = std::from_chars(timeout.data(), timeout.data() + timeout.size(), ms);
  // LockTimeout replaces the backend default only when the whole text is a decimal number from 100
  // to 60000. For example, "2500" gives 2500 ms, while "2500ms", "50" or an empty value leave the
  // default in place.
  if (ec == std::errc() && p == timeout.data() + timeout.size() && ms >= 100 && ms <= 60000) o.LockTimeoutMs = ms;
  return o;
}

}  // namespace

TBDADevice::TBDADevice(const TDeviceEntry& e, IMainQueue* queue, const TBDADeviceClass& cls)
    : TDVBHardware(e, queue, std::make_unique<TLinuxTunerBackend>(cls.Kernel(), OptionsFor(e, cls))),
      class_(cls),
      identity_(e.SectionName),
      annex_(CableAnnexFromText(ClassSetting(e, "CableAnnex"))) {
  // The mapper and lost handler capture this, so they must not run after the device is gone; the
  // destructor closes the tuner last for that reason.
  Tuner().SetMapper([this](const TTuningRecord& r, const TDvbFrontendInfo& fe) { return TuneList(r, fe); });
  Tuner().SetLostHandler([this] {
    DeviceLog(0, "DeliverData", Name() + ": the adapter is gone");
    class_.ReportLost(identity_);
  });
}

TBDADevice::~TBDADevice() {
  CloseReceiver();
  Close();
  // The data thread ends before the members it calls go.
  Tuner().Close();
}

// The adapter table lookup applies aliases. It fails when the adapter is absent or the table was
// not refreshed since it appeared, and then the tuner is never opened.
bool TBDADevice::OpenDevice() {
  auto frontend = class_.Adapters().Find(identity_);
  if (!frontend) {
    DeviceLog(0, "OpenDevice", Name() + " did not start: its adapter is not present");
    return false;
  }
  Tuner().SetFrontend(frontend);
  if (!TDVBHardware::OpenDevice()) {
    DeviceLog(-1, "OpenDevice", Name() + " did not start: " + Tuner().LastError());
    return false;
  }
  // When the vendor part refuses, the tuner that the base open started is closed again, so a
  // failed open leaves no stream running.
  if (!AfterGraphBuilt()) {
    DeviceLog(0, "OpenDevice", Name() + " did not start: the vendor part failed");
    Tuner().Close();
    return false;
  }
  DeviceLog(-1, "OpenDevice", Name() + " " + frontend->FrontendPath() + " vendor " + std::to_string(Vendor()));
  AfterStart();
  return true;
}

uint32_t TBDADevice::MapFEC(const TTuningRecord& r) { return DvbFec(r.FEC); }

uint32_t TBDADevice::MapModulation(const TTuningRecord& r) {
  return DvbSatModulation(SatModulationIndex(r), IsSecondGeneration(r));
}

void TBDADevice::SetS2Parameters(const TTuningRecord& r, TDtvProperties& list) { AddS2Properties(r, list); }
void TBDADevice::SetT2Parameters(const TTuningRecord& r, TDtvProperties& list) { AddT2Properties(r, list); }

// The delivery system is chosen from the record, the systems this frontend offers and the entry's
// annex. Second-generation properties are appended after the base list, and only for DVB-S2 or
// DVB-T2.
TDtvProperties TBDADevice::TuneList(const TTuningRecord& r, const TDvbFrontendInfo& fe) {
  const uint32_t system = DeliverySystemFor(r, fe.DeliverySystems, annex_);
  TDtvProperties list = TuneProperties(r, system, MapFEC(r), MapModulation(r));
  if (system == SYS_DVBS2) SetS2Parameters(r, list);
  if (system == SYS_DVBT2) SetT2Parameters(r, list);
  return list;
}

// ---------------------------------------------------------------- class

TBDADeviceClass::TBDADeviceClass(IDvbKernel& kernel, const IClock* clock) : kernel_(kernel), clock_(clock) {}

std::unique_ptr<TDVBHardware> TBDADeviceClass::CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const {
  return std::make_unique<TBDADevice>(entry, queue, *this);
}

// Replacing the table also drops all of its aliases.
std::vector<TDvbFrontendInfo> TBDADeviceClass::Refresh() const {
  std::vector<TDvbFrontendInfo> list = EnumerateDvbFrontends(kernel_);
  table_.Set(list);
  return list;
}

void TBDADeviceClass::EnumerateDevices(std::vector<TDeviceEntry>& list) const {
  for (TDeviceEntry& e : MakeDvbEntries(Refresh(), BDADevicesDb(), *this)) list.push_back(std::move(e));
}

void TBDADeviceClass::SetLostHandler(std::function<void(const std::string&)> handler) const {
  std::lock_guard<std::mutex> g(lostLock_);
  onLost_ = std::move(handler);
}

// The handler is copied under the lock and called outside it, so the callback runs without the
// lock held and may call SetLostHandler itself without deadlocking.
void TBDADeviceClass::ReportLost(const std::string& identity) const {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> g(lostLock_);
    handler = onLost_;
  }
  if (handler) handler(identity);
}

// Constructed on first call, over the system kernel and with a null clock.
TBDADeviceClass& BDADeviceClass() {
  static TBDADeviceClass cls;
  return cls;
}

}  // namespace orvane
