// The file device and its reader: the file map, file checks, 188/192-byte
// packets, growing files, unpaced and paced playback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "devices/async_file_reader.h"
#include "devices/device_log.h"
#include "devices/dvb_device.h"
#include "devices/file_device.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::filesystem::path SmallTs() {
  return test::FfmpegFixture("devices_file_2s.ts",
                             "-f lavfi -i testsrc=size=160x120:rate=10:duration=2 -f lavfi -i sine=duration=2 "
                             "-c:v mpeg2video -c:a mp2 -pcr_period 20 -f mpegts");
}

TEST(FileMapTest, ParsesLinesAndSkipsBadOnes) {
  int skipped = 0;
  // Four lines are skipped: no number, an empty path, no semicolon and a negative number; the
  // blank line is not counted, the CR is stripped, and the spaces around number and path are
  // trimmed while the one inside the path stays.
  auto map = ParseFileMap("10744;demo.ts\r\n\n 12000 ; /media/a b.ts \nnonumber;x.ts\n12;\n13\n-5;neg.ts\n", &skipped);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].Number, 10744u);
  EXPECT_EQ(map[0].Path, "demo.ts");
  EXPECT_EQ(map[1].Path, "/media/a b.ts");
  EXPECT_EQ(skipped, 4);
  // Formatting writes one number;path line per entry, and parsing that text back gives the same
  // two entries.
  EXPECT_EQ(ParseFileMap(FormatFileMap(map)).size(), 2u);
  EXPECT_EQ(FormatFileMap(map), "10744;demo.ts\n12000;/media/a b.ts\n");
}

TEST(FileMapTest, OnlyRegularFilesAreAccepted) {
  test::TTempDir cfg, prog;
  test::WriteFile(cfg / "in-config.ts", "x");
  test::WriteFile(prog / "in-config.ts", "y");
  test::WriteFile(prog / "in-program.ts", "z");
  ASSERT_EQ(mkfifo((cfg / "fifo.ts").c_str(), 0600), 0);
  fs::create_directory(cfg / "dir.ts");
  const std::string c = cfg.Path().string() + "/", p = prog.Path().string() + "/";
  std::string err;
  // A relative name is looked up in the config folder first, so the copy in cfg wins over the one
  // in prog.
  EXPECT_EQ(ResolveStreamFile("in-config.ts", c, p), c + "in-config.ts");
  EXPECT_EQ(ResolveStreamFile("in-program.ts", c, p), p + "in-program.ts");
  EXPECT_EQ(ResolveStreamFile((prog / "in-program.ts").string(), c, p), (prog / "in-program.ts").string());
  // The FIFO, directory, /dev/null and missing cases all give an empty result, with the reason
  // left in err.
  EXPECT_EQ(ResolveStreamFile("fifo.ts", c, p, &err), "");
  EXPECT_NE(err.find("not a regular file"), std::string::npos);
  EXPECT_EQ(ResolveStreamFile("dir.ts", c, p, &err), "");
  EXPECT_EQ(ResolveStreamFile("/dev/null", c, p, &err), "");
  EXPECT_EQ(ResolveStreamFile("missing.ts", c, p, &err), "");
  EXPECT_NE(err.find("not found"), std::string::npos);
  // The reader refuses them too, without blocking on the FIFO.
  TAsyncFileReader r((cfg / "fifo.ts").string(), 0, 188, [](const uint8_t*, size_t) {});
  EXPECT_FALSE(r.IsValid());
}

TEST(FileMapTest, PacketSizeAndPickLists) {
  // The extension check ignores case and looks only at the last path component, so a .m2ts
  // directory does not make a .ts file use 192 bytes.
  EXPECT_EQ(StreamPacketSize("a.M2TS"), 192);
  EXPECT_EQ(StreamPacketSize("/x.mts"), 192);
  EXPECT_EQ(StreamPacketSize("/x.m2ts/a.ts"), 188);
  EXPECT_EQ(StreamPacketSize("noext"), 188);
  auto cable = FileDevicePickList(0);
  // List 0 has 111 entries with 121500 at index 15; list 1 has 103 sorted entries; an unknown type
  // gives an empty list.
  ASSERT_EQ(cable.size(), 15u + 26u + 70u);
  EXPECT_EQ(cable[15], 121500u);
  EXPECT_EQ(cable.back(), 858000u);
  auto sat = FileDevicePickList(1);
  ASSERT_EQ(sat.size(), 103u);
  EXPECT_EQ(sat.front(), 10730u);
  EXPECT_EQ(sat.back(), 12729u);
  EXPECT_TRUE(std::is_sorted(sat.begin(), sat.end()));
  EXPECT_TRUE(FileDevicePickList(5).empty());
}

