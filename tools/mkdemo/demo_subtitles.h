#pragma once
// The demo multiplex's DVB subtitle track (on "Orvane Eins"): a numbered
// line of text every few seconds, each shown for three seconds, written with
// the project's own DVB subtitle writer and timed on the service's clock.
#include <cstdint>
#include <vector>

#include "tswriter/ts_writer.h"

namespace orvane::demo {

inline constexpr uint16_t kSubtitleService = 101;
inline constexpr uint16_t kSubtitlePid = 0x105;
inline constexpr uint16_t kSubtitlePage = 1;
inline constexpr const char* kSubtitleLanguage = "deu";
inline constexpr int64_t kSubtitlePeriodMs = 4000;
inline constexpr int64_t kSubtitleShowMs = 3000;

class TDemoSubtitles {
 public:
  // The packets due at the service clock `pcr90` (90 kHz): each display set
  // goes out 600 ms before its PTS.
  std::vector<tswriter::TPacket> Due(int64_t pcr90);
  int Sets() const { return sets_; }

 private:
  void Add(std::vector<tswriter::TPacket>& out, const tswriter::TBytes& pes);
  int64_t first_ = -1;
  int next_ = 0;
  int sets_ = 0;
  uint8_t cc_ = 0;
};

}  // namespace orvane::demo
