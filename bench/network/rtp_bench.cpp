// Datagrams per second through the RTP path with reordering on: in memory
// (the reorder logic alone) and through a UDP socket on loopback with the
// receiver thread (recvmmsg, reorder, delivery), with every 20th pair swapped.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "network/network_receiver.h"
#include "network/rtp_reorder.h"
#include "platform/sys/net_socket.h"

namespace orvane {
namespace {

// With the 12-byte header, a datagram is 12 + 7 × 188 = 1328 bytes.
constexpr size_t kPackets = 7;  // 7 TS packets per datagram, as servers send

std::vector<uint8_t> Datagram(uint16_t seq) {
  std::vector<uint8_t> d(12 + kPackets * 188, 0xFF);
  // Byte 0 is 0x80 (RTP version 2), byte 1 is payload type 33, and the sequence number is
  // big-endian in bytes 2–3. The timestamp and SSRC stay 0xFF, and each 188-byte packet starts
  // with 0x47.
  d[0] = 0x80;
  d[1] = 33;
  d[2] = static_cast<uint8_t>(seq >> 8);
  d[3] = static_cast<uint8_t>(seq);
  for (size_t i = 0; i < kPackets; ++i) d[12 + i * 188] = 0x47;
  return d;
}

// Sequence order with every 20th pair swapped.
std::vector<uint16_t> Order(size_t n) {
  std::vector<uint16_t> seq(n);
  for (size_t i = 0; i < n; ++i) seq[i] = static_cast<uint16_t>(i);
  // Swaps positions 19/20, 39/40 and so on; for n = 45 the order reads …, 18, 20, 19, 21, … 38,
  // 40, 39, 41, …
  for (size_t i = 19; i + 1 < n; i += 20) std::swap(seq[i], seq[i + 1]);
  return seq;
}

void BM_ReorderInMemory(benchmark::State& state) {
  // 65536 datagrams cover the whole 16-bit sequence space, so restarting at index 0 continues the
  // sequence from 65535 to 0. The clock value passed to Push advances by 1 per datagram.
  const auto order = Order(65536);
  std::vector<std::vector<uint8_t>> datagrams;
  for (uint16_t s : order) datagrams.push_back(Datagram(s));
  uint64_t bytes = 0;
  TRtpReorder reorder(100, [&](std::span<const uint8_t> p) { bytes += p.size(); });
  size_t i = 0;
  int64_t now = 0;
  for (auto _ : state) {
    reorder.Push(datagrams[i], now);
    if (++i == datagrams.size()) i = 0;
    ++now;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["reordered"] = static_cast<double>(reorder.Stats().Reordered);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_ReorderInMemory);

// DeliverData adds the bytes under the lock and wakes waiters. WaitFor blocks up to 10 s for the
// running total to reach the given value and returns false on timeout.
class TCountingSink : public ITunerSink {
 public:
  void DeliverData(std::span<const uint8_t> data) override {
    std::lock_guard<std::mutex> g(lock_);
    bytes_ += data.size();
    cv_.notify_all();
  }
  bool WaitFor(uint64_t bytes) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::seconds(10), [&] { return bytes_ >= bytes; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  uint64_t bytes_ = 0;
};

void BM_ReceiverOverLoopback(benchmark::State& state) {
  const size_t burst = static_cast<size_t>(state.range(0));
  sys::TUniqueFd rx = sys::UdpSocket();
  sys::Bind(rx.Get(), 0x7F000001, 0);
  uint32_t a;
  uint16_t port;
  sys::LocalAddress(rx.Get(), a, port);
  // The receive buffer is set to 16 << 20 = 16 MiB.
  sys::SetReceiveBuffer(rx.Get(), 16 << 20);
  TDatagramReceiver receiver(std::move(rx), 1356, 100);
  TCountingSink sink;
  receiver.SetSink(&sink);
  receiver.Start();
  sys::TUniqueFd tx = sys::UdpSocket();
  const auto order = Order(burst);
  std::vector<std::vector<uint8_t>> datagrams;
  uint16_t base = 0;
  uint64_t expected = 0;
  for (auto _ : state) {
    datagrams.clear();
    for (uint16_t s : order) datagrams.push_back(Datagram(static_cast<uint16_t>(base + s)));
    // The base advances by one burst so sequences continue across iterations, and uint16_t wraps:
    // with burst 1000 the 67th burst starts at 66000 mod 65536 = 464.
    base = static_cast<uint16_t>(base + burst);
    for (const auto& d : datagrams) sys::SendTo(tx.Get(), d, 0x7F000001, port);
    // The expected total is cumulative and counts only the TS packets, not the 12-byte headers:
    // 1000 × 7 × 188 = 1,316,000 bytes per burst.
    expected += burst * kPackets * 188;
    if (!sink.WaitFor(expected)) {
      state.SkipWithError("datagrams were lost on loopback");
      break;
    }
  }
  // The receiver is stopped before its lost and reordered counts are read.
  receiver.Stop();
  const TReceiverStats st = receiver.Stats();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * burst));
  state.counters["lost"] = static_cast<double>(st.Lost);
  state.counters["reordered"] = static_cast<double>(st.Reordered);
}
BENCHMARK(BM_ReceiverOverLoopback)->Arg(1000)->UseRealTime();

}  // namespace
}  // namespace orvane
