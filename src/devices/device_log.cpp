#include "devices/device_log.h"

#include <mutex>

#include "common/log.h"

namespace orvane {

namespace {
std::mutex g_sinkLock;
std::function<void(int, std::string_view, const std::string&)> g_sink;
}  // namespace

void SetDeviceLogSink(std::function<void(int, std::string_view, const std::string&)> sink) {
  std::lock_guard<std::mutex> g(g_sinkLock);
  g_sink = std::move(sink);
}

void DeviceLog(int level, std::string_view tag, const std::string& text) {
  {
    std::lock_guard<std::mutex> g(g_sinkLock);
    if (g_sink) {
      g_sink(level, tag, text);
      return;
    }
  }
  // Trace lines (level -1) are discarded by the log; do not even format them there.
  if (level >= 0) Log().Log(level, tag, text);
}

}  // namespace orvane