// Collects packets from a reader.
struct TSink {
  std::mutex Lock;
  std::vector<std::vector<uint8_t>> Packets;
  std::atomic<bool> Ended{false};
  // The reader calls this from its own thread; a call with n == 0 marks the end, and every other
  // call is one packet, copied under Lock.
  TAsyncFileReader::TCallback Callback() {
    return [this](const uint8_t* d, size_t n) {
      if (n == 0) {
        Ended = true;
        return;
      }
      std::lock_guard<std::mutex> g(Lock);
      Packets.emplace_back(d, d + n);
    };
  }
  bool WaitEnd() {
    // Polls every 10 ms for at most 1000 rounds, about 10 s.
    for (int i = 0; i < 1000 && !Ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Ended;
  }
};

TEST(FileReaderTest, M2tsGivesTheSamePacketsAsTs) {
  auto ts = SmallTs();
  ASSERT_FALSE(ts.empty());
  auto bytes = test::ReadBytes(ts);
  test::TTempDir dir;
  std::string m2ts;
  for (size_t i = 0; i < bytes.size(); i += 188) {
    // Each packet gets a 4-byte big-endian prefix counting up by 2700 per packet, kept within 30
    // bits; packet 3 gets 8100.
    const uint32_t arrival = static_cast<uint32_t>(i / 188 * 2700) & 0x3FFFFFFF;  // 4-byte time stamp prefix
    for (int sh = 24; sh >= 0; sh -= 8) m2ts.push_back(static_cast<char>(arrival >> sh));
    m2ts.append(reinterpret_cast<const char*>(bytes.data() + i), 188);
  }
  test::WriteFile(dir / "a.m2ts", m2ts);
  TSink a, b;
  TAsyncFileReader ra(ts.string(), 0, 188, a.Callback());
  // This reader is given 192 for the m2ts file and must strip each prefix to match the plain
  // reader's packets.
  TAsyncFileReader rb((dir / "a.m2ts").string(), 0, StreamPacketSize("a.m2ts"), b.Callback());
  ra.Start();
  rb.Start();
  ASSERT_TRUE(a.WaitEnd());
  ASSERT_TRUE(b.WaitEnd());
  EXPECT_EQ(a.Packets.size(), bytes.size() / 188);  // the last packet too
  EXPECT_EQ(a.Packets, b.Packets);
}

TEST(FileReaderTest, FollowsAGrowingFileAndFurtherFiles) {
  test::TTempDir dir;
  auto packet = [](uint8_t n) {
    std::string p(188, static_cast<char>(n));
    p[0] = 0x47;
    return p;
  };
  std::string first;
  for (int i = 0; i < 10; ++i) first += packet(static_cast<uint8_t>(i));
  test::WriteFile(dir / "a.ts", first);
  test::WriteFile(dir / "b.ts", packet(50) + packet(51));
  TSink sink;
  // Byte 381 lies inside packet 2, and the expected output starts at packet 3, so the reader skips
  // forward to the next packet boundary.
  TAsyncFileReader r((dir / "a.ts").string(), 188 * 2 + 5, 188, sink.Callback());  // offset inside packet 2
  ASSERT_TRUE(r.AddFile((dir / "b.ts").string(), 0));
  {
    // Appended before Start, so the reader sees 11 packets in a.ts.
    std::ofstream out(dir / "a.ts", std::ios::app | std::ios::binary);
    out << packet(10);
  }
  r.Start();
  ASSERT_TRUE(sink.WaitEnd());
  std::vector<uint8_t> firsts;
  for (auto& p : sink.Packets) firsts.push_back(p[1]);
  EXPECT_EQ(firsts, (std::vector<uint8_t>{3, 4, 5, 6, 7, 8, 9, 10, 50, 51}));
  EXPECT_EQ(r.FileCount(), 2);
  // Position counts bytes over both files: 11 packets of a.ts plus 2 of b.ts, 13 × 188 = 2444.
  EXPECT_EQ(r.Position(), 11u * 188 + 2 * 188);
  EXPECT_TRUE(r.SetPosition(0, 188 * 4 + 100));  // aligned down to packet 4
  // 188 × 4 + 100 = 852 is cut back to 752, the start of packet 4, unlike the start offset above,
  // which moves forward.
  EXPECT_EQ(r.Position(), 188u * 4);
}

TEST(FileReaderTest, WaitsForAFileThatIsStillBeingWritten) {
  test::TTempDir dir;
  auto packet = [](uint8_t n) {
    std::string p(188, static_cast<char>(n));
    p[0] = 0x47;
    return p;
  };
  test::WriteFile(dir / "rec.ts", packet(0));
  TSink sink;
  TAsyncFileReader r((dir / "rec.ts").string(), 0, 188, sink.Callback());
  // A grace of 2000 against the 100 ms gaps between appends; with it the reader keeps waiting for
  // more data instead of ending at the current end of the file.
  r.SetGrowGrace(2000);
  r.Start();
  // A recorder appends in bursts; the reader must not stop between them.
  for (uint8_t i = 1; i <= 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ofstream(dir / "rec.ts", std::ios::app | std::ios::binary) << packet(i);
    EXPECT_FALSE(sink.Ended);
  }
  ASSERT_TRUE(sink.WaitEnd());
  std::vector<uint8_t> firsts;
  for (auto& p : sink.Packets) firsts.push_back(p[1]);
  // All six packets arrive in order, and the end comes only after the appends stop.
  EXPECT_EQ(firsts, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
}

TEST(FileReaderTest, WholeBuffersAndNextFileNotices) {
  test::TTempDir dir;
  test::WriteFile(dir / "one.bin", std::string(10000, 'a'));
  test::WriteFile(dir / "two.bin", std::string(5000, 'b'));
  TPumpedMainQueue queue;
  std::vector<uint64_t> notices;
  TQueueReceiver window(queue, [&](const TMessage& m) {
    if (m.Msg == kMsgReaderNextFile) notices.push_back(m.WParam);
  });
  std::mutex lock;
  std::string got;
  std::atomic<bool> ended{false};
  // Packet size 0 with a 4096 buffer hands over raw chunks, so the test checks the concatenated
  // bytes rather than packet counts.
  TAsyncFileReader r((dir / "one.bin").string(), 0, 0, [&](const uint8_t* d, size_t n) {
    if (n == 0) {
      ended = true;
      return;
    }
    std::lock_guard<std::mutex> g(lock);
    got.append(reinterpret_cast<const char*>(d), n);
  }, 4096);
  r.SetNotify(&queue, window.Id());
  // Offset 1000 skips the first 1000 bytes of two.bin, leaving 4000 'b' bytes.
  ASSERT_TRUE(r.AddFile((dir / "two.bin").string(), 1000));
  // With no grace the reader moves on, or ends, as soon as a file runs out.
  r.SetGrowGrace(0);
  r.Start();
  ASSERT_TRUE(queue.PumpUntil([&] { return ended.load(); }, std::chrono::seconds(10)));
  // One more pump delivers a notice still queued when the end callback fired.
  queue.Pump();
  EXPECT_EQ(got, std::string(10000, 'a') + std::string(4000, 'b'));
  // Switching to two.bin posts exactly one notice, with WParam 1.
  EXPECT_EQ(notices, std::vector<uint64_t>{1});
}

class FileDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts_ = SmallTs();
    ASSERT_FALSE(ts_.empty());
    // The map gives 10744 the generated stream and 20000 a FIFO made below.
    test::WriteFile(dir_ / "Filedevice.dat", "10744;" + ts_.filename().string() + "\n20000;fifo.ts\n");
    fs::copy_file(ts_, dir_ / ts_.filename());
    ASSERT_EQ(mkfifo((dir_ / "fifo.ts").c_str(), 0600), 0);
    DVBStreamClass().InitEntry(entry_);
    entry_.InstID = "Filedevice";
  }
  std::unique_ptr<TDVBStream> Make() {
    auto dev = std::make_unique<TDVBStream>(entry_, &queue_, (dir_ / "Filedevice.dat").string());
    // Files resolve only from the temp folder, since the second folder does not exist.
    dev->SetFolders(dir_.Path().string() + "/", "/nonexistent/");
    return dev;
  }
  // The tests pass symbol rate 27500 for unpaced and 0 for paced playback.
  TTuningRecord Record(uint32_t freq, uint32_t symbolRate) {
    TTuningRecord r;
    r.TunerType = kTunerDVBS;
    r.Frequency = freq;
    r.Symbolrate = symbolRate;
    return r;
  }

