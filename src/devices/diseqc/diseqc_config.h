#pragma once
// "DiSEqC.ini" in the configuration folder: the viewer's site (section
// "DiSEqC", "Latitude" and "Longitude", decimal numbers with "." or ",") and
// the user's command sequences (section "Commands2", one per DiSEqC value,
// keys of four digits with leading zeros: "0192=[E0 31 6E 00 00]").
//
// The process reads the file once, on first use; the options dialog replaces
// the site when the user chooses a city and saves the file.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "devices/diseqc/usals.h"

namespace orvane {

class TIniFile;

class TDiSEqCConfig {
 public:
  // What loading found unusable; the values are left out (the site's become 0).
  struct TLoadStats {
    int BadSite = 0;         // latitude or longitude not a number or out of range
    int BadKeys = 0;         // "Commands2" keys that are not a DiSEqC value, or repeated
    int BadSequences = 0;    // sequences that do not parse (kept: they send nothing)
    friend bool operator==(const TLoadStats&, const TLoadStats&) = default;
  };

  TSiteLocation Site;

  void Load(const TIniFile& ini);
  // A missing file gives the defaults; false only when the file exists and
  // could not be read.
  bool LoadFromFile(const std::string& path);
  // Writes the site and the sequences into the document, keeping the rest.
  void Save(TIniFile& ini) const;
  // Updates the file (keeping its other content) atomically.
  bool SaveToFile(const std::string& path) const;

  // The sequence text for a DiSEqC value; null when there is none.
  const std::string* Sequence(uint16_t value) const;
  void SetSequence(uint16_t value, std::string text);
  void RemoveSequence(uint16_t value);
  const std::map<uint16_t, std::string>& Sequences() const { return sequences_; }

  // Replaces the site with a city of the built-in table; false (site kept)
  // for an index outside the table.
  bool ChooseCity(int index);

  const TLoadStats& Stats() const { return stats_; }

 private:
  std::map<uint16_t, std::string> sequences_;
  TLoadStats stats_;
};

inline constexpr const char* kDiSEqCIniName = "DiSEqC.ini";

// The process-wide configuration, read from the configuration folder's
// "DiSEqC.ini" on the first call. The snapshot handed out stays valid while
// the caller holds it; SetDiSEqCConfig replaces it for later callers.
std::shared_ptr<const TDiSEqCConfig> DiSEqCConfig();
void SetDiSEqCConfig(std::shared_ptr<const TDiSEqCConfig> config);

}  // namespace orvane
