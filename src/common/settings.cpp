/*
 * Holds the user's settings as a TIniFile document behind a shared_mutex. The file is loaded once
 * at construction and written back through WriteFileAtomically on Save or at destruction. If
 * loading fails, loadFailed_ is set and Save then refuses to overwrite the file. A process-wide
 * store is created lazily under its own mutex. The file also derives a default recording folder
 * from the XDG user-folder file and builds a catalogue of the fixed keys with their defaults in
 * stored form.
 */
#include "common/settings.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/config_folder.h"
#include "common/log.h"

namespace orvane {

char EnvironmentDecimalSeparator() {
  // An empty locale name takes LC_NUMERIC from the environment; if that locale cannot be created,
  // '.' is used.
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (!loc) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  // A missing, empty or multi-byte radix cannot be held in one char, so '.' is used instead.
  char sep = radix && radix[0] && !radix[1] ? radix[0] : '.';
  freelocale(loc);
  return sep;
}

TSettings::TSettings(std::string path) : TSettings(std::move(path), TOptions{}) {}

TSettings::TSettings(std::string path, TOptions options) : path_(std::move(path)), options_(options) {
  // The separator is fixed for the store's lifetime and passed to every float read and write.
  separator_ = options_.DecimalSeparator ? options_.DecimalSeparator : EnvironmentDecimalSeparator();
  // Only the Failed result marks the store; any other result leaves loadFailed_ false, so Save may
  // write.
  if (ini_.LoadFromFile(path_) == TIniFile::TLoadResult::Failed) {
    loadFailed_ = true;
    TLog& log = options_.Log ? *options_.Log : Log();
    log.Log(0, "TSettings", "Load", ini_.LastError() + "; defaults are used and the file is kept");
  }
}

TSettings::~TSettings() {
  if (options_.SaveOnDestroy) Save();
}

bool TSettings::Save() {
  TLog& log = options_.Log ? *options_.Log : Log();
  if (loadFailed_) {
    log.Log(0, "TSettings", "Save", "\"" + path_ + "\" was not readable at start; not replaced");
    return false;
  }
  std::string text;
  {
    // The document is serialised under the shared lock, and the file is written after the lock is
    // released. Writers are blocked only while the text is built, not during disk I/O.
    std::shared_lock g(lock_);
    text = ini_.ToString();
  }
  std::string error;
  if (WriteFileAtomically(path_, text, &error)) return true;
  log.Log(0, "TSettings", "Save", error);
  return false;
}

std::string TSettings::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  // Each reader takes the shared lock and each writer the unique lock, then delegates to ini_.
  // Readers on other threads can therefore run together, but never alongside a write.
  std::shared_lock g(lock_);
  return ini_.ReadString(section, key, def);
}

int32_t TSettings::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  std::shared_lock g(lock_);
  return ini_.ReadInteger(section, key, def);
}

bool TSettings::ReadBool(std::string_view section, std::string_view key, bool def) const {
  std::shared_lock g(lock_);
  return ini_.ReadBool(section, key, def);
}

double TSettings::ReadFloat(std::string_view section, std::string_view key, double def) const {
  std::shared_lock g(lock_);
  return ini_.ReadFloat(section, key, def, separator_);
}

void TSettings::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::unique_lock g(lock_);
  ini_.WriteString(section, key, value);
}

void TSettings::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  std::unique_lock g(lock_);
  ini_.WriteInteger(section, key, value);
}

void TSettings::WriteBool(std::string_view section, std::string_view key, bool value) {
  std::unique_lock g(lock_);
  ini_.WriteBool(section, key, value);
}

void TSettings::WriteFloat(std::string_view section, std::string_view key, double value) {
  std::unique_lock g(lock_);
  ini_.WriteFloat(section, key, value, separator_);
}

bool TSettings::ValueExists(std::string_view section, std::string_view key) const {
  std::shared_lock g(lock_);
  return ini_.ValueExists(section, key);
}

