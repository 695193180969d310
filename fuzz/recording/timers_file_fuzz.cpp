// "recordings.ini" as the scheduler reads it: the document, then each value
// of section "VCR" as a timer's line. A line that is kept must give the same
// fields again after it is written and read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ini_file.h"
#include "devices/dvb_device.h"
#include "recording/vcr_timer.h"

namespace {

using namespace orvane;

void Check(std::string_view value) {
  const auto line = ParseVCRLine(value);
  if (!line || !line->Date || !line->StartSecond || !line->EndSecond) return;
  if (line->ChannelId.find_first_of("\r\n") != std::string::npos) return;
  static TDVBDevice pool(nullptr, nullptr);
  TVCRTimer t(pool);
  t.SetName(line->Name);
  t.ChannelId = line->ChannelId;
  t.Date = *line->Date;
  t.StartMinute = *line->StartSecond / 60;
  t.EndMinute = *line->EndSecond / 60;
  t.EndDate = line->EndDate && ValidVCRDate(*line->EndDate) ? line->EndDate : std::nullopt;
  t.Enabled = line->Enabled;
  t.Shutdown = line->Shutdown;
  t.Days = line->Days;
  const std::string text = FormatVCRLine(t);
  const auto again = ParseVCRLine(text);
  if (!again || again->Name != t.Name() || again->ChannelId != t.ChannelId || again->Date != t.Date ||
      again->StartSecond != t.StartMinute * 60 || again->EndSecond != t.EndMinute * 60 ||
      again->Enabled != t.Enabled || again->Shutdown != t.Shutdown || again->Days != t.Days ||
      again->EndDate != t.EndDate)
    std::abort();
  (void)t.Start();
  (void)t.End();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(text);  // the input as one value
  TIniFile ini;
  ini.LoadFromString(text);
  for (int k = 0; k < 1000; ++k) {
    const std::string value = ini.ReadString("VCR", std::to_string(k));
    if (value.empty()) break;
    Check(value);
  }
  return 0;
}
