/*
 * Discovers DVB frontends through an IDvbKernel. It lists the adapters under /dev/dvb and each
 * adapter's frontend nodes in numeric order, walks sysfs up to each frontend's USB device or PCI
 * function for its hardware ids, and asks the frontend for its info and delivery systems.
 * AssignIdentities then gives each frontend an identity string. MakeDvbEntries turns that list
 * into device entries, one per tuner type, applying database option bits and vendor corrections.
 * TDvbAdapterTable keeps the current list under a mutex, together with aliases from absent
 * identities to present ones.
 */
#include "devices/linuxdvb/dvb_adapter.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/dvb/frontend.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <cstdio>

#include "channels/tuning_record.h"
#include "devices/bda_devices_db.h"
#include "devices/dvb_hardware.h"

namespace orvane {

namespace {

constexpr std::string_view kSysDevices = "/sys/devices/";

// "adapter12" -> 12 (prefix "adapter"); -1 when it is not one.
int NumberAfter(std::string_view name, std::string_view prefix) {
  // At most six digits are accepted, so the value always fits an int. For example, "adapter12"
  // gives 12, while "adapter", "adapterX" and "adapter1a" all give -1.
  if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 6) return -1;
  int n = -1;
  const char* b = name.data() + prefix.size();
  const char* e = name.data() + name.size();
  auto [p, ec] = std::from_chars(b, e, n);
  return ec == std::errc() && p == e ? n : -1;
}

// Numeric sorting puts adapter10 after adapter2, which a text sort would not.
std::vector<int> Numbered(const std::vector<std::string>& names, std::string_view prefix) {
  std::vector<int> out;
  for (const std::string& n : names)
    if (int v = NumberAfter(n, prefix); v >= 0) out.push_back(v);
  std::sort(out.begin(), out.end());
  return out;
}

// "0x18c3", "18c3", "2040" -> the 16-bit value; nothing for anything else.
std::optional<uint16_t> HexId(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  // More than four hex digits is rejected, so the value always fits 16 bits. A bare "0x" leaves
  // nothing and is rejected too.
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// Always four lowercase, zero-padded digits: 0x18c3 gives "18c3" and 0x2 gives "0002".
std::string Hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

// Printable, without the identity's separator.
std::string Tidy(std::string_view s, size_t max = 64) {
  std::string out;
  for (char c : s) {
    if (out.size() >= max) break;
    const unsigned char u = static_cast<unsigned char>(c);
    // Spaces, control and non-ASCII bytes and ':' all become '_', so a serial or path can never
    // add a field to a ':'-separated identity.
    out += (u < 0x21 || u > 0x7E || c == ':') ? '_' : c;
  }
  return out;
}

// Walks up from the frontend's device folder to the USB device or PCI
// function it belongs to.
void ReadSysfsIdentity(IDvbKernel& k, TDvbFrontendInfo& fe) {
  const std::string link = "/sys/class/dvb/dvb" + std::to_string(fe.Adapter) + ".frontend" +
                           std::to_string(fe.Frontend) + "/device";
  std::string dir = k.RealPath(link);
  // The walk stops after twelve levels, when the path leaves /sys/devices/, or when it reaches
  // /sys/devices/ itself.
  for (int depth = 0; depth < 12 && dir.size() > kSysDevices.size() && dir.starts_with(kSysDevices); ++depth) {
    const auto vid = HexId(k.ReadAttribute(dir + "/idVendor"));
    const auto pid = HexId(k.ReadAttribute(dir + "/idProduct"));
    // USB ids are tried before PCI ids at each level, so a USB tuner behind a PCI controller is
    // named by its USB device, the nearer one.
    if (vid && pid) {
      fe.Bus = "usb";
      fe.VendorId = *vid;
      fe.ProductId = *pid;
      if (auto serial = k.ReadAttribute(dir + "/serial")) fe.Serial = Tidy(*serial);
      // DevicePath is kept relative to /sys/devices/.
      fe.DevicePath = dir.substr(kSysDevices.size());
      return;
    }
    const auto vendor = HexId(k.ReadAttribute(dir + "/vendor"));
    const auto device = HexId(k.ReadAttribute(dir + "/device"));
    if (vendor && device) {
      fe.Bus = "pci";
      fe.VendorId = *vendor;
      fe.ProductId = *device;
      const auto sv = HexId(k.ReadAttribute(dir + "/subsystem_vendor"));
      const auto sd = HexId(k.ReadAttribute(dir + "/subsystem_device"));
      // The subsystem vendor goes in the high 16 bits and the subsystem device in the low 16, with
      // a missing part taken as 0. For example, 0x1131 and 0x4f61 give 0x11314f61.
      fe.SubsystemId = (uint32_t(sv.value_or(0)) << 16) | sd.value_or(0);
      fe.DevicePath = dir.substr(kSysDevices.size());
      return;
    }
    // Moves one folder up, toward the bus device.
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos) break;
    dir.resize(slash);
  }
}

// Delivery systems of frontends that do not answer DTV_ENUM_DELSYS.
std::vector<uint32_t> SystemsFromInfo(const dvb_frontend_info& info) {
  uint32_t type = 0;  // the raw value: the kernel may name a type our enum does not
  std::memcpy(&type, &info.type, sizeof type);
  // This is a fallback for frontends without DTV_ENUM_DELSYS. FE_QAM maps to annex A only, FE_ATSC
  // maps to ATSC plus annex B, and an unknown type gives no systems.
  switch (type) {
    case FE_QPSK:
      if (info.caps & FE_CAN_2G_MODULATION) return {SYS_DVBS, SYS_DVBS2};
      return {SYS_DVBS};
    case FE_QAM:
      return {SYS_DVBC_ANNEX_A};
    case FE_OFDM:
      if (info.caps & FE_CAN_2G_MODULATION) return {SYS_DVBT, SYS_DVBT2};
      return {SYS_DVBT};
    case FE_ATSC:
      return {SYS_ATSC, SYS_DVBC_ANNEX_B};
  }
  return {};
}

void AskFrontend(IDvbKernel& k, TDvbFrontendInfo& fe) {
  // The node is opened read-only and non-blocking, since it is only queried here. An open failure
  // is kept in OpenError, and the frontend is still listed.
  TKernelFd fd = TKernelFd::Open(k, fe.FrontendPath(), O_RDONLY | O_NONBLOCK);
  if (!fd.Valid()) {
    fe.OpenError = fd.Error();
    return;
  }
  dvb_frontend_info info{};
  // A failed FE_GET_INFO leaves InfoRead false and the info fields at their defaults.
  if (k.Ioctl(fd.Get(), FE_GET_INFO, &info) >= 0) {
    fe.InfoRead = true;
    // The name is bounded by the array size, since the kernel field need not be terminated.
    fe.Name = std::string(info.name, strnlen(info.name, sizeof info.name));
    fe.FrequencyMin = info.frequency_min;
    fe.FrequencyMax = info.frequency_max;
    // The kernel (or a driver out of step with our headers) may report a
    // type our enum does not name: read the raw value, never the enum.
    uint32_t type = 0;
    static_assert(sizeof type == sizeof info.type);
    std::memcpy(&type, &info.type, sizeof type);
    // Only the satellite type reports frequencies in kHz.
    fe.FrequencyUnitKHz = type == static_cast<uint32_t>(FE_QPSK);
    fe.SymbolRateMin = info.symbol_rate_min;
    fe.SymbolRateMax = info.symbol_rate_max;
    fe.Caps = info.caps;
  }
  dtv_property prop{};
  prop.cmd = DTV_ENUM_DELSYS;
  dtv_properties props{1, &prop};
  if (k.Ioctl(fd.Get(), FE_GET_PROPERTY, &props) >= 0) {
    // A length the driver reports larger than the array is clamped, so reading never passes the
    // array's end.
    const uint32_t n = std::min<uint32_t>(prop.u.buffer.len, sizeof prop.u.buffer.data);
    for (uint32_t i = 0; i < n; ++i)
      if (prop.u.buffer.data[i] != SYS_UNDEFINED) fe.DeliverySystems.push_back(prop.u.buffer.data[i]);
  }
  // Systems are derived from the legacy type only when the enumeration gave none and the info was
  // read.
  if (fe.DeliverySystems.empty() && fe.InfoRead) fe.DeliverySystems = SystemsFromInfo(info);
}

}  // namespace

