// Sections per second through the SI parser on a stream with a full EIT
// schedule: 20 services, table_ids 0x50-0x57 (32 days), 32 segments of one
// section per table, each section four events with a short and an extended
// event descriptor (about 1 KiB a section), packed back to back on PID 0x12
// with the CRC checked.
//   Dispatch:     packets in, sections assembled, checked and decoded to the
//                 section object and handed to the owner (events not read).
//   DecodeEvents: the same, and the owner reads every event and descriptor.
#include <benchmark/benchmark.h>

#include <vector>

#include "si/descriptors/event_descriptors.h"
#include "si/si_parser.h"
#include "si/tables/dvb_tables.h"
#include "support/ts_builder.h"

using namespace orvane;
using test::Bytes;

namespace {

Bytes ScheduleSection(uint16_t sid, uint8_t tableId, uint8_t segment) {
  Bytes body = {0x03, 0xE9, 0x00, 0x85, uint8_t(segment * 8 + 7), 0x57};
  for (int i = 0; i < 4; ++i) {
    const uint16_t id = uint16_t(segment * 4 + i);
    Bytes loop = test::Descriptor(0x4D, Bytes{'d', 'e', 'u', 16, 'T', 'a', 'g', 'e', 's', 's', 'c', 'h', 'a', 'u', ' ',
                                              '2', '0', ':', '0', '0', 60});
    loop.resize(loop.size() + 60, 'x');
    loop[1] = uint8_t(loop.size() - 2);
    Bytes ext = {0x00, 'd', 'e', 'u', 0, 120};
    ext.resize(ext.size() + 120, 'y');
    Bytes extended = test::Descriptor(0x4E, ext);
    loop.insert(loop.end(), extended.begin(), extended.end());
    Bytes content = test::Descriptor(0x54, Bytes{0x10, 0x00});
    loop.insert(loop.end(), content.begin(), content.end());
    Bytes ev = {uint8_t(id >> 8), uint8_t(id), 0xE4, 0xC7, 0x12, 0x00, 0x00, 0x01, 0x30, 0x00,
                uint8_t(0x80 | loop.size() >> 8), uint8_t(loop.size())};
    body.insert(body.end(), ev.begin(), ev.end());
    body.insert(body.end(), loop.begin(), loop.end());
  }
  return test::MakeSection(tableId, sid, 1, body, true, uint8_t(segment * 8), 0xF8);
}

struct TSchedule {
  std::vector<Bytes> packets;
  size_t sections = 0;
  size_t bytes = 0;
  TSchedule() {
    test::TPacketiser p(0x12);
    for (uint16_t sid = 1; sid <= 20; ++sid)
      for (uint8_t t = 0x50; t <= 0x57; ++t)
        for (uint8_t seg = 0; seg < 32; ++seg) {
          Bytes s = ScheduleSection(sid, t, seg);
          bytes += s.size();
          p.Add(s);
          ++sections;
        }
    packets = p.Packets();
  }
};

const TSchedule& Schedule() {
  static const TSchedule s;
  return s;
}

void Run(benchmark::State& state, bool readEvents) {
  const TSchedule& s = Schedule();
  size_t events = 0;
  TSIParser parser([&](TSITable& t) {
    if (!readEvents) return;
    const auto& eit = static_cast<const TEventInformationSection&>(*t.Section);
    for (const TEvent& e : eit.Events())
      if (e.FindDescriptor<TShortEventDescriptor>(0x4D)) ++events;
  });
  for (uint8_t t = 0x4E; t <= 0x6F; ++t) parser.AddTable(0x12, t);
  for (auto _ : state) {
    for (const Bytes& p : s.packets) parser.PushPacket(p.data());
  }
  if (parser.Stats().Dispatched != parser.Stats().Sections) state.SkipWithError("sections were dropped");
  if (readEvents && events != parser.Stats().Dispatched * 4) state.SkipWithError("events missing");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.sections));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.packets.size() * 188));
  state.counters["sections/s"] = benchmark::Counter(double(state.iterations()) * double(s.sections),
                                                    benchmark::Counter::kIsRate);
  state.counters["section_bytes"] = double(s.bytes) / double(s.sections);
}

void BM_SiParserEitSchedule_Dispatch(benchmark::State& state) { Run(state, false); }
void BM_SiParserEitSchedule_DecodeEvents(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_SiParserEitSchedule_Dispatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiParserEitSchedule_DecodeEvents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
