#pragma once
// TLog: the diagnostic log of the program, two files in the configuration
// folder: 0 = "Quenmarlo.log" (levels 0, 1 and 2), 1 = "svcrec.log" (level 100).
//
//   level 0    file 0, always
//   level 1    file 0, only with the switch "osddebug"
//   level 2    file 0, only with the switch "debug"
//   level 100  file 1, always
//   any other  nowhere (trace lines use -1 and 99)
//
// Every line is "dd.mm.yy hh:nn:ss.zzz" + text + CR LF, written with one
// write call while the file's own lock is held, so lines from many threads
// never mix. A file that grows past 4,194,304 bytes is renamed to ".bak"
// (replacing an older one) and the next line starts a new file.
//
// Threads: any thread may log. Each file's handle and byte count belong to
// that file's lock; the switches are fixed at construction.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "platform/sys/unique_fd.h"

namespace orvane {

struct TLogSwitches {
  bool Debug = false;     // "debug": level 2 is written
  bool OsdDebug = false;  // "osddebug": level 1 is written
};

// True when one of the arguments 1..argc-1 is "-" or "/" followed by name,
// compared without regard to case.
bool HasCommandLineSwitch(int argc, const char* const* argv, std::string_view name);
// The log switches of a command line.
TLogSwitches ReadLogSwitches(int argc, const char* const* argv);
// Process-wide switches used when the global log is created; read once from
// the program's arguments at start-up.
void SetLogSwitches(int argc, const char* const* argv);
void SetLogSwitches(TLogSwitches switches);
TLogSwitches LogSwitches();

// "dd.mm.yy hh:nn:ss.zzz" in local time; dots and colons in every locale.
std::string LogTimeStamp(std::chrono::system_clock::time_point when);
// The class name of a type as the log shows it: demangled, without namespaces
// or template arguments' namespaces ("orvane::TBDADevice" -> "TBDADevice").
std::string LogClassName(const std::type_info& type);

class TLog {
 public:
  static constexpr uint64_t kMaxFileSize = 4194304;
  static constexpr int kMainFile = 0;
  static constexpr int kServiceFile = 1;
  static constexpr int kFileCount = 2;
  static constexpr const char* kFileNames[kFileCount] = {"Quenmarlo.log", "svcrec.log"};

  // folder: where the two files live (trailing "/" optional).
  TLog(std::string folder, TLogSwitches switches);
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // The file a level goes to, or -1 when lines of that level are discarded.
  int FileFor(int level) const;
  bool Enabled(int level) const { return FileFor(level) >= 0; }

  // " %-20s %s": title left-aligned in 20 characters (never cut), then text.
  void Log(int level, std::string_view title, std::string_view text);
  // " %-20s %-16s %s" with a free label in place of a class name; an empty
  // label gives the first form.
  void Log(int level, std::string_view label, std::string_view title, std::string_view text);
  // The object form: the label is the object's class name; no object gives
  // the first form.
  template <class T>
    requires std::is_class_v<T>
  void Log(int level, const T* object, std::string_view title, std::string_view text) {
    if (Enabled(level)) Log(level, object ? LogClassName(typeid(*object)) : std::string(), title, text);
  }
  void Log(int level, std::nullptr_t, std::string_view title, std::string_view text) { Log(level, title, text); }

  // The number in decimal as text, then as the object form.
  template <class T>
  void LogNumber(int level, const T* object, int64_t number, std::string_view title) {
    if (Enabled(level)) Log(level, ClassOf(object), title, std::to_string(number));
  }
  void LogNumber(int level, std::nullptr_t, int64_t number, std::string_view title) {
    LogNumber<int>(level, nullptr, number, title);
  }
  // "<class> at 00000000: <message>" as text, then as the object form. The
  // address of the throw is not known in C++; it is shown as 00000000.
  template <class T>
  void LogException(int level, const T* object, const std::exception& e, std::string_view title) {
    if (Enabled(level)) Log(level, ClassOf(object), title, ExceptionText(e));
  }
  void LogException(int level, std::nullptr_t, const std::exception& e, std::string_view title) {
    LogException<int>(level, nullptr, e, title);
  }
  // "count: N", CR LF and 37 blanks, then "XX " per byte with another CR LF
  // and 37 blanks after every 15th byte; then as the first form.
  void LogHex(int level, std::string_view title, std::span<const uint8_t> bytes);
  // Time stamp + text + CR LF, for lines with a layout of their own (the
  // error handler's).
  void LogLine(int level, std::string_view text);

  static std::string ExceptionText(const std::exception& e);
  static std::string HexText(std::span<const uint8_t> bytes);
  // The text of a line after its time stamp, without CR LF.
  static std::string Format(std::string_view title, std::string_view text);
  static std::string Format(std::string_view label, std::string_view title, std::string_view text);

  std::string FilePath(int file) const;
  std::string BackupPath(int file) const;
  // Bytes the log counts in a file (0 before its first line).
  uint64_t ByteCount(int file) const;
  // Closes both files; the next line opens them again.
  void Close();
  // Lines lost because a file could not be opened or written (a full disk, a
  // folder that went away); the log carries on with the next line.
  uint64_t DroppedLines() const { return dropped_; }

 private:
  struct TFile {
    mutable std::mutex Lock;
    sys::TUniqueFd Fd;
    uint64_t Bytes = 0;
  };
  template <class T>
  static std::string ClassOf(const T* object) {
    if constexpr (std::is_class_v<T>) {
      if (object) return LogClassName(typeid(*object));
    }
    return {};
  }
  void Write(int file, std::string_view text);
  bool Open(TFile& f, int file);
  void Rotate(TFile& f, int file);

  std::string folder_;
  TLogSwitches switches_;
  TFile files_[kFileCount];
  std::atomic<uint64_t> dropped_{0};
};

// The process's log in the configuration folder, created on first use with
// the switches of SetLogSwitches.
TLog& Log();
// Module finalisation: closes the files and destroys the log.
void DestroyLog();

}  // namespace orvane