bool TSettings::SectionExists(std::string_view section) const {
  std::shared_lock g(lock_);
  return ini_.SectionExists(section);
}

std::vector<std::string> TSettings::ReadSection(std::string_view section) const {
  std::shared_lock g(lock_);
  return ini_.ReadSection(section);
}

std::vector<std::pair<std::string, std::string>> TSettings::ReadSectionValues(std::string_view section) const {
  std::shared_lock g(lock_);
  return ini_.ReadSectionValues(section);
}

void TSettings::EraseSection(std::string_view section) {
  std::unique_lock g(lock_);
  ini_.EraseSection(section);
}

void TSettings::DeleteKey(std::string_view section, std::string_view key) {
  std::unique_lock g(lock_);
  ini_.DeleteKey(section, key);
}

// Returns a copy made under the shared lock, so the caller can inspect it without holding any
// lock.
TIniFile TSettings::Snapshot() const {
  std::shared_lock g(lock_);
  return ini_;
}

// ---------------------------------------------------------------------------

namespace {
std::mutex g_settingsLock;
std::unique_ptr<TSettings> g_settings;  // guarded by g_settingsLock
}  // namespace

TSettings& Settings() {
  // The mutex guards only the creation of the store. The returned reference is used unlocked, and
  // each access then relies on the store's own lock_.
  std::lock_guard g(g_settingsLock);
  if (!g_settings) g_settings = std::make_unique<TSettings>(ConfigFilePath("dvboptions.ini", true));
  return *g_settings;
}

bool SaveSettingsNow() {
  std::lock_guard g(g_settingsLock);
  // With no store yet there is nothing to save, and the result is true.
  return !g_settings || g_settings->Save();
}

void DestroySettings() {
  std::unique_ptr<TSettings> gone;
  {
    std::lock_guard g(g_settingsLock);
    // After the move, a call to Settings() would build a fresh store from the file.
    gone = std::move(g_settings);
  }
  // Saved by the destructor, outside the accessor's lock.
}

// ---------------------------------------------------------------------------

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// XDG_<NAME>_DIR from user-dirs.dirs ("$HOME/Videos" or an absolute path);
// empty when unset, disabled (the home folder itself) or missing.
std::string UserDir(const TIniFile& dirs, const std::string& home, const char* name, const char* fallback) {
  // The XDG keys are read from the nameless section of the parsed file.
  std::string value = dirs.ReadString("", std::string("XDG_") + name + "_DIR");
  // Worked trace with home "/home/u": "\"$HOME/Videos\"" loses its quotes, then $HOME is replaced,
  // giving "/home/u/Videos".
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
  // If the key is absent, home plus the fallback name is tried; with no home, the result is empty.
  if (value.empty()) value = home.empty() ? std::string() : home + "/" + fallback;
  if (value.empty() || value.front() != '/') return {};
  auto normal = [](const std::string& p) { return WithSlash(std::filesystem::path(p).lexically_normal().string()); };
  // Paths are compared after lexical normalisation with a trailing slash, so "/home/u/." equals
  // "/home/u". A folder set to the home folder itself counts as disabled.
  if (normal(value) == normal(home)) return {};
  // A folder that does not exist yields empty, so the caller falls through to the next candidate.
  return IsFolder(value) ? WithSlash(value) : std::string();
}

}  // namespace

