#pragma once
// TErrorHandler: the last-resort logger for exceptions that reach the message
// loop (the program's QApplication::notify) or nobody at all (std::terminate).
// It appends one line to "Quenmarlo.log" and shows nothing to the user:
//   <time stamp> <exception class> raised by instance<sender> of class <class> at 00000000:<message>
// The address of a C++ throw is not known; it prints as 00000000.
#include <chrono>
#include <exception>
#include <string>

namespace orvane {

class TErrorHandler {
 public:
  // Who sent the event during which the exception was raised.
  struct TSender {
    bool IsComponent = false;  // false: "Non Class Object"
    std::string Name;          // component name; may be empty
    std::string ClassName;
  };

  // logPath: empty means ConfigFolder() + "Quenmarlo.log", written through
  // the process log (TLog) so that its lock and rotation apply; an explicit
  // path is appended to directly. The newest handler
  // becomes the process's handler until it is destroyed.
  explicit TErrorHandler(std::string logPath = {});
  ~TErrorHandler();
  TErrorHandler(const TErrorHandler&) = delete;
  TErrorHandler& operator=(const TErrorHandler&) = delete;

  static TErrorHandler* Current();
  const std::string& LogPath() const { return path_; }

  // Logs the exception held by e (call inside a catch block with
  // std::current_exception()). Never throws; a file that cannot be opened
  // or created drops the line.
  void HandleException(std::exception_ptr e, const TSender& sender) noexcept;

  static std::string FormatLine(std::chrono::system_clock::time_point when, const std::string& exceptionClass,
                                const TSender& sender, const std::string& message);
  // "dd.mm.yy hh:nn:ss.zzz", local time.
  static std::string TimeStamp(std::chrono::system_clock::time_point when);

 private:
  std::string path_;
  bool throughLog_;  // default path: write through the process log
  TErrorHandler* previous_;
  std::terminate_handler previousTerminate_;
};

}  // namespace orvane