  test::TTempDir dir_;
  fs::path ts_;
  TPumpedMainQueue queue_;
  TDeviceEntry entry_;
};

struct TCounter {
  // Atomic because the reader thread increments it while the test reads it.
  std::atomic<uint64_t> Packets{0};
  static void On(void* ctx, const uint8_t*) { ++static_cast<TCounter*>(ctx)->Packets; }
};

TEST_F(FileDeviceTest, TuneFailsWithoutAMapLineOrARegularFile) {
  std::vector<std::string> lines;
  SetDeviceLogSink([&](int level, std::string_view, const std::string& text) {
    if (level >= 0) lines.push_back(text);
  });
  auto dev = Make();
  ASSERT_TRUE(dev->Open());
  EXPECT_EQ(dev->Map().size(), 2u);
  // 11111 has no map line: the tune fails, but the device stays open.
  EXPECT_FALSE(dev->SetTuner(Record(11111, 0), true));
  EXPECT_TRUE(dev->IsOpen());
  EXPECT_FALSE(dev->SetTuner(Record(20000, 0), true));  // a FIFO: refused, not blocking
  EXPECT_FALSE(dev->ReaderRunning());
  SetDeviceLogSink(nullptr);
  // Of the two failures, only the FIFO refusal shows up at level 0 or above.
  ASSERT_EQ(lines.size(), 1u);  // the refusal is logged where the user sees it
  EXPECT_NE(lines[0].find("fifo.ts is not a regular file"), std::string::npos) << lines[0];
}

