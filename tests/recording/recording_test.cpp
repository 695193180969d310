// Recordings through the device pool, on the scripted tuner: the file holds
// exactly the service's packets as the device delivered them and plays in
// ffmpeg; a later PMT adds streams while recording; scrambled packets stay
// out; a recording shares its device with live view on one transponder; a
// file that fails or cannot be made stops only its own recording.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "recording/recording.h"
#include "recording/recording_support.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Bytes;
using test::PacketsOf;
using test::ReadBytes;
using test::TFakePool;
using test::TPacket;
using test::TTempDir;

struct TEnded : IRecordingListener {
  void RecordingEnded(TRecording& r, const TRecordingResult& result) override {
    Who.push_back(&r);
    Results.push_back(result);
  }
  std::vector<TRecording*> Who;
  std::vector<TRecordingResult> Results;
};

std::set<uint16_t> PidsOf(const std::vector<TRecorder::TPidCount>& pids) {
  std::set<uint16_t> s;
  for (const auto& p : pids) s.insert(p.Pid.Pid);
  return s;
}

TRecordingStart To(const fs::path& base) {
  TRecordingStart how;
  how.FileBase = base.string();
  how.Switches = TRecordSwitches{};
  return how;
}

TEST(Recording, AnFfmpegServiceIsRecordedPacketForPacketAndPlays) {
  const fs::path source = test::TwoProgrammeSource();
  ASSERT_FALSE(source.empty()) << "ffmpeg makes the source";
  const std::vector<uint8_t> bytes = ReadBytes(source);
  TTempDir dir;
  TFakePool pool;
  TEnded ended;
  TRecording rec(pool.Pool, &pool.Queue, &ended);
  const auto channel = test::MakeChannel(test::TwoProgrammeRecord(1), "One");
  ASSERT_TRUE(rec.Start(*channel, To(dir / "One"))) << rec.LastError();
  EXPECT_EQ(TRecording::RunningCount(), 1);
  EXPECT_EQ(rec.FileName(), (dir / "One.ts").string());
  EXPECT_TRUE(rec.HasFollower());
  ASSERT_NE(rec.Device(), nullptr);
  EXPECT_EQ(rec.Device()->OwnerCount(kOwnerRecording), 1);

  pool.Deliver(rec.Device(), bytes);
  pool.Queue.Pump();
  rec.Stop();
  EXPECT_EQ(TRecording::RunningCount(), 0);
  EXPECT_FALSE(pool.Pool.Get(0)->Hardware) << "the device went with its last owner";

  ASSERT_EQ(ended.Results.size(), 1u);
  const TRecordingResult& r = ended.Results[0];
  EXPECT_TRUE(r.Complete()) << r.ErrorText;
  EXPECT_EQ(r.End, TRecordingEnd::Stopped);
  EXPECT_EQ(PidsOf(r.Pids), (std::set<uint16_t>{0, 0x1000, 0x100, 0x101}));
  const auto expected = test::WithPids(PacketsOf(bytes), {0, 0x1000, 0x100, 0x101});
  const auto recorded = PacketsOf(ReadBytes(r.FileName));
  EXPECT_EQ(recorded.size(), expected.size());
  EXPECT_TRUE(recorded == expected) << "every packet of the service, unchanged and in order";
  EXPECT_EQ(r.Bytes, fs::file_size(r.FileName));
  EXPECT_EQ(r.Packets, expected.size());
  EXPECT_EQ(r.CcErrors, 0u);
  EXPECT_EQ(r.ScrambledPackets, 0u);

  ASSERT_TRUE(test::HaveProgram("ffmpeg")) << "ffmpeg checks the recording";
  std::string errors;
  EXPECT_EQ(test::RunShell("ffmpeg -nostdin -v error -i '" + r.FileName + "' -f null - 2>&1", &errors), 0);
  EXPECT_EQ(errors, "");
  std::string streams;
  ASSERT_EQ(test::RunShell("ffprobe -v error -show_entries stream=id,codec_name -of csv=p=0 '" + r.FileName + "'",
                           &streams), 0);
  EXPECT_NE(streams.find("mpeg2video,0x100"), std::string::npos) << streams;
  EXPECT_NE(streams.find("mp2,0x101"), std::string::npos) << streams;
  EXPECT_EQ(streams.find("0x200"), std::string::npos) << streams;
}

// One section per packet on its PID, with the PID's own continuity counter.
struct TStream {
  void Section(uint16_t pid, const Bytes& section) {
    Bytes payload = {0};
    payload.insert(payload.end(), section.begin(), section.end());
    Add(test::Packet(pid, true, cc_[pid]++, payload));
  }
  void Es(uint16_t pid, int count, uint8_t scrambling = 0) {
    for (int i = 0; i < count; ++i) Add(test::Packet(pid, i == 0, cc_[pid]++, {0, 0, 1, 0xC0}, -1, true, scrambling));
  }
  void Add(const Bytes& p) { Data.insert(Data.end(), p.begin(), p.end()); }
  std::vector<uint8_t> Take() { return std::exchange(Data, {}); }
  std::vector<uint8_t> Data;
  std::map<uint16_t, uint8_t> cc_;
};

