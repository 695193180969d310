#pragma once
// TSettings: the user's settings, "dvboptions.ini" in the configuration
// folder, held in memory for the whole run and written back at program end
// (also on SIGTERM/SIGINT/SIGHUP and at the end of the desktop session).
//
// Reads and writes work on the in-memory document; names match without
// regard to case. Integers are decimal and locale-free; booleans are "1"/"0"
// and read as true when the integer is not 0; floating-point values use the
// decimal separator of the user's locale (LC_NUMERIC of the environment).
//
// Threads: the main thread writes while device and playback threads read, so
// every access takes the store's shared lock (shared for reads, exclusive for
// writes and while saving).
//
// Saving is atomic (temporary file, fsync, rename): a crash while saving never
// leaves a half-written file, and a save that fails is logged and leaves the
// old file as it was. A file that exists but could not be read at start is
// never replaced by this run's (incomplete) document.
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ini_file.h"

namespace orvane {

class TLog;

// Typed keys of the catalogue: section, key and the default a reader gets
// when the key is missing or not of its type.
struct TBoolSetting {
  const char* Section;
  const char* Key;
  bool Default;
};
struct TIntSetting {
  const char* Section;
  const char* Key;
  int32_t Default;
};
struct TFloatSetting {
  const char* Section;
  const char* Key;
  double Default;
};
struct TTextSetting {
  const char* Section;
  const char* Key;
  const char* Default;
};

class TSettings {
 public:
  struct TOptions {
    char DecimalSeparator = 0;  // 0: the separator of the environment's LC_NUMERIC
    bool SaveOnDestroy = true;  // the destructor writes the file (program end)
    TLog* Log = nullptr;        // where failed saves are reported; null: the process log
  };

  // Reads the file at path; a missing or unreadable file gives an empty store.
  explicit TSettings(std::string path);
  TSettings(std::string path, TOptions options);
  ~TSettings();
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def = {}) const;
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  double ReadFloat(std::string_view section, std::string_view key, double def) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void WriteFloat(std::string_view section, std::string_view key, double value);

  bool Read(const TBoolSetting& s) const { return ReadBool(s.Section, s.Key, s.Default); }
  int32_t Read(const TIntSetting& s) const { return ReadInteger(s.Section, s.Key, s.Default); }
  double Read(const TFloatSetting& s) const { return ReadFloat(s.Section, s.Key, s.Default); }
  std::string Read(const TTextSetting& s) const { return ReadString(s.Section, s.Key, s.Default); }
  void Write(const TBoolSetting& s, bool v) { WriteBool(s.Section, s.Key, v); }
  void Write(const TIntSetting& s, int64_t v) { WriteInteger(s.Section, s.Key, v); }
  void Write(const TFloatSetting& s, double v) { WriteFloat(s.Section, s.Key, v); }
  void Write(const TTextSetting& s, std::string_view v) { WriteString(s.Section, s.Key, v); }

  bool ValueExists(std::string_view section, std::string_view key) const;
  bool SectionExists(std::string_view section) const;
  std::vector<std::string> ReadSection(std::string_view section) const;
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);
  // A copy of the whole document (options dialog, diagnostics).
  TIniFile Snapshot() const;

  // Writes the document now. False when the file could not be written (the
  // failure is logged at level 0 and the old file stays) or when the file
  // could not be read at start (it is kept rather than overwritten).
  bool Save();
  const std::string& Path() const { return path_; }
  char DecimalSeparator() const { return separator_; }
  // True when the file existed but could not be read at start.
  bool LoadFailed() const { return loadFailed_; }

 private:
  std::string path_;
  TOptions options_;
  char separator_ = '.';
  bool loadFailed_ = false;
  mutable std::shared_mutex lock_;  // guards ini_
  TIniFile ini_;
};

// The decimal separator of the environment's LC_NUMERIC ('.' when the locale
// is unknown or not installed).
char EnvironmentDecimalSeparator();

// The process's settings over ConfigFilePath("dvboptions.ini", copy default),
// created on first use.
TSettings& Settings();
// Writes the settings now without ending the store (end of the desktop
// session); false when they could not be written. Nothing happens (true) when
// the store was never created.
bool SaveSettingsNow();
// Module finalisation: writes the settings and destroys the store.
void DestroySettings();

