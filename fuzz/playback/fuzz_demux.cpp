// Feeds arbitrary bytes to the demultiplexer in every input form. The first
// two bytes choose the form, the stream kinds and the chunk size; the rest is
// the stream. Queues are drained as a pin would. With the top bit of the
// first byte, a transport stream goes through format detection first: the
// first half arrives while detecting, the second while stopped (kept when
// detection anchored on a key frame), and Start plays the kept input again.
// Everything runs in memory on this thread: no waits, no files.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "playback/ts_demuxer.h"

namespace {
// Every output connected, expecting nothing in particular.
class TOwner : public orvane::IDemuxOwner {
 public:
  uint8_t ConnectedOutputs() override { return orvane::kOutputVideo | orvane::kOutputAudio | orvane::kOutputRaw; }
  void ExpectedFormat(int, orvane::TFormatInfo& info) override { orvane::Clear(info); }
  void ExpectedKindChanged(int, uint8_t) override {}
  void ClockReference(int64_t) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  if (size < 2) return 0;
  uint8_t mode = data[0], sel = data[1];
  data += 2;
  size -= 2;
  static const uint16_t kVideoCoding[] = {0x0000, 0x8000, 0x4000, 0xE000};
  static const uint16_t kAudioCoding[] = {0x0000, 0x4000, 0x8000, 0xC000};
  TDemuxSetup s;
  s.MaxEntries = 64;
  s.BufferSize = (mode & 0x40) ? 1024 : 0;
  switch (mode & 3) {
    case 1:  // program stream
      s.Video = 0xE0;
      s.Audio = (sel & 0x10) ? 0xBD : 0xC0;
      s.AudioPriority = (sel & 0x20) ? 0 : 0x81;
      s.Flags = kSetupProgramStream;
      break;
    case 2:  // audio elementary stream
      s.Audio = kAudioCoding[sel & 3];
      s.Flags = kSetupAudioElementary;
      break;
    default:  // transport stream, PIDs 0x100/0x101, PCR 0x102
      s.Video = static_cast<uint16_t>(0x100 | kVideoCoding[sel & 3]);
      s.Audio = static_cast<uint16_t>(0x101 | kAudioCoding[(sel >> 2) & 3]);
      s.Pcr = 0x102;
      s.VideoPriority = (sel & 0x40) ? 1 : 0;
      break;
  }
  TOwner owner;
  TTSDemuxer d(&owner);
  if (d.Setup(s) != kStatusOk) return 0;
  TDemuxOptions o;
  o.Mpeg2InDepth = (mode & 0x10) != 0;
  o.RecheckVideoFormat = (mode & 0x20) != 0;
  o.AllMpegAudio = (sel & 0x80) != 0;
  d.SetOptions(o);
  size_t chunk = 1 + ((mode >> 2) & 1 ? 187 : 4095);
  if ((mode & 0x80) && (mode & 3) == 0) {
    // Detection fed from this thread: no waiting, the same run every time.
    uint32_t mask = 3;
    d.BeginDetect(mask);
    const size_t half = size / 2;
    for (size_t pos = 0; pos < half; pos += chunk) d.Receive(data + pos, half - pos < chunk ? half - pos : chunk);
    d.EndDetect(mask);
    for (size_t pos = half; pos < size; pos += chunk) d.Receive(data + pos, size - pos < chunk ? size - pos : chunk);
    data += size;
    size = 0;
  }
  d.Start();
  d.Run();
  if (mode & 0x08) d.SetGates(sel & 3);
  auto drain = [&] {
    for (int st = 0; st < 3; ++st)
      while (TStreamBuffer* b = d.NextBuffer(st, std::chrono::milliseconds(0))) {
        volatile uint8_t sink = b->Length ? b->Payload()[b->Length - 1] : 0;
        (void)sink;
        d.ReleaseBuffer(b);
      }
  };
  for (size_t pos = 0; pos < size; pos += chunk) {
    d.Receive(data + pos, size - pos < chunk ? size - pos : chunk);
    drain();
  }
  d.Receive(nullptr, 0);
  drain();
  TSourceStats st;
  d.Statistics(st);
  d.Stop();
  return 0;
}
