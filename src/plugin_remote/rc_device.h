#pragma once
// Finding the tuner's infrared receiver the Linux way: rc-core exposes it as
// /sys/class/rc/rcN, whose parent device carries the USB (idVendor,
// idProduct) or PCI (vendor, device) ids, and as an input device
// (rcN/inputM/eventK -> /dev/input/eventK).
#include <string>
#include <vector>

#include "fd_holder.h"

namespace yss {

struct TRcDevice {
  std::string Path;                      // the rcN folder in sysfs
  std::vector<std::string> HardwareIds;  // upper case, most specific first
  std::string EventNode;                 // devRoot + "/input/eventK"; empty when none
  std::string Name;                      // the input device's name
};

// Every receiver under sysfsRoot + "/class/rc", in name order (rc0, rc1, ...).
std::vector<TRcDevice> ListRcDevices(const std::string& sysfsRoot, const std::string& devRoot);

// Hardware identifiers in the form "USB\VID_0572&PID_0331&REV_0100",
// "USB\VID_0572&PID_0331" or "PCI\VEN_14F1&DEV_8800&SUBSYS_...&REV_05",
// "PCI\VEN_14F1&DEV_8800", from the first device above `path` (up to root)
// that has USB or PCI ids.
std::vector<std::string> HardwareIdsAbove(const std::string& path, const std::string& root);

// Whether the identifier occurs in one of the (upper-case) hardware ids; the
// identifier itself is not converted.
bool MatchesIdentifier(const TRcDevice& device, const std::string& identifier);

}  // namespace yss