TEST(Recording, TheServiceChangingWhileRecording) {
  using test::Descriptor;
  using test::MakePat;
  using test::MakePmt;
  TTempDir dir;
  TFakePool pool;
  TTuningRecord rec = test::SatRecord(11000, 0, 7);
  rec.VPID = 0x100;
  rec.APID = 0x101;
  rec.PCRPID = 0x100;
  rec.PMTPID = 0x1000;
  const auto channel = test::MakeChannel(rec, "Changing");
  TRecording r(pool.Pool, &pool.Queue);
  ASSERT_TRUE(r.Start(*channel, To(dir / "changing")));
  TDVBHardware* hw = r.Device();

  const Bytes v0 = MakePmt(7, 0, 0x100, {}, {{0x02, 0x100, {}}, {0x03, 0x101, {}}});
  const Bytes v1 = MakePmt(7, 1, 0x100, {},
                           {{0x02, 0x100, {}},
                            {0x03, 0x101, {}},
                            {0x03, 0x102, Descriptor(0x0A, Bytes{'e', 'n', 'g', 0})},
                            {0x06, 0x103, Descriptor(0x59, Bytes{'d', 'e', 'u', 0x10, 0, 1, 0, 1})}});
  const Bytes v2 = MakePmt(7, 2, 0x100, {}, {{0x02, 0x100, {}}, {0x03, 0x101, {}}});
  TStream s;
  // First PMT: the recording's own streams; 0x102 is on air but not announced.
  s.Section(0, MakePat(1, 0, {{7, 0x1000}}));
  s.Section(0x1000, v0);
  s.Es(0x100, 3);
  s.Es(0x101, 2);
  s.Es(0x102, 4);
  s.Es(0x101, 3, 2);  // scrambled: left out, counted
  pool.Deliver(hw, s.Take());
  pool.Queue.Pump();
  // A new version announces a second audio track and subtitles.
  s.Section(0x1000, v1);
  pool.Deliver(hw, s.Take());
  EXPECT_EQ(PidsOf(r.Recorder().Pids()), (std::set<uint16_t>{0, 0x1000, 0x100, 0x101, 0x102, 0x103}))
      << "listed at once on the data thread";
  pool.Queue.Pump();  // the device registers the new PIDs on its own thread
  s.Es(0x102, 5);
  s.Es(0x103, 2);
  // A version without them: what still arrives is still recorded.
  s.Section(0x1000, v2);
  s.Es(0x102, 1);
  // The PAT moves the PMT: the new PMT PID is recorded too.
  s.Section(0, MakePat(1, 1, {{7, 0x1005}}));
  pool.Deliver(hw, s.Take());
  pool.Queue.Pump();
  s.Section(0x1005, v2);
  s.Es(0x100, 1);
  pool.Deliver(hw, s.Take());
  r.Stop();

  const TRecordingResult res = r.Result();
  std::map<uint16_t, uint8_t> kinds;
  std::map<uint16_t, uint64_t> counts;
  for (const auto& p : res.Pids) {
    kinds[p.Pid.Pid] = p.Pid.Kind;
    counts[p.Pid.Pid] = p.Packets;
  }
  EXPECT_EQ(kinds[0x102], kPidKindMpegAudio);
  EXPECT_EQ(kinds[0x103], kPidKindSubtitles);
  EXPECT_EQ(kinds[0x1005], kPidKindPmt);
  EXPECT_EQ(counts[0x102], 6u) << "none before the PMT announced it, all after";
  EXPECT_EQ(counts[0x103], 2u);
  EXPECT_EQ(counts[0x101], 2u);
  EXPECT_EQ(counts[0x1005], 1u);
  EXPECT_EQ(res.ScrambledPackets, 3u);
  std::map<uint16_t, int> inFile;
  for (const TPacket& p : PacketsOf(ReadBytes(res.FileName))) {
    ++inFile[TsPid(p.data())];
    EXPECT_EQ(TsScrambling(p.data()), 0);
  }
  EXPECT_EQ(inFile[0x102], 6);
  EXPECT_EQ(inFile[0x101], 2);
  EXPECT_EQ(inFile[0x1005], 1);
}

