/*
 * Keeps the pool of tuner devices. It reads and writes the device list in hardware.ini, merges
 * that list with the devices each device class enumerates, and hands hardware to owners. entries_
 * owns each entry through a unique_ptr, and each entry holds its opened hardware. Reading runs
 * ReadHardwareFile, then ReadHardwareText, which checks and blanks lines, then ReadEntries, which
 * parses each section; every step collects issues with line numbers. Allocate picks an entry with
 * SelectDevice, asks conflicting owners to release with ReleaseConflicts, then creates, claims and
 * opens the hardware; Release removes one owner and frees the hardware once no owner kind remains.
 */
#include "devices/dvb_device.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_map>

#include "common/config_folder.h"
#include "common/ini_file.h"
#include "common/instance_table.h"
#include "channels/channel_file.h"
#include "devices/device_log.h"
#include "devices/diseqc/unicable.h"
#include "devices/file_device.h"
#include "devices/linuxdvb/bda_device.h"

namespace orvane {

namespace {

class TInstanceRegistry : public IDeviceRegistry {
 public:
  // Forwards to the instance table's UseDeviceShared. The pool calls it only through
  // IDeviceRegistry, so a registry passed to the constructor takes its place.
  bool UseDeviceShared(const std::string& id, int mode) override { return orvane::UseDeviceShared(id, mode); }
};

// Keys the pool reads itself; every other key of a section is class-specific.
const std::set<std::string>& StandardKeys() {
  // Built once on first use. The option names are folded like the keys they are compared with, so
  // lookups ignore case.
  static const std::set<std::string> keys = [] {
    std::set<std::string> k = {"devicetype", "classid", "tunertype", "status", "name", "instid", "devicenr",
                               "priority", "tag", "groups", "retune", "skipcomponents", "maxcichannels",
                               "diseqccount", "slotfrequency", "slot", "unicablepin", "unicablestandard",
                               "ciname", "ciid", "camsleep", "maxpids", "vendor"};
    for (int b = 0; b < kHardwareOptionCount; ++b) k.insert(FoldCase(HardwareOptionName(b)));
    return k;
  }();
  return keys;
}

int32_t ReadClamped(const TIniFile& ini, const std::string& s, std::string_view key, int32_t def, int32_t lo,
                    int32_t hi) {
  // Out-of-range values are clamped, not rejected: a Priority of 5 becomes 2, and -9 becomes -2.
  return std::clamp(ini.ReadInteger(s, key, def), lo, hi);
}

bool Shareable(const TDVBHardware& hw, const TTuningRecord& record, const TDeviceOwner* owner) {
  // Default and scanner owners hold a device alone: they can neither join another owner nor be
  // joined.
  constexpr uint8_t kExclusive = (1u << kOwnerDefault) | (1u << kOwnerScanner);
  // Sharing needs open hardware, a requester of neither exclusive kind, no exclusive owner already
  // present, a matching tuner setup, and a CI that accepts the record.
  return hw.IsOpen() && owner->Kind != kOwnerDefault && owner->Kind != kOwnerScanner &&
         !(hw.OwnerKinds() & kExclusive) && TDVBDevice::CanShare(hw, record) &&
         TDVBDevice::CIAccepts(hw, record, owner);
}

}  // namespace

IDeviceRegistry& InstanceDeviceRegistry() {
  static TInstanceRegistry registry;
  return registry;
}

TDVBDevice& DVBDevice() {
  // The lambda runs once, so the Linux DVB class is set only once, however often DVBDevice() is
  // called.
  static TDVBDevice& list = []() -> TDVBDevice& {
    static TDVBDevice pool(&InstanceDeviceRegistry());
    pool.SetDeviceClass(1, &BDADeviceClass());  // the Linux DVB tuner
    return pool;
  }();
  return list;
}

TDVBDevice::TDVBDevice(IDeviceRegistry* registry, IMainQueue* queue) : registry_(registry), queue_(queue) {
  // Slot 8 holds the stream class in every pool; the other slots stay null until SetDeviceClass
  // fills them.
  classes_[8] = &DVBStreamClass();
}

// Releasing first means owners are notified while their entries still exist.
TDVBDevice::~TDVBDevice() { ReleaseAll(); }

void TDVBDevice::SetDeviceClass(uint8_t type, const TDeviceClass* cls) {
  if (type < kClassCount) classes_[type] = cls;
}

const TDeviceClass* TDVBDevice::DeviceClass(uint8_t type) const {
  return type < kClassCount ? classes_[type] : nullptr;
}

const TDeviceClass* TDVBDevice::ClassByID(std::string_view id) const {
  // An empty ID never matches, not even a class whose own ID is empty.
  if (id.empty()) return nullptr;
  for (const TDeviceClass* c : classes_)
    if (c && !c->ClassID().empty() && EqualsNoCase(c->ClassID(), id)) return c;
  return nullptr;
}

// ---------------------------------------------------------------- hardware.ini

namespace {

// Sections of a document with the line of each header (folded names).
using TSectionLines = std::unordered_map<std::string, int>;

std::vector<TDeviceEntry> ReadEntries(const TIniFile& ini, const TDVBDevice& classes,
                                      std::vector<THardwareIssue>* issues, const TSectionLines* lines) {
  std::vector<TDeviceEntry> out;
  auto skip = [&](const std::string& section, const std::string& why) {
    if (!issues) return;
    // The issue carries the section header's line when a line table is given, and 0 otherwise, as
    // from ReadHardwareList.
    int line = 0;
    if (lines) {
      auto it = lines->find(FoldCase(section));
      if (it != lines->end()) line = it->second;
    }
    issues->push_back({line, "[" + section + "] " + why + ": section skipped"});
  };
  for (const std::string& s : ini.ReadSections()) {
    if (s.empty()) continue;
    // The default of 255 marks a missing DeviceType. Only 0..9 index the class table; any other
    // value is looked up by ClassID.
    const int32_t type = ini.ReadInteger(s, "DeviceType", 255);
    const TDeviceClass* cls = nullptr;
    if (type >= 0 && type <= 9)
      cls = classes.DeviceClass(static_cast<uint8_t>(type));
    else
      cls = classes.ClassByID(ini.ReadString(s, "ClassID"));
    if (!cls) {
      const std::string classId = ini.ReadString(s, "ClassID");
      // The reason names the first cause that applies: a type without a class, then an unknown
      // ClassID, then an unusable DeviceType text, then a missing key.
      if (type >= 0 && type <= 9)
        skip(s, "no device class for DeviceType " + std::to_string(type));
      else if (!classId.empty())
        skip(s, "unknown ClassID " + classId);
      else if (ini.ValueExists(s, "DeviceType"))
        skip(s, "unknown DeviceType \"" + ini.ReadString(s, "DeviceType") + "\"");
      else
        skip(s, "no DeviceType");
      continue;
    }
    TDeviceEntry e;
    // The class sets its defaults first, so keys missing from the section keep them; UnicablePIN
    // below, for one, falls back to the class's value.
    cls->InitEntry(e);
    e.TunerType = static_cast<uint8_t>(ReadClamped(ini, s, "TunerType", 1, 0, 6));
    // Any non-zero Status counts as enabled.
    e.Status = ini.ReadInteger(s, "Status", 0) != 0 ? 1 : 0;
    e.Name = ini.ReadString(s, "Name");
    e.InstID = ini.ReadString(s, "InstID");
    // The default of -1 makes a missing DeviceNr fail the check below.
    e.DeviceNr = ini.ReadInteger(s, "DeviceNr", -1);
    uint32_t bits = 0;
    for (int b = 0; b < kHardwareOptionCount; ++b)
      if (ini.ReadBool(s, HardwareOptionName(b), false)) bits |= 1u << b;
    e.Options = THardwareOptions(bits);
    e.Priority = ReadClamped(ini, s, "Priority", 2, -2, 2);
    e.Tag = ini.ReadInteger(s, "Tag", 0);
    e.Groups = static_cast<uint8_t>(ReadClamped(ini, s, "Groups", 255, 0, 255));
    e.Retune = ReadClamped(ini, s, "Retune", 0, 0, 3600);
    e.SkipComponents = static_cast<uint8_t>(ReadClamped(ini, s, "SkipComponents", 0, 0, 255));
    e.MaxCIChannels = static_cast<uint8_t>(ReadClamped(ini, s, "MaxCIChannels", 1, 1, 32));
    e.DiSEqCCount = ReadClamped(ini, s, "DiSEqCCount", 1, 0, 16);
    // Single-cable values address a shared cable: each is kept to its range.
    e.UnicableStandard = ini.ReadInteger(s, "UnicableStandard", 0) == 1 ? 1 : 0;  // unknown: EN 50494
    e.SlotFrequency = ReadClamped(ini, s, "SlotFrequency", 0, 0, kUnicableMaxSlotFrequency);
    e.Slot = static_cast<uint8_t>(ReadClamped(ini, s, "Slot", 0, 0, 255));
    e.UnicablePIN = static_cast<uint8_t>(ReadClamped(ini, s, "UnicablePIN", e.UnicablePIN, 0, 255));
    // This then narrows Slot to the standard's band count, so Slot 12 under EN 50494 becomes 7,
    // and it raises a SlotFrequency of 1..949 to 950.
    ClampUnicable(e);
    e.CIName = ini.ReadString(s, "CIName");
    e.CIID = ini.ReadString(s, "CIID");
    e.CAMSleep = ReadClamped(ini, s, "CAMSleep", 0, 0, 60000);
    e.MaxPIDs = ReadClamped(ini, s, "MaxPIDs", 0, 0, 8192);
    e.Vendor = ReadClamped(ini, s, "Vendor", 0, 0, 255);
    e.SectionName = s;
    // For type 1 entries, a section name that does not start with '@' loses its first character.
    // ScanDevices later compares this stored name with the one a class enumerates.
    if (e.DeviceType == 1 && s[0] != '@') e.SectionName = s.substr(1);
    // Checked only after every key is read. The reason names the first missing value, in the order
    // Name, InstID, DeviceNr.
    if (e.Name.empty() || e.InstID.empty() || e.DeviceNr < 0) {
      skip(s, e.Name.empty() ? "no Name" : e.InstID.empty() ? "no InstID" : "no DeviceNr of 0 or more");
      continue;
    }
    // Every key the pool does not read itself is kept as a class setting, with its case, so
    // WriteHardwareList can write it back.
    for (auto& [k, v] : ini.ReadSectionValues(s))
      if (!StandardKeys().count(FoldCase(k))) e.ClassSettings[k] = v;
    // The class reads its own keys last, with the entry's common fields already set.
    cls->ReadSettings(ini, s, e);
    out.push_back(std::move(e));
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// UTF-16 text: a byte order mark, or NUL bytes in every other place.
bool LooksLikeUtf16(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
  // Only the first 64 bytes are sampled, rounded down to an even count. ASCII text in UTF-16LE
  // puts a NUL at every odd position.
  const size_t n = std::min<size_t>(text.size(), 64) & ~size_t(1);
  if (n < 4) return false;
  size_t evenNul = 0, oddNul = 0;
  for (size_t i = 0; i < n; ++i) (i % 2 ? oddNul : evenNul) += text[i] == '\0';
  // The n - 2 leaves room for one pair without a NUL, such as a character outside ASCII: with n =
  // 64, 31 NULs of one parity are enough.
  return evenNul * 2 >= n - 2 || oddNul * 2 >= n - 2;
}

// Up to 20 line issues are listed one by one; the rest are summed into a single issue.
constexpr size_t kMaxLineIssues = 20;

}  // namespace

std::vector<TDeviceEntry> ReadHardwareList(const TIniFile& ini, const TDVBDevice& classes,
                                           std::vector<THardwareIssue>* issues) {
  return ReadEntries(ini, classes, issues, nullptr);
}

std::vector<TDeviceEntry> ReadHardwareText(std::string_view text, const TDVBDevice& classes,
                                           std::vector<THardwareIssue>* issues, const std::string& path) {
  std::vector<THardwareIssue> found;
  if (LooksLikeUtf16(text)) {
    if (issues) issues->push_back({0, "UTF-16 text, not an INI file in UTF-8: nothing used"});
    return {};
  }
  // Line by line as the INI reader splits them (CR, LF or CR LF); lines that
  // cannot be used are blanked so that the line numbers stay.
  std::string usable;
  usable.reserve(text.size());
  TSectionLines sectionLines;
  size_t lineIssues = 0;
  auto note = [&](int line, std::string why) {
    if (++lineIssues <= kMaxLineIssues) found.push_back({line, std::move(why)});
  };
  bool inSection = false;
  int lineNo = 0;
  size_t pos = 0;
  // A UTF-8 byte order mark is passed through but not taken into the first line, so the header
  // test below sees the '['.
  if (text.starts_with("\xEF\xBB\xBF")) {
    usable += text.substr(0, 3);
    pos = 3;
  }
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(pos, end - pos);
    size_t next = end;
    // CR LF counts as one line ending, and a lone CR or LF as one too, matching how the INI reader
    // counts lines.
    if (next < text.size()) next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
    const std::string_view eol = text.substr(end, next - end);
    pos = next;
    ++lineNo;
    const std::string_view line = TrimSpace(raw);
    bool use = true;
    // The NUL test runs on the untrimmed line, so a NUL anywhere on the line rejects it.
    if (raw.find('\0') != std::string_view::npos) {
      note(lineNo, "NUL byte in the line: line not used");
      use = false;
    } else if (line.empty() || line.front() == ';' || line.front() == '#') {
      // blank or comment
    } else if (line.front() == '[' && line.find(']') != std::string_view::npos) {
      const std::string name(TrimSpace(line.substr(1, line.find(']') - 1)));
      // Names are trimmed and folded to match the lookup in ReadEntries. When a header repeats,
      // emplace keeps the first line number.
      sectionLines.emplace(FoldCase(name), lineNo);
      // An empty header "[]" ends the current section, so keys after it are refused as outside any
      // section.
      inSection = !name.empty();
    } else if (line.find('=') == std::string_view::npos || TrimSpace(line.substr(0, line.find('='))).empty()) {
      // A value that is not UTF-8 (a name in an 8-bit code page) is still
      // used as it is; a line that is no INI line at all is not.
      note(lineNo, IsValidUtf8(line) ? "neither a section, a key nor a comment: line not used"
                                     : "not UTF-8 text: line not used");
      use = false;
    } else if (!inSection) {
      note(lineNo, "a key outside any section: line not used");
      use = false;
    }
    // A refused line still emits its line ending, so the INI reader counts the same lines and
    // sectionLines stays aligned.
    if (use) usable += raw;
    usable += eol;
  }
  if (lineIssues > kMaxLineIssues)
    found.push_back({0, std::to_string(lineIssues - kMaxLineIssues) + " more lines not used"});
  TIniFile ini;
  ini.LoadFromString(usable);
  ini.SetPath(path);  // classes find files that belong beside it ("network.ini")
  std::vector<TDeviceEntry> entries = ReadEntries(ini, classes, &found, &sectionLines);
  // The line issues come before the section issues, because ReadEntries appends to found.
  if (issues) issues->insert(issues->end(), found.begin(), found.end());
  return entries;
}

std::string FormatHardwareIssue(const std::string& path, const THardwareIssue& issue) {
  return path + (issue.Line > 0 ? " line " + std::to_string(issue.Line) + ": " : ": ") + issue.Text;
}

THardwareFile ReadHardwareFile(const std::string& path, const TDVBDevice& classes) {
  THardwareFile out;
  TIniFile probe;
  // The probe load tells a failed file from a missing one before the raw text is read.
  out.Result = probe.LoadFromFile(path);
  if (out.Result == TIniFile::TLoadResult::Failed) {
    out.Issues.push_back(path + ": " + probe.LastError());
    return out;
  }
  // A missing file is no error: there are no entries and no issues, which Load turns into a fresh
  // scan and a save.
  if (out.Result == TIniFile::TLoadResult::Missing) return out;
  // The INI reader checked that it is a regular file of a sensible size.
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The result is Failed only when the stream broke before its end; an empty file simply gives no
  // entries.
  if (!in && !in.eof()) {
    out.Result = TIniFile::TLoadResult::Failed;
    out.Issues.push_back(path + ": cannot be read");
    return out;
  }
  std::vector<THardwareIssue> issues;
  out.Entries = ReadHardwareText(text, classes, &issues, path);
  for (const THardwareIssue& i : issues) out.Issues.push_back(FormatHardwareIssue(path, i));
  return out;
}

void WriteHardwareList(TIniFile& ini, const std::vector<const TDeviceEntry*>& entries) {
  ini.Clear();
  std::set<std::string> used;  // folded section names already written
  for (const TDeviceEntry* e : entries) {
    std::string name = e->SectionName.empty() ? e->InstID : e->SectionName;
    // The section name falls back from SectionName to InstID, then to Name.
    if (name.empty()) name = e->Name;
    std::string section = name;
    // One device with several delivery systems: "2" + name, "3" + name, ...
    for (int k = 2; used.count(FoldCase(section)); ++k) section = std::to_string(k) + name;
    used.insert(FoldCase(section));
    for (int b = 0; b < kHardwareOptionCount; ++b)
      if (e->Options.Has(static_cast<THardwareOption>(b))) ini.WriteBool(section, HardwareOptionName(b), true);
    ini.WriteString(section, "Name", e->Name);
    ini.WriteInteger(section, "TunerType", e->TunerType);
    ini.WriteInteger(section, "Status", e->Status);
    ini.WriteString(section, "InstID", e->InstID);
    ini.WriteInteger(section, "DeviceNr", e->DeviceNr);
    ini.WriteInteger(section, "Vendor", e->Vendor);
    ini.WriteInteger(section, "Priority", e->Priority);
    ini.WriteInteger(section, "Tag", e->Tag);
    ini.WriteInteger(section, "DeviceType", e->DeviceType);
    // ClassID is written only for types above 9, matching ReadEntries, which looks classes up by
    // ID only outside 0..9.
    if (e->DeviceType > 9 && e->DeviceClass) ini.WriteString(section, "ClassID", e->DeviceClass->ClassID());
    ini.WriteInteger(section, "Groups", e->Groups);
    ini.WriteInteger(section, "Retune", e->Retune);
    ini.WriteInteger(section, "SkipComponents", e->SkipComponents);
    // Optional keys are written only when they differ from the defaults ReadEntries uses, so
    // CAMSleep 0 or MaxCIChannels 1 are left out.
    if (e->CAMSleep > 0) ini.WriteInteger(section, "CAMSleep", e->CAMSleep);
    if (e->MaxPIDs > 0) ini.WriteInteger(section, "MaxPIDs", e->MaxPIDs);
    if (e->IsSatellite()) {
      ini.WriteInteger(section, "DiSEqCCount", e->DiSEqCCount);
      ini.WriteInteger(section, "Slot", e->Slot);
      ini.WriteInteger(section, "SlotFrequency", e->SlotFrequency);
      ini.WriteInteger(section, "UnicablePIN", e->UnicablePIN);
      if (e->UnicableStandard) ini.WriteInteger(section, "UnicableStandard", e->UnicableStandard);
    }
    if (e->MaxCIChannels > 1) ini.WriteInteger(section, "MaxCIChannels", e->MaxCIChannels);
    if (!e->CIName.empty()) ini.WriteString(section, "CIName", e->CIName);
    if (!e->CIID.empty()) ini.WriteString(section, "CIID", e->CIID);
    // Standard keys are filtered again, so a class setting cannot overwrite a value the pool wrote
    // above.
    for (const auto& [k, v] : e->ClassSettings)
      if (!StandardKeys().count(FoldCase(k))) ini.WriteString(section, k, v);
    // The class writes its own keys last, so they override same-named keys written before.
    if (e->DeviceClass) e->DeviceClass->WriteSettings(ini, section, *e);
  }
}

void TDVBDevice::Load(const std::string& path) {
  // Hardware is released before the entries are cleared, so owners are told while their entries
  // still exist.
  ReleaseAll();
  entries_.clear();
  path_ = path.empty() ? ConfigFilePath("hardware.ini", true) : path;
  THardwareFile file = ReadHardwareFile(path_, *this);
  loadIssues_ = std::move(file.Issues);
  for (const std::string& issue : loadIssues_) DeviceLog(0, "InitDevice", issue);
  // "No list found" is logged only for an empty result without issues; a file that produced issues
  // is logged through them instead.
  if (file.Entries.empty() && loadIssues_.empty()) DeviceLog(-1, "InitDevice", "No list found");
  for (TDeviceEntry& e : file.Entries) {
    DeviceLog(-1, "InitDevice", e.Name);
    entries_.push_back(std::make_unique<TDeviceEntry>(std::move(e)));
  }
  if (entries_.empty()) {
    DeviceLog(-1, "InitDevice", "New Devicelist");
    // Scanning with no entries turns every detected device into a new entry.
    ScanDevices();
    // A list that could not be read, or not be used, is never overwritten:
    // the user's devices and settings stay in it for another try.
    if (file.Result != TIniFile::TLoadResult::Failed && loadIssues_.empty()) Save();
  }
}

bool TDVBDevice::Save(const std::string& path) const {
  // The order is the argument, then the path Load used, then the default hardware.ini.
  const std::string target = path.empty() ? (path_.empty() ? ConfigFilePath("hardware.ini", false) : path_) : path;
  TIniFile ini;
  std::vector<const TDeviceEntry*> list;
  for (const auto& e : entries_) list.push_back(e.get());
  WriteHardwareList(ini, list);
  return ini.SaveToFile(target);
}

void TDVBDevice::ScanDevices() {
  ReleaseAll();
  std::vector<TDeviceEntry> found;
  for (int c = 0; c < kClassCount; ++c) {
    if (!classes_[c]) continue;
    // Each class enumerates into one shared list. A class that throws is logged and skipped, so
    // the other classes still contribute.
    try {
      classes_[c]->EnumerateDevices(found);
    } catch (...) {
      DeviceLog(-1, "ScanDevices", "ScanDevices Error: " + std::to_string(c));
    }
  }
  for (size_t i = 0; i < entries_.size();) {
    TDeviceEntry& e = *entries_[i];
    // Only types 0..3 are matched against detected devices; entries of higher types stay as they
    // are.
    if (e.DeviceType > 3) {
      ++i;
      continue;
    }
    auto match = std::find_if(found.begin(), found.end(), [&](const TDeviceEntry& d) {
      // An entry matches on device type, tuner type and section name, so one device with several
      // tuner types needs one entry for each.
      return d.DeviceType == e.DeviceType && d.TunerType == e.TunerType && d.SectionName == e.SectionName;
    });
    if (match == found.end()) {
      const TDeviceClass* cls = e.DeviceClass ? e.DeviceClass : DeviceClass(e.DeviceType);
      if (cls && cls->KeepsAbsentEntries()) {
        // Hardware that comes and goes keeps its entry, disabled until it returns.
        e.Present = 0;
        ++i;
        continue;
      }
      // No ++i here: the next entry slides into index i.
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    e.Present = 1;
    // The detected number, name and instance ID overwrite the stored ones; the user's other
    // settings stay.
    e.DeviceNr = match->DeviceNr;
    e.Name = match->Name;
    e.InstID = match->InstID;
    if (e.DeviceType == 1 && match->Vendor != 0) e.Vendor = match->Vendor;
    // Detection only ever turns DVBS2 and StopStream on and UseHardwareFilter off. AutoLNBOff
    // follows detection both ways, and NoStandard is cleared when the device lacks SharedLNB.
    if (match->HasOption(THardwareOption::DVBS2)) e.Options.Set(THardwareOption::DVBS2, true);
    e.Options.Set(THardwareOption::AutoLNBOff, match->HasOption(THardwareOption::AutoLNBOff));
    if (!match->HasOption(THardwareOption::UseHardwareFilter)) e.Options.Set(THardwareOption::UseHardwareFilter, false);
    if (match->HasOption(THardwareOption::StopStream)) e.Options.Set(THardwareOption::StopStream, true);
    if (!match->HasOption(THardwareOption::SharedLNB)) e.Options.Set(THardwareOption::NoStandard, false);
    // Removing the match stops one detected device from matching two entries, and leaves only
    // unmatched devices in found for the new entries below.
    found.erase(match);
    ++i;
  }
  // New devices go to the front, in detection order.
  std::vector<std::unique_ptr<TDeviceEntry>> fresh;
  for (TDeviceEntry& d : found) {
    if (!d.DeviceClass) d.DeviceClass = DeviceClass(d.DeviceType);
    // Detected devices whose type has no class are dropped.
    if (!d.DeviceClass) continue;
    if (d.SectionName.empty()) d.SectionName = d.InstID;
    fresh.push_back(std::make_unique<TDeviceEntry>(std::move(d)));
  }
  entries_.insert(entries_.begin(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
}

int TDVBDevice::Add(TDeviceEntry entry) {
  if (!entry.DeviceClass) entry.DeviceClass = DeviceClass(entry.DeviceType);
  entries_.push_back(std::make_unique<TDeviceEntry>(std::move(entry)));
  // The index is valid until a Delete or ScanDevices shifts the list.
  return Count() - 1;
}

void TDVBDevice::Delete(int i) {
  // Out-of-range indexes and entries that still hold hardware are ignored. Later indexes shift
  // down by one after a delete.
  if (i < 0 || i >= Count() || entries_[i]->Hardware) return;
  entries_.erase(entries_.begin() + i);
}

int TDVBDevice::IndexOfHardware(const TDVBHardware* hw) const {
  if (!hw) return -1;
  for (int i = 0; i < Count(); ++i)
    if (entries_[i]->Hardware.get() == hw) return i;
  return -1;
}

int TDVBDevice::IndexOfSection(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (EqualsNoCase(entries_[i]->SectionName, name)) return i;
  return -1;
}

// ---------------------------------------------------------------- allocation

bool TDVBDevice::CanShare(const TDVBHardware& hw, const TTuningRecord& record) {
  // On a low-bandwidth device, a record with a video PID can share only if that PID is already
  // filtered.
  if (hw.HasOption(THardwareOption::LowBandWidth) && IsValidPID(record.VPID) && !hw.IsPIDFiltered(record.VPID))
    return false;
  // The hardware must also be tuned already, to a record that SameTunerSetup accepts for the
  // request.
  return hw.HasCurrent() && SameTunerSetup(hw.CurrentRecord(), record);
}

bool TDVBDevice::CIAccepts(const TDVBHardware& hw, const TTuningRecord& record, const TDeviceOwner* owner) {
  // Free-to-air records and multi-PID devices never conflict. Otherwise every other owner's CISID
  // must be 0 or equal to this record's SID: an owner decrypting SID 100 refuses a request for SID
  // 200.
  if (!IsEncrypted(record) || hw.HasOption(THardwareOption::MultiPID)) return true;
  for (const TDeviceOwner* o : hw.Owners())
    if (o != owner && o->CISID != 0 && o->CISID != record.SID) return false;
  return true;
}

bool TDVBDevice::InUseElsewhere(const TDeviceEntry& e) {
  // Devices of type 4 and up are not registered, so they never count as in use elsewhere.
  if (!registry_ || e.DeviceType >= 4) return false;
  return !registry_->UseDeviceShared(e.InstID, kDeviceTest);
}

int TDVBDevice::SiblingOf(int i) const {
  const TDeviceEntry& e = *entries_[i];
  for (int j = 0; j < Count(); ++j) {
    const TDeviceEntry& o = *entries_[j];
    // A sibling is another open entry with the same device type and DeviceNr but another tuner
    // type. Its owners count against this entry.
    if (j != i && o.DeviceType == e.DeviceType && o.DeviceNr == e.DeviceNr && o.TunerType != e.TunerType &&
        o.Hardware && o.Hardware->IsOpen())
      return j;
  }
  return -1;
}

int TDVBDevice::LnbConflictOf(int i, const TTuningRecord& record) const {
  // Only DVB-S requests on a SharedLNB entry can conflict, and only with an open, owned DVB-S
  // device whose current record lies in another LNB band.
  if (record.TunerType != kTunerDVBS || !entries_[i]->HasOption(THardwareOption::SharedLNB)) return -1;
  for (int j = 0; j < Count(); ++j) {
    const TDVBHardware* hw = entries_[j]->Hardware.get();
    if (j != i && hw && hw->IsOpen() && hw->HasCurrent() && hw->TunerType() == kTunerDVBS &&
        !hw->Owners().empty() && !SameLNBBand(hw->CurrentRecord(), record))
      return j;
  }
  return -1;
}

int64_t TDVBDevice::OwnerCost(int j, TDeviceOwner* owner, uint16_t sid) {
  if (j < 0) return 0;
  const TDVBHardware* hw = entries_[j]->Hardware.get();
  if (!hw || !hw->IsOpen()) return 0;
  int64_t sum = 0;
  for (const TDeviceOwner* o : hw->Owners()) {
    if (o == owner) continue;
    // With a SID given, owners without a CI SID or with the same SID are not counted, since the CI
    // could serve the request beside them.
    if (sid != 0 && (o->CISID == 0 || o->CISID == sid)) continue;
    // An owner of a higher kind, or of the same kind and at least the same priority, blocks.
    // 0x200000 exceeds the 0x100000 margin SelectDevice adds, so the score goes negative and the
    // device is skipped. Lower owners add up: two of kind 1 with priority 3 cost 2 * (3 + 4096) =
    // 8198.
    if (o->Kind > owner->Kind || (o->Kind == owner->Kind && !(owner->Priority() > o->Priority()))) return 0x200000;
    sum += o->Priority() + 4096 * int64_t(o->Kind);
  }
  return sum;
}

int64_t TDVBDevice::ReleaseCost(int i, const TTuningRecord& record, TDeviceOwner* owner) {
  const TDVBHardware* hw = entries_[i]->Hardware.get();
  const bool open = hw && hw->IsOpen();
  const bool shareable = open && Shareable(*hw, record, owner);
  if (shareable) return 0;
  // This means the device could be shared except that the CI refuses, so only the owners whose CI
  // SID conflicts must go.
  const bool sharedAtAll = open && owner->Kind != kOwnerDefault && owner->Kind != kOwnerScanner &&
                           !(hw->OwnerKinds() & ((1u << kOwnerDefault) | (1u << kOwnerScanner))) &&
                           CanShare(*hw, record);
  int64_t cost = 0;
  if (!sharedAtAll) {
    // Without any sharing, the sibling's owners, the LNB-conflicting device's owners and this
    // device's own owners must all release.
    cost += OwnerCost(SiblingOf(i), owner, 0);
    cost += OwnerCost(LnbConflictOf(i, record), owner, 0);
    cost += OwnerCost(i, owner, 0);
  } else {
    cost += OwnerCost(i, owner, record.SID);  // shareable, but the CI refuses
  }
  return cost;
}

int TDVBDevice::SelectDevice(const TTuningRecord& record, TDeviceOwner* owner) {
  int best = -1;
  int64_t bestScore = -1;
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    TDeviceEntry& e = *entries_[i];
    if (!e.Status || !e.Present || !e.Selectable || e.TunerType != record.TunerType) continue;
    // Second-generation records on satellite or terrestrial tuners need the DVBS2 option.
    if (IsSecondGeneration(record) && (e.TunerType == kTunerDVBS || e.TunerType == kTunerDVBT) &&
        !e.HasOption(THardwareOption::DVBS2))
      continue;
    // Group g needs bit g of Groups. The default of 255 admits groups 0..7, and a group above 7 is
    // never served.
    if (record.Group > 7 || !(e.Groups & (1u << record.Group))) continue;
    // DeviceRestriction is an index into entries_; -1 allows every entry.
    if (owner->DeviceRestriction >= 0 && owner->DeviceRestriction != i) continue;
    if (IsEncrypted(record) && !e.HasOption(THardwareOption::HasCI)) continue;
    const TDVBHardware* hw = e.Hardware.get();
    const bool open = hw && hw->IsOpen();
    // A closed device claimed elsewhere is skipped without a cost.
    if (!open && InUseElsewhere(e)) continue;
    int64_t base;
    if (!open) {
      // With 4 entries, a closed entry scores 4 at index 0 and 1 at index 3. An open entry that is
      // idle or shareable scores 7, or 6 when the owner already holds it; being its only owner
      // gives 5, and an occupied device gives 1 or 0 before costs.
      base = count - i;
    } else if (hw->Owners().empty() || Shareable(*hw, record, owner)) {
      base = count + 2 + (hw->HasOwner(owner) ? 0 : 1);
    } else if (hw->Owners().size() == 1 && hw->HasOwner(owner)) {
      base = count + 1;
    } else {
      base = hw->HasOwner(owner) ? 1 : 0;
    }
    const int64_t score = base + 0x100000 - ReleaseCost(i, record, owner);
    // The strict > keeps the earliest index on ties, and a negative score is never chosen.
    if (score >= 0 && score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

void TDVBDevice::NotifyOwners(int j, TDeviceOwner* requester, bool all, uint16_t sid, bool includeRequester) {
  if (j < 0) return;
  TDVBHardware* hw = entries_[j]->Hardware.get();
  if (!hw) return;
  // Owners release re-entrantly: walk a copy and skip those already gone.
  const std::vector<TDeviceOwner*> owners = hw->Owners();
  for (TDeviceOwner* o : owners) {
    if (o == requester && !includeRequester) continue;
    // When not releasing all, only owners with a CI SID other than sid are asked.
    if (!all && (o->CISID == 0 || o->CISID == sid)) continue;
    TDVBHardware* now = entries_[j]->Hardware.get();
    // The check is made again before each call, because an earlier owner's release may have freed
    // the hardware or removed this owner.
    if (!now || !now->HasOwner(o)) continue;
    try {
      // A throwing owner is logged, and the rest are still notified.
      o->Notify(kNotifyRelease);
    } catch (const std::exception& ex) {
      DeviceLog(-1, "DoRelease", o->Name + " " + ex.what());
    } catch (...) {
      DeviceLog(-1, "DoRelease", o->Name);
    }
  }
}

void TDVBDevice::ReleaseConflicts(int i, const TTuningRecord& record, TDeviceOwner* owner) {
  TDVBHardware* hw = entries_[i]->Hardware.get();
  const bool open = hw && hw->IsOpen();
  // Shareable hardware needs no releases.
  if (open && Shareable(*hw, record, owner)) return;
  const bool sharedAtAll = open && owner->Kind != kOwnerDefault && owner->Kind != kOwnerScanner &&
                           !(hw->OwnerKinds() & ((1u << kOwnerDefault) | (1u << kOwnerScanner))) &&
                           CanShare(*hw, record);
  if (!sharedAtAll) {
    const int sib = SiblingOf(i);
    if (sib >= 0) {
      const auto& so = entries_[sib]->Hardware->Owners();
      // The requester itself is notified on the sibling only when it is the sibling's first owner.
      const bool requesterFirst = !so.empty() && so.front() == owner;
      NotifyOwners(sib, owner, true, 0, requesterFirst);
    }
    NotifyOwners(LnbConflictOf(i, record), owner, true, 0, false);
    NotifyOwners(i, owner, true, 0, false);
  } else {
    NotifyOwners(i, owner, false, record.SID, false);
  }
}

TDVBHardware* TDVBDevice::Allocate(const TTuningRecord& record, TDeviceOwner* owner) {
  if (!owner) return nullptr;
  const int i = SelectDevice(record, owner);
  if (i < 0) return nullptr;
  // Conflicting owners are asked to release before any hardware is created or opened.
  ReleaseConflicts(i, record, owner);
  TDeviceEntry& e = *entries_[i];
  if (!e.Hardware) {
    const TDeviceClass* cls = e.DeviceClass ? e.DeviceClass : DeviceClass(e.DeviceType);
    try {
      // A creation failure is logged and leaves Hardware null, which takes the failure path below.
      if (cls) e.Hardware = cls->CreateHardware(e, queue_);
    } catch (const std::exception& ex) {
      DeviceLog(-1, "AllocateHardware", owner->Name + " " + ex.what());
    }
  }
  bool ok = e.Hardware != nullptr;
  if (ok && !e.Hardware->IsOpen()) {
    // The instance table is claimed only for types below 4, and only when opening.
    const bool claimed = !registry_ || e.DeviceType >= 4 || registry_->UseDeviceShared(e.InstID, kDeviceClaimMore);
    ok = claimed && e.Hardware->Open();
  }
  if (!ok) {
    DeviceLog(-1, "AllocateHardware", owner->Name + " Open failed");
    if (e.Hardware) FreeHardware(e);
    if (registry_ && e.DeviceType < 4) registry_->UseDeviceShared(e.InstID, kDeviceRelease);
    // Try the next best device for this request only.
    e.Selectable = 0;
    TDVBHardware* other = Allocate(record, owner);
    e.Selectable = 1;
    return other;
  }
  TDVBHardware* hw = e.Hardware.get();
  // An owner that already holds the hardware is not added twice.
  if (!hw->HasOwner(owner)) hw->AddOwner(owner);
  DeviceLog(-1, "AllocateHardware", owner->Name + " " + e.Name);
  // The SID recorded here is what CIAccepts and OwnerCost compare other requests against;
  // free-to-air gives 0.
  owner->CISID = IsEncrypted(record) ? record.SID : 0;
  return hw;
}

void TDVBDevice::FreeHardware(TDeviceEntry& e) {
  // The hardware is moved out first, so the entry shows no hardware even when Close throws.
  std::unique_ptr<TDVBHardware> hw = std::move(e.Hardware);
  if (!hw) return;
  try {
    hw->Close();
    hw.reset();
    DeviceLog(-1, "AllocateHardware", e.Name + " Freed");
  } catch (const std::exception& ex) {
    DeviceLog(-1, "AllocateHardware", e.Name + " Free " + ex.what());
  }
}

void TDVBDevice::Release(TDVBHardware*& hardware, TDeviceOwner* owner) {
  TDVBHardware* hw = hardware;
  // The caller's pointer is cleared first, even when the hardware is not found.
  hardware = nullptr;
  const int i = IndexOfHardware(hw);
  if (i < 0 || !owner) return;
  TDeviceEntry& e = *entries_[i];
  DeviceLog(-1, "AllocateHardware", owner->Name + " " + e.Name + " Release");
  // An owner that does not hold this hardware only leaves the log line.
  if (!hw->HasOwner(owner)) return;
  try {
    // Errors from OwnerRemoved are swallowed, so the owner is still removed.
    hw->OwnerRemoved(owner);
  } catch (...) {
  }
  hw->RemoveOwner(owner);
  // The hardware is freed and its claim released only when no owner kind is left.
  if (hw->OwnerKinds() == 0) {
    DeviceLog(-1, "AllocateHardware", e.Name + " Free");
    FreeHardware(e);
    if (registry_ && e.DeviceType < 4) registry_->UseDeviceShared(e.InstID, kDeviceRelease);
    DeviceLog(-1, "AllocateHardware", "hamDeleted");
  }
}

void TDVBDevice::ReleaseAll() {
  for (auto& ep : entries_) {
    TDeviceEntry& e = *ep;
    if (!e.Hardware) continue;
    std::vector<TDeviceOwner*> owners = e.Hardware->Owners();
    // Owners are told in reverse order to clear. Each may call Release and free the hardware,
    // hence the check before every call.
    for (auto it = owners.rbegin(); it != owners.rend(); ++it) {
      if (!e.Hardware || !e.Hardware->HasOwner(*it)) continue;
      try {
        (*it)->Notify(kNotifyClearList);
      } catch (const std::exception& ex) {
        DeviceLog(-1, "DoRelease", (*it)->Name + " " + ex.what());
      } catch (...) {
        DeviceLog(-1, "DoRelease", (*it)->Name);
      }
    }
    // Hardware still held after every notification is freed anyway and logged.
    if (e.Hardware) {
      DeviceLog(-1, "DoRelease", e.Name + " Not released!!");
      FreeHardware(e);
      if (registry_ && e.DeviceType < 4) registry_->UseDeviceShared(e.InstID, kDeviceRelease);
    }
  }
}

}  // namespace orvane
