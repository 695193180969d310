// Channel list: load and save of a 10,000-channel "channels.dat" (one in ten
// channels with a second audio track) and FindByIDString over that list.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "channels/channel_list.h"

namespace {

namespace fs = std::filesystem;
// Used three ways: the number of channels Fill adds, the count BM_Load10k expects back from
// LoadFromFile, and the range the random look-up indices are drawn from.
constexpr int kChannels = 10000;

// Every ten consecutive channels share one frequency and StreamID, taken from i / 10. For example,
// i = 0..9 get 10700 and stream 1, and i = 10..19 get 10702 and stream 2. SID is i + 1, so each
// channel's SID is distinct, while VPID and APID cycle through 50 values.
void Fill(orvane::TChannelList& list) {
  for (int i = 0; i < kChannels; ++i) {
    orvane::TTuningRecord r;
    r.TunerType = orvane::kTunerDVBS;
    r.Frequency = 10700 + uint32_t(i / 10) * 2;
    r.Symbolrate = 27500;
    r.LNB = 10600;
    r.OrbitalPos = 192;
    r.SID = uint16_t(i + 1);
    r.StreamID = uint16_t(i / 10 + 1);
    r.NetworkID = 1;
    r.VPID = uint16_t(100 + i % 50);
    r.APID = uint16_t(200 + i % 50);
    orvane::SetAVFlags(r);
    auto ch = std::make_unique<orvane::TBaseChannel>(r, "Astra 19.2E", "TV", "Channel number " + std::to_string(i),
                                                     nullptr);
    // One channel in ten (i = 0, 10, 20, …) gets a sub-channel whose APID is the main one's plus
    // 1000; for i = 10 that is 210 + 1000 = 1210.
    if (i % 10 == 0) {
      auto t = std::make_unique<orvane::TBaseChannel>();
      t->Rec.APID = uint16_t(r.APID + 1000);
      t->SetName("Channel number " + std::to_string(i) + " (2)");
      ch->AddSubChannel(std::move(t));
    }
    list.Add(std::move(ch));
  }
  list.SetModified();
}

// Each benchmark gets a temporary folder named with the process id. It is created on construction
// and removed with its contents when the benchmark function returns.
struct TBenchDir {
  fs::path Path = fs::temp_directory_path() / ("orvane-bench-channels-" + std::to_string(::getpid()));
  TBenchDir() { fs::create_directories(Path); }
  ~TBenchDir() { fs::remove_all(Path); }
};

void BM_Save10k(benchmark::State& state) {
  TBenchDir dir;
  orvane::TChannelList list;
  Fill(list);
  for (auto _ : state) {
    // The list is marked modified again before every Save, so each iteration starts from the same
    // state as the first.
    list.SetModified();
    if (list.Save(dir.Path / "channels.dat") != orvane::TSaveResult::Saved) state.SkipWithError("save failed");
  }
  // The byte count is iterations times the size of the file the last Save left.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(dir.Path / "channels.dat")));
}
BENCHMARK(BM_Save10k)->Unit(benchmark::kMillisecond);

void BM_Load10k(benchmark::State& state) {
  TBenchDir dir;
  {
    orvane::TChannelList list;
    Fill(list);
    list.Save(dir.Path / "channels.dat");
  }
  orvane::TChannelList list;
  for (auto _ : state) {
    if (list.LoadFromFile(dir.Path / "channels.dat") != kChannels) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(dir.Path / "channels.dat")));
}
BENCHMARK(BM_Load10k)->Unit(benchmark::kMillisecond);

void BM_FindByIDString10k(benchmark::State& state) {
  orvane::TChannelList list;
  Fill(list);
  std::vector<std::string> ids;
  // The fixed seed 42 makes every run look up the same 1000 IDs; the loop below cycles through
  // them with n % 1000.
  std::mt19937 rng(42);
  for (int i = 0; i < 1000; ++i) ids.push_back(list.Get(int(rng() % kChannels))->ChannelIDString());
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(list.FindByIDString(ids[n++ % ids.size()]));
}
BENCHMARK(BM_FindByIDString10k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