TEST(Recording, BlockSizeFollowsTheChannel) {
  struct TCase {
    const char* Name;
    uint16_t Vpid;
    size_t Block;
  };
  const TCase cases[] = {{"radio", 0, kRecordRadioBlockSize}, {"television", 0x100, kRecordVideoBlockSize}};
  for (const TCase& c : cases) {
    TTempDir dir;
    TFakePool pool;
    TTuningRecord rec = test::SatRecord(11000, 0, 4);
    rec.VPID = c.Vpid;
    rec.APID = 0x401;
    rec.PCRPID = 0x401;
    rec.PMTPID = 0x400;
    TRecording r(pool.Pool, &pool.Queue);
    ASSERT_TRUE(r.Start(*test::MakeChannel(rec, c.Name), To(dir / c.Name)));
    EXPECT_EQ(r.Recorder().BlockSize(), c.Block / 188 * 188) << c.Name;
  }
}

TEST(Recording, SharesTheDeviceWithLiveViewOnOneTransponder) {
  const fs::path source = test::TwoProgrammeSource();
  ASSERT_FALSE(source.empty());
  TTempDir dir;
  TFakePool pool;
  TEnded ended;
  // Live view plays programme 1.
  int liveNotified = 0;
  TDVBHardware* liveHw = nullptr;
  TDeviceOwner live;
  live.Kind = kOwnerLiveView;
  live.Name = "Live view";
  live.OnNotify = [&](int code) {
    ++liveNotified;
    pool.Pool.Release(liveHw, &live);
    return true;
  };
  liveHw = pool.Pool.Allocate(test::TwoProgrammeRecord(1), &live);
  ASSERT_NE(liveHw, nullptr);
  ASSERT_TRUE(liveHw->SetTuner(test::TwoProgrammeRecord(1), true));
  uint64_t livePackets = 0;
  auto count = [](void* ctx, const uint8_t*) { ++*static_cast<uint64_t*>(ctx); };
  liveHw->AddPIDFilter(0x100, 0, count, &livePackets);

  // Programme 2 of the same transponder is recorded on the same device, untuned.
  TRecording rec(pool.Pool, &pool.Queue, &ended);
  ASSERT_TRUE(rec.Start(*test::MakeChannel(test::TwoProgrammeRecord(2), "Two"), To(dir / "Two")));
  EXPECT_EQ(rec.Device(), liveHw);
  EXPECT_EQ(pool.Tunes(), 1);
  EXPECT_EQ(liveHw->OwnerKinds(), (1u << kOwnerLiveView) | (1u << kOwnerRecording));
  const auto bytes = ReadBytes(source);
  pool.Deliver(liveHw, bytes);
  EXPECT_GT(livePackets, 100u);

  // Live view cannot leave for another transponder while the recording holds
  // the only device; the recording goes on.
  TDeviceOwner other;
  other.Kind = kOwnerLiveView;
  other.Name = "Second window";
  EXPECT_EQ(pool.Pool.Allocate(test::TwoProgrammeRecord(1, 12000), &other), nullptr);
  EXPECT_TRUE(rec.Running());
  EXPECT_EQ(liveNotified, 0);
  rec.Stop();
  const auto recorded = PacketsOf(ReadBytes(ended.Results.at(0).FileName));
  EXPECT_EQ(recorded, test::WithPids(PacketsOf(bytes), {0, 0x1001, 0x200, 0x201}));
  EXPECT_EQ(liveHw->OwnerKinds(), 1u << kOwnerLiveView) << "live view keeps the device";

  // A recording on another transponder takes the device from live view.
  TRecording other2(pool.Pool, &pool.Queue, &ended);
  ASSERT_TRUE(other2.Start(*test::MakeChannel(test::TwoProgrammeRecord(1, 12000), "Elsewhere"), To(dir / "x")));
  EXPECT_EQ(liveNotified, 1);
  EXPECT_EQ(liveHw, nullptr);
  EXPECT_EQ(pool.Tunes(), 2);
  // The device list being cleared ends the recording, and says why.
  pool.Pool.ReleaseAll();
  EXPECT_FALSE(other2.Running());
  ASSERT_EQ(ended.Results.size(), 2u);
  EXPECT_EQ(ended.Results[1].End, TRecordingEnd::DeviceLost);
  EXPECT_FALSE(ended.Results[1].Complete());
  EXPECT_EQ(TRecording::RunningCount(), 0);
}

