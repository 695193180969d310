// "Commands2" command sequences as the user typed them into "DiSEqC.ini":
// the grammar, the fit to a channel (band, polarisation, USALS) and the send
// through the DiSEqC control, with the whole input also read as the file.
// Whatever the text, what is sent stays a DiSEqC message of 3 to 6 bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/ini_file.h"
#include "devices/diseqc/command_sequence.h"
#include "devices/diseqc/diseqc_config.h"
#include "devices/diseqc/diseqc_control.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckMessage(const orvane::TDiSEqCMessage& m) {
  if (m.IsDelay()) {
    Check(m.DelayMs() >= 1 && m.DelayMs() <= orvane::kMaxSequenceWaitMs);
    return;
  }
  Check(m.Length >= orvane::kDiSEqCMinLength && m.Length <= orvane::kDiSEqCMaxLength);
  Check(m.Data[0] >= 0xE0 && m.Data[0] <= 0xE7);
}

class TCountingSender final : public orvane::IDiSEqCSender {
 public:
  bool SendDiSEqC(const orvane::TDiSEqCMessage& m) override {
    CheckMessage(m);
    return ++sent_ < 1000;
  }
  void Wait(int ms) override { Check(ms >= 0); }

 private:
  int sent_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = orvane::ParseCommandSequence(text);
  if (parsed) {
    Check(parsed->size() <= orvane::kMaxSequenceElements);
    for (const auto& m : *parsed) CheckMessage(m);
    for (bool high : {false, true}) {
      orvane::TTuningRecord rec;
      rec.TunerType = orvane::kTunerDVBS;
      rec.Frequency = high ? 12000 : 11000;
      rec.LNBSelection = high;
      rec.Polarity = high ? 0 : 1;
      rec.DiSEqC = orvane::kDiSEqCOwnAngular;
      rec.DiSEqCValue = static_cast<uint16_t>(size * 37 % 3600);
      if (const auto fitted = orvane::FitSequence(*parsed, rec, {50.975, -10.9578}))
        for (const auto& m : *fitted) CheckMessage(m);
      auto config = std::make_shared<orvane::TDiSEqCConfig>();
      config->Site = {-33.9, -18.4};
      config->SetSequence(rec.DiSEqCValue, std::string(text));
      const orvane::TDiSEqCControl control({3, {}}, config);
      TCountingSender sender;
      control.SendChannelDiSEqC(rec, sender);
    }
  }
  orvane::TIniFile ini;
  ini.LoadFromString(text);
  orvane::TDiSEqCConfig config;
  config.Load(ini);
  Check(config.Site.Latitude >= -90 && config.Site.Latitude <= 90);
  Check(config.Site.Longitude >= -180 && config.Site.Longitude <= 180);
  return 0;
}