std::string TDvbFrontendInfo::FrontendPath() const {
  return "/dev/dvb/adapter" + std::to_string(Adapter) + "/frontend" + std::to_string(Frontend);
}
// The demux and dvr nodes are taken with the frontend's own number.
std::string TDvbFrontendInfo::DemuxPath() const {
  return "/dev/dvb/adapter" + std::to_string(Adapter) + "/demux" + std::to_string(Frontend);
}
std::string TDvbFrontendInfo::DvrPath() const {
  return "/dev/dvb/adapter" + std::to_string(Adapter) + "/dvr" + std::to_string(Frontend);
}

bool TDvbFrontendInfo::Offers(uint32_t s) const {
  return std::find(DeliverySystems.begin(), DeliverySystems.end(), s) != DeliverySystems.end();
}

// At most one type is added per family, in the order T, S, C, ATSC, which sets the order of the
// entries. Annex B alone counts as cable only without ATSC, because ATSC frontends offer annex B
// as well.
std::vector<uint8_t> TDvbFrontendInfo::TunerTypes() const {
  std::vector<uint8_t> out;
  if (Offers(SYS_DVBT) || Offers(SYS_DVBT2)) out.push_back(kTunerDVBT);
  if (Offers(SYS_DVBS) || Offers(SYS_DVBS2)) out.push_back(kTunerDVBS);
  if (Offers(SYS_DVBC_ANNEX_A) || Offers(SYS_DVBC_ANNEX_C) || (Offers(SYS_DVBC_ANNEX_B) && !Offers(SYS_ATSC)))
    out.push_back(kTunerDVBC);
  if (Offers(SYS_ATSC)) out.push_back(kTunerATSC);
  return out;
}

