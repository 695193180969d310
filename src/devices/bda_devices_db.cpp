#include "devices/bda_devices_db.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/config_folder.h"
#include "common/ini_file.h"

namespace orvane {

namespace {

constexpr size_t kHeaderSize = 16, kPciSize = 12, kUsbSize = 8, kNameSize = 44;

uint16_t U16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(x & 0xFF);
  v.push_back(x >> 8);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

TBDANamePattern ReadPattern(std::span<const uint8_t> b, size_t at) {
  TBDANamePattern p;
  p.InPath = b[at] != 0;
  const size_t len = std::min<size_t>(b[at + 1], 18);
  p.Text.assign(reinterpret_cast<const char*>(b.data() + at + 2), len);
  return p;
}

bool Contains(std::string_view hay, std::string_view needle) {
  return needle.empty() || FoldCase(hay).find(FoldCase(needle)) != std::string::npos;
}

}  // namespace

bool TBDADevicesDb::Parse(std::span<const uint8_t> b) {
  pci_.clear();
  usb_.clear();
  names_.clear();
  version_ = 0;
  auto fail = [&](const char* why) {
    error_ = why;
    return false;
  };
  if (b.size() < kHeaderSize || b[0] != 'B' || b[1] != 'D' || b[2] != 'A' || b[3] != 'D') return fail("no BDAD header");
  const uint16_t version = U16(b, 4);
  if (version < 8) return fail("header version below 8");
  const size_t pciOff = U16(b, 6), usbOff = U16(b, 8), nameOff = U16(b, 10);
  const size_t endOff = std::min<size_t>(U16(b, 12), b.size());
  if (pciOff < kHeaderSize || usbOff < pciOff || nameOff < usbOff || endOff < nameOff)
    return fail("table offsets out of order or past the end");
  version_ = version;
  for (size_t at = pciOff; at + kPciSize <= usbOff; at += kPciSize)
    pci_.push_back(TBDAPciEntry{b[at], b[at + 1], U16(b, at + 4), U16(b, at + 6), U32(b, at + 8)});
  for (size_t at = usbOff; at + kUsbSize <= nameOff; at += kUsbSize)
    usb_.push_back(TBDAUsbEntry{b[at], b[at + 1], U16(b, at + 4), U16(b, at + 6)});
  for (size_t at = nameOff; at + kNameSize <= endOff; at += kNameSize) {
    TBDANameEntry e;
    e.Vendor = b[at];
    e.Options = b[at + 1];
    e.Patterns[0] = ReadPattern(b, at + 4);
    e.Patterns[1] = ReadPattern(b, at + 24);
    names_.push_back(std::move(e));
  }
  error_.clear();
  return true;
}

bool TBDADevicesDb::LoadFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
    error_ = path + ": missing or not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Parse(bytes);
}

std::optional<TBDAMatch> TBDADevicesDb::MatchPci(uint16_t vendorId, uint16_t deviceId, uint32_t subsystemId) const {
  for (const auto& e : pci_)
    if (e.VendorID == vendorId && (e.DeviceID == 0 || e.DeviceID == deviceId) &&
        (e.SubsystemID == 0 || e.SubsystemID == subsystemId))
      return TBDAMatch{e.Vendor, e.Options};
  return std::nullopt;
}

std::optional<TBDAMatch> TBDADevicesDb::MatchUsb(uint16_t vid, uint16_t pid) const {
  for (const auto& e : usb_)
    if (e.VID == vid && (e.PID == 0 || e.PID == pid)) return TBDAMatch{e.Vendor, e.Options};
  return std::nullopt;
}

std::optional<TBDAMatch> TBDADevicesDb::MatchName(std::string_view friendlyName, std::string_view devicePath) const {
  for (const auto& e : names_) {
    bool all = true;
    for (const auto& p : e.Patterns)
      if (!Contains(p.InPath ? devicePath : friendlyName, p.Text)) all = false;
    if (all) return TBDAMatch{e.Vendor, e.Options};
  }
  return std::nullopt;
}

std::vector<uint8_t> BuildBDADevicesDb(const std::vector<TBDAPciEntry>& pci, const std::vector<TBDAUsbEntry>& usb,
                                       const std::vector<TBDANameEntry>& names, uint16_t version) {
  const size_t pciOff = kHeaderSize, usbOff = pciOff + pci.size() * kPciSize, nameOff = usbOff + usb.size() * kUsbSize,
               endOff = nameOff + names.size() * kNameSize;
  std::vector<uint8_t> v = {'B', 'D', 'A', 'D'};
  Put16(v, version);
  Put16(v, static_cast<uint16_t>(pciOff));
  Put16(v, static_cast<uint16_t>(usbOff));
  Put16(v, static_cast<uint16_t>(nameOff));
  Put16(v, static_cast<uint16_t>(endOff));
  Put16(v, 0);
  for (const auto& e : pci) {
    v.insert(v.end(), {e.Vendor, e.Options, 0, 0});
    Put16(v, e.VendorID);
    Put16(v, e.DeviceID);
    Put32(v, e.SubsystemID);
  }
  for (const auto& e : usb) {
    v.insert(v.end(), {e.Vendor, e.Options, 0, 0});
    Put16(v, e.VID);
    Put16(v, e.PID);
  }
  for (const auto& e : names) {
    v.insert(v.end(), {e.Vendor, e.Options, 0, 0});
    for (const auto& p : e.Patterns) {
      const size_t len = std::min<size_t>(p.Text.size(), 18);
      v.push_back(p.InPath ? 1 : 0);
      v.push_back(static_cast<uint8_t>(len));
      v.insert(v.end(), p.Text.begin(), p.Text.begin() + static_cast<std::ptrdiff_t>(len));
      v.insert(v.end(), 18 - len, 0);
    }
  }
  return v;
}

const TBDADevicesDb& BDADevicesDb() {
  static const TBDADevicesDb db = [] {
    TBDADevicesDb d;
    if (!d.LoadFile(ProgramFolder() + "BDADevices.dat")) d.LoadFile("/usr/share/Quenmarlo Shared/BDADevices.dat");
    return d;
  }();
  return db;
}

}  // namespace orvane