std::string DefaultRecordingFolder(std::string home, std::string configHome, std::string configFolder) {
  if (home.empty()) {
    const char* h = std::getenv("HOME");
    home = h ? h : "";
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (configHome.empty()) {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is used only when it is absolute; otherwise home + "/.config" is used, or
    // nothing when home is empty.
    configHome = x && x[0] == '/' ? x : (home.empty() ? std::string() : home + "/.config");
  }
  TIniFile dirs;
  if (!configHome.empty()) dirs.LoadFromFile(WithSlash(configHome) + "user-dirs.dirs");
  // Videos is tried before Documents; the first usable folder wins.
  for (auto [name, fallback] : {std::pair{"VIDEOS", "Videos"}, std::pair{"DOCUMENTS", "Documents"}}) {
    std::string dir = UserDir(dirs, home, name, fallback);
    if (!dir.empty()) return dir;
  }
  if (configFolder.empty()) configFolder = ConfigFolder();
  std::string capture = WithSlash(configFolder) + "Capture/";
  std::error_code ec;
  // The error code is not inspected; the Capture path is returned whether or not it could be
  // created.
  std::filesystem::create_directories(capture, ec);
  return capture;
}

// ---------------------------------------------------------------------------

namespace settings {
namespace {

using TKind = TCatalogueEntry::TKind;
// Defaults are rendered in the stored form: booleans as "1"/"0", integers in decimal, floats
// through FormatFloat.
TCatalogueEntry Entry(const TBoolSetting& s) { return {TKind::Bool, s.Section, s.Key, s.Default ? "1" : "0"}; }
TCatalogueEntry Entry(const TIntSetting& s) { return {TKind::Int, s.Section, s.Key, std::to_string(s.Default)}; }
TCatalogueEntry Entry(const TFloatSetting& s) { return {TKind::Float, s.Section, s.Key, FormatFloat(s.Default)}; }
TCatalogueEntry Entry(const TTextSetting& s) { return {TKind::Text, s.Section, s.Key, s.Default}; }

}  // namespace

const std::vector<TCatalogueEntry>& Catalogue() {
  // The static is built once, on first call, and C++ initialises it even if several threads call
  // at once. The equalizer bands are inserted between Active and PreAmp, so the order follows the
  // header.
  static const std::vector<TCatalogueEntry> entries = [] {
    std::vector<TCatalogueEntry> e = {
        Entry(kFullscreen), Entry(kWidgetMode), Entry(kOnTop), Entry(kShader), Entry(kLastAudio),
        Entry(kLastChannel), Entry(kRatio), Entry(kEPGLanguage), Entry(kLanguage), Entry(kUpdateCheck),
        Entry(kWaveOut), Entry(kProcessMask), Entry(kSingleCPU), Entry(kSSaver),
        Entry(kDVBEPGAsAnsi), Entry(kDVBEPGAsISO6937), Entry(kBig5Old),
        Entry(kRecorderPath), Entry(kTimeshiftPath), Entry(kEPGBefore), Entry(kEPGAfter), Entry(kRecAllAudio),
        Entry(kRecTeletext), Entry(kRecDVBSub),
        Entry(kDetectVideo), Entry(kDetectAudio), Entry(kCity), Entry(kEqualizerActive)};
    // EqualizerBand indexes kEqualizerBandKeys, and the bound kEqualizerBands keeps b inside that
    // array (Band0 to Band9).
    for (int b = 0; b < kEqualizerBands; ++b) e.push_back(Entry(EqualizerBand(b)));
    for (auto x : {Entry(kEqualizerPreAmp), Entry(kUseAVID), Entry(kItemIndex), Entry(kShowChannelNr),
                   Entry(kSortChannels), Entry(kSortCategorie), Entry(kShowEPG), Entry(kFilterTV),
                   Entry(kFilterRadio), Entry(kFilterFTA), Entry(kFilterEncrypted), Entry(kFilterAC3),
                   Entry(kFilterFavorite), Entry(kFilterCanTune), Entry(kMediaTypeGroupCount),
                   Entry(kSourceTypeCount), Entry(kPreferredAudioRenderer), Entry(kPreferredVideoRenderer),
                   Entry(kIgnoreFilters), Entry(kShowConfirmation), Entry(kBlacklistCount)})
      e.push_back(std::move(x));
    return e;
  }();
  return entries;
}

}  // namespace settings
}  // namespace orvane
