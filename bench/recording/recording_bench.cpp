// What a recording costs the device's data thread per packet, and whether
// eight recordings at once keep every packet on one disk.
//
//   BM_PushPacket            TRecorder::PushPacket alone (lock, PID search,
//                            continuity, copy into a block); Arg 0 writes to
//                            /dev/null, Arg 1 to a file on disk
//   BM_RecordingOnPacket     the recording's packet callback: follower
//                            routing, scrambling check, PushPacket
//   BM_DevicePathPerPacket   the device's DeliverData with a recording on
//                            it: framing, dispatch by PID, the callback
//   BM_EightRecordings       eight tuners each delivering the demo multiplex,
//                            each with a recording of "Orvane Two", writing to
//                            $TMPDIR (else /tmp). Arg 1: at the multiplex's
//                            own rate for 10 s of stream; Arg 0: as fast as
//                            the threads can deliver the whole 30 s file.
//                            Counters: packets lost (dropped + failed), the
//                            rate as a multiple of real time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/fake_device.h"
#include "recording/recording.h"
#include "si/ts_packet.h"

namespace {

using namespace orvane;

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

const std::vector<uint8_t>& Demo() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(std::string(ORVANE_BINARY_DIR) + "/orvane-demo.ts", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// "Orvane Two" of the demo multiplex: H.264, AC-3 and a second MPEG track.
TTuningRecord OrvaneTwo(uint32_t mhz) {
  TTuningRecord r = test::SatRecord(mhz, 0, 102);
  r.PMTPID = 0x200;
  r.VPID = 0x201;
  r.APID = 0x202;
  r.PCRPID = 0x201;
  r.AC3 = 0x11;
  return r;
}

// The demo's packets of one set of PIDs, for the paths that see only those.
std::vector<uint8_t> PacketsOf(const std::vector<uint16_t>& pids) {
  const auto& demo = Demo();
  std::vector<uint8_t> out;
  for (size_t i = 0; i + kTsPacketSize <= demo.size(); i += kTsPacketSize) {
    const uint16_t pid = TsPid(&demo[i]);
    for (uint16_t p : pids)
      if (p == pid) out.insert(out.end(), demo.begin() + i, demo.begin() + i + kTsPacketSize);
  }
  return out;
}

void BM_PushPacket(benchmark::State& state) {
  const std::vector<uint16_t> pids = {0x201, 0x202, 0x203, 0, 0x200};
  const auto packets = PacketsOf(pids);
  const std::string file = state.range(0) ? TempFolder() + "/orvane-push-bench.ts" : "/dev/null";
  TRecorder rec;
  rec.Start({{0x201, kPidKindH264}, {0x202, kPidKindAc3}, {0, kPidKindPat}, {0x200, kPidKindPmt}, {0x203, kPidKindMpegAudio}},
            file);
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rec.PushPacket(&packets[at]));
    at += kTsPacketSize;
    if (at == packets.size()) at = 0;
  }
  rec.Stop();
  state.counters["dropped"] = static_cast<double>(rec.DroppedPackets());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kTsPacketSize);
  if (state.range(0)) ::unlink(file.c_str());
}
BENCHMARK(BM_PushPacket)->Arg(0)->Arg(1);

// A pool of scripted tuners on a queue nobody needs to pump here.
struct TBenchPool {
  explicit TBenchPool(int devices) : Class(Script), Pool(nullptr, &Queue) {
    Pool.SetDeviceClass(1, &Class);
    for (int i = 0; i < devices; ++i) Pool.Add(test::FakeEntry(Class, "tuner" + std::to_string(i), kTunerDVBS, {}, i));
  }
  TPumpedMainQueue Queue;
  test::TFakeScript Script;
  test::TFakeClass Class;
  TDVBDevice Pool;
};

std::unique_ptr<TBaseChannel> Channel(const TTuningRecord& r) {
  return std::make_unique<TBaseChannel>(r, "Demo", "Standard", "Orvane Two", nullptr);
}

