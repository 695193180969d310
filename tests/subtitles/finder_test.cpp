// The subtitle finder on PMTs of every subtitle kind, its probes into
// candidate streams (ISDB caption management data, ATSC caption channels in
// video user data) and its limits.
#include <gtest/gtest.h>

#include "subtitles/sub_info.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using test::Bytes;
// The PMT PID that both the finder and the Section helper below use.
constexpr uint16_t kPmt = 0x100;

// A finder built on kPmt whose watch callback records each (pid, on) request in order; the final 7
// matches the first MakePmt argument of the accepted sections, and sections made with 8 are
// counted as other programs.
struct TFinderRig {
  std::vector<std::pair<uint16_t, bool>> calls;
  int changes = 0;
  TSubInfo finder{kPmt, true, [this](TSubInfo&, uint16_t pid, bool on) { calls.push_back({pid, on}); }, 7};
  test::TTsBuilder ts;
  TFinderRig() { finder.OnTracksChanged = [this] { ++changes; }; }
  void Section(const Bytes& section) {
    // A pointer field of zero, so the section starts in the byte right after it.
    Bytes payload = {0};
    payload.insert(payload.end(), section.begin(), section.end());
    ts.Data().clear();
    // Splits the payload into 184-byte packet payloads, with the unit-start flag on the first
    // only: a 200-byte payload becomes 184 bytes, then 16.
    for (size_t pos = 0; pos < payload.size(); pos += 184)
      ts.Packet(kPmt, std::span<const uint8_t>(payload).subspan(pos, std::min<size_t>(184, payload.size() - pos)),
                pos == 0);
    // Feeds the packets one at a time, 188 bytes apart, as the finder expects from a transport
    // stream.
    for (size_t i = 0; i < ts.Data().size(); i += 188) finder.PushPacket(&ts.Data()[i]);
  }
  void Pes(uint16_t pid, const Bytes& payload, uint8_t streamId = 0xBD) {
    ts.Data().clear();
    // A PTS of 90000 at 90 kHz is one second; the stream id defaults to private stream 1, and the
    // caption probe below passes 0xE0 for video.
    ts.Pes(pid, payload, {.Pts = 90000, .StreamId = streamId});
    for (size_t i = 0; i < ts.Data().size(); i += 188) finder.PushPacket(&ts.Data()[i]);
  }
  std::vector<uint16_t> Watched() const { return finder.WatchedPids(); }
};

// Each entry is 8 bytes: three language bytes, the type, then the composition and ancillary page
// ids, big-endian.
Bytes Subtitling(std::vector<std::tuple<const char*, uint8_t, uint16_t, uint16_t>> entries) {
  Bytes body;
  for (auto [lang, type, comp, anc] : entries) {
    body.insert(body.end(), lang, lang + 3);
    body.insert(body.end(), {type, uint8_t(comp >> 8), uint8_t(comp), uint8_t(anc >> 8), uint8_t(anc)});
  }
  return test::Descriptor(0x59, body);
}
// The data component id goes big-endian into the 0xFD descriptor body, followed by one more fixed
// byte.
Bytes DataComponent(uint16_t id) { return test::Descriptor(0xFD, Bytes{uint8_t(id >> 8), uint8_t(id), 0x3D}); }

TEST(SubInfo, KindsAndTracksComeFromThePmt) {
  struct TCase {
    const char* Name;
    Bytes ProgramInfo;
    std::vector<test::TEs> Streams;
    TSubKind Kind;
    size_t Tracks;
    std::vector<uint16_t> Watched;
  };
  const std::vector<TCase> cases = {
      {"dvb", {}, {{0x06, 0x120, Subtitling({{"deu", 0x10, 1, 2}, {"eng", 0x20, 3, 3}})}}, TSubKind::Dvb, 2, {}},
      // DVB subtitles win over captions: the video PID is not watched.
      {"dvb+video", {}, {{0x02, 0x101, {}}, {0x06, 0x120, Subtitling({{"fra", 0x10, 5, 5}})}}, TSubKind::Dvb, 1, {}},
      {"captions", {}, {{0x02, 0x101, {}}}, TSubKind::AtscCc, 0, {0x101}},
      {"ga94", test::Descriptor(0x05, std::string("GA94")), {{0x1B, 0x101, {}}}, TSubKind::AtscCc, 0, {}},
      {"bd", test::Descriptor(0x05, std::string("HDMV")), {{0x90, 0x1200, {}}, {0x90, 0x1201, {}}}, TSubKind::Bd, 2, {}},
      {"isdb", {}, {{0x06, 0x130, DataComponent(0x0008)}}, TSubKind::Isdb, 0, {0x130}},
      {"none", {}, {{0x04, 0x102, {}}, {0x06, 0x140, {}}}, TSubKind::None, 0, {}},
      {"pid 8191", {}, {{0x06, 0x1FFF, Subtitling({{"deu", 0x10, 1, 1}})}}, TSubKind::None, 0, {}},
  };
  // A fresh rig for each case, so watched PIDs and counters never carry over from the case before.
  for (const TCase& c : cases) {
    TFinderRig rig;
    rig.Section(test::MakePmt(7, 0, 0x101, c.ProgramInfo, c.Streams));
    EXPECT_EQ(rig.finder.Kind(), c.Kind) << c.Name;
    EXPECT_EQ(rig.finder.GetTracks().size(), c.Tracks) << c.Name;
    EXPECT_EQ(rig.Watched(), c.Watched) << c.Name;
  }
  TFinderRig rig;
  rig.Section(test::MakePmt(7, 0, 0x101, {}, {{0x06, 0x120, Subtitling({{"deu", 0x10, 1, 2}, {"eng", 0x20, 3, 3}})}}));
  const auto entries = rig.finder.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Language, "deu");
  EXPECT_EQ(entries[0].Pid, 0x120);
  // The key packs the ancillary page above the composition page: for "deu", 2 << 16 | 1 = 0x20001.
  EXPECT_EQ(entries[0].Key, 2u << 16 | 1u);
  EXPECT_EQ(entries[0].SubType, 0x10);
  EXPECT_EQ(entries[0].Kind, 1u);
  EXPECT_EQ(rig.changes, 2);
}