std::string DeliverySystemName(uint32_t s) {
  switch (s) {
    case SYS_DVBC_ANNEX_A: return "DVB-C";
    case SYS_DVBC_ANNEX_B: return "DVB-C/ANNEX_B";
    case SYS_DVBC_ANNEX_C: return "DVB-C/ANNEX_C";
    case SYS_DVBT: return "DVB-T";
    case SYS_DVBT2: return "DVB-T2";
    case SYS_DVBS: return "DVB-S";
    case SYS_DVBS2: return "DVB-S2";
    case SYS_DVBH: return "DVB-H";
    case SYS_ISDBT: return "ISDB-T";
    case SYS_ISDBS: return "ISDB-S";
    case SYS_ISDBC: return "ISDB-C";
    case SYS_ATSC: return "ATSC";
    case SYS_ATSCMH: return "ATSC-MH";
    case SYS_DTMB: return "DTMB";
    case SYS_DSS: return "DSS";
    case SYS_TURBO: return "TURBO";
    // Systems without a name here show their number, for example "SYS_42".
    default: return "SYS_" + std::to_string(s);
  }
}

// Gives nothing only when the frontend node is not listed. Otherwise it always returns the
// frontend, even when sysfs or the ioctls failed.
std::optional<TDvbFrontendInfo> ReadDvbFrontend(IDvbKernel& k, int adapter, int frontend) {
  TDvbFrontendInfo fe;
  fe.Adapter = adapter;
  fe.Frontend = frontend;
  const auto nodes = k.ListDir("/dev/dvb/adapter" + std::to_string(adapter));
  if (std::find(nodes.begin(), nodes.end(), "frontend" + std::to_string(frontend)) == nodes.end())
    return std::nullopt;
  ReadSysfsIdentity(k, fe);
  AskFrontend(k, fe);
  return fe;
}

// Without a bus, the identity is the node numbering, which changes if adapters are renumbered.
// With a bus it is bus, vendor, product, serial or device path, and an index counting earlier
// frontends with the same bus and path. For example, the two frontends of one USB stick end in
// ":0" and ":1".
void AssignIdentities(std::vector<TDvbFrontendInfo>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    TDvbFrontendInfo& fe = list[i];
    if (fe.Bus.empty()) {
      fe.Index = 0;
      fe.Identity = "@dvb:adapter" + std::to_string(fe.Adapter) + ".frontend" + std::to_string(fe.Frontend);
      continue;
    }
    int index = 0;
    for (size_t j = 0; j < i; ++j)
      if (list[j].DevicePath == fe.DevicePath && list[j].Bus == fe.Bus) ++index;
    fe.Index = index;
    // A serial is preferred over the path, which is tidied and capped at 200 characters.
    const std::string where = !fe.Serial.empty() ? "serial=" + fe.Serial : Tidy(fe.DevicePath, 200);
    fe.Identity = "@dvb:" + fe.Bus + ":" + Hex4(fe.VendorId) + ":" + Hex4(fe.ProductId) + ":" + where + ":" +
                  std::to_string(index);
  }
}

