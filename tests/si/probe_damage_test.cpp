// The probe on damaged input: real recordings start with damage and carry
// it throughout; input that is no transport stream at all must say so.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "si/ts_probe.h"
#include "support/test_support.h"

namespace orvane {
namespace {

std::filesystem::path HevcStream() {
  return test::FfmpegFixture(
      "probe_damage_hevc.ts",
      "-f lavfi -i testsrc=size=64x48:rate=10:d=1 -f lavfi -i sine=d=1:sample_rate=48000 "
      "-map 0:v -map 1:a -c:v libx265 -x265-params log-level=none -c:a aac -metadata:s:a:0 language=spa "
      "-f mpegts");
}

struct TProbed {
  bool Ok = false;
  std::string Error;
  TProbeResult Result;
};

TProbed Probe(const test::TTempDir& dir, const std::string& bytes) {
  test::WriteFile(dir / "in.ts", bytes);
  TProbed p;
  p.Ok = ProbeTsFile((dir / "in.ts").string(), p.Result, p.Error);
  return p;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Damage that used to reject the whole file: the grid is found wherever it
// shows, the framer resynchronises, and what it passed over is counted.
TEST(ProbeDamage, DamagedSyncAndJunkStillFindTheServices) {
  const std::filesystem::path path = HevcStream();
  ASSERT_FALSE(path.empty()) << "ffmpeg with libx265 is needed";
  const std::vector<uint8_t> clean = test::ReadBytes(path);
  ASSERT_GT(clean.size(), 40u * 188);
  const std::string cleanText(clean.begin(), clean.end());
  test::TTempDir dir;
  const TProbed reference = Probe(dir, cleanText);
  ASSERT_TRUE(reference.Ok) << reference.Error;
  ASSERT_EQ(reference.Result.Services.size(), 1u);
  EXPECT_EQ(reference.Result.SkippedBytes, 0u);
  EXPECT_TRUE(reference.Result.HavePcr);
  EXPECT_EQ(reference.Result.PcrPid, reference.Result.Services[0].PcrPid);

  struct TCase {
    const char* Name;
    std::string Bytes;
    int64_t Skipped;  // -1: the tables may be complete before the damage
  };
  std::string flipped = cleanText;
  flipped[564] = 0x46;  // the sync byte of packet 3
  std::string patLost = cleanText;
  patLost[188] = 0x00;  // the sync byte of packet 1
  patLost[188 * 2] = 0x46;  // and of packet 2
  std::string cut = cleanText;
  cut.erase(188 * 2 + 40, 100);  // packet 2 lost 100 bytes
  const std::string junk = RandomBytes(300 << 10, 1);  // a damaged start of 300 KiB
  const std::vector<TCase> cases = {
      {"byte 564 (a sync byte) damaged", flipped, -1},
      {"two sync bytes damaged at the start", patLost, 2 * 188},
      {"a packet cut short", cut, 88},
      {"300 KiB of junk before the stream", junk + cleanText, int64_t(junk.size())},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TProbed p = Probe(dir, c.Bytes);
    ASSERT_TRUE(p.Ok) << p.Error;
    EXPECT_EQ(p.Result.Verdict, TProbeVerdict::TransportStream);
    if (c.Skipped >= 0) {
      EXPECT_EQ(p.Result.SkippedBytes, uint64_t(c.Skipped));
    }
    EXPECT_LE(p.Result.SkippedBytes, junk.size() + 2 * 188);
    EXPECT_EQ(p.Result.PacketSize, 188);
    ASSERT_EQ(p.Result.Services.size(), 1u);
    const TProbeService& s = p.Result.Services[0];
    const TProbeService& r = reference.Result.Services[0];
    EXPECT_EQ(s.ServiceId, r.ServiceId);
    EXPECT_EQ(s.VideoPid, r.VideoPid);
    EXPECT_EQ(s.VideoType, kPmtVideoHevc);
    ASSERT_EQ(s.Audio.size(), 1u);
    EXPECT_EQ(s.Audio[0].Language, "spa");
  }
}

// Input that is no transport stream is told apart from one that is damaged,
// and no programme clock is "found" in it.
TEST(ProbeDamage, NotATransportStream) {
  test::TTempDir dir;
  struct TCase {
    const char* Name;
    std::string Bytes;
    TProbeVerdict Verdict;
  };
  std::string sparse = RandomBytes(2 << 20, 3);
  for (size_t i = 0; i < sparse.size(); i += 188 * 3) sparse[i] = 0x47;  // sync bytes, but never eight in a row
  const std::vector<TCase> cases = {
      {"2 MiB of random bytes", RandomBytes(2 << 20, 2), TProbeVerdict::NotTransportStream},
      {"text", std::string(4000, 'x'), TProbeVerdict::NotTransportStream},
      {"sync bytes three packets apart", sparse, TProbeVerdict::NotTransportStream},
      {"empty", "", TProbeVerdict::Empty},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TProbed p = Probe(dir, c.Bytes);
    EXPECT_FALSE(p.Ok);
    EXPECT_EQ(p.Result.Verdict, c.Verdict);
    EXPECT_FALSE(p.Result.HavePcr);
    EXPECT_TRUE(p.Result.Services.empty());
    EXPECT_FALSE(p.Error.empty());
  }
  TProbeResult r;
  std::string error;
  EXPECT_FALSE(ProbeTsFile((dir / "missing.ts").string(), r, error));
  EXPECT_EQ(r.Verdict, TProbeVerdict::CannotRead);
  EXPECT_FALSE(ProbeTsFile(dir.Path().string(), r, error));  // a folder
  EXPECT_EQ(r.Verdict, TProbeVerdict::CannotRead);
}

// The grid itself, for each packet size, found past damage in the first
// packets and only within the search window.
TEST(ProbeDamage, PacketGrid) {
  auto stream = [](size_t stride, size_t packets, size_t lead) {
    std::vector<uint8_t> b(lead + stride * packets, 0x00);
    for (size_t i = 0; i < packets; ++i) b[lead + i * stride + (stride == 192 ? 4 : 0)] = 0x47;
    return b;
  };
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Found;
    int Stride;
    size_t First;
  };
  std::vector<uint8_t> damaged = stream(188, 20, 0);
  damaged[188 * 2] = 0x46;
  const std::vector<TCase> cases = {
      {"188", stream(188, 20, 0), true, 188, 0},
      {"192 (M2TS)", stream(192, 20, 0), true, 192, 4},
      {"204", stream(204, 20, 7), true, 204, 7},
      {"damage in the third packet", damaged, true, 188, 3 * 188},
      {"one packet only", stream(188, 1, 0), true, 188, 0},
      {"two packets after junk", stream(188, 2, 500), true, 188, 500},
      {"beyond the search window", stream(188, 20, kProbeGridSearchBytes + 10), false, 0, 0},
      {"one packet after junk", stream(188, 1, 500), false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int stride = 0;
    size_t first = 0;
    EXPECT_EQ(FindPacketGrid(c.Bytes, stride, first), c.Found);
    if (!c.Found) continue;
    EXPECT_EQ(stride, c.Stride);
    EXPECT_EQ(first, c.First);
  }
}

}  // namespace
}  // namespace orvane