TEST_F(FileDeviceTest, UnpacedPlaysEveryGoodPacketOnce) {
  // Mark every tenth packet with a transport error: those never reach a receiver.
  auto bytes = test::ReadBytes(ts_);
  size_t errors = 0;
  // Sets the transport error bit in byte 1 of packets 0, 10, 20 and so on; errors counts how many
  // were marked.
  for (size_t i = 0; i < bytes.size(); i += 188 * 10, ++errors) bytes[i + 1] |= 0x80;
  std::ofstream(dir_ / ts_.filename(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto dev = Make();
  ASSERT_TRUE(dev->Open());
  TCounter all;
  ASSERT_TRUE(dev->AddPacketReceiver([](void* c, const uint8_t*, size_t) { ++static_cast<TCounter*>(c)->Packets; }, &all));
  ASSERT_TRUE(dev->SetTuner(Record(10744, 27500), true));
  // Every 188-byte packet is expected once, minus the marked ones, which ErrorPackets counts
  // instead.
  const uint64_t expected = bytes.size() / 188 - errors;
  // An unpaced file is read once: the reader thread ends after the last
  // packet, so nothing can arrive after this wait.
  for (int i = 0; i < 3000 && dev->ReaderRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(dev->ReaderRunning());
  EXPECT_EQ(all.Packets, expected);
  EXPECT_EQ(dev->ErrorPackets(), errors);
  EXPECT_EQ(dev->Loops(), 0u);  // unpaced files are played once
  dev->Close();
  EXPECT_FALSE(dev->ReaderRunning());
}

// The one wall-clock check: a paced file takes about its PCR span.
TEST_F(FileDeviceTest, PacedFileTakesItsPcrSpan) {
  auto dev = Make();
  ASSERT_TRUE(dev->Open());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(dev->SetTuner(Record(10744, 0), true));
  // Waits until the file has been played through once, at most 30 s.
  while (dev->Loops() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(dev->Loops(), 1u);
  // The lower bound shows pacing held playback near the PCR span rather than read speed; the upper
  // bound is deliberately loose.
  EXPECT_GT(seconds, 1.2);  // the PCRs span about 1.9 s
  EXPECT_LT(seconds, 15.0);
  // StopStream ends a reader that waits for its next deadline at once.
  dev->StopStream();
  EXPECT_FALSE(dev->ReaderRunning());
}

}  // namespace
}  // namespace orvane