std::vector<TDvbFrontendInfo> EnumerateDvbFrontends(IDvbKernel& k) {
  std::vector<TDvbFrontendInfo> out;
  for (int adapter : Numbered(k.ListDir("/dev/dvb"), "adapter")) {
    for (int frontend : Numbered(k.ListDir("/dev/dvb/adapter" + std::to_string(adapter)), "frontend")) {
      if (auto fe = ReadDvbFrontend(k, adapter, frontend)) out.push_back(std::move(*fe));
    }
  }
  // Identities are assigned only after every frontend is read, so the index sees all its siblings,
  // in the sorted order.
  AssignIdentities(out);
  return out;
}

// Compares bus, vendor, product and trailing index but ignores the serial or path field, so it
// matches the same model at another port. For example, "@dvb:usb:2040:0264:serial=A:0" matches
// "@dvb:usb:2040:0264:1-2:0". Identities without a bus never match.
bool SameHardwareIds(const std::string& a, const std::string& b) {
  // "@dvb:BUS:VVVV:PPPP:" ... ":N"
  auto split = [](const std::string& s, std::string& head, std::string& tail) {
    if (!s.starts_with("@dvb:")) return false;
    size_t p = 5;
    for (int i = 0; i < 3; ++i) {
      p = s.find(':', p);
      if (p == std::string::npos) return false;
      ++p;
    }
    const size_t last = s.rfind(':');
    // The tail colon must come after the third colon, so an identity with no serial or path field
    // fails. For example, "@dvb:usb:a:b:0" is rejected.
    if (last < p) return false;
    head = s.substr(0, p);
    tail = s.substr(last);
    return true;
  };
  std::string ha, ta, hb, tb;
  return split(a, ha, ta) && split(b, hb, tb) && ha == hb && ta == tb;
}

// ---------------------------------------------------------------- entries

namespace {
// TBDAVendor values the corrections name.
constexpr int32_t kVendorTwinhan = 5;
constexpr int32_t kVendorKNC = 8;
constexpr int32_t kVendorHomerun = 25;
constexpr int32_t kVendorKNCNew = 29;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// A string of only spaces and tabs gives an empty string.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}
}  // namespace

std::vector<TDeviceEntry> MakeDvbEntries(const std::vector<TDvbFrontendInfo>& frontends, const TBDADevicesDb& db,
                                         const TDeviceClass& cls) {
  using H = THardwareOption;
  std::vector<TDeviceEntry> out;
  // The "(n)" suffix is added to names only when more than one frontend exists.
  const bool several = frontends.size() > 1;
  int running = 0;
  int kncTag = 0;
  for (const TDvbFrontendInfo& fe : frontends) {
    ++running;  // one number per frontend: its entries are siblings
    const std::string friendly = fe.Name.empty() ? "DVB adapter " + std::to_string(fe.Adapter) : fe.Name;
    std::optional<TBDAMatch> match;
    // Match order is USB ids, then PCI ids with the subsystem, and otherwise the lowercased name
    // together with the identity.
    if (fe.Bus == "usb") match = db.MatchUsb(fe.VendorId, fe.ProductId);
    if (fe.Bus == "pci") match = db.MatchPci(fe.VendorId, fe.ProductId, fe.SubsystemId);
    if (!match) match = db.MatchName(Lower(friendly), fe.Identity);
    for (uint8_t type : fe.TunerTypes()) {
      TDeviceEntry e;
      cls.InitEntry(e);
      e.TunerType = type;
      e.Name = several ? friendly + " (" + std::to_string(running) + ")" : friendly;
      // InstID counts from zero while Name counts from one. For example, the second frontend gets
      // "X (2)" and "X 1".
      e.InstID = Trim(friendly) + " " + std::to_string(running - 1);
      e.SectionName = fe.Identity;
      e.DeviceNr = running;
      e.MaxCIChannels = 1;
      e.DiSEqCCount = 1;
      e.Options = THardwareOptions{H::HasCI, H::UseHardwareFilter, H::NoStandard};
      // Second generation as the frontend reports it.
      if ((type == kTunerDVBS && fe.Offers(SYS_DVBS2)) || (type == kTunerDVBT && fe.Offers(SYS_DVBT2)))
        e.Options.Set(H::DVBS2, true);
      // With no database match the bits are 0 and the vendor is 0, so only the defaults and the
      // frontend's own second-generation flag apply.
      const uint8_t bits = match ? match->Options : 0;
      e.Vendor = match ? match->Vendor : 0;
      const bool sat = type == kTunerDVBS;
      if (sat && (bits & 0x01)) e.Options.Set(H::DVBS2, true);
      // Bit 0x08 sets LowBandWidth on DVB-T entries and SRx1000 on the others, except ATSC, where
      // SRx1000 is cleared instead.
      if (bits & 0x08) e.Options.Set(type == kTunerDVBT ? H::LowBandWidth : H::SRx1000, type != kTunerATSC);
      // Bit 0x10 marks a DVB-T entry as second generation through the DVBS2 option.
      if ((bits & 0x10) && type == kTunerDVBT) e.Options.Set(H::DVBS2, true);
      if (bits & 0x20) e.Options.Set(H::StopStream, true);
      if (bits & 0x40) e.Options.Set(H::NoStandard, false);
      if ((bits & 0x80) && sat) e.Options.Set(H::AutoLNBOff, true);
      // Vendor corrections that mean something on this platform.
      if (e.Vendor == kVendorTwinhan && sat && friendly.find("CONNECT N3") != std::string::npos) {
        e.Options.Set(H::HasCI, false);
        e.Options.Set(H::UseHardwareFilter, false);
      }
      if (e.Vendor == kVendorHomerun) e.Options.Set(H::UseHardwareFilter, false);
      // KNC tags count across all frontends and types in list order: 0, 1, 2 and so on.
      if (e.Vendor == kVendorKNC || e.Vendor == kVendorKNCNew) e.Tag = kncTag++;
      out.push_back(std::move(e));
    }
  }
  return out;
}

