#pragma once
// The settings behind the SI text options: the three [EPG] flags and the
// system code page. Read once at start (main window, orvane-cli).
#include "common/settings.h"
#include "si/text/dvb_text.h"

namespace orvane {

namespace settings {
// The 8-bit code page that stands for the system code page (Windows code page
// number; Linux has no such thing, so it is a setting).
inline constexpr TIntSetting kSystemCodePage{kGeneral, "SystemCodePage", 1252};
}  // namespace settings

// The options the settings describe; an unsupported code page gives 1252.
TTextOptions TextOptionsFromSettings(const TSettings& s);

// Makes them the process-wide options of DecodeDvbText and friends.
void LoadTextOptions(const TSettings& s);

}  // namespace orvane
