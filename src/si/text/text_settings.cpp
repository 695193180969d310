/*
 * Builds the text options from stored settings, replacing a system code page that
 * IsSupportedCodePage rejects with the setting's default, and installs them through
 * SetTextOptions.
 */
#include "si/text/text_settings.h"

#include "si/text/text_convert.h"

namespace orvane {

TTextOptions TextOptionsFromSettings(const TSettings& s) {
  TTextOptions o;
  o.AsAnsi = s.Read(settings::kDVBEPGAsAnsi);
  o.AsISO6937 = s.Read(settings::kDVBEPGAsISO6937);
  o.Big5Old = s.Read(settings::kBig5Old);
  o.SystemCodePage = s.Read(settings::kSystemCodePage);
  if (!IsSupportedCodePage(o.SystemCodePage)) o.SystemCodePage = settings::kSystemCodePage.Default;
  return o;
}

void LoadTextOptions(const TSettings& s) { SetTextOptions(TextOptionsFromSettings(s)); }

}  // namespace orvane
