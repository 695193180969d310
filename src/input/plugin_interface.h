#pragma once
// The C interface every input plug-in exports (undecorated names, plain
// 8-bit texts). Texts returned by the plug-in are constants it owns while it
// is loaded; the texts handed to the key callback are valid only during the
// call. The plug-ins themselves declare the same signatures on their own side:
// they link nothing of Orvane.
#include <cstdint>

namespace orvane::input {

extern "C" {
// Called by the plug-in, on a thread of its own, for every key it reports.
using TPluginKeyCallback = void (*)(const char* pluginName, const char* keyName);
using TPluginTextFn = const char* (*)();
// window: the player's window handle (32 bits); callback null stops the plug-in.
using TPluginSetCallbackFn = int32_t (*)(uint32_t window, TPluginKeyCallback callback);
using TPluginShowSettingsFn = void (*)(uint32_t parentWindow);
}

inline constexpr const char* kExportLibTyp = "LibTyp";
inline constexpr const char* kExportPluginName = "PluginName";
inline constexpr const char* kExportSetCallback = "SetCallback";
inline constexpr const char* kExportShowSettings = "ShowSettings";
inline constexpr const char* kExportCopyright = "Copyright";
inline constexpr const char* kExportVersion = "Version";
// The type of plug-in the player uses, compared exactly.
inline constexpr const char* kInputLibType = "Input";

// The longest text the host reads from a plug-in (names, key names); a text
// without its terminating zero within this bound is garbage.
inline constexpr size_t kMaxPluginText = 255;

}  // namespace orvane::input
