#pragma once
// Shared helpers of the demultiplexer tests: a recording owner, a setup
// shorthand and a drain that copies every queued buffer.
#include <cstdint>
#include <vector>

#include "playback/ts_demuxer.h"

namespace orvane::test {

struct TOut {
  std::vector<uint8_t> Data;
  int64_t Pts = NoTime;
  int64_t Clock = NoTime;
  uint8_t Flags = 0;
};

class TFakeOwner : public IDemuxOwner {
 public:
  uint8_t Connected = kOutputVideo | kOutputAudio | kOutputRaw;
  TFormatInfo Video, Audio;
  std::vector<int64_t> Clocks;
  std::vector<std::pair<int, uint8_t>> KindChanges;
  uint8_t ConnectedOutputs() override { return Connected; }
  void ExpectedFormat(int stream, TFormatInfo& info) override { info = stream == kStreamVideo ? Video : Audio; }
  void ExpectedKindChanged(int stream, uint8_t kind) override { KindChanges.emplace_back(stream, kind); }
  void ClockReference(int64_t pcr) override { Clocks.push_back(pcr); }
};

inline TDemuxSetup TsSetup(uint16_t video, uint16_t audio, uint16_t pcr = kNoPid, uint32_t flags = 0,
                           uint32_t maxEntries = 0, uint32_t bufferSize = 0) {
  TDemuxSetup s;
  s.Video = video;
  s.Audio = audio;
  s.Pcr = pcr;
  s.Flags = flags;
  s.MaxEntries = maxEntries;
  s.BufferSize = bufferSize;
  return s;
}

// Takes everything queued on a stream without waiting; end markers and empty
// (gated) buffers are kept so that tests can look at them.
inline std::vector<TOut> Drain(TTSDemuxer& d, int stream) {
  std::vector<TOut> out;
  while (TStreamBuffer* b = d.NextBuffer(stream, std::chrono::milliseconds(0))) {
    out.push_back({std::vector<uint8_t>(b->Payload(), b->Payload() + b->Length), b->Pts, b->Clock, b->Flags});
    d.ReleaseBuffer(b);
  }
  return out;
}

// The concatenated payload of the delivered (non-empty, non-marker) buffers.
inline std::vector<uint8_t> Concat(const std::vector<TOut>& v) {
  std::vector<uint8_t> all;
  for (const TOut& o : v)
    if (!(o.Flags & kBufferEndOfStream)) all.insert(all.end(), o.Data.begin(), o.Data.end());
  return all;
}

inline std::vector<int64_t> PesTimes(const std::vector<TOut>& v) {
  std::vector<int64_t> t;
  for (const TOut& o : v)
    if ((o.Flags & kBufferPesStart) && !o.Data.empty()) t.push_back(o.Pts);
  return t;
}

}  // namespace orvane::test
