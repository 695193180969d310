// Zap time on a device: from opening it to the first packet of the
// service's PMT, on the file device and on an RTSP device against a SAT>IP
// server on loopback serving the same multiplex. Both run in one process, so
// the ratio of the two is the figure to read.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "common/main_queue.h"
#include "devices/file_device.h"
#include "network/network_config.h"
#include "network/rtsp_device.h"
#include "si/ts_packet.h"
#include "support/test_support.h"

namespace orvane {
namespace {

std::filesystem::path Multiplex() {
  return test::FfmpegFixture("network_mux.ts",
                             "-f lavfi -i testsrc=d=30:s=320x240:r=25 -f lavfi -i sine=d=30 -c:v mpeg2video -b:v 800k "
                             "-c:a mp2 -f mpegts");
}

struct TFirstPacket {
  std::mutex Lock;
  std::condition_variable Cv;
  bool Seen = false;
  static void OnPacket(void* ctx, const uint8_t*) {
    auto* self = static_cast<TFirstPacket*>(ctx);
    std::lock_guard<std::mutex> g(self->Lock);
    self->Seen = true;
    self->Cv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> g(Lock);
    return Cv.wait_for(g, std::chrono::seconds(15), [&] { return Seen; });
  }
};

TTuningRecord Record() {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = 1;  // the file device's map entry; for SAT>IP a frequency like any other
  r.Symbolrate = 27500;
  r.SID = 1;
  r.PMTPID = 0x1000;
  return r;
}

// One zap: open, tune, ask for the PMT PID, wait for its first packet, close.
template <class TDevice>
void Zap(benchmark::State& state, TDevice& dev) {
  TFirstPacket first;
  if (!dev.Open() || !dev.SetTuner(Record(), true)) {
    state.SkipWithError("the device did not open or tune");
    return;
  }
  dev.AddPIDFilter(0x1000, 1, TFirstPacket::OnPacket, &first);
  if (!first.Wait()) state.SkipWithError("no PMT packet");
  dev.RemovePIDFilter(0x1000, TFirstPacket::OnPacket, &first);
  dev.Close();
}

void BM_ZapFileDevice(benchmark::State& state) {
  const auto ts = Multiplex();
  test::TTempDir dir;
  const std::string map = (dir / "Filedevice.dat").string();
  SaveFileMap(map, {{1, ts.string()}});
  TPumpedMainQueue queue;
  TDeviceEntry e;
  DVBStreamClass().InitEntry(e);
  e.Status = 1;
  TDVBStream dev(e, &queue, map);
  for (auto _ : state) Zap(state, dev);
}
BENCHMARK(BM_ZapFileDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_ZapRtspDevice(benchmark::State& state) {
  const auto ts = Multiplex();
  test::TChild server;
  if (!server.Start({test::BuiltProgram("satip_server"), ts.string(), "18599"}) || !server.WaitForLine("READY", 20000)) {
    state.SkipWithError("the SAT>IP server did not start");
    return;
  }
  TPumpedMainQueue queue;
  TDeviceEntry e;
  RTSPNetworkClass().InitEntry(e);
  TRTSPConfig c = RTSPConfigOf(e);
  c.ServerIP = "127.0.0.1";
  c.ServerPort = 18599;
  c.BasePort = 44000;
  StoreRTSPConfig(e, c);
  TRTSPNetworkStream dev(e, &queue);
  for (auto _ : state) Zap(state, dev);
}
BENCHMARK(BM_ZapRtspDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace orvane
