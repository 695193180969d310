#pragma once
// The tuners of this machine: every /dev/dvb/adapterN/frontendM with what
// the frontend says of itself (name, delivery systems, frequency range) and
// the identity of the hardware it belongs to, read from sysfs (bus, USB or
// PCI ids, the device's sysfs path). The identity, never the adapter
// number, names a tuner in the hardware list: adapter numbers change between
// boots and when USB tuners come and go.
//
// Identity: "@dvb:BUS:VVVV:PPPP:WHERE:N" - bus ("usb", "pci", or the
// subsystem's name), vendor and product ids in hex, WHERE the USB serial
// number ("serial=...") when the device has one, else its sysfs path below
// /sys/devices, and N the frontend's place among the frontends of that one
// device (a card with two tuners has two adapters on one device). A tuner
// without sysfs information is "@dvb:adapterN.frontendM".
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_entry.h"
#include "devices/linuxdvb/dvb_kernel.h"

namespace orvane {

class TBDADevicesDb;

struct TDvbFrontendInfo {
  int Adapter = -1;
  int Frontend = -1;
  std::string Name;                       // the driver's name of the frontend
  std::vector<uint32_t> DeliverySystems;  // SYS_* (DTV_ENUM_DELSYS)
  // Frequency range as FE_GET_INFO gives it: kHz for satellite frontends,
  // Hz for the others (FrequencyUnitKHz tells).
  uint32_t FrequencyMin = 0, FrequencyMax = 0;
  bool FrequencyUnitKHz = false;
  uint32_t SymbolRateMin = 0, SymbolRateMax = 0;
  uint32_t Caps = 0;                      // FE_CAN_*
  bool InfoRead = false;                  // the frontend answered FE_GET_INFO
  int OpenError = 0;                      // errno when it could not be opened to ask
  // sysfs
  std::string Bus;                        // "usb", "pci", ... ; empty when unknown
  uint16_t VendorId = 0, ProductId = 0;
  uint32_t SubsystemId = 0;               // PCI: subsystem vendor << 16 | subsystem device
  std::string Serial;                     // USB serial number, if any
  std::string DevicePath;                 // the hardware's sysfs folder below /sys/devices
  int Index = 0;                          // among the frontends of that device
  std::string Identity;

  std::string FrontendPath() const;       // "/dev/dvb/adapterN/frontendM"
  std::string DemuxPath() const;          // demuxM
  std::string DvrPath() const;            // dvrM
  // Tuner types (kTunerDVBT, kTunerDVBS, kTunerDVBC, kTunerATSC) this
  // frontend serves, in the order the hardware list makes entries.
  std::vector<uint8_t> TunerTypes() const;
  bool Offers(uint32_t system) const;
};

// "DVB-S2", "DVB-C/ANNEX_A", ... of a SYS_* value.
std::string DeliverySystemName(uint32_t system);

// Every frontend under /dev/dvb, adapters and frontends in number order.
std::vector<TDvbFrontendInfo> EnumerateDvbFrontends(IDvbKernel& kernel);
// One frontend (its sysfs identity and what it says of itself); nothing when
// the node does not exist.
std::optional<TDvbFrontendInfo> ReadDvbFrontend(IDvbKernel& kernel, int adapter, int frontend);
// Sets Index and Identity of each frontend of a list.
void AssignIdentities(std::vector<TDvbFrontendInfo>& list);

// Whether two identities name the same kind of hardware in the same place of
// it (bus, ids and frontend index equal; where it sits may differ): a USB
// tuner plugged into another port.
bool SameHardwareIds(const std::string& a, const std::string& b);

// Hardware-list entries for the frontends (one per tuner type a frontend
// serves): name, running number, identity, option bits and the vendor
// corrections of the detection database. cls is set as the entries' class.
std::vector<TDeviceEntry> MakeDvbEntries(const std::vector<TDvbFrontendInfo>& frontends, const TBDADevicesDb& db,
                                         const TDeviceClass& cls);

// The frontends present now, shared by the device class, its devices and
// the hot-plug watcher. Entries find their frontend by identity; an entry
// whose hardware came back in another place (same ids, another USB port)
// finds it through an alias.
class TDvbAdapterTable {
 public:
  void Set(std::vector<TDvbFrontendInfo> frontends);
  std::vector<TDvbFrontendInfo> All() const;
  std::optional<TDvbFrontendInfo> Find(const std::string& identity) const;
  std::optional<TDvbFrontendInfo> FindNode(const std::string& devNode) const;  // "/dev/dvb/adapter0/..."
  // Lets identity (of an entry) stand for the present frontend `present`.
  void SetAlias(const std::string& identity, const std::string& present);
  bool Remove(const std::string& identity);

 private:
  mutable std::mutex lock_;
  std::vector<TDvbFrontendInfo> list_;
  std::vector<std::pair<std::string, std::string>> aliases_;
};

}  // namespace orvane
