/*
 * Reads transponder lists in two text forms into TSatPos. The INI form has a [SATTYPE] header and
 * numbered [DVB] entries; the block form has key=value lines under bracketed headers with
 * DELIVERY_SYSTEM, FREQUENCY and related keys. ReadTransponderFile picks the form from the first
 * meaningful line. TSatList::Load gathers the lists of one tuner type from a folder and an
 * optional tree, and records unreadable files as issues. Each entry's fields are reused by tuner
 * type: Polarity holds the polarisation, QAM index or bandwidth, and for IPTV Symbolrate holds a
 * port.
 */
#include "scan/transponder_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "channels/tuning_record.h"
#include "common/ini_file.h"

namespace orvane {

namespace {

// 4 MiB; larger files are refused before being read.
constexpr uintmax_t kMaxListFile = 4u << 20;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Accepts only a whole trimmed decimal integer: "12a", "" and " " give no value, "-5" gives -5.
std::optional<int64_t> Number(std::string_view s) {
  s = Trim(s);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Negative values give 0, and values past 32 bits give UINT32_MAX.
uint32_t Clamp32(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); }

// Values above 999999 are taken as the next smaller unit.
uint32_t Scaled(int64_t v) { return Clamp32(v > 999999 ? (v + 500) / 1000 : v); }

// Stable, so entries with equal frequency keep their file order.
void SortEntries(TSatPos& pos) {
  std::stable_sort(pos.Entries.begin(), pos.Entries.end(),
                   [](const TTransponder& a, const TTransponder& b) { return a.Frequency < b.Frequency; });
}

// "2/3" -> 23, "9/10" -> 910; 0 for AUTO, NONE and the unknown.
uint8_t FecIndexOfFraction(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return 0;
  const auto a = Number(text.substr(0, slash)), b = Number(text.substr(slash + 1));
  if (!a || !b) return 0;
  // The numerator is scaled by 100 when the denominator has two digits: 9/10 gives 910, 3/5 gives
  // 35; FecIndexOfCode then maps the code.
  return FecIndexOfCode(*a * (*b >= 10 ? 100 : 10) + *b);
}

}  // namespace

// 4000-4999 cable, 5000-5999 terrestrial, 6000-6999 ATSC, 7000-7999 IPTV; every other value,
// negative ones included, is satellite.
uint8_t TunerTypeOfPosition(int32_t position) {
  if (position >= 4000 && position <= 4999) return kTunerDVBC;
  if (position >= 5000 && position <= 5999) return kTunerDVBT;
  if (position >= 6000 && position <= 6999) return kTunerATSC;
  if (position >= 7000 && position <= 7999) return kTunerIPTV;
  return kTunerDVBS;
}

// Both 910 and 91 give 9; unknown codes give 0.
uint8_t FecIndexOfCode(int64_t code) {
  switch (code) {
    case 12: return 1;
    case 23: return 2;
    case 34: return 3;
    case 56: return 4;
    case 78: return 5;
    case 89: return 6;
    case 35: return 7;
    case 45: return 8;
    case 910:
    case 91: return 9;
    default: return 0;
  }
}

std::optional<TTransponder> ParseTransponderEntry(std::string_view text, uint8_t tunerType) {
  std::vector<std::string_view> fields;
  // Splits on commas and trims each field. A field starting with '|' ends the entry, so whatever
  // follows is ignored. Empty fields are kept, so later fields stay at their positions.
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    std::string_view f = Trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!f.empty() && f.front() == '|') break;
    fields.push_back(f);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  auto num = [&](size_t i) { return i < fields.size() ? Number(fields[i]) : std::nullopt; };
  TTransponder t;
  const auto freq = num(0);
  // Only the frequency is required. Each tuner type then reads its fields in order and returns
  // what it has at the first missing field, leaving the rest at their defaults.
  if (!freq) return std::nullopt;
  switch (tunerType) {
    case kTunerDVBS: {
      // Values in the smaller unit are scaled down: 11720000 becomes 11720, and 27500000 becomes
      // 27500.
      t.Frequency = Scaled(*freq);
      if (fields.size() < 2 || fields[1].empty()) return t;
      // Polarity is either a number or a letter, where V gives 1 and anything else gives 0.
      if (auto p = num(1)) t.Polarity = static_cast<uint8_t>(*p);
      else t.Polarity = std::toupper(static_cast<unsigned char>(fields[1][0])) == 'V' ? 1 : 0;
      const auto sr = num(2);
      if (!sr) return t;
      t.Symbolrate = Scaled(*sr);
      const auto fec = num(3);
      if (!fec) return t;
      t.FEC = FecIndexOfCode(*fec);
      if (fields.size() < 5) return t;
      // A numeric modulation is taken as is. S2 or DVB-S2 sets kSatModSecondGen, S or DVB-S leaves
      // 0, and any other name returns early. A sixth field then adds 1, 2 or 3 for QPSK, 8PSK or
      // 16APSK.
      if (auto m = num(4)) {
        t.Modulation = static_cast<uint8_t>(*m);
      } else {
        const std::string sys = Upper(fields[4]);
        if (sys == "S2" || sys == "DVB-S2") t.Modulation = kSatModSecondGen;
        else if (sys != "DVB-S" && sys != "S") return t;
        if (fields.size() >= 6) {
          const std::string mod = Upper(fields[5]);
          if (mod == "QPSK") t.Modulation += 1;
          else if (mod == "8PSK") t.Modulation += 2;
          else if (mod == "16APSK") t.Modulation += 3;
        }
      }
      return t;
    }
    case kTunerDVBC: {
      t.Frequency = Clamp32(*freq);
      const auto qam = num(1);
      if (!qam) return t;
      // Cable keeps the QAM index in Polarity.
      t.Polarity = static_cast<uint8_t>(*qam);
      const auto sr = num(2);
      if (!sr) return t;
      t.Symbolrate = Scaled(*sr);
      const auto fec = num(3);
      if (!fec) return t;
      t.FEC = FecIndexOfCode(*fec);
      if (auto m = num(4)) t.Modulation = static_cast<uint8_t>(*m);
      return t;
    }
    case kTunerDVBT:
    case kTunerATSC: {
      t.Frequency = Clamp32(*freq);
      const auto bw = num(1);
      if (!bw) return t;
      // Terrestrial and ATSC keep the bandwidth in Polarity; the PLP is clamped to -1..65534.
      t.Polarity = static_cast<uint8_t>(*bw);
      const auto mod = num(2);
      if (!mod) return t;
      t.Modulation = static_cast<uint8_t>(*mod);
      if (auto plp = num(3)) t.PLP = static_cast<int32_t>(std::clamp<int64_t>(*plp, -1, 65534));
      return t;
    }
    default: {  // IPTV: address number and port
      t.Frequency = Clamp32(*freq);
      if (auto port = num(1)) t.Symbolrate = Clamp32(*port);
      return t;
    }
  }
}

