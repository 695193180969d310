// A whole scheduled recording through the file device: the timer is loaded,
// started by the tick when the manual clock reaches it, records the service
// of an ffmpeg-made stream, and is finished and removed at its end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "devices/file_device.h"
#include "recording/vcr.h"
#include "support/test_support.h"
#include "vcr_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The file device class with the test's own map.
class TMapClass : public TDVBStreamClass {
 public:
  explicit TMapClass(std::string map) : map_(std::move(map)) {}
  std::unique_ptr<TDVBHardware> CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const override {
    return std::make_unique<TDVBStream>(entry, queue, map_);
  }

 private:
  std::string map_;
};

class VCRFileDevice : public test::TVCRTest {};

TEST_F(VCRFileDevice, AScheduledRecordingRunsFromTickToTick) {
  const fs::path source = test::TwoProgrammeSource();
  ASSERT_FALSE(source.empty()) << "ffmpeg makes the source";
  ASSERT_TRUE(test::HaveProgram("ffmpeg")) << "ffmpeg checks the recording";
  test::TTempDir dir;
  const std::string map = (dir / "Filedevice.dat").string();
  ASSERT_TRUE(SaveFileMap(map, {{1, fs::absolute(source).string()}}));
  TMapClass cls(map);
  TPumpedMainQueue queue;
  TDVBDevice pool(nullptr, &queue);
  pool.SetDeviceClass(8, &cls);
  TDeviceEntry entry;
  cls.InitEntry(entry);
  entry.SectionName = entry.InstID = "Filedevice";
  entry.Status = 1;
  pool.Add(std::move(entry));
  TTuningRecord rec = test::TwoProgrammeRecord(2);
  rec.Frequency = 1;
  rec.Symbolrate = 0;  // paced by the PCR
  TChannelList list;
  list.Add(test::MakeChannel(rec, "Two"));

  const std::time_t base = At(2027, 2, 1, 19, 0);
  Clock.SetWallTime(base);
  TVCR vcr(pool, list, Clock, &queue);
  vcr.SetRecordFolder((dir / "rec").string());
  std::vector<TVCRFinished> finished;
  vcr.OnFinished = [&](const TVCRFinished& f) { finished.push_back(f); };
  const int32_t id = vcr.AddEntry({"Evening", list.Get(0)->ChannelIDString(), base + 60, base + 120});
  ASSERT_GE(id, 0);
  EXPECT_TRUE(vcr.Find(id)->Planned);
  EXPECT_FALSE(vcr.Tick());
  Clock.SetWallTime(base + 60);
  ASSERT_TRUE(vcr.Tick());
  ASSERT_TRUE(vcr.Find(id)->Running()) << vcr.Find(id)->Recording().LastError();
  // Until a second of the stream is on its way to the disk.
  ASSERT_TRUE(queue.PumpUntil([&] { return vcr.Find(id)->Recording().Result().Packets > 500; },
                              std::chrono::seconds(60)));
  Clock.SetWallTime(base + 119);
  EXPECT_FALSE(vcr.Tick());
  Clock.SetWallTime(base + 120);
  EXPECT_TRUE(vcr.Tick());
  queue.Pump();
  EXPECT_EQ(vcr.Find(id), nullptr) << "done timers go";
  ASSERT_EQ(finished.size(), 1u);
  const TRecordingResult& r = finished[0].Result;
  EXPECT_TRUE(r.Complete()) << r.ErrorText;
  EXPECT_EQ(finished[0].Name, "Evening");
  EXPECT_EQ(fs::path(r.FileName).parent_path(), dir / "rec");
  EXPECT_NE(r.FileName.find("Two Evening"), std::string::npos) << r.FileName;
  EXPECT_EQ(fs::file_size(r.FileName), r.Bytes);
  std::string errors;
  EXPECT_EQ(test::RunShell("ffmpeg -nostdin -v error -i '" + r.FileName + "' -f null - 2>&1", &errors), 0);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(pool.Get(0)->Hardware, nullptr) << "the device is freed with its last owner";
}

}  // namespace
}  // namespace orvane
