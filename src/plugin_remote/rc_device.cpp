/*
 * Finds infrared receivers in sysfs. ListRcDevices walks class/rc in numeric order and resolves
 * each rcN link to its real device folder. It collects hardware ids from the nearest USB or PCI
 * ancestor through HardwareIdsAbove and picks the first event node below the receiver. The ids are
 * built from sysfs hex attributes, and MatchesIdentifier tests an identifier as a substring of
 * them. Missing folders or attributes give empty results.
 */
#include "rc_device.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace yss {

namespace fs = std::filesystem;

namespace {

// First line of a small sysfs attribute, trimmed; empty when missing.
std::string ReadAttribute(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  // A missing or unreadable file gives an empty string, which every caller treats as absent.
  if (!in || !std::getline(in, line)) return {};
  // Cut at 256 characters; getline has already removed the newline, so the trim deals with CR and
  // trailing spaces.
  if (line.size() > 256) line.resize(256);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// A hexadecimal attribute ("0572" or "0x14f1") as four (or `digits`) upper-case digits.
std::string Hex(const std::string& text, int digits) {
  std::string t = text;
  // An optional 0x or 0X prefix is dropped.
  if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) t = t.substr(2);
  // At most eight digits, so the value fits in 32 bits.
  if (t.empty() || t.size() > 8) return {};
  unsigned long v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return {};
    v = v * 16 + d;
  }
  char buf[16];
  // Pads to at least `digits` places in upper case: "0x14f1" gives "14F1", and "5" with two digits
  // gives "05"; a longer value keeps all its digits.
  std::snprintf(buf, sizeof buf, "%0*lX", digits, v);
  return buf;
}

std::vector<std::string> SortedEntries(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing or unreadable folder ends the listing with what was read so far, possibly nothing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.rfind(prefix, 0) == 0) names.push_back(n);
  }
  // rc2 before rc10.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Shorter names come first, so names with the same prefix sort by their number: rc2 before
    // rc10.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

}  // namespace

std::vector<std::string> HardwareIdsAbove(const std::string& path, const std::string& root) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  const fs::path top = fs::weakly_canonical(root, ec);
  // Starts at path itself and climbs, stopping at root, at the filesystem root or after 32 levels.
  for (int depth = 0; depth < 32 && !p.empty() && p != top && p != p.root_path(); ++depth, p = p.parent_path()) {
    // At each level USB ids are tried before PCI ids, and the nearest device with either wins.
    const std::string vid = Hex(ReadAttribute(p / "idVendor"), 4), pid = Hex(ReadAttribute(p / "idProduct"), 4);
    if (!vid.empty() && !pid.empty()) {
      std::vector<std::string> ids;
      const std::string base = "USB\\VID_" + vid + "&PID_" + pid;
      // The form with the revision is the most specific, so it goes first.
      if (std::string rev = Hex(ReadAttribute(p / "bcdDevice"), 4); !rev.empty()) ids.push_back(base + "&REV_" + rev);
      ids.push_back(base);
      return ids;
    }
    const std::string ven = Hex(ReadAttribute(p / "vendor"), 4), dev = Hex(ReadAttribute(p / "device"), 4);
    if (!ven.empty() && !dev.empty()) {
      std::vector<std::string> ids;
      const std::string base = "PCI\\VEN_" + ven + "&DEV_" + dev;
      const std::string sv = Hex(ReadAttribute(p / "subsystem_vendor"), 4);
      const std::string sd = Hex(ReadAttribute(p / "subsystem_device"), 4);
      const std::string rev = Hex(ReadAttribute(p / "revision"), 2);
      if (!sv.empty() && !sd.empty()) {
        // SUBSYS is the subsystem device id followed by the subsystem vendor id: subsystem_device
        // 0x6902 and subsystem_vendor 0x0070 give SUBSYS_69020070. The revision takes two digits,
        // as in REV_05.
        ids.push_back(base + "&SUBSYS_" + sd + sv + (rev.empty() ? "" : "&REV_" + rev));
        ids.push_back(base + "&SUBSYS_" + sd + sv);
      }
      ids.push_back(base);
      return ids;
    }
  }
  return {};
}

std::vector<TRcDevice> ListRcDevices(const std::string& sysfsRoot, const std::string& devRoot) {
  std::vector<TRcDevice> out;
  const fs::path rcClass = fs::path(sysfsRoot) / "class" / "rc";
  for (const std::string& rc : SortedEntries(rcClass, "rc")) {
    TRcDevice d;
    std::error_code ec;
    // The class entry is a link; canonical gives the real folder, whose parent is the device the
    // receiver hangs off. Entries that cannot be resolved are skipped.
    const fs::path real = fs::canonical(rcClass / rc, ec);
    if (ec) continue;
    d.Path = real.string();
    d.HardwareIds = HardwareIdsAbove(real.parent_path().string(), sysfsRoot);
    // Only the first inputM folder with an eventK entry is used, and Name is read from that same
    // input folder.
    for (const std::string& input : SortedEntries(real, "input")) {
      for (const std::string& event : SortedEntries(real / input, "event")) {
        d.EventNode = devRoot + "/input/" + event;
        d.Name = ReadAttribute(real / input / "name");
        break;
      }
      if (!d.EventNode.empty()) break;
    }
    // A receiver without an event node is still listed, with EventNode empty.
    out.push_back(std::move(d));
  }
  return out;
}

bool MatchesIdentifier(const TRcDevice& device, const std::string& identifier) {
  // An empty identifier would be found in any id, so it is refused.
  if (identifier.empty()) return false;
  for (std::string id : device.HardwareIds) {
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Substring test: "USB\VID_0572" matches "USB\VID_0572&PID_0331&REV_0100". Only the ids are
    // upper-cased, so an identifier with lower-case letters matches nothing.
    if (id.find(identifier) != std::string::npos) return true;
  }
  return false;
}

}  // namespace yss
