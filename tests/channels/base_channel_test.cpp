/*
 * Exercises TBaseChannel, a main channel that owns its audio-track sub-channels. It covers
 * construction defaults, adding and merging tracks, pushing main-record changes down to tracks,
 * and deleting, swapping and deep copying. MainChannel gives a fully tuned satellite channel.
 * Track gives a default-constructed channel with only APID, audio type, language and name set, so
 * any other field a track shows came from its main channel.
 */
#include "channels/base_channel.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

std::unique_ptr<TBaseChannel> MainChannel() {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = 11778;
  r.Symbolrate = 27500;
  r.SID = 28106;
  r.VPID = 101;
  r.APID = 102;
  r.AC3 = 0x10;  // H.264, MPEG audio
  r.Flags = kFlagVideo | kFlagAudio;
  r.Volume = 9;
  r.EPGFlag = 4;
  r.Language = LanguageFromText("deu");
  return std::make_unique<TBaseChannel>(r, "Astra", "TV", "Das Erste", nullptr);
}

// Leaves every tuning field at its default, so a nonzero frequency, SID or VPID on a track after
// AddSubChannel can only come from the main channel.
std::unique_ptr<TBaseChannel> Track(uint16_t apid, const char* name, uint8_t audioType = kAudioMPEG) {
  auto t = std::make_unique<TBaseChannel>();
  t->Rec.APID = apid;
  t->Rec.AC3 = audioType;
  t->Rec.Language = LanguageFromText("eng");
  t->SetName(name);
  return t;
}

TEST(BaseChannel, InitialStateAndStoredRecord) {
  TBaseChannel empty;
  EXPECT_EQ(empty.Number, -1);
  EXPECT_EQ(empty.Name(), "unknown");
  EXPECT_EQ(empty.Root(), "unknown");
  EXPECT_EQ(empty.Category(), "unknown");
  EXPECT_EQ(empty.SubChannelCount(), 0);
  EXPECT_EQ(empty.SubChannel(0), nullptr);

  TTuningRecord r;
  r.Group = 9;
  // A channel built without a parent becomes its own parent and its own sub-channel 0, so its
  // count starts at 1.
  TBaseChannel main(r, "R", "C", "N", nullptr);
  EXPECT_EQ(main.Rec.Group, 0);  // groups above 7 become 0
  EXPECT_EQ(main.SubChannelCount(), 1);
  EXPECT_EQ(main.SubChannel(0), &main);
  EXPECT_EQ(main.Parent, &main);
  TBaseChannel child(r, "R", "C", "N", &main);
  EXPECT_EQ(child.SubChannelCount(), 0);  // left for the parent to add
  EXPECT_EQ(child.Parent, &main);
}

TEST(BaseChannel, AddSubChannelCopiesTheMainRecord) {
  auto main = MainChannel();
  main->Number = 4;
  TBaseChannel* t = main->AddSubChannel(Track(103, "Das Erste (eng)", kAudioAC3));
  ASSERT_EQ(main->SubChannelCount(), 2);
  EXPECT_EQ(main->SubChannel(1), t);
  EXPECT_EQ(t->Parent, main.get());
  EXPECT_EQ(t->Number, 4);
  EXPECT_EQ(t->Root(), "Astra");
  EXPECT_EQ(t->Category(), "TV");
  EXPECT_EQ(t->Name(), "Das Erste (eng)");
  EXPECT_EQ(t->Rec.Frequency, 11778u);
  EXPECT_EQ(t->Rec.SID, 28106);
  EXPECT_EQ(t->Rec.VPID, 101);
  EXPECT_EQ(t->Rec.APID, 103);           // own
  EXPECT_EQ(t->Rec.AC3, kAudioAC3);      // own
  EXPECT_EQ(LanguageText(t->Rec), "eng");  // own
  // Volume stays 0 although the main has 9: the track keeps its own default rather than inheriting
  // the main's value.
  EXPECT_EQ(t->Rec.Volume, 0);           // own
  EXPECT_TRUE(t->Rec.Flags & kFlagSubChannel);
  EXPECT_FALSE(main->Rec.Flags & kFlagSubChannel);
  // The main's own audio is MPEG, so only the added AC-3 track can make HasAC3 true here.
  EXPECT_TRUE(main->HasAC3());
  EXPECT_TRUE(main->HasSubChannelNamed("Das Erste (eng)"));
  EXPECT_FALSE(main->HasSubChannelNamed("nobody"));
  EXPECT_EQ(main->FindSubChannelByAPID(103), 1);
  EXPECT_EQ(main->FindSubChannelByAPID(102), 0);
  EXPECT_EQ(main->FindSubChannelByAPID(999), -1);
}

