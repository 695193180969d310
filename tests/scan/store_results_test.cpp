/*
 * Checks StoreResults, which turns scanned services into channel-list entries. The tests cover how
 * track names are built from audio codings and languages, which services are skipped or counted,
 * where root and category come from, and how an update pass adds new tracks to a stored channel.
 * The Service helper sets the PMT flags from the audio tracks it is given, so each case only
 * states a name, its tracks and a video PID. Names flattens the resulting list into the names of
 * every subchannel, in list order.
 */
#include <gtest/gtest.h>

#include "channels/channel_list.h"
#include "scan/store_results.h"

namespace orvane {
namespace {

// Audio PIDs are numbered from 0x200 in argument order, so the second track gets 0x201, as the
// update test expects. Every service shares PMT PID 0x100, provider "Prov" and network 1, so only
// the service id, name, tracks and video PID set cases apart.
TScanService Service(uint16_t sid, std::string name, std::vector<std::pair<uint8_t, const char*>> audio,
                     uint16_t video = 0) {
  TScanService s;
  s.Pmt.ServiceId = sid;
  s.Pmt.PmtPid = 0x100;
  s.Pmt.VideoPid = video;
  s.Name = std::move(name);
  s.Provider = "Prov";
  s.OriginalNetworkId = 1;
  for (size_t i = 0; i < audio.size(); ++i) {
    s.Pmt.AudioPids[i] = uint16_t(0x200 + i);
    s.Pmt.AudioTypes[i] = audio[i].first;
    // copy_n takes exactly three characters, so a language passed here must have at least three; a
    // null language leaves that slot as the TScanService was constructed.
    if (audio[i].second) std::copy_n(audio[i].second, 3, s.Pmt.AudioLanguages[i].begin());
  }
  s.Pmt.AudioCount = int32_t(audio.size());
  if (video) s.Pmt.Flags |= kPmtFlagVideo;
  if (!audio.empty()) s.Pmt.Flags |= kPmtFlagAudio;
  // The coding flag compares only the first two tracks' types, and the language flag needs both of
  // them to carry a language that differs; with one track neither flag is set.
  if (audio.size() > 1 && audio[0].first != audio[1].first) s.Pmt.Flags |= kPmtFlagCodings;
  if (audio.size() > 1 && audio[0].second && audio[1].second && std::string(audio[0].second) != audio[1].second)
    s.Pmt.Flags |= kPmtFlagLanguages;
  return s;
}

// Goes into every subchannel of every channel, so a service split into two tracks adds two names
// and the case lists expect one name per track.
std::vector<std::string> Names(const TChannelList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i)
    for (int t = 0; t < list.Get(i)->SubChannelCount(); ++t) out.push_back(list.Get(i)->SubChannel(t)->Name());
  return out;
}

// Each case stores one service on a fresh list and expects exactly one channel added, whatever
// number of tracks it was split into.
TEST(StoreResults, TrackNames) {
  struct TCase {
    TScanService S;
    std::vector<std::string> Want;
  };
  // A service known only from the SDT: its flags claim video and audio, but no PIDs, tracks or
  // provider are set.
  TScanService sdtOnly;
  sdtOnly.Pmt.ServiceId = 9;
  sdtOnly.Pmt.Flags = kPmtFlagVideo | kPmtFlagAudio | kScanFlagSdt;
  sdtOnly.Name = "SDT only";
  // Read from the expectations: a coding difference labels the second track with the coding, a
  // language difference labels both tracks with their language, both differences give coding then
  // language, and identical tracks get an index. An empty name becomes "Service" and the id, and a
  // long name is cut to 25 characters ("A name far longer than tw").
  const TCase cases[] = {
      {Service(1, "X", {{kPmtAudioMpeg, "deu"}, {kPmtAudioAc3, "deu"}}, 0x101), {"X", "X (AC3)"}},
      {Service(1, "X", {{kPmtAudioMpeg, "deu"}, {kPmtAudioMpeg, "eng"}}, 0x101), {"X (deu)", "X (eng)"}},
      {Service(1, "X", {{kPmtAudioMpeg, "deu"}, {kPmtAudioAac, "eng"}}), {"X (deu)", "X (AAC,eng)"}},
      {Service(1, "X", {{kPmtAudioMpeg, nullptr}, {kPmtAudioMpeg, nullptr}}), {"X", "X (1)"}},
      {Service(7, "", {{kPmtAudioMpeg, nullptr}}), {"Service 7"}},
      {Service(1, "A name far longer than twenty-five", {{kPmtAudioMpeg, nullptr}}), {"A name far longer than tw"}},
      {sdtOnly, {"SDT only"}},
  };
  for (const TCase& c : cases) {
    TChannelList list;
    TTuningRecord tp;
    tp.TunerType = kTunerDVBS;
    tp.Frequency = 11778;
    // The braced {"Root"} builds the store options with only their first field set, as
    // TStoreOptions o{"Root"} does further down; 5 is the stream id argument.
    const TStoreCounts n = StoreResults(list, tp, 5, {c.S}, {"Root"});
    EXPECT_EQ(Names(list), c.Want);
    EXPECT_EQ(n.Added, 1);
  }
  // The SDT-only service is a TV channel without PIDs.
  TChannelList list;
  // A default tuning record is enough here, because only the stored kind and video PID are
  // checked.
  StoreResults(list, TTuningRecord{}, 5, {sdtOnly}, {"Root"});
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get(0)->ServiceKind(), 1);
  EXPECT_EQ(list.Get(0)->Rec.VPID, 0);
}

