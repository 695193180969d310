// Packets per second through TSISection with the CRC on:
//   Mixed:        a device's whole stream (1 PMT packet in 40), routed by PID
//                 the way the packet dispatcher does, only PMT packets pushed.
//   SectionOnly:  every packet carries 1000-byte sections back to back.
//   Pmt/*:        PMT packets only, ours against libdvbpsi's PMT decoder.
#include <benchmark/benchmark.h>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pmt.h>
}

#include <random>
#include <vector>

#include "si/pmt_info.h"
#include "si/si_section.h"
#include "si/ts_packet.h"
#include "support/ts_builder.h"  // the tests' packetiser

using namespace orvane;
using test::Bytes;

namespace {

// Every call builds the same PMT apart from the version. It has one stream of type 0x1B on PID
// 0x101, six of type 0x03 on PIDs 0x110 to 0x115, each with a 0x0A descriptor, and one of type
// 0x06 on 0x120 with a 0x56 descriptor. The 1 passed to MakePmt matches the 1 given to TPMTSection
// and dvbpsi_pmt_attach below.
Bytes SamplePmt(uint8_t version) {
  std::vector<test::TEs> es = {{0x1B, 0x101, {}}};
  for (uint16_t i = 0; i < 6; ++i)
    es.push_back({0x03, uint16_t(0x110 + i), test::Descriptor(0x0A, Bytes{'d', 'e', 'u', 0})});
  es.push_back({0x06, 0x120, test::Descriptor(0x56, Bytes{'d', 'e', 'u', 0x09, 0x00})});
  return test::MakePmt(1, version, 0x101, {}, es);
}

// The same version-0 PMT is packetised on PID 0x100 again and again until there are at least count
// packets. The surplus is then cut off, so the last section may be left incomplete.
std::vector<Bytes> PmtPackets(int count) {
  std::vector<Bytes> out;
  while (int(out.size()) < count) {
    test::TPacketiser pk(0x100, uint8_t(out.size()));
    pk.Add(SamplePmt(0));
    for (auto& p : pk.Packets()) out.push_back(p);
  }
  out.resize(size_t(count));
  // The continuity counter (the low nibble of byte 3) is renumbered across the whole run so it has
  // no gaps where one packetiser's output meets the next. Packet 17 gets 1. With 2000 packets, the
  // last has 15, so looping back to the first continues the count.
  for (size_t i = 0; i < out.size(); ++i) out[i][3] = uint8_t((out[i][3] & 0xF0) | (i & 0x0F));
  return out;
}

std::vector<uint8_t> Flatten(const std::vector<Bytes>& packets) {
  std::vector<uint8_t> all;
  for (const Bytes& p : packets) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// PMT packets are taken in order as i / 40, so the 250 of them fill the 10000 packets once.
std::vector<uint8_t> MixedStream() {
  // A fixed seed makes every run see the same payloads.
  std::mt19937 rng(7);
  std::vector<Bytes> pmt = PmtPackets(250);
  std::vector<Bytes> all;
  uint8_t cc[2] = {};
  for (int i = 0; i < 10000; ++i) {
    if (i % 40 == 0) {
      all.push_back(pmt[size_t(i / 40) % pmt.size()]);
      continue;
    }
    Bytes payload(184);
    for (auto& b : payload) b = uint8_t(rng());
    // Two out of three filler packets go on 0x101 and the rest on 0x110. Neither is the PMT PID,
    // so the dispatcher-style check in RunOurs drops them.
    const uint16_t pid = i % 3 ? 0x101 : 0x110;
    // cc keeps a separate counter for each filler PID: index 1 for 0x101 and index 0 for 0x110.
    all.push_back(test::Packet(pid, i % 20 == 1, cc[pid == 0x101]++, payload));
  }
  return Flatten(all);
}

std::vector<uint8_t> SectionOnlyStream() {
  test::TPacketiser pk(0x12);
  for (int i = 0; i < 200; ++i) pk.Add(test::MakeSection(0x50, uint16_t(i), 1, Bytes(1000, uint8_t(i))));
  return Flatten(pk.Packets());
}

void RunOurs(benchmark::State& state, const std::vector<uint8_t>& stream, uint16_t pid) {
  TSISection filter(4096);
  // The range admits both table 0x02 (PMT) and 0x50, so the same setup serves both streams.
  filter.SetTableIdRange(0x02, 0x50);
  filter.SetPid(pid);
  size_t sections = 0;
  filter.OnSection = [&](TSISection&, std::span<const uint8_t>) {
    ++sections;
    return false;
  };
  // Integer division ignores any trailing partial packet.
  const size_t packets = stream.size() / kTsPacketSize;
  for (auto _ : state) {
    for (size_t i = 0; i < packets; ++i) {
      const uint8_t* p = stream.data() + i * kTsPacketSize;
      if (TsPid(p) == pid) filter.PushPacket(p);
    }
  }
  benchmark::DoNotOptimize(sections);
  // Skipped packets count too, so Mixed reports whole-stream packets per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(packets));
  // sections accumulates over all iterations, so it is divided back to sections per pass.
  state.counters["sections"] = double(sections) / double(state.iterations());
}

void BM_Mixed(benchmark::State& state) {
  // The stream is static so it is built once, outside the timed loop.
  static const std::vector<uint8_t> s = MixedStream();
  RunOurs(state, s, 0x100);
}
BENCHMARK(BM_Mixed);

void BM_SectionOnly(benchmark::State& state) {
  static const std::vector<uint8_t> s = SectionOnlyStream();
  RunOurs(state, s, 0x12);
}
BENCHMARK(BM_SectionOnly);

void BM_Pmt_Orvane(benchmark::State& state) {
  static const std::vector<uint8_t> s = Flatten(PmtPackets(2000));
  TPMTSection filter(0x100, 1);
  TPmtInfo info;
  size_t sections = 0;
  filter.OnSection = [&](TSISection&, std::span<const uint8_t> sec) {
    uint8_t mode = 0;
    // DecodePmt's result is added to the count, and mode is not read afterwards.
    sections += DecodePmt(sec, info, mode);
    return false;
  };
  for (auto _ : state)
    for (size_t i = 0; i < s.size(); i += kTsPacketSize) filter.PushPacket(s.data() + i);
  benchmark::DoNotOptimize(sections);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.size() / kTsPacketSize));
}
BENCHMARK(BM_Pmt_Orvane);

// libdvbpsi hands the decoded table to this callback, which must delete it after counting.
void OnPmt(void* data, dvbpsi_pmt_t* pmt) {
  ++*static_cast<size_t*>(data);
  dvbpsi_pmt_delete(pmt);
}

void BM_Pmt_Libdvbpsi(benchmark::State& state) {
  // Not const, because dvbpsi_packet_push takes a non-const pointer.
  static std::vector<uint8_t> s = Flatten(PmtPackets(2000));
  size_t tables = 0;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_pmt_attach(h, 1, OnPmt, &tables);
  for (auto _ : state)
    for (size_t i = 0; i < s.size(); i += kTsPacketSize) dvbpsi_packet_push(h, s.data() + i);
  // The decoder is detached before the handle is deleted.
  dvbpsi_pmt_detach(h);
  dvbpsi_delete(h);
  benchmark::DoNotOptimize(tables);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.size() / kTsPacketSize));
}
BENCHMARK(BM_Pmt_Libdvbpsi);

}  // namespace

BENCHMARK_MAIN();
