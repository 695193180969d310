/*
 * Logs exceptions of last resort for the whole process. Constructing a handler makes it current
 * through an atomic pointer and installs OnTerminate, and the destructor puts back what it
 * replaced. HandleException rethrows the exception to learn its class and message, builds one
 * line, then hands it to the process log or appends it to the explicit file. OnTerminate logs the
 * exception in flight, then aborts.
 */
#include "app/error_handler.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>

#include "common/config_folder.h"
#include "common/log.h"
#include "platform/sys/unique_fd.h"

namespace orvane {
namespace {

// Atomic because the terminate hook reads it on whichever thread terminates.
std::atomic<TErrorHandler*> gCurrent{nullptr};

std::string Demangled(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string s = status == 0 && name ? name.get() : mangled;
  // The class name without its namespaces, as the log shows classes.
  size_t colon = s.rfind("::", s.find('<'));
  if (colon != std::string::npos && s.find('<') == std::string::npos) s = s.substr(colon + 2);
  return s;
}

void DescribeException(std::exception_ptr e, std::string& cls, std::string& message) {
  cls = "unknown exception";
  message.clear();
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    cls = Demangled(typeid(ex).name());
    message = ex.what();
  } catch (...) {
    // Non-std throws have no what(), so the class comes from the active exception's type; a thrown
    // int logs as "int".
    if (const std::type_info* t = abi::__cxa_current_exception_type()) cls = Demangled(t->name());
  }
}

void OnTerminate() {
  if (TErrorHandler* h = gCurrent.load()) {
    TErrorHandler::TSender sender;
    sender.ClassName = "std::terminate";
    h->HandleException(std::current_exception(), sender);
  }
  std::abort();
}

}  // namespace

TErrorHandler::TErrorHandler(std::string logPath)
    : path_(logPath.empty() ? ConfigFolder() + "Quenmarlo.log" : logPath),
      throughLog_(logPath.empty()),
      previous_(gCurrent.exchange(this)),
      previousTerminate_(std::set_terminate(OnTerminate)) {}

TErrorHandler::~TErrorHandler() {
  TErrorHandler* self = this;
  // Restores the previous handler only if this one is still current, so a newer live handler stays
  // in place.
  gCurrent.compare_exchange_strong(self, previous_);
  std::set_terminate(previousTerminate_);
}

TErrorHandler* TErrorHandler::Current() { return gCurrent.load(); }

std::string TErrorHandler::TimeStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  std::time_t t = system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
  // Times before the epoch give a negative remainder: -250 becomes 750.
  if (ms < 0) ms += 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d.%03d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string TErrorHandler::FormatLine(std::chrono::system_clock::time_point when, const std::string& exceptionClass,
                                      const TSender& sender, const std::string& message) {
  // IsComponent false yields "instanceNon Class Object" with no space, and a component without a
  // name yields "instance of class".
  std::string instance = !sender.IsComponent ? "Non Class Object" : sender.Name.empty() ? "" : " " + sender.Name;
  return TimeStamp(when) + " " + exceptionClass + " raised by instance" + instance + " of class " + sender.ClassName +
         " at 00000000:" + message;
}

void TErrorHandler::HandleException(std::exception_ptr e, const TSender& sender) noexcept {
  try {
    std::string cls, message;
    DescribeException(e, cls, message);
    auto now = std::chrono::system_clock::now();
    std::string line = FormatLine(now, cls, sender, message);
    // The time stamp is cut off before the line is handed over; it is recomputed from the same
    // now, so its length matches.
    if (throughLog_) {
      // The process log owns "Quenmarlo.log": its lock keeps the line whole
      // among the other threads' lines and its byte count drives rotation.
      Log().LogLine(0, std::string_view(line).substr(TimeStamp(now).size()));
      return;
    }
    line += "\r\n";
    sys::TUniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    // The file is created with mode 0600 only when opening an existing one fails; write errors are
    // ignored.
    if (!fd.Valid()) fd.Reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.Valid()) return;
    ssize_t w = ::write(fd.Get(), line.data(), line.size());
    (void)w;
    ::fsync(fd.Get());
  } catch (...) {
    // The handler of last resort never raises.
  }
}

}  // namespace orvane