// The recording folder used when "Recorder"/"Path" is missing: the user's
// videos folder, else the documents folder (XDG user folders, read from
// configHome + "/user-dirs.dirs"), else configFolder + "Capture/", which is
// created. Empty arguments take $HOME, $XDG_CONFIG_HOME (else ~/.config) and
// ConfigFolder(). The result ends with "/".
std::string DefaultRecordingFolder(std::string home = {}, std::string configHome = {},
                                   std::string configFolder = {});

// The keys of "dvboptions.ini" with their defaults. Keys whose default is not
// fixed say where it comes from.
namespace settings {

inline constexpr const char* kGeneral = "General";
inline constexpr TBoolSetting kFullscreen{kGeneral, "Fullscreen", false};
inline constexpr TBoolSetting kWidgetMode{kGeneral, "WidgetMode", false};
inline constexpr TBoolSetting kOnTop{kGeneral, "OnTop", false};
inline constexpr TTextSetting kShader{kGeneral, "Shader", "None"};
inline constexpr TFloatSetting kLastAudio{kGeneral, "LastAudio", 100.0};
// Empty: the first channel of the list is used.
inline constexpr TTextSetting kLastChannel{kGeneral, "LastChannel", ""};
inline constexpr TIntSetting kRatio{kGeneral, "Ratio", 0};
// Empty here; readers default to the language code of the user's locale from
// the DVB language table (its first three characters, lower-cased, are used).
inline constexpr TTextSetting kEPGLanguage{kGeneral, "EPGLanguage", ""};
inline constexpr TTextSetting kLanguage{kGeneral, "Language", "English"};
inline constexpr TBoolSetting kUpdateCheck{kGeneral, "UpdateCheck", true};
inline constexpr TBoolSetting kWaveOut{kGeneral, "WaveOut", true};
inline constexpr TIntSetting kProcessMask{kGeneral, "ProcessMask", -1};
inline constexpr TBoolSetting kSingleCPU{kGeneral, "SingleCPU", false};
inline constexpr TBoolSetting kSSaver{kGeneral, "SSaver", true};

inline constexpr const char* kEPG = "EPG";
inline constexpr TBoolSetting kDVBEPGAsAnsi{kEPG, "DVBEPGAsAnsi", false};
inline constexpr TBoolSetting kDVBEPGAsISO6937{kEPG, "DVBEPGAsISO6937", false};
inline constexpr TBoolSetting kBig5Old{kEPG, "Big5_old", false};

inline constexpr const char* kRecorder = "Recorder";
// Empty here; readers default to DefaultRecordingFolder().
inline constexpr TTextSetting kRecorderPath{kRecorder, "Path", ""};
inline constexpr TTextSetting kTimeshiftPath{kRecorder, "TimshiftPath", ""};
inline constexpr TIntSetting kEPGBefore{kRecorder, "EPGBefore", 2};
inline constexpr TIntSetting kEPGAfter{kRecorder, "EPGAfter", 2};
// What the options dialog shows (and then writes) when the keys are missing.
inline constexpr int32_t kEPGBeforeDialogDefault = 2;
inline constexpr int32_t kEPGAfterDialogDefault = 5;
inline constexpr TBoolSetting kRecAllAudio{kRecorder, "RecAllAudio", true};
inline constexpr TBoolSetting kRecTeletext{kRecorder, "RecTeletext", true};
inline constexpr TBoolSetting kRecDVBSub{kRecorder, "RecDVBSub", true};

inline constexpr const char* kMPEG = "MPEG";
inline constexpr TBoolSetting kDetectVideo{kMPEG, "DetectVideo", true};
inline constexpr TBoolSetting kDetectAudio{kMPEG, "DetectAudio", false};

inline constexpr const char* kDiSEqC = "DiSEqC";
inline constexpr TIntSetting kCity{kDiSEqC, "City", 319};

// One boolean per input plug-in, key = the plug-in's name; default true for
// the first plug-in found and false for the others.
inline constexpr const char* kInput = "Input";
inline TBoolSetting InputPluginEnabled(const char* pluginName, bool firstFound) {
  return TBoolSetting{kInput, pluginName, firstFound};
}

inline constexpr const char* kEqualizer = "Equalizer";
inline constexpr TBoolSetting kEqualizerActive{kEqualizer, "Active", false};
inline constexpr int kEqualizerBands = 10;
inline constexpr const char* kEqualizerBandKeys[kEqualizerBands] = {"Band0", "Band1", "Band2", "Band3", "Band4",
                                                                    "Band5", "Band6", "Band7", "Band8", "Band9"};
// Stored with the sign inverted.
inline TIntSetting EqualizerBand(int band) { return TIntSetting{kEqualizer, kEqualizerBandKeys[band], 0}; }
inline constexpr TIntSetting kEqualizerPreAmp{kEqualizer, "PreAmp", 0};

inline constexpr const char* kChannellist = "Channellist";
inline constexpr TBoolSetting kUseAVID{kChannellist, "UseAVID", true};
inline constexpr TIntSetting kItemIndex{kChannellist, "ItemIndex", 2};
inline constexpr TBoolSetting kShowChannelNr{kChannellist, "ShowChannelNr", false};
inline constexpr TBoolSetting kSortChannels{kChannellist, "SortChannels", false};
inline constexpr TBoolSetting kSortCategorie{kChannellist, "SortCategorie", false};
inline constexpr TBoolSetting kShowEPG{kChannellist, "ShowEPG", true};
inline constexpr TBoolSetting kFilterTV{kChannellist, "ftTV", false};
inline constexpr TBoolSetting kFilterRadio{kChannellist, "ftRadio", false};
inline constexpr TBoolSetting kFilterFTA{kChannellist, "ftFTA", false};
inline constexpr TBoolSetting kFilterEncrypted{kChannellist, "ftEncrypted", false};
inline constexpr TBoolSetting kFilterAC3{kChannellist, "ftAC3", false};
inline constexpr TBoolSetting kFilterFavorite{kChannellist, "ftFavorite", false};
inline constexpr TBoolSetting kFilterCanTune{kChannellist, "ftCanTune", false};

// Window geometry: a section named after the window's component name; the
// defaults are the window's design values.
inline constexpr const char* kLeft = "Left";
inline constexpr const char* kTop = "Top";
inline constexpr const char* kWidth = "Width";
inline constexpr const char* kHeight = "Height";
// Extra keys in the recorder window's section.
inline constexpr const char* kRecorderChannellistWidth = "Channellist";
inline constexpr const char* kRecorderChannellistVisible = "Channellistvisible";
inline constexpr bool kRecorderChannellistVisibleDefault = true;

// Playback graph configuration. Filter identity texts are "<name>|{clsid}".
inline constexpr TIntSetting kMediaTypeGroupCount{"MTG", "Count", 0};
inline constexpr const char* kMediaTypeGroupSection = "MediaTypeGroup";  // + n, from 1
inline constexpr const char* kMediaTypeGroupName = "Name";
inline constexpr const char* kMediaTypeGroupPreferred = "Preferred";
inline constexpr const char* kMediaTypeGroupCountKey = "Count";
inline constexpr const char* kMajorType = "MajorType";  // + m, ".SubCount", ".SubType" + k
inline constexpr const char* kSource = "Source";
inline constexpr TIntSetting kSourceTypeCount{kSource, "Type.Count", 0};
inline constexpr const char* kSourceType = "Type";  // + n + ".Name", ".Extensions", ...
inline constexpr TTextSetting kPreferredAudioRenderer{"Preferred", "PreferredAudioRenderer", ""};
inline constexpr TTextSetting kPreferredVideoRenderer{"Preferred", "PreferredVideoRenderer", ""};
inline constexpr TBoolSetting kIgnoreFilters{"Ignore", "Filters", true};
inline constexpr TBoolSetting kShowConfirmation{"Show", "Confirmation", false};
inline constexpr const char* kBlacklist = "Blacklist";
inline constexpr TIntSetting kBlacklistCount{kBlacklist, "Count", 0};
// Column layout of a list view, in a section named after the view.
inline constexpr const char* kColumns = "Columns";
inline constexpr const char* kColOrder = "ColOrder";
inline constexpr const char* kSortColumn = "SortColumn";
inline constexpr const char* kSortDirection = "SortDirection";

// Every key above with a fixed name, for listings and checks.
struct TCatalogueEntry {
  enum class TKind { Bool, Int, Float, Text } Kind;
  const char* Section;
  const char* Key;
  std::string DefaultText;  // as the store would write it
};
const std::vector<TCatalogueEntry>& Catalogue();

}  // namespace settings
}  // namespace orvane
