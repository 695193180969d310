/*
 * Turns command-line switches into process-wide log switches, formats time stamps, class names and
 * hex dumps, and appends each formatted line to one of two files under that file's own lock. A
 * file is opened lazily by the first line written to it, so after Close or a failed open the next
 * line simply tries again. A file past the size limit is renamed to its backup and replaced by a
 * new one on the next line. Log() builds a single TLog on first use from ConfigFolder and the
 * switches current at that moment, so SetLogSwitches must run before that first call to take
 * effect.
 */
#include "common/log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "common/config_folder.h"
#include "common/ini_file.h"

namespace orvane {
namespace {

// Guards g_switches; each TLog copies the switches when it is constructed, so a later change only
// reaches logs created afterwards.
std::mutex g_switchLock;
TLogSwitches g_switches;

// Columns are counted in characters, so UTF-8 titles line up like ASCII ones.
size_t CharCount(std::string_view s) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", two bytes, counts
  // as one character.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void AppendPadded(std::string& out, std::string_view s, size_t width) {
  out += s;
  // Pads only up to width; a 25-character title is kept whole and pushes the text right instead of
  // being cut.
  for (size_t n = CharCount(s); n < width; ++n) out += ' ';
}

constexpr std::string_view kHexIndent = "\r\n                                     ";  // CR LF + 37 blanks

}  // namespace

bool HasCommandLineSwitch(int argc, const char* const* argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    std::string_view a = argv[i];
    // The length check rejects "-" alone and longer words such as "-debugx"; argv[0] is skipped
    // because the loop starts at 1.
    if (a.size() == name.size() + 1 && (a[0] == '-' || a[0] == '/') && EqualsNoCase(a.substr(1), name)) return true;
  }
  return false;
}

TLogSwitches ReadLogSwitches(int argc, const char* const* argv) {
  return TLogSwitches{HasCommandLineSwitch(argc, argv, "debug"), HasCommandLineSwitch(argc, argv, "osddebug")};
}

void SetLogSwitches(int argc, const char* const* argv) { SetLogSwitches(ReadLogSwitches(argc, argv)); }

void SetLogSwitches(TLogSwitches switches) {
  std::lock_guard g(g_switchLock);
  g_switches = switches;
}

TLogSwitches LogSwitches() {
  std::lock_guard g(g_switchLock);
  return g_switches;
}

std::string LogTimeStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int milli = static_cast<int>(ms % 1000);
  // Before the epoch, ms is negative and % leaves a negative remainder: -1500 ms gives secs -1 and
  // milli -500, corrected here to secs -2 and milli 500.
  if (milli < 0) {
    milli += 1000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  // tm_mon is 0-based and tm_year counts from 1900, so % 100 gives the two-digit year; the fixed
  // format ignores the locale.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d.%03d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100,
                tm.tm_hour, tm.tm_min, tm.tm_sec, milli);
  return buf;
}

std::string LogClassName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  // Falls back to the raw mangled name when demangling fails.
  std::string full = status == 0 && demangled ? demangled.get() : type.name();
  // Drop every namespace qualifier, also inside template arguments.
  std::string out;
  size_t wordStart = 0;
  // wordStart marks where the current identifier began in out, and "::" cuts out back to it. For
  // "std::vector<orvane::TX>", "std" is dropped, "<" moves wordStart behind it, "orvane" is
  // dropped, leaving "vector<TX>".
  for (size_t i = 0; i < full.size(); ++i) {
    if (full[i] == ':' && i + 1 < full.size() && full[i + 1] == ':') {
      out.resize(wordStart);
      ++i;
      continue;
    }
    out += full[i];
    if (!(std::isalnum(static_cast<unsigned char>(full[i])) || full[i] == '_')) wordStart = out.size();
  }
  return out;
}

TLog::TLog(std::string folder, TLogSwitches switches) : folder_(std::move(folder)), switches_(switches) {
  // The trailing slash lets FilePath just append a file name.
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

TLog::~TLog() { Close(); }

int TLog::FileFor(int level) const {
  switch (level) {
    case 0: return kMainFile;
    case 1: return switches_.OsdDebug ? kMainFile : -1;
    case 2: return switches_.Debug ? kMainFile : -1;
    case 100: return kServiceFile;
    default: return -1;
  }
}

std::string TLog::Format(std::string_view title, std::string_view text) {
  std::string out = " ";
  AppendPadded(out, title, 20);
  out += ' ';
  out += text;
  return out;
}

std::string TLog::Format(std::string_view label, std::string_view title, std::string_view text) {
  if (label.empty()) return Format(title, text);
  std::string out = " ";
  AppendPadded(out, label, 20);
  out += ' ';
  AppendPadded(out, title, 16);
  out += ' ';
  out += text;
  return out;
}

std::string TLog::ExceptionText(const std::exception& e) {
  // typeid on the reference gives the dynamic type, so a derived exception shows its own class
  // name.
  return LogClassName(typeid(e)) + " at 00000000: " + e.what();
}

std::string TLog::HexText(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "count: " + std::to_string(bytes.size());
  out += kHexIndent;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // High nibble, then low nibble: 0xA7 gives "A7 ". With 16 bytes, 15 fill the first row and one
    // the second; exactly 15 bytes end with a trailing indent.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
    out += ' ';
    if ((i + 1) % 15 == 0) out += kHexIndent;
  }
  return out;
}

