// The PID list of a recording: what a channel record gives, and what a later
// PMT adds.
#include <gtest/gtest.h>

#include "recording/pid_list.h"

namespace orvane {
namespace {

// Only the fields the list reads are set. The codec byte goes into the AC3 field as given.
TTuningRecord Record(uint16_t vpid, uint16_t apid, uint16_t pmt, uint16_t pcr, uint16_t tele, uint8_t codecs) {
  TTuningRecord r;
  r.VPID = vpid;
  r.APID = apid;
  r.PMTPID = pmt;
  r.PCRPID = pcr;
  r.TelePID = tele;
  r.AC3 = codecs;
  return r;
}

// The expected order is video, audio, teletext, PAT (PID 0), PMT, then a PCR PID only when it is
// not already listed. The first case shows this. A default TRecordSwitches has all three switches
// on, and the second switch is the teletext one. Teletext, PAT and PMT need a PMT PID. The
// follower result is true only in the cases that have a PMT PID and at least one switch other than
// teletext.
TEST(PidList, BuiltFromTheChannelRecord) {
  const TRecordSwitches all;
  const TRecordSwitches none{false, false, false};
  const TRecordSwitches teletextOnly{false, true, false};
  struct TCase {
    const char* Name;
    TTuningRecord Rec;
    TRecordSwitches Switches;
    TPidList Expected;
    bool Follower;
  };
  const TCase cases[] = {
      {"MPEG-2 video, MPEG audio, teletext, PCR on the video PID",
       Record(0x100, 0x101, 0x1000, 0x100, 0x102, 0x00), all,
       {{0x100, kPidKindVideo}, {0x101, kPidKindMpegAudio}, {0x102, kPidKindTeletext}, {0, kPidKindPat},
        {0x1000, kPidKindPmt}}, true},
      {"H.264 with AC-3 and a PCR PID of its own", Record(0x200, 0x201, 0x1001, 0x1FF, 0, 0x11), all,
       {{0x200, kPidKindH264}, {0x201, kPidKindAc3}, {0, kPidKindPat}, {0x1001, kPidKindPmt}, {0x1FF, kPidKindPcr}},
       true},
      {"HEVC counts as plain video; AAC", Record(0x300, 0x301, 0x1002, 0x300, 0, 0x22), all,
       {{0x300, kPidKindVideo}, {0x301, kPidKindAac}, {0, kPidKindPat}, {0x1002, kPidKindPmt}}, true},
      {"radio: the PCR on the audio PID", Record(0, 0x401, 0x400, 0x401, 0, 0x00), all,
       {{0x401, kPidKindMpegAudio}, {0, kPidKindPat}, {0x400, kPidKindPmt}}, true},
      {"all switches off: video, audio, PAT, PMT, PCR", Record(0x100, 0x101, 0x1000, 0x1FF, 0x102, 0x00), none,
       {{0x100, kPidKindVideo}, {0x101, kPidKindMpegAudio}, {0, kPidKindPat}, {0x1000, kPidKindPmt},
        {0x1FF, kPidKindPcr}}, false},
      {"teletext only: no follower", Record(0x100, 0x101, 0x1000, 0x100, 0x102, 0x00), teletextOnly,
       {{0x100, kPidKindVideo}, {0x101, kPidKindMpegAudio}, {0x102, kPidKindTeletext}, {0, kPidKindPat},
        {0x1000, kPidKindPmt}}, false},
      {"no PMT PID: no PAT, PMT, teletext or follower", Record(0x100, 0x101, 0, 0x1FF, 0x102, 0x00), all,
       {{0x100, kPidKindVideo}, {0x101, kPidKindMpegAudio}, {0x1FF, kPidKindPcr}}, false},
      {"invalid PIDs are left out", Record(8191, 0, 0x1000, 8191, 8191, 0x00), all,
       {{0, kPidKindPat}, {0x1000, kPidKindPmt}}, true},
      {"a PID listed twice is listed once", Record(0x100, 0x100, 0x100, 0x100, 0x100, 0x00), all,
       {{0x100, kPidKindVideo}, {0, kPidKindPat}}, true},
  };
  for (const TCase& c : cases) {
    // The stale entry proves that BuildPidList empties the list before filling it.
    TPidList list = {{0x999, kPidKindVideo}};  // emptied first
    EXPECT_EQ(BuildPidList(c.Rec, c.Switches, list), c.Follower) << c.Name;
    EXPECT_EQ(list, c.Expected) << c.Name;
  }
}

// Parallel arrays are filled in argument order, with the counts as the next free index. The lists
// must not be longer than the arrays.
TPmtInfo Summary(std::initializer_list<std::pair<uint16_t, uint8_t>> audio, std::initializer_list<uint16_t> subtitles) {
  TPmtInfo info;
  for (auto [pid, type] : audio) {
    info.AudioPids[info.AudioCount] = pid;
    info.AudioTypes[info.AudioCount++] = type;
  }
  for (uint16_t pid : subtitles) info.SubtitlePids[info.SubtitleCount++] = pid;
  return info;
}

// The summary repeats 0x102 and 0x105 and contains the listed 0x101 and 0x100. It also holds PID 0
// and 8191, and all of these are skipped. The results show audio first in PMT order, each mapped
// to a kind by its coding (SMPTE 302M becomes MPEG audio), then subtitles.
TEST(PidList, APmtAddsAudioAndSubtitlesNotListedYet) {
  const TPidList listed = {{0x100, kPidKindVideo}, {0x101, kPidKindMpegAudio}, {0, kPidKindPat}, {0x1000, kPidKindPmt}};
  const TPmtInfo info = Summary({{0x101, kPmtAudioMpeg}, {0x102, kPmtAudioAc3}, {0x103, kPmtAudioAac},
                                 {0x104, kPmtAudioSmpte302M}, {0x102, kPmtAudioAc3}, {0, kPmtAudioMpeg}},
                                {0x105, 0x100, 0x105, 8191});
  struct TCase {
    const char* Name;
    TRecordSwitches Switches;
    uint16_t Apid;
    TPidList Expected;
  };
  const TCase cases[] = {
      {"all: the other tracks by coding, then the subtitles", {true, true, true}, 0x101,
       {{0x102, kPidKindAc3}, {0x103, kPidKindAac}, {0x104, kPidKindMpegAudio}, {0x105, kPidKindSubtitles}}},
      {"audio only", {true, true, false}, 0x101, {{0x102, kPidKindAc3}, {0x103, kPidKindAac}, {0x104, kPidKindMpegAudio}}},
      {"subtitles only", {false, true, true}, 0x101, {{0x105, kPidKindSubtitles}}},
      {"the channel's own APID is skipped even when unlisted", {true, false, false}, 0x103,
       {{0x102, kPidKindAc3}, {0x104, kPidKindMpegAudio}}},
  };
  // PidsFromPmt returns only the new entries and leaves the listed PIDs as they were.
  for (const TCase& c : cases) EXPECT_EQ(PidsFromPmt(info, c.Apid, c.Switches, listed), c.Expected) << c.Name;
}

// With AudioCount far too high and SubtitleCount negative, the read is clamped to kMaxPmtTracks
// audio entries and no subtitles. Nothing is refused, because the list has room.
TEST(PidList, CountsOutOfRangeAndAFullListAreHandled) {
  // A summary whose counts say more than it holds reads at most 24 entries.
  TPmtInfo info;
  for (int i = 0; i < kMaxPmtTracks; ++i) {
    info.AudioPids[i] = static_cast<uint16_t>(0x100 + i);
    info.SubtitlePids[i] = static_cast<uint16_t>(0x200 + i);
  }
  info.AudioCount = 1000;
  info.SubtitleCount = -5;
  size_t refused = 0;
  TPidList added = PidsFromPmt(info, 0, TRecordSwitches{}, {}, &refused);
  EXPECT_EQ(added.size(), size_t(kMaxPmtTracks));
  EXPECT_EQ(refused, 0u);

  // Past the limit PIDs are refused and counted, never listed.
  info.SubtitleCount = kMaxPmtTracks;
  TPidList listed;
  // The list stops ten short of kMaxRecordingPids, so of the 2 × kMaxPmtTracks candidates ten fit
  // and the rest are counted as refused.
  for (uint16_t pid = 0x1000; listed.size() < kMaxRecordingPids - 10; ++pid) listed.push_back({pid, kPidKindPcr});
  added = PidsFromPmt(info, 0, TRecordSwitches{}, listed, &refused);
  EXPECT_EQ(added.size(), 10u);
  EXPECT_EQ(refused, size_t(2 * kMaxPmtTracks - 10));
  // The list passed in was not changed by PidsFromPmt, so there is still room to add one PID.
  EXPECT_EQ(AddPidInfo(listed, 0x1FFE, kPidKindPcr), TAddPid::Added);
  EXPECT_EQ(AddPidInfo(listed, 0x1000, kPidKindPcr), TAddPid::Listed);
  // AddPidInfo refuses PID 0 even as a PMT, although BuildPidList lists the PAT on 0.
  EXPECT_EQ(AddPidInfo(listed, 0, kPidKindPmt), TAddPid::Invalid);
  EXPECT_EQ(AddPidInfo(listed, 8191, kPidKindPcr), TAddPid::Invalid);
}

// Kinds map to lowercase names, and any value without a name gives "unknown".
TEST(PidList, KindNames) {
  EXPECT_EQ(PidKindName(kPidKindPat), "pat");
  EXPECT_EQ(PidKindName(kPidKindH264), "h264");
  EXPECT_EQ(PidKindName(kPidKindSubtitles), "subtitles");
  EXPECT_EQ(PidKindName(200), "unknown");
  EXPECT_TRUE(IsVideoPidKind(kPidKindOtherVideo));
  EXPECT_FALSE(IsVideoPidKind(kPidKindMpegAudio));
}

}  // namespace
}  // namespace orvane