TEST(Recording, AStartThatFailsHoldsNothingAndLeavesNoFile) {
  TTempDir dir;
  test::WriteFile(dir / "plain", "x");
  struct TCase {
    const char* Name;
    uint8_t TunerType;
    int FailTunes;
    fs::path Base;
    const char* Says;
  };
  const TCase cases[] = {
      {"no device for the tuner type", kTunerDVBC, 0, dir / "a", "no device"},
      {"the tune fails", kTunerDVBS, 1, dir / "b", "could not be tuned"},
      {"the file cannot be made", kTunerDVBS, 0, dir / "plain" / "c", "plain"},
  };
  for (const TCase& c : cases) {
    TFakePool pool;
    pool.Script.FailTunes = c.FailTunes;
    TEnded ended;
    TRecording r(pool.Pool, &pool.Queue, &ended);
    TTuningRecord rec = test::TwoProgrammeRecord(1);
    rec.TunerType = c.TunerType;
    EXPECT_FALSE(r.Start(*test::MakeChannel(rec, "One"), To(c.Base))) << c.Name;
    EXPECT_NE(r.LastError().find(c.Says), std::string::npos) << c.Name << ": " << r.LastError();
    EXPECT_FALSE(r.Running());
    EXPECT_EQ(r.Device(), nullptr);
    EXPECT_FALSE(pool.Pool.Get(0)->Hardware) << c.Name << ": the device went back";
    EXPECT_EQ(TRecording::RunningCount(), 0);
    EXPECT_TRUE(ended.Results.empty()) << "a start that failed is no recording that ended";
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1) << "only the plain file";
}

TEST(Recording, AFailingFileStopsOnlyItsOwnRecording) {
  const fs::path source = test::TwoProgrammeSource();
  ASSERT_FALSE(source.empty());
  const auto bytes = ReadBytes(source);
  TTempDir dir;
  TFakePool pool;
  TEnded ended;
  // Programme 1 with its video outgrows the size limit; the sound of
  // programme 2 alone stays below it.
  TTuningRecord soundOnly = test::TwoProgrammeRecord(2);
  soundOnly.VPID = 0;
  soundOnly.PCRPID = 0;
  TRecording big(pool.Pool, &pool.Queue, &ended), small(pool.Pool, &pool.Queue, &ended);
  // A recording whose file cannot be made does not start, holds nothing and
  // disturbs no other.
  test::WriteFile(dir / "plain", "x");
  TRecording broken(pool.Pool, &pool.Queue, &ended);
  std::vector<uint8_t> delivered;

  {
    test::TFileSizeLimit limit(300000);
    ASSERT_TRUE(big.Start(*test::MakeChannel(test::TwoProgrammeRecord(1), "One"), To(dir / "big")));
    ASSERT_TRUE(small.Start(*test::MakeChannel(soundOnly, "Two"), To(dir / "small")));
    EXPECT_FALSE(broken.Start(*test::MakeChannel(test::TwoProgrammeRecord(1), "One"), To(dir / "plain" / "x")));
    EXPECT_NE(broken.LastError().find("plain"), std::string::npos) << broken.LastError();
    EXPECT_EQ(big.Device()->Owners().size(), 2u);
    // The stream goes on until the big recording's writer has failed (its
    // first block is past the limit), and for a few pieces more that let the
    // recording see it; then only the report through the main queue is
    // awaited. The file size limit is the whole process's: the small
    // recording must stay below it however slowly the writer thread runs, so
    // no more than 2 MB of multiplex is sent (the small one's share of that
    // is far below the limit).
    const std::vector<uint8_t> piece(bytes.begin(), bytes.begin() + 188 * 500);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int afterError = 0;  // the recording sees its writer's error on the next packets
    while (big.Running() && std::chrono::steady_clock::now() < deadline) {
      const bool failed = big.Recorder().HasFileError();
      if (failed ? afterError++ < 3 : delivered.size() < 2'000'000) {
        pool.Deliver(big.Device(), piece);
        delivered.insert(delivered.end(), piece.begin(), piece.end());
      }
      pool.Queue.PumpFor(5ms);
    }
    ASSERT_FALSE(big.Running()) << "the file error ends the recording";
    EXPECT_TRUE(small.Running());
    small.Stop();
  }
  ASSERT_EQ(ended.Results.size(), 2u);
  const TRecordingResult& b = ended.Results[0];
  EXPECT_EQ(ended.Who[0], &big);
  EXPECT_EQ(b.End, TRecordingEnd::FileError);
  EXPECT_EQ(b.Error, EFBIG);
  EXPECT_NE(b.ErrorText.find("big.ts"), std::string::npos) << b.ErrorText;
  EXPECT_EQ(b.Bytes % 188, 0u);
  EXPECT_EQ(fs::file_size(b.FileName), b.Bytes);
  EXPECT_LE(b.Bytes, 300000u);
  EXPECT_EQ(b.Bytes / 188 + b.FailedPackets + b.DroppedPackets, b.Packets);
  const auto inFile = PacketsOf(ReadBytes(b.FileName));
  EXPECT_TRUE(test::InOrderWithin(inFile, PacketsOf(delivered))) << "whole packets as delivered, in order";
  const TRecordingResult& s = ended.Results[1];
  EXPECT_EQ(ended.Who[1], &small);
  EXPECT_TRUE(s.Complete()) << s.ErrorText;
  EXPECT_EQ(PidsOf(s.Pids), (std::set<uint16_t>{0, 0x1001, 0x201}));
}

}  // namespace
}  // namespace orvane
