// What the device data thread pays per packet for timeshift and recording:
// TAsyncFileStream::Write (a copy into a memory block) against a plain
// write() of each packet on the same thread; Arg 0 into a temporary file,
// Arg 1 into /dev/null (no disk: the cost of the path itself, without drops).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "playback/async_file_stream.h"

namespace {

std::string TempName(int64_t arg) {
  if (arg == 1) return "/dev/null";
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/orvane-writer-bench.ts";
}

std::vector<uint8_t> Packet() {
  std::vector<uint8_t> p(188, 0x55);
  p[0] = 0x47;
  return p;
}

void BM_AsyncWriterPerPacket(benchmark::State& state) {
  const auto packet = Packet();
  const std::string name = TempName(state.range(0));
  orvane::TAsyncFileStream w(2 << 20, 512 << 10);
  w.Open(name);
  for (auto _ : state) benchmark::DoNotOptimize(w.Write(packet.data(), packet.size()));
  w.Close();
  w.Flush();
  state.counters["dropped"] = static_cast<double>(w.DroppedPackets());
  state.SetBytesProcessed(int64_t(state.iterations()) * 188);
  if (state.range(0) == 0) ::unlink(name.c_str());
}
BENCHMARK(BM_AsyncWriterPerPacket)->Arg(0)->Arg(1);

void BM_PlainWritePerPacket(benchmark::State& state) {
  const auto packet = Packet();
  const std::string name = TempName(state.range(0));
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, packet.data(), packet.size()));
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * 188);
  if (state.range(0) == 0) ::unlink(name.c_str());
}
BENCHMARK(BM_PlainWritePerPacket)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