TRecordingStart ToDevNull() {
  TRecordingStart how;
  how.FileName = "/dev/null";
  how.Direct = true;
  how.Switches = TRecordSwitches{};
  return how;
}

void BM_RecordingOnPacket(benchmark::State& state) {
  const auto packets = PacketsOf({0x201, 0x202, 0x203, 0, 0x200});
  TBenchPool pool(1);
  TRecording rec(pool.Pool, &pool.Queue);
  if (!rec.Start(*Channel(OrvaneTwo(11000)), ToDevNull())) {
    state.SkipWithError(rec.LastError().c_str());
    return;
  }
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rec.OnPacket(&packets[at]));
    at += kTsPacketSize;
    if (at == packets.size()) at = 0;
  }
  rec.Stop();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordingOnPacket);

// The whole multiplex through DeliverData in 7-packet chunks; per packet of
// the multiplex (most of which the recording does not take).
void BM_DevicePathPerPacket(benchmark::State& state) {
  const auto& demo = Demo();
  TBenchPool pool(1);
  TRecording rec(pool.Pool, &pool.Queue);
  if (!rec.Start(*Channel(OrvaneTwo(11000)), ToDevNull())) {
    state.SkipWithError(rec.LastError().c_str());
    return;
  }
  constexpr size_t kChunk = 7 * kTsPacketSize;
  const size_t chunks = demo.size() / kChunk;
  size_t at = 0;
  for (auto _ : state) {
    rec.Device()->DeliverData(&demo[at * kChunk], kChunk);
    if (++at == chunks) at = 0;
  }
  rec.Stop();
  state.SetItemsProcessed(state.iterations() * 7);
}
BENCHMARK(BM_DevicePathPerPacket);

void BM_EightRecordings(benchmark::State& state) {
  constexpr int kRecordings = 8;
  constexpr double kMuxBytesPerSecond = 8000000.0 / 8;
  const bool paced = state.range(0) != 0;
  const auto& demo = Demo();
  const size_t bytes = paced ? std::min(demo.size(), size_t(kMuxBytesPerSecond * 10) / 188 * 188) : demo.size();
  for (auto _ : state) {
    TBenchPool pool(kRecordings);
    std::vector<std::unique_ptr<TRecording>> recs;
    for (int i = 0; i < kRecordings; ++i) {
      recs.push_back(std::make_unique<TRecording>(pool.Pool, &pool.Queue));
      TRecordingStart how;
      how.FileBase = TempFolder() + "/orvane-eight-bench-" + std::to_string(i);
      how.Switches = TRecordSwitches{};
      if (!recs.back()->Start(*Channel(OrvaneTwo(11000 + 10 * i)), how)) {
        state.SkipWithError(recs.back()->LastError().c_str());
        return;
      }
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> tuners;
    std::atomic<int> running{kRecordings};
    for (int i = 0; i < kRecordings; ++i)
      tuners.emplace_back([&, i] {
        TDVBHardware* hw = recs[i]->Device();
        constexpr size_t kChunk = 64 * kTsPacketSize;
        for (size_t at = 0; at < bytes; at += kChunk) {
          if (paced)
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(at / kMuxBytesPerSecond * 1e6)));
          hw->DeliverData(&demo[at], std::min(kChunk, bytes - at));
        }
        --running;
      });
    // The main thread registers what a new PMT adds (the second audio track).
    while (running > 0) pool.Queue.PumpFor(std::chrono::milliseconds(5));
    for (auto& t : tuners) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t lost = 0, packets = 0;
    for (auto& r : recs) {
      r->Stop();
      const TRecordingResult res = r->Result();
      lost += res.DroppedPackets + res.FailedPackets;
      packets += res.Packets;
      ::unlink(res.FileName.c_str());
    }
    state.counters["lost_packets"] = static_cast<double>(lost);
    state.counters["recorded_packets"] = static_cast<double>(packets);
    state.counters["x_realtime"] = (double(bytes) / kMuxBytesPerSecond) / seconds;
    state.counters["mux_MBps_total"] = double(bytes) * kRecordings / seconds / 1e6;
  }
}
BENCHMARK(BM_EightRecordings)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