// The name and position code come from [SATTYPE] keys 2 and 1, both required, and the code's range
// fixes the tuner type. Keys 3 to 6 fall back to 3, 9750, 10600 and 11700. European is set only
// for terrestrial lists whose name contains "(EUR)".
std::optional<TSatPos> ReadTransponderIni(std::string_view text, std::string* error, int* skipped) {
  TIniFile ini;
  ini.LoadFromString(text);
  auto fail = [&](const char* why) -> std::optional<TSatPos> {
    if (error) *error = why;
    return std::nullopt;
  };
  TSatPos pos;
  pos.Name = std::string(Trim(ini.ReadString("SATTYPE", "2")));
  const auto code = Number(ini.ReadString("SATTYPE", "1"));
  if (!code) return fail("no position code ([SATTYPE] 1)");
  if (pos.Name.empty()) return fail("no list name ([SATTYPE] 2)");
  pos.Position = static_cast<int32_t>(std::clamp<int64_t>(*code, INT32_MIN, INT32_MAX));
  pos.TunerType = TunerTypeOfPosition(pos.Position);
  pos.Stored = ini.ReadInteger("SATTYPE", "3", 3);
  pos.Lof1 = ini.ReadInteger("SATTYPE", "4", 9750);
  pos.Lof2 = ini.ReadInteger("SATTYPE", "5", 10600);
  pos.Switch = ini.ReadInteger("SATTYPE", "6", 11700);
  pos.European = pos.TunerType == kTunerDVBT && pos.Name.find("(EUR)") != std::string::npos;
  const int n = ini.ReadInteger("DVB", "0", 0);
  if (n < 1) return fail("no entries ([DVB] 0 below 1)");
  // The count comes from the file: never trust it past the keys there are.
  const int limit = std::min<int>(n, static_cast<int>(ini.ReadSection("DVB").size()));
  int bad = 0;
  for (int i = 1; i <= limit; ++i) {
    auto entry = ParseTransponderEntry(ini.ReadString("DVB", std::to_string(i)), pos.TunerType);
    if (entry) pos.Entries.push_back(*entry);
    else ++bad;
  }
  // Entries the count claims beyond the section's keys count as skipped along with unparsable
  // ones: a count of 10 with 8 keys, one of them bad, reports 3.
  bad += n - limit;
  if (skipped) *skipped = bad;
  SortEntries(pos);
  return pos;
}