// Of the three services only the free one is added. The CA-flagged one counts as skipped under
// FreeToAirOnly, and the one with neither video nor audio is not counted at all, giving Added 1
// and Skipped 1. With SortByFrequency the category is the transponder frequency as text
// ("506000"). With no root given the default scan root is used, and the stream id argument 5 ends
// up in the record.
TEST(StoreResults, FreeToAirOnlyAndRootAndCategory) {
  TScanService tv = Service(1, "Free", {{kPmtAudioMpeg, nullptr}}, 0x101);
  TScanService pay = Service(2, "Pay", {{kPmtAudioMpeg, nullptr}}, 0x102);
  pay.Pmt.Flags |= kPmtFlagCa;
  TScanService none;  // neither video nor audio: not a channel
  none.Pmt.ServiceId = 3;
  TChannelList list;
  TTuningRecord tp;
  tp.TunerType = kTunerDVBT;
  tp.Frequency = 506000;
  TStoreOptions o;
  o.FreeToAirOnly = true;
  o.SortByFrequency = true;
  const TStoreCounts n = StoreResults(list, tp, 5, {tv, pay, none}, o);
  EXPECT_EQ(n.Added, 1);
  EXPECT_EQ(n.Skipped, 1);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get(0)->Category(), "506000");
  EXPECT_EQ(list.Get(0)->Root(), DefaultScanRoot());
  EXPECT_EQ(list.Get(0)->Rec.StreamID, 5);
}

// A second pass over the same service with Update set finds the stored channel and appends the new
// AC3 track as its second subchannel. It counts as updated, not added, and keeps the channel count
// at one; that track's audio PID 0x201 is the one Service gave it.
TEST(StoreResults, UpdateAddsNewTracksAsSubChannels) {
  TChannelList list;
  TTuningRecord tp;
  tp.TunerType = kTunerDVBS;
  tp.Frequency = 11778;
  StoreResults(list, tp, 5, {Service(1, "X", {{kPmtAudioMpeg, "deu"}}, 0x101)}, {"Root"});
  ASSERT_EQ(list.Count(), 1);
  TStoreOptions o{"Root"};
  o.Update = true;
  const TStoreCounts n =
      StoreResults(list, tp, 5, {Service(1, "X", {{kPmtAudioMpeg, "deu"}, {kPmtAudioAc3, "deu"}}, 0x101)}, o);
  EXPECT_EQ(n.Updated, 1);
  EXPECT_EQ(n.Added, 0);
  ASSERT_EQ(list.Count(), 1);
  ASSERT_EQ(list.Get(0)->SubChannelCount(), 2);
  EXPECT_EQ(list.Get(0)->SubChannel(1)->Rec.APID, 0x201);
}

}  // namespace
}  // namespace orvane