// ---------------------------------------------------------------- table

void TDvbAdapterTable::Set(std::vector<TDvbFrontendInfo> frontends) {
  // Replacing the list drops every alias, since aliases refer to the previous set of frontends.
  std::lock_guard<std::mutex> g(lock_);
  list_ = std::move(frontends);
  aliases_.clear();
}

std::vector<TDvbFrontendInfo> TDvbAdapterTable::All() const {
  std::lock_guard<std::mutex> g(lock_);
  return list_;
}

// At most one alias per identity is applied, and only once, so aliases do not chain. The result is
// a copy taken under the lock.
std::optional<TDvbFrontendInfo> TDvbAdapterTable::Find(const std::string& identity) const {
  std::lock_guard<std::mutex> g(lock_);
  std::string wanted = identity;
  for (const auto& [from, to] : aliases_)
    if (from == identity) wanted = to;
  for (const TDvbFrontendInfo& fe : list_)
    if (fe.Identity == wanted) return fe;
  return std::nullopt;
}

std::optional<TDvbFrontendInfo> TDvbAdapterTable::FindNode(const std::string& node) const {
  // "/dev/dvb/adapterN/<kind>M": the frontend M of adapter N.
  const std::string prefix = "/dev/dvb/adapter";
  if (!node.starts_with(prefix)) return std::nullopt;
  const size_t slash = node.find('/', prefix.size());
  if (slash == std::string::npos) return std::nullopt;
  // For example, "/dev/dvb/adapter1/demux0" gives adapter 1 and index 0, which is frontend 0.
  const int adapter = NumberAfter(std::string_view(node).substr(0, slash), "/dev/dvb/adapter");
  std::string_view leaf = std::string_view(node).substr(slash + 1);
  int index = -1;
  for (std::string_view kind : {"frontend", "demux", "dvr", "net", "ca"})
    if (leaf.starts_with(kind)) index = NumberAfter(leaf, kind);
  if (adapter < 0 || index < 0) return std::nullopt;
  std::lock_guard<std::mutex> g(lock_);
  for (const TDvbFrontendInfo& fe : list_)
    if (fe.Adapter == adapter && fe.Frontend == index) return fe;
  // A node of the adapter other than a frontend's own (net0 of a card with
  // two frontends): the adapter's first frontend.
  for (const TDvbFrontendInfo& fe : list_)
    if (fe.Adapter == adapter) return fe;
  return std::nullopt;
}

// A new alias replaces any earlier alias for the same identity.
void TDvbAdapterTable::SetAlias(const std::string& identity, const std::string& present) {
  std::lock_guard<std::mutex> g(lock_);
  std::erase_if(aliases_, [&](const auto& a) { return a.first == identity; });
  aliases_.emplace_back(identity, present);
}

// Aliases pointing at the removed identity go too, so Find never redirects to a frontend that is
// gone. It returns whether any frontend was removed.
bool TDvbAdapterTable::Remove(const std::string& identity) {
  std::lock_guard<std::mutex> g(lock_);
  const size_t before = list_.size();
  std::erase_if(list_, [&](const TDvbFrontendInfo& fe) { return fe.Identity == identity; });
  std::erase_if(aliases_, [&](const auto& a) { return a.second == identity; });
  return list_.size() != before;
}

}  // namespace orvane