TEST(SubInfo, ANewPmtVersionEmptiesTracksAndProbesAndOtherServicesAreIgnored) {
  TFinderRig rig;
  // Program 8 is not the rig's program, so this PMT changes nothing and is only counted.
  rig.Section(test::MakePmt(8, 0, 0x101, {}, {{0x06, 0x120, Subtitling({{"deu", 0x10, 1, 1}})}}));
  EXPECT_EQ(rig.finder.Kind(), TSubKind::None);
  EXPECT_EQ(rig.finder.Stats().OtherPrograms, 1u);
  rig.Section(test::MakePmt(7, 0, 0x101, {}, {{0x06, 0x130, DataComponent(0x0012)}}));
  EXPECT_EQ(rig.Watched(), std::vector<uint16_t>{0x130});
  // Version 1 replaces version 0, so the probe moves from 0x130 to 0x131.
  rig.Section(test::MakePmt(7, 1, 0x101, {}, {{0x06, 0x131, DataComponent(0x0012)}}));
  EXPECT_EQ(rig.Watched(), std::vector<uint16_t>{0x131});
  // The recorded calls show the old probe switched off before the new one is switched on, with the
  // PMT PID watched first.
  EXPECT_EQ(rig.calls, (std::vector<std::pair<uint16_t, bool>>{{kPmt, true}, {0x130, true}, {0x130, false}, {0x131, true}}));
  // Seventeen candidate PIDs: the seventeenth is not watched.
  std::vector<test::TEs> many;
  for (uint16_t i = 0; i < 17; ++i) many.push_back({0x06, uint16_t(0x200 + i), DataComponent(0x0008)});
  // Version 2 again replaces the earlier candidates before the seventeen new ones are probed.
  rig.Section(test::MakePmt(7, 2, 0x101, {}, many));
  EXPECT_EQ(rig.Watched().size(), kSubMaxProbes);
  EXPECT_EQ(rig.finder.Stats().ProbesRefused, 1u);
}

TEST(SubInfo, ProbesFindIsdbLanguagesAndAtscCaptionChannels) {
  TFinderRig rig;
  rig.Section(test::MakePmt(7, 0, 0x101, {}, {{0x06, 0x130, DataComponent(0x0008)}}));
  // Caption management data: TMD 0, two languages.
  const Bytes management = {0x00, 0x02, 0x05, 'j', 'p', 'n', 0x00, 0x3C, 0x00, 'e', 'n', 'g', 0x00};
  // Three header bytes, then the size of the management data as two big-endian bytes: here 0x00,
  // 0x0D for 13 bytes.
  Bytes group = {0x00, 0x00, 0x00, uint8_t(management.size() >> 8), uint8_t(management.size())};
  group.insert(group.end(), management.begin(), management.end());
  Bytes payload = {0x80, 0xFF, 0xF0};
  payload.insert(payload.end(), group.begin(), group.end());
  rig.Pes(0x130, payload);
  auto tracks = rig.finder.GetTracks();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(std::string(tracks[0].Language.data(), 3), "jpn");
  EXPECT_EQ(tracks[0].Key, 1u);
  EXPECT_EQ(tracks[0].SubType, 5);
  EXPECT_EQ(std::string(tracks[1].Language.data(), 3), "eng");
  EXPECT_EQ(tracks[1].Key, 2u);
  EXPECT_EQ(tracks[1].SubType, 12);

  // A caption management structure that claims more than the PES holds adds nothing.
  Bytes lying = payload;
  // Index 3 skips the payload prefix and +4 reaches the low byte of the group's size, so the group
  // now claims 255 bytes.
  lying[3 + 4] = 0xFF;
  std::vector<std::string> seen;
  // Only 20 bytes are handed over, far less than the claimed 255, so the callback must never run.
  TSubInfo::ProbeCaptionManagement(std::span<const uint8_t>(lying).first(20),
                                   [&](uint32_t, const char* l, uint8_t) { seen.emplace_back(l, 3); });
  EXPECT_TRUE(seen.empty());

  TFinderRig atsc;
  // A PMT with a video stream and no subtitle descriptors makes the video PID the caption
  // candidate.
  atsc.Section(test::MakePmt(7, 0, 0x101, {}, {{0x02, 0x101, {}}}));
  // Video PES with user data: GA94, cc_data with a control code on field 1 (channel 1) and
  // one on field 2 with bit 3 set (channel 4).
  const Bytes video = {0x00, 0x00, 0x01, 0xB3, 0x12, 0x34, 0x00, 0x00, 0x01, 0xB2, 'G',  'A',  '9',  '4', 0x03,
                       0x42, 0xFF, 0xFC, 0x14, 0x2C, 0xFD, 0x1C, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  atsc.Pes(0x101, video, 0xE0);
  atsc.Pes(0x101, {0x00, 0x00, 0x01, 0x00}, 0xE0);  // the next unit start examines the collected data
  tracks = atsc.finder.GetTracks();
  // Each caption channel seen in the user data becomes its own track on the video PID, in channel
  // order.
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(std::string(tracks[0].Language.data(), 3), "CH1");
  EXPECT_EQ(std::string(tracks[1].Language.data(), 3), "CH4");
  EXPECT_EQ(tracks[1].Pid, 0x101);
}

}  // namespace
}  // namespace orvane
