/*
 * Reads and writes the BDAD device database: a 16-byte header holding a magic, a version and four
 * 16-bit offsets, followed by PCI, USB and name tables of fixed-size little-endian records. Parse
 * fills three vectors, and the Match functions search them in file order, returning the vendor and
 * option byte of the first record that fits. BuildBDADevicesDb writes the same layout from vectors
 * of entries. BDADevicesDb loads one shared copy on first use.
 */
#include "devices/bda_devices_db.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/byte_reader.h"
#include "common/config_folder.h"
#include "common/ini_file.h"

namespace orvane {

namespace {

// PCI records are vendor, options, 2 pad bytes, two u16 ids and a u32 subsystem. USB records are 8
// bytes. Name records are a 4-byte prefix plus two 20-byte patterns.
constexpr size_t kHeaderSize = 16, kPciSize = 12, kUsbSize = 8, kNameSize = 44;

// A name pattern: u8 where (non-zero: the device path), then a text of up
// to 18 characters with its length in front, in 20 bytes.
TBDANamePattern ReadPattern(TByteReader& r) {
  TBDANamePattern p;
  p.InPath = r.U8() != 0;
  const size_t len = std::min<size_t>(r.U8(), 18);
  // The whole 18-byte text field is consumed whatever len is, so the second pattern always starts
  // 20 bytes after the first.
  TByteReader text = r.Sub(18);
  p.Text = text.Text(len);
  return p;
}

bool Contains(std::string_view hay, std::string_view needle) {
  // An empty needle matches anything; both sides go through FoldCase before the search.
  return needle.empty() || FoldCase(hay).find(FoldCase(needle)) != std::string::npos;
}

}  // namespace

bool TBDADevicesDb::Parse(std::span<const uint8_t> b) {
  // Clearing first means every failed parse leaves an empty database with version 0.
  pci_.clear();
  usb_.clear();
  names_.clear();
  version_ = 0;
  auto fail = [&](const char* why) {
    error_ = why;
    return false;
  };
  TByteReader header(b);
  if (b.size() < kHeaderSize || header.Text(4) != "BDAD") return fail("no BDAD header");
  const uint16_t version = header.U16Le();
  if (version < 8) return fail("header version below 8");
  const size_t pciOff = header.U16Le(), usbOff = header.U16Le(), nameOff = header.U16Le();
  // Clamping the end offset to the buffer makes the order check keep all four offsets inside the
  // bytes. Example: offsets 16, 40, 56, 100 in a 90-byte buffer give end 90, so 2 PCI and 2 USB
  // entries are read, and no name entry because 34 bytes are fewer than 44.
  const size_t endOff = std::min<size_t>(header.U16Le(), b.size());
  if (pciOff < kHeaderSize || usbOff < pciOff || nameOff < usbOff || endOff < nameOff)
    return fail("table offsets out of order or past the end");
  version_ = version;
  // Each table holds whole entries; bytes left over before the next table are ignored.
  for (TByteReader t(b.subspan(pciOff, usbOff - pciOff)); t.Remaining() >= kPciSize;) {
    TByteReader r = t.Sub(kPciSize);
    TBDAPciEntry e;
    e.Vendor = r.U8();
    e.Options = r.U8();
    r.Skip(2);
    e.VendorID = r.U16Le();
    e.DeviceID = r.U16Le();
    e.SubsystemID = r.U32Le();
    pci_.push_back(e);
  }
  for (TByteReader t(b.subspan(usbOff, nameOff - usbOff)); t.Remaining() >= kUsbSize;) {
    TByteReader r = t.Sub(kUsbSize);
    TBDAUsbEntry e;
    e.Vendor = r.U8();
    e.Options = r.U8();
    r.Skip(2);
    e.VID = r.U16Le();
    e.PID = r.U16Le();
    usb_.push_back(e);
  }
  for (TByteReader t(b.subspan(nameOff, endOff - nameOff)); t.Remaining() >= kNameSize;) {
    TByteReader r = t.Sub(kNameSize);
    TBDANameEntry e;
    e.Vendor = r.U8();
    e.Options = r.U8();
    r.Skip(2);
    e.Patterns[0] = ReadPattern(r);
    e.Patterns[1] = ReadPattern(r);
    names_.push_back(std::move(e));
  }
  error_.clear();
  return true;
}

bool TBDADevicesDb::LoadFile(const std::string& path) {
  struct stat st {};
  // Files over 1 MiB are refused with the same message.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
    error_ = path + ": missing or not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Parse(bytes);
}

std::optional<TBDAMatch> TBDADevicesDb::MatchPci(uint16_t vendorId, uint16_t deviceId, uint32_t subsystemId) const {
  // Zero DeviceID or SubsystemID act as wildcards, and the first fitting record wins, so more
  // specific records must come earlier in the file.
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
    // Both patterns must match, so an entry whose two texts are empty matches every device.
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
  TByteWriter w;
  w.Text("BDAD");
  w.U16Le(version);
  w.U16Le(static_cast<uint16_t>(pciOff));
  w.U16Le(static_cast<uint16_t>(usbOff));
  w.U16Le(static_cast<uint16_t>(nameOff));
  w.U16Le(static_cast<uint16_t>(endOff));
  // Two zero bytes fill the header out to kHeaderSize.
  w.U16Le(0);
  for (const auto& e : pci) {
    w.U8(e.Vendor);
    w.U8(e.Options);
    w.Fill(0, 2);
    w.U16Le(e.VendorID);
    w.U16Le(e.DeviceID);
    w.U32Le(e.SubsystemID);
  }
  for (const auto& e : usb) {
    w.U8(e.Vendor);
    w.U8(e.Options);
    w.Fill(0, 2);
    w.U16Le(e.VID);
    w.U16Le(e.PID);
  }
  for (const auto& e : names) {
    w.U8(e.Vendor);
    w.U8(e.Options);
    w.Fill(0, 2);
    for (const auto& p : e.Patterns) {
      const size_t len = std::min<size_t>(p.Text.size(), 18);
      w.U8(p.InPath ? 1 : 0);
      w.U8(static_cast<uint8_t>(len));
      w.Text(std::string_view(p.Text).substr(0, len));
      // Texts longer than 18 characters are cut; shorter ones are zero-padded to the fixed field.
      w.Fill(0, 18 - len);
    }
  }
  return w.Take();
}

const TBDADevicesDb& BDADevicesDb() {
  // The initialiser runs once. If the program-folder file fails, the shared path is tried, and if
  // both fail the database stays empty with Error holding the second failure.
  static const TBDADevicesDb db = [] {
    TBDADevicesDb d;
    if (!d.LoadFile(ProgramFolder() + "BDADevices.dat")) d.LoadFile("/usr/share/Quenmarlo Shared/BDADevices.dat");
    return d;
  }();
  return db;
}

}  // namespace orvane