void TLog::Log(int level, std::string_view title, std::string_view text) {
  int file = FileFor(level);
  if (file >= 0) Write(file, Format(title, text));
}

void TLog::Log(int level, std::string_view label, std::string_view title, std::string_view text) {
  int file = FileFor(level);
  if (file >= 0) Write(file, Format(label, title, text));
}

void TLog::LogHex(int level, std::string_view title, std::span<const uint8_t> bytes) {
  int file = FileFor(level);
  if (file >= 0) Write(file, Format(title, HexText(bytes)));
}

void TLog::LogLine(int level, std::string_view text) {
  int file = FileFor(level);
  if (file >= 0) Write(file, text);
}

std::string TLog::FilePath(int file) const { return folder_ + kFileNames[file]; }

std::string TLog::BackupPath(int file) const {
  return std::filesystem::path(FilePath(file)).replace_extension(".bak").string();
}

uint64_t TLog::ByteCount(int file) const {
  std::lock_guard g(files_[file].Lock);
  return files_[file].Bytes;
}

void TLog::Close() {
  for (auto& f : files_) {
    std::lock_guard g(f.Lock);
    f.Fd.Reset();
    f.Bytes = 0;
  }
}

// On the first attempt, a file already past the limit is rotated and reopened fresh; on the
// second, the file is accepted whatever its size, so a failing rename costs no lines. O_APPEND
// puts every write at the current end of the file.
bool TLog::Open(TFile& f, int file) {
  std::string path = FilePath(file);
  for (int attempt = 0; attempt < 2; ++attempt) {
    f.Fd.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!f.Fd.Valid()) return false;
    struct stat st {};
    // If fstat fails, the count starts at 0, so this file is rotated only after the limit is
    // reached again.
    f.Bytes = ::fstat(f.Fd.Get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // A file left too large by an earlier run is rotated before the first
    // line; when the rename fails the old file is used and tried again later.
    if (f.Bytes <= kMaxFileSize || attempt == 1) return true;
    Rotate(f, file);
  }
  return f.Fd.Valid();
}

// Closing and zeroing first makes the next Write call Open; rename replaces an older backup, and
// its failure is ignored, in which case Open reopens the same large file.
void TLog::Rotate(TFile& f, int file) {
  f.Fd.Reset();
  f.Bytes = 0;
  std::rename(FilePath(file).c_str(), BackupPath(file).c_str());
}

void TLog::Write(int file, std::string_view text) {
  // The line is fully built before the file lock is taken, so formatting never holds other threads
  // back.
  std::string line = LogTimeStamp(std::chrono::system_clock::now());
  line += text;
  line += "\r\n";
  TFile& f = files_[file];
  std::lock_guard g(f.Lock);
  if (!f.Fd.Valid() && !Open(f, file)) {
    ++dropped_;  // the next line tries again
    return;
  }
  ssize_t n;
  // Retries only writes interrupted by a signal; a short write is not continued, its bytes still
  // count in Bytes, and the line counts as dropped.
  do {
    n = ::write(f.Fd.Get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n > 0) f.Bytes += static_cast<uint64_t>(n);
  if (n != static_cast<ssize_t>(line.size())) ++dropped_;
  // Checked after the write, so a file may end up to one line past the limit before it is renamed.
  if (f.Bytes > kMaxFileSize) Rotate(f, file);
}

namespace {
std::mutex g_logLock;
std::unique_ptr<TLog> g_logOwner;  // guarded by g_logLock
std::atomic<TLog*> g_log{nullptr};
}  // namespace

// The fast path needs only the acquire load; the release store below publishes a fully constructed
// log to threads taking that path.
TLog& Log() {
  if (TLog* log = g_log.load(std::memory_order_acquire)) return *log;
  std::lock_guard g(g_logLock);
  if (!g_logOwner) {
    g_logOwner = std::make_unique<TLog>(ConfigFolder(), LogSwitches());
    g_log.store(g_logOwner.get(), std::memory_order_release);
  }
  return *g_logOwner;
}

void DestroyLog() {
  // Clearing the pointer sends later callers into the locked path, where Log() creates a new log
  // after this reset.
  std::lock_guard g(g_logLock);
  g_log.store(nullptr);
  g_logOwner.reset();
}

}  // namespace orvane
