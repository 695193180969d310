#pragma once
// "BDADevices.dat": the device detection database that maps PCI and USB ids
// and name patterns to a vendor number and an option byte.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct TBDAPciEntry {
  uint8_t Vendor = 0, Options = 0;
  uint16_t VendorID = 0, DeviceID = 0;  // DeviceID 0 = any
  uint32_t SubsystemID = 0;             // 0 = any
};
struct TBDAUsbEntry {
  uint8_t Vendor = 0, Options = 0;
  uint16_t VID = 0, PID = 0;            // PID 0 = any
};
struct TBDANamePattern {
  bool InPath = false;   // true: search the device path; false: the lower-cased friendly name
  std::string Text;      // empty matches
};
struct TBDANameEntry {
  uint8_t Vendor = 0, Options = 0;
  TBDANamePattern Patterns[2];
};
struct TBDAMatch {
  uint8_t Vendor = 0, Options = 0;
};

class TBDADevicesDb {
 public:
  // Parses the file bytes; false (and an empty database) when the header or a
  // table offset is bad. Tables that run past the end offset are cut.
  bool Parse(std::span<const uint8_t> bytes);
  bool LoadFile(const std::string& path);
  const std::string& Error() const { return error_; }
  uint16_t Version() const { return version_; }

  std::optional<TBDAMatch> MatchPci(uint16_t vendorId, uint16_t deviceId, uint32_t subsystemId) const;
  std::optional<TBDAMatch> MatchUsb(uint16_t vid, uint16_t pid) const;
  std::optional<TBDAMatch> MatchName(std::string_view friendlyName, std::string_view devicePath) const;

  const std::vector<TBDAPciEntry>& Pci() const { return pci_; }
  const std::vector<TBDAUsbEntry>& Usb() const { return usb_; }
  const std::vector<TBDANameEntry>& Names() const { return names_; }

 private:
  std::vector<TBDAPciEntry> pci_;
  std::vector<TBDAUsbEntry> usb_;
  std::vector<TBDANameEntry> names_;
  uint16_t version_ = 0;
  std::string error_;
};

// Writes a database in the same layout (tools and tests).
std::vector<uint8_t> BuildBDADevicesDb(const std::vector<TBDAPciEntry>& pci, const std::vector<TBDAUsbEntry>& usb,
                                       const std::vector<TBDANameEntry>& names, uint16_t version = 8);

// The database from the program folder, else the shared data folder; read once.
const TBDADevicesDb& BDADevicesDb();

}  // namespace orvane
