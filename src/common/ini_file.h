#pragma once
// TIniFile: the INI reader/writer behind every INI file of the program
// ("dvboptions.ini", "UserMode.ini", "hardware.ini", transponder lists, ...).
//
// - Section and key names match without regard to ASCII case; a file that
//   spells one section twice ("Channellist" and "ChannelList") is one section.
// - Order is kept: sections and keys stay where the file had them, new ones
//   are appended, and names keep the spelling they were first written with.
//   Comment lines (";" or "#") and blank lines survive a round trip.
// - Values are text (UTF-8 bytes kept as they are). Integers are written in
//   decimal and parsed without regard to the locale; a missing key or a value
//   that is not a number gives the caller's default.
// - Saving is atomic (common/atomic_file.h: temporary file in the same
//   folder, fsync, rename; regular files only, symbolic links followed).
//
// Not thread-safe by itself: owners that share a document guard it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/atomic_file.h"

namespace orvane {

class TIniFile {
 public:
  TIniFile() = default;
  // Reads the file at path (see LoadFromFile); a missing file gives an empty document.
  explicit TIniFile(std::string path);

  // Largest file LoadFromFile accepts; INI files of this program are far smaller.
  static constexpr uint64_t kMaxFileSize = 64ull << 20;

  enum class TLoadResult { Ok, Missing, Failed };
  // Replaces the document with the file's contents. Missing: empty document.
  // Failed (unreadable, a folder, larger than kMaxFileSize): empty document and
  // LastError() says why.
  TLoadResult LoadFromFile(const std::string& path);
  // Writes the whole document atomically; false (old file untouched) on failure.
  bool SaveToFile(const std::string& path) const;
  bool Save() const { return SaveToFile(path_); }

  // Text forms, for tests and for INI text read from elsewhere (archives).
  void LoadFromString(std::string_view text);
  std::string ToString() const;

  const std::string& Path() const { return path_; }
  void SetPath(std::string path) { path_ = std::move(path); }
  const std::string& LastError() const { return lastError_; }

  // Values. Reads never change the document.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def = {}) const;
  // 32-bit integer: decimal, or hexadecimal with "0x" or "$"; out of range gives def.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  int64_t ReadInt64(std::string_view section, std::string_view key, int64_t def) const;
  // True when the integer value is not 0; a value that is not a number gives def.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // Floating point with the given decimal separator ('.' also accepted).
  double ReadFloat(std::string_view section, std::string_view key, double def, char decimalSeparator = '.') const;
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void WriteFloat(std::string_view section, std::string_view key, double value, char decimalSeparator = '.');

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Section names in file order.
  std::vector<std::string> ReadSections() const;
  // Key names of a section in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // (key, value) pairs of a section in file order.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);
  void Clear();

 private:
  struct TLine {
    std::string Key;    // empty for a comment, blank or unparsable line
    std::string Value;  // the value, or the raw line when Key is empty
  };
  struct TSection {
    std::string Name;  // as first spelt; empty for lines before the first header
    std::vector<TLine> Lines;
    std::unordered_map<std::string, size_t> Index;  // folded key -> first line
    void Reindex();
  };

  const TSection* FindSection(std::string_view name) const;
  TSection* FindSection(std::string_view name);
  TSection& SectionFor(std::string_view name, bool separate = true);
  void ReindexSections();

  std::string path_;
  mutable std::string lastError_;
  bool bom_ = false;  // the file began with a UTF-8 byte order mark; kept on save
  std::vector<TSection> sections_;
  std::unordered_map<std::string, size_t> sectionIndex_;  // folded name -> position
};

// Lower-cases ASCII letters only (names in INI files are compared this way).
std::string FoldCase(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Locale-free number parsing of a whole (trimmed) text; nullopt when it is not one.
std::optional<int64_t> ParseInteger(std::string_view text);
std::optional<double> ParseFloat(std::string_view text, char decimalSeparator = '.');
std::string FormatFloat(double value, char decimalSeparator = '.');

}  // namespace orvane
