// Feeds arbitrary broadcast bytes to the live packet path: PMT watcher, audio
// track list, teletext and subtitle routing. The first byte picks the chunk
// size; the PMT PID is 0x1000 and the service 1 (as ffmpeg writes them), so
// seeds made by ffmpeg reach the track list.
#include <cstddef>
#include <cstdint>

#include "playback/live_packet_path.h"

namespace {
struct TSink : orvane::ITeletextSink, orvane::ISubtitleFinder {
  size_t count = 0;
  void OnTeletextPacket(const uint8_t*) override { ++count; }
  void OnSubtitlePacket(const uint8_t*) override { ++count; }
  std::vector<orvane::TSubtitleEntry> Entries() const override { return {}; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  if (size < 1) return 0;
  const size_t chunk = 188 * (1 + data[0] % 8);
  ++data;
  --size;
  TTuningRecord rec;
  rec.PMTPID = 0x1000;
  rec.SID = 1;
  rec.VPID = 0x100;
  rec.APID = 0x101;
  rec.TelePID = 0x102;
  TLivePacketPath path(rec, nullptr, kNoReceiver, [] { return int64_t(0); },
                       [](const std::string& code) { return code; });
  TSink sink;
  path.SetTeletextSink(&sink);
  path.SetSubtitleFinder(&sink);
  path.SetReceive([](const uint8_t*, size_t) { return true; });
  for (size_t off = 0; off < size; off += chunk) path.ProcessPackets(data + off, std::min(chunk, size - off));
  for (const auto& t : path.AudioTracks().Entries())
    if (t.Language.size() > 3) __builtin_trap();
  return 0;
}
