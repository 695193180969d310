// In-process demultiplexer throughput on a synthetic multiplex (one video PID
// with PCR, one MPEG audio PID, a few other PIDs), with every heap allocation
// counted: the steady state must not allocate per packet.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/ts_builder.h"
#include "playback/ts_demuxer.h"

namespace {
std::atomic<uint64_t> gAllocations{0};
}

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace orvane {
namespace {

const std::vector<uint8_t>& Multiplex() {
  static const std::vector<uint8_t> bytes = [] {
    test::TTsBuilder ts;
    std::vector<uint8_t> video(24000), audio;
    for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(i * 13);
    video[0] = 0, video[1] = 0, video[2] = 1, video[3] = 0x00;  // a picture start, no sequence header
    for (int k = 0; k < 3; ++k) {
      auto f = test::Mp2Frame(48000);
      audio.insert(audio.end(), f.begin(), f.end());
    }
    std::vector<uint8_t> other(184, 0x5A);
    int64_t pts = 90000;
    while (ts.Data().size() < 24u * 1024 * 1024) {
      ts.Pes(0x100, video, {.Pts = pts, .Pcr = pts * 300, .Bounded = false});
      ts.Pes(0x101, audio, {.Pts = pts, .StreamId = 0xC0});
      ts.Packet(0x200, other, false);
      ts.Packet(0x300, other, false);
      pts += 3600;
    }
    return ts.Take();
  }();
  return bytes;
}

void DemuxVideoAndAudio(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Multiplex();
  const size_t chunk = static_cast<size_t>(state.range(0));
  TTSDemuxer d;
  TDemuxSetup s;
  s.Video = 0x100 | 0xE000;  // generic video: delivery without format examination
  s.Audio = 0x101;           // MPEG audio: examined on every PES
  d.Setup(s);
  TDemuxOptions o;
  o.CheckTimestamps = false;
  d.SetOptions(o);
  d.Start();
  d.Run();
  uint64_t delivered = 0;
  auto feed = [&] {
    for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
      d.Receive(bytes.data() + pos, std::min(chunk, bytes.size() - pos));
      for (int st = 0; st < 2; ++st)
        while (TStreamBuffer* b = d.NextBuffer(st, std::chrono::milliseconds(0))) {
          delivered += b->Length;
          d.ReleaseBuffer(b);
        }
    }
  };
  feed();  // warm-up: the pool fills to its working size
  uint64_t onePass = gAllocations.load();
  feed();  // one whole pass in the steady state, outside the timing loop
  onePass = gAllocations.load() - onePass;
  uint64_t before = gAllocations.load();
  uint64_t packets = 0;
  for (auto _ : state) {
    feed();
    packets += bytes.size() / 188;
  }
  uint64_t allocations = gAllocations.load() - before;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["allocs_per_packet"] = packets ? double(allocations) / double(packets) : 0;
  state.counters["allocations"] = double(allocations);
  state.counters["allocs_steady_pass"] = double(onePass);  // heap allocations while demultiplexing 24 MB
  state.counters["payload_MB"] = double(delivered) / 1e6;
}
BENCHMARK(DemuxVideoAndAudio)->Arg(188 * 7)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