std::optional<TSatPos> ReadDvbv5(std::string_view text, std::string name, std::string* error, int* skipped) {
  struct TBlock {
    std::string System;
    std::vector<std::pair<std::string, std::string>> Keys;
    std::string Get(const char* key) const {
      for (const auto& [k, v] : Keys)
        if (k == key) return v;
      return {};
    }
  };
  std::vector<TBlock> blocks;
  std::istringstream in{std::string(text)};
  std::string line;
  // Each '[' line opens a block. Lines before the first block and '#' lines are ignored. Keys and
  // values are upper-cased, so all comparisons below ignore case.
  while (std::getline(in, line)) {
    std::string_view l = Trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      blocks.emplace_back();
      continue;
    }
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos || blocks.empty()) continue;
    blocks.back().Keys.emplace_back(Upper(Trim(l.substr(0, eq))), Upper(Trim(l.substr(eq + 1))));
  }
  TSatPos pos;
  pos.Name = std::move(name);
  pos.Position = 0;
  int bad = 0;
  bool typed = false;
  // The first block with a known system and a positive frequency fixes the tuner type and the
  // position: 4000 cable, 5000 terrestrial, 6000 ATSC, 0 satellite, matching TunerTypeOfPosition.
  // Later blocks of another type are counted as skipped. Any system starting with DVBC counts as
  // cable.
  for (const TBlock& b : blocks) {
    const std::string sys = b.Get("DELIVERY_SYSTEM");
    uint8_t type;
    if (sys == "DVBS" || sys == "DVBS2" || sys == "TURBO") type = kTunerDVBS;
    else if (sys.rfind("DVBC", 0) == 0) type = kTunerDVBC;
    else if (sys == "DVBT" || sys == "DVBT2" || sys == "ISDBT" || sys == "DTMB") type = kTunerDVBT;
    else if (sys == "ATSC" || sys == "ATSCMH") type = kTunerATSC;
    else {
      ++bad;
      continue;
    }
    const auto freq = Number(b.Get("FREQUENCY"));
    if (!freq || *freq <= 0 || (typed && type != pos.TunerType)) {
      ++bad;
      continue;
    }
    if (!typed) {
      typed = true;
      pos.TunerType = type;
      pos.Position = type == kTunerDVBC ? 4000 : type == kTunerDVBT ? 5000 : type == kTunerATSC ? 6000 : 0;
    }
    TTransponder t;
    const std::string mod = b.Get("MODULATION");
    if (type == kTunerDVBS) {
      // Frequency and symbol rate are divided by 1000 with rounding: 10714250 gives 10714 and
      // 22000000 gives 22000. A missing symbol rate gives 0.
      t.Frequency = Clamp32((*freq + 500) / 1000);  // kHz
      const std::string pol = b.Get("POLARIZATION");
      // VERTICAL, V, RIGHT and R give 1; anything else, a missing value included, gives 0.
      t.Polarity = pol == "VERTICAL" || pol == "V" || pol == "RIGHT" || pol == "R" ? 1 : 0;
      t.Symbolrate = Clamp32((Number(b.Get("SYMBOL_RATE")).value_or(0) + 500) / 1000);
      t.FEC = FecIndexOfFraction(b.Get("INNER_FEC"));
      // DVBS2 sets kSatModSecondGen; QPSK, PSK/8 and APSK/16 then add 1, 2 or 3.
      if (sys == "DVBS2") t.Modulation |= kSatModSecondGen;
      t.Modulation += mod == "QPSK" ? 1 : mod == "PSK/8" ? 2 : mod == "APSK/16" ? 3 : 0;
    } else {
      t.Frequency = Clamp32((*freq + 500) / 1000);  // Hz
      if (type == kTunerDVBC) {
        t.Symbolrate = Clamp32((Number(b.Get("SYMBOL_RATE")).value_or(0) + 500) / 1000);
        t.FEC = FecIndexOfFraction(b.Get("INNER_FEC"));
        // QAM/16 to QAM/256 become 1 to 5; others, QAM/AUTO included, become 0.
        t.Polarity = mod == "QAM/16" ? 1 : mod == "QAM/32" ? 2 : mod == "QAM/64" ? 3 : mod == "QAM/128" ? 4
                   : mod == "QAM/256" ? 5 : 0;
      } else if (type == kTunerATSC) {
        t.Polarity = 6;
      } else {
        // A BANDWIDTH_HZ of at least 1 MHz gives whole MHz capped at 10, so 8000000 gives 8.
        // Otherwise the frequency decides: above 227000 kHz gives 8, else 7.
        const int64_t bw = Number(b.Get("BANDWIDTH_HZ")).value_or(0);
        t.Polarity = static_cast<uint8_t>(bw >= 1000000 ? std::min<int64_t>(bw / 1000000, 10)
                                                        : (t.Frequency > 227000 ? 8 : 7));
        if (sys == "DVBT2") t.Modulation |= kSatModSecondGen;
        // STREAM_ID becomes the PLP only for DVB-T2.
        if (auto plp = Number(b.Get("STREAM_ID")); plp && sys == "DVBT2")
          t.PLP = static_cast<int32_t>(std::clamp<int64_t>(*plp, -1, 65534));
      }
    }
    pos.Entries.push_back(t);
  }
  if (skipped) *skipped = bad;
  // skipped is set even when no entry was read.
  if (pos.Entries.empty()) {
    if (error) *error = "no transponder entry";
    return std::nullopt;
  }
  SortEntries(pos);
  return pos;
}

