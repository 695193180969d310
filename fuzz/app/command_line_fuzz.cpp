// Command texts as a second start forwards them (any bytes from another
// process): parsing, masking and carrying them out never fail.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/command_line.h"
#include "app/param_parser.h"

namespace {
class TNullTarget : public orvane::ICommandLineTarget {
 public:
  void LogCommandLine(const std::string&, const std::string&, const std::string& text) override {
    if (text.size() > 4 * 4096 + 16) std::abort();
  }
  void ShowAndForeground() override {}
  void OpenMedia(const std::string& name) override {
    if (name.size() < 2) std::abort();  // arguments of one character are skipped
  }
  void StopPlayback() override {}
  bool SwitchToChannelByIdString(const std::string&) override { return true; }
  bool SwitchToChannelByIndex(int32_t index) override {
    if (index < 0) std::abort();
    return true;
  }
  bool RunCommand(int32_t) override { return false; }
  void EnterFullscreen() override {}
  void PostMinimize() override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  orvane::TParamParser p(text);
  (void)p;
  orvane::HideCredentials(text);
  TNullTarget target;
  orvane::ApplyCommandLine(target, text);
  return 0;
}
