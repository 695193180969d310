/*
 * Reads and writes the viewer's site and the per-value command sequences of an ini document, and
 * keeps one process-wide copy. Load resets the object, reads two degree values and every
 * "Commands2" entry, and counts rejects in stats_; LoadFromFile logs those counts. Save touches
 * only the site keys and the "Commands2" section, and SaveToFile first reads the existing file so
 * its other sections are written back. DiSEqCConfig loads lazily under a mutex; SetDiSEqCConfig
 * swaps the shared pointer, and holders of an older snapshot keep it.
 */
#include "devices/diseqc/diseqc_config.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "common/config_folder.h"
#include "common/ini_file.h"
#include "devices/diseqc/city_table.h"
#include "devices/diseqc/command_sequence.h"
#include "devices/device_log.h"

namespace orvane {

namespace {

constexpr const char* kSiteSection = "DiSEqC";
constexpr const char* kSequenceSection = "Commands2";

// A "Commands2" key: decimal digits naming a 16-bit DiSEqC value.
std::optional<uint16_t> SequenceKey(std::string_view key) {
  // Five digits cover 65535. "192" and "0192" both give 192, so a file holding both counts the
  // second as a bad key. "65536" fails below.
  if (key.empty() || key.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(v);
}

double ReadDegrees(const TIniFile& ini, const char* key, double limit, int& bad) {
  const auto text = ini.Find(kSiteSection, key);
  // A missing key gives 0 without being counted as bad.
  if (!text) return 0;
  // "." or "," as the decimal separator.
  const auto v = ParseFloat(*text, ',');
  // The negated comparison also rejects NaN, since any comparison with NaN is false.
  if (!v || !(std::fabs(*v) <= limit)) {
    ++bad;
    return 0;
  }
  return *v;
}

std::string KeyText(uint16_t value) {
  char buf[8];
  // 192 becomes "0192". Values above 9999 simply take five digits.
  std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(value));
  return buf;
}

}  // namespace

void TDiSEqCConfig::Load(const TIniFile& ini) {
  *this = TDiSEqCConfig{};
  Site.Latitude = ReadDegrees(ini, "Latitude", 90, stats_.BadSite);
  Site.Longitude = ReadDegrees(ini, "Longitude", 180, stats_.BadSite);
  for (auto& [key, text] : ini.ReadSectionValues(kSequenceSection)) {
    const auto value = SequenceKey(key);
    // The first entry for a value wins, and later duplicates are only counted.
    if (!value || sequences_.count(*value)) {
      ++stats_.BadKeys;
      continue;
    }
    // An unparsable text is still stored, so Save writes it back unchanged; it is only rejected
    // when a tune parses it.
    if (!ParseCommandSequence(text)) ++stats_.BadSequences;
    sequences_.emplace(*value, text);
  }
}

bool TDiSEqCConfig::LoadFromFile(const std::string& path) {
  TIniFile ini;
  const auto result = ini.LoadFromFile(path);
  // Load runs whatever the read result was, so the object is reset either way.
  Load(ini);
  if (stats_.BadSite || stats_.BadKeys || stats_.BadSequences)
    DeviceLog(0, "DiSEqC",
              path + ": " + std::to_string(stats_.BadSite) + " bad site values, " + std::to_string(stats_.BadKeys) +
                  " bad keys, " + std::to_string(stats_.BadSequences) + " invalid sequences");
  return result != TIniFile::TLoadResult::Failed;
}

void TDiSEqCConfig::Save(TIniFile& ini) const {
  ini.WriteFloat(kSiteSection, "Latitude", Site.Latitude);
  ini.WriteFloat(kSiteSection, "Longitude", Site.Longitude);
  // The section is erased before rewriting, so a removed sequence disappears from the file.
  ini.EraseSection(kSequenceSection);
  for (const auto& [value, text] : sequences_) ini.WriteString(kSequenceSection, KeyText(value), text);
}

bool TDiSEqCConfig::SaveToFile(const std::string& path) const {
  TIniFile ini;
  // A file that exists but cannot be read is not replaced by this one.
  if (ini.LoadFromFile(path) == TIniFile::TLoadResult::Failed) return false;
  Save(ini);
  return ini.SaveToFile(path);
}

const std::string* TDiSEqCConfig::Sequence(uint16_t value) const {
  auto it = sequences_.find(value);
  // The pointer stays valid until that value is removed or the object is destroyed. Inserting
  // other values into the map does not move it.
  return it == sequences_.end() ? nullptr : &it->second;
}

void TDiSEqCConfig::SetSequence(uint16_t value, std::string text) { sequences_[value] = std::move(text); }

void TDiSEqCConfig::RemoveSequence(uint16_t value) { sequences_.erase(value); }

bool TDiSEqCConfig::ChooseCity(int index) {
  const TCity* city = CityAt(index);
  if (!city) return false;
  Site.Latitude = city->Latitude;
  Site.Longitude = city->Longitude;
  return true;
}

namespace {
std::mutex g_configLock;
std::shared_ptr<const TDiSEqCConfig> g_config;
}  // namespace

std::shared_ptr<const TDiSEqCConfig> DiSEqCConfig() {
  std::lock_guard<std::mutex> g(g_configLock);
  // The first caller reads the file while holding the lock, and the others wait for it. A failed
  // read still installs the resulting config, so the file is not retried.
  if (!g_config) {
    auto config = std::make_shared<TDiSEqCConfig>();
    config->LoadFromFile(ConfigFilePath(kDiSEqCIniName, true));
    g_config = std::move(config);
  }
  return g_config;
}

void SetDiSEqCConfig(std::shared_ptr<const TDiSEqCConfig> config) {
  std::lock_guard<std::mutex> g(g_configLock);
  // A null config makes the next DiSEqCConfig call reload the file. Callers holding the old
  // pointer are unaffected.
  g_config = std::move(config);
}

}  // namespace orvane
