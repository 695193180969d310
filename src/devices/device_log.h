#pragma once
// Log lines of the device subsystem. Most are trace lines (level -1), which
// the log discards unless a test installs a sink to see them.
#include <functional>
#include <string>
#include <string_view>

namespace orvane {

void DeviceLog(int level, std::string_view tag, const std::string& text);
// Tests: while a sink is set, every device log line goes to it instead of
// the process log (null: back to the log).
void SetDeviceLogSink(std::function<void(int level, std::string_view tag, const std::string& text)> sink);

}  // namespace orvane
