// Arbitrary packets into the subtitle finder (which follows the PMT on PID
// 0x100 and probes candidate streams) and into a DVB subtitle stream decoder
// on PID 0x101; the whole input also goes through the caption probes.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "subtitles/sub_decoder.h"
#include "subtitles/sub_info.h"
#include "subtitles/sub_timer.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSubInfo finder(0x100, true, [](TSubInfo&, uint16_t, bool) {}, 1);
  auto timer = std::make_unique<TManualSubTimer>();
  TManualSubTimer* clock = timer.get();
  TSubStreamDecoder decoder(TSubKind::Dvb, std::move(timer));
  for (size_t pos = 0; pos < size; pos += 188) {
    std::array<uint8_t, 188> p{};
    std::memcpy(p.data(), data + pos, std::min<size_t>(188, size - pos));
    p[0] = 0x47;
    finder.PushPacket(p.data());
    decoder.PushPacket(p.data());
  }
  clock->AdvanceTo(100000);
  (void)finder.GetTracks();
  const std::span<const uint8_t> all(data, size);
  TSubInfo::ProbeCaptionManagement(all, [](uint32_t, const char*, uint8_t) {});
  TSubInfo::ProbeCcData(all, [](uint32_t) {});
  return 0;
}