TEST(BaseChannel, AddingAnExistingAPIDMergesKeepingVolumeAudioChannelAndGuideFlag) {
  auto main = MainChannel();
  TBaseChannel* t = main->AddSubChannel(Track(103, "old"));
  t->Rec.Volume = 7;
  t->Rec.Audiochannel = 2;
  auto replacement = Track(103, "new", kAudioAAC);
  replacement->Rec.Volume = 1;
  replacement->Rec.Audiochannel = 1;
  replacement->Rec.EPGFlag = 99;
  // An APID that is already present does not add an entry. The stored track takes the new name and
  // audio type but keeps its volume, its audio channel and the EPG flag it had (4, from the main),
  // and the old pointer is returned.
  TBaseChannel* stored = main->AddSubChannel(std::move(replacement));
  EXPECT_EQ(stored, t);
  EXPECT_EQ(main->SubChannelCount(), 2);
  EXPECT_EQ(t->Name(), "new");
  EXPECT_EQ(AudioType(t->Rec), kAudioAAC);
  EXPECT_EQ(t->Rec.Volume, 7);
  EXPECT_EQ(t->Rec.Audiochannel, 2);
  EXPECT_EQ(t->Rec.EPGFlag, 4);
}

TEST(BaseChannel, UpdateSubChannelsFollowsTheMainRecord) {
  auto main = MainChannel();
  TBaseChannel* t = main->AddSubChannel(Track(103, "t", kAudioAC3));
  main->Rec.Frequency = 12000;
  main->Rec.AC3 = 0x22;  // HEVC video now
  main->Rec.Flags |= kFlagEncrypted;
  main->Rec.PMTPID = 4000;
  // UpdateSubChannels copies the transponder fields and the encrypted flag down to the track,
  // while the track keeps its APID, its own audio type and its sub-channel flag.
  main->UpdateSubChannels();
  EXPECT_EQ(t->Rec.Frequency, 12000u);
  EXPECT_EQ(t->Rec.PMTPID, 4000);
  EXPECT_EQ(t->Rec.AC3, 0x21);  // own audio type, main's video type
  EXPECT_TRUE(t->IsEncrypted());
  EXPECT_EQ(t->Rec.APID, 103);
  main->Rec.Flags &= uint8_t(~kFlagEncrypted);
  main->UpdateSubChannels();
  EXPECT_FALSE(t->IsEncrypted());
  EXPECT_TRUE(t->Rec.Flags & kFlagSubChannel);

  // Root and category changes on the main show through on the track at once, with no
  // UpdateSubChannels call, but renaming the main does not reach the track.
  main->SetCategory("Radio");
  main->SetRoot("Hotbird");
  EXPECT_EQ(t->Category(), "Radio");
  EXPECT_EQ(t->Root(), "Hotbird");
  main->SetName("Renamed");
  EXPECT_EQ(t->Name(), "t");
}

TEST(BaseChannel, DeleteSwapAndCopy) {
  auto main = MainChannel();
  main->AddSubChannel(Track(103, "second"));
  main->AddSubChannel(Track(104, "third"));
  EXPECT_FALSE(main->DeleteSubChannel(0));
  EXPECT_FALSE(main->DeleteSubChannel(3));
  EXPECT_FALSE(main->SwapSubChannels(0, 5));

  // Swapping with index 0 gives the former track the main channel's role, so this object now
  // reports its name and APID, and the sub-channel flag moves to the old main.
  ASSERT_TRUE(main->SwapSubChannels(0, 1));
  EXPECT_EQ(main->Name(), "second");
  EXPECT_EQ(main->Rec.APID, 103);
  EXPECT_FALSE(main->Rec.Flags & kFlagSubChannel);
  EXPECT_EQ(main->SubChannel(1)->Name(), "Das Erste");
  EXPECT_TRUE(main->SubChannel(1)->Rec.Flags & kFlagSubChannel);

  // The copy constructor copies every track, so the copy is its own parent and sub-channel 0, and
  // its tracks point back to it rather than to the source.
  TBaseChannel copy(*main);
  EXPECT_EQ(copy.SubChannelCount(), 3);
  EXPECT_EQ(copy.SubChannel(0), &copy);
  EXPECT_EQ(copy.Parent, &copy);
  EXPECT_NE(copy.SubChannel(1), main->SubChannel(1));
  EXPECT_EQ(copy.SubChannel(1)->Parent, &copy);
  EXPECT_EQ(copy.SubChannel(2)->Name(), "third");
  EXPECT_EQ(copy.ChannelIDString(), main->ChannelIDString());

  ASSERT_TRUE(main->DeleteSubChannel(1));
  EXPECT_EQ(main->SubChannelCount(), 2);
  EXPECT_EQ(main->SubChannel(1)->Name(), "third");
  EXPECT_EQ(copy.SubChannelCount(), 3);  // the copy owns its own tracks
}

}  // namespace
}  // namespace orvane
