#pragma once
// Log lines of the device subsystem. Most are trace lines (level -1), which
// the log discards unless a test installs a sink to see them.
#include <functional>
#include <string>
#include <string_view>

namespace orvane {

void DeviceLog(int level, std::string_view tag, const std::string& text);
// Tests: every device log line also goes to sink (null: none).
void SetDeviceLogSink(std::function<void(int level, std::string_view tag, const std::string& text)> sink);

}  // namespace orvane
