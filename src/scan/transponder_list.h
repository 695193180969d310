#pragma once
// Transponder lists: the "Transponders*.ini" files of the configuration
// folder and the dvbv5 channel files of dtv-scan-tables (/usr/share/dvb),
// read into one model. A list (TSatPos) belongs to one delivery type; the
// lists of one reception type make a TSatList.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One transponder of a list, in the units of the tuning record: MHz for
// satellite, kHz for cable, terrestrial and ATSC; kSym/s (or the IPTV port).
struct TTransponder {
  uint32_t Frequency = 0;
  uint32_t Symbolrate = 0;
  uint8_t Polarity = 0;    // satellite polarisation (1 vertical), cable QAM index, bandwidth value in MHz
  uint8_t FEC = 0;         // FEC index (0 auto)
  uint8_t Modulation = 0;  // the SatModulation byte
  int32_t PLP = -1;        // -1 none
  friend bool operator==(const TTransponder&, const TTransponder&) = default;
};

struct TSatPos {
  std::string Name;
  int32_t Position = 0;  // [SATTYPE] 1
  int32_t Stored = 3;    // [SATTYPE] 3
  int32_t Lof1 = 9750, Lof2 = 10600, Switch = 11700;
  bool European = false;  // terrestrial list named "(EUR)"
  uint8_t TunerType = 1;  // kTunerDVBC .. kTunerIPTV
  std::vector<TTransponder> Entries;  // sorted by frequency
  std::string Source;                 // the file it was read from
};

// The delivery type of a position code: 4000-4999 cable, 5000-5999
// terrestrial, 6000-6999 ATSC, 7000-7999 IPTV, anything else satellite.
uint8_t TunerTypeOfPosition(int32_t position);

// FEC code of a list entry (12, 23, 34, ...) to the FEC index; 0 when unknown.
uint8_t FecIndexOfCode(int64_t code);

// Parses one comma-separated entry for a delivery type. Reading stops at the
// first field that is not a number where one is needed and at a field
// starting with "|". Nothing when not even the frequency is a number.
std::optional<TTransponder> ParseTransponderEntry(std::string_view text, uint8_t tunerType);

// Reads a "Transponders*.ini" document. Nothing (with a reason) when the
// name or position code is missing or the entry count is below 1. Entries
// that do not read are counted in `skipped`.
std::optional<TSatPos> ReadTransponderIni(std::string_view text, std::string* error = nullptr, int* skipped = nullptr);

// Reads a dvbv5 channel file (the dtv-scan-tables form: "[name]" blocks of
// KEY = VALUE lines). The list takes the delivery type of its first entry;
// blocks of another delivery type, or without a frequency, are counted in
// `skipped`. Nothing when no entry reads.
std::optional<TSatPos> ReadDvbv5(std::string_view text, std::string name, std::string* error = nullptr,
                                 int* skipped = nullptr);

// Reads a file of either form (dvbv5 when its first block is not [SATTYPE]).
// Files above 4 MiB are refused.
std::optional<TSatPos> ReadTransponderFile(const std::filesystem::path& path, std::string* error = nullptr,
                                           int* skipped = nullptr);

// The lists of one reception type.
class TSatList {
 public:
  // Reads every "Transponders*.ini" of `folder` (and, when given, every
  // dvbv5 file under `dvbv5Root`, named by its path below it, e.g.
  // "dvb-s/Astra-19.2E") whose delivery type is tunerType.
  void Load(uint8_t tunerType, const std::filesystem::path& folder, const std::filesystem::path& dvbv5Root = {});
  const std::vector<TSatPos>& Lists() const { return lists_; }
  const TSatPos* Find(std::string_view name) const;
  const std::vector<std::string>& Issues() const { return issues_; }

 private:
  std::vector<TSatPos> lists_;
  std::vector<std::string> issues_;
};

// The folder of the dtv-scan-tables files.
constexpr const char* kDvbv5Folder = "/usr/share/dvb";

}  // namespace orvane