std::optional<TSatPos> ReadTransponderFile(const std::filesystem::path& path, std::string* error, int* skipped) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A missing path, or one that is not a regular file, is reported as unreadable.
  if (ec || !std::filesystem::is_regular_file(path, ec)) {
    if (error) *error = "cannot read " + path.string();
    return std::nullopt;
  }
  if (size > kMaxListFile) {
    if (error) *error = path.string() + " is too large for a transponder list";
    return std::nullopt;
  }
  std::ifstream f(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A read that stopped short of end of file counts as a failure.
  if (!f.good() && !f.eof()) {
    if (error) *error = "cannot read " + path.string();
    return std::nullopt;
  }
  // The INI form starts (after comments) with its [SATTYPE] section.
  bool ini = false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = Trim(line);
    // Blank lines and lines starting with # or ; are skipped. The first other line decides,
    // ignoring case; anything but [SATTYPE] means the block form.
    if (l.empty() || l.front() == '#' || l.front() == ';') continue;
    ini = Upper(l).rfind("[SATTYPE]", 0) == 0;
    break;
  }
  std::optional<TSatPos> pos = ini ? ReadTransponderIni(text, error, skipped)
                                   : ReadDvbv5(text, path.filename().string(), error, skipped);
  if (pos) pos->Source = path.string();
  return pos;
}

// Clears earlier lists and issues, so pointers from Find go stale. In folder, only files named
// TRANSPONDERS*.INI, in any case, are read, in sorted order. Lists of another tuner type are
// dropped silently; unreadable files become issues.
void TSatList::Load(uint8_t tunerType, const std::filesystem::path& folder, const std::filesystem::path& dvbv5Root) {
  lists_.clear();
  issues_.clear();
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (Upper(n).rfind("TRANSPONDERS", 0) == 0 && Upper(n).size() > 4 && Upper(n).substr(n.size() - 4) == ".INI")
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    std::string error;
    auto pos = ReadTransponderFile(p, &error);
    if (!pos) issues_.push_back(p.filename().string() + ": " + error);
    else if (pos->TunerType == tunerType) lists_.push_back(std::move(*pos));
  }
  if (dvbv5Root.empty()) return;
  std::vector<fs::path> v5;
  ec.clear();
  // Walks the tree recursively and skips every path containing dvb-legacy; a directory error ends
  // the walk with what was found so far. Files go through the same form detection, and each list
  // is renamed to its path relative to the root.
  for (fs::recursive_directory_iterator it(dvbv5Root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().string().find("dvb-legacy") == std::string::npos) v5.push_back(it->path());
  }
  std::sort(v5.begin(), v5.end());
  for (const fs::path& p : v5) {
    std::string error;
    auto pos = ReadTransponderFile(p, &error);
    if (!pos) {
      issues_.push_back(p.string() + ": " + error);
      continue;
    }
    if (pos->TunerType != tunerType) continue;
    pos->Name = p.lexically_relative(dvbv5Root).generic_string();
    lists_.push_back(std::move(*pos));
  }
}

// Returns the first list with exactly this name, or null.
const TSatPos* TSatList::Find(std::string_view name) const {
  for (const TSatPos& p : lists_)
    if (p.Name == name) return &p;
  return nullptr;
}

}  // namespace orvane
