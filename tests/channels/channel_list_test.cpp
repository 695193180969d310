/*
 * Exercises TChannelList, which keeps main channels with their tracks and loads them from the
 * binary channel file, from INI or text imports, or from a backup. Saves go through
 * IChannelFileOps: a synced temporary file, backup rotation, and a separate locations file for
 * stream channels. Saving depends on the modified flag and on what is already on disk, while
 * loading repairs records, sets unreadable files aside and falls back to the backup. TFaultyOps
 * injects failures to show that a failed save leaves the files and the flag as they were; lookups,
 * the service-key index and TFavourites follow.
 */
#include "channels/channel_list.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// StreamID varies with the SID, so services built here usually get distinct stream IDs.
TTuningRecord SatRecord(uint32_t freq, uint16_t sid, uint16_t apid, uint16_t vpid = 0) {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = freq;
  r.Symbolrate = 27500;
  r.LNB = 10600;
  r.LNBSelection = 1;
  r.OrbitalPos = 192;
  r.SID = sid;
  r.APID = apid;
  r.VPID = vpid;
  r.StreamID = 1000 + sid % 7;
  r.NetworkID = 1;
  SetAVFlags(r);
  return r;
}

TBaseChannel* AddMain(TChannelList& list, const TTuningRecord& r, const std::string& name) {
  auto ch = std::make_unique<TBaseChannel>(r, "Astra", "TV", name, nullptr);
  TBaseChannel* p = ch.get();
  list.Add(std::move(ch));
  return p;
}

// SetAVFlags runs on the stored track because AddSubChannel fills its tuning fields from the main
// channel and may return an existing track with the same APID.
TBaseChannel* AddTrack(TBaseChannel* main, uint16_t apid, const std::string& name) {
  auto t = std::make_unique<TBaseChannel>();
  t->Rec.APID = apid;
  t->SetName(name);
  TBaseChannel* stored = main->AddSubChannel(std::move(t));
  SetAVFlags(stored->Rec);
  return stored;
}

// Three channels, the second with two audio tracks.
void FillThree(TChannelList& list) {
  AddMain(list, SatRecord(11778, 1, 101, 100), "One");
  TBaseChannel* two = AddMain(list, SatRecord(11778, 2, 201, 200), "Two");
  AddTrack(two, 202, "Two (eng)");
  AddMain(list, SatRecord(12188, 3, 301), "Three");
  list.SetModified();
}

std::string Bytes(const fs::path& p) { return test::ReadFile(p); }

TEST(ChannelList, RoundTrip) {
  test::TTempDir dir;
  TChannelList list;
  FillThree(list);
  ASSERT_EQ(list.Save(dir / "channels.dat"), TSaveResult::Saved);
  // The file holds four records after the 7-byte header: three main channels and the one extra
  // track. With no stream channels, no locations file is written.
  EXPECT_EQ(fs::file_size(dir / "channels.dat"), 7u + 4u * 132u);
  EXPECT_FALSE(fs::exists(dir / "channels.tmp"));
  EXPECT_FALSE(fs::exists(dir / "channels.locations"));

  TChannelList back;
  ASSERT_EQ(back.LoadFromFile(dir / "channels.dat"), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back.Get(i)->ChannelIDString(), list.Get(i)->ChannelIDString());
    // Load numbers the channels by their position in the list.
    EXPECT_EQ(back.Get(i)->Number, i);
  }
  ASSERT_EQ(back.Get(1)->SubChannelCount(), 2);
  EXPECT_EQ(back.Get(1)->SubChannel(1)->Name(), "Two (eng)");
  EXPECT_EQ(back.Get(1)->SubChannel(1)->Rec.APID, 202);
  // Saving what was loaded gives the same bytes.
  back.SetModified();
  // Loaded lists start unmodified, so the flag must be set to get a second save. Identical bytes
  // show that decoding and re-encoding lose nothing.
  ASSERT_EQ(back.Save(dir / "again.dat"), TSaveResult::Saved);
  EXPECT_EQ(Bytes(dir / "again.dat"), Bytes(dir / "channels.dat"));
}

// Writes records through the encoder (the golden test pins the encoder).
void WriteRecords(const fs::path& p, const std::vector<TStoredChannel>& recs) {
  auto h = ChannelFileHeader();
  std::string out(h.begin(), h.end());
  for (const auto& r : recs) {
    std::array<uint8_t, kStoredChannelSize> b;
    EncodeStoredChannel(r, b);
    out.append(b.begin(), b.end());
  }
  test::WriteFile(p, out);
}

TStoredChannel Stored(const TTuningRecord& r, const std::string& name) {
  TStoredChannel s;
  s.Rec = r;
  s.Name = name;
  s.Root = "R";
  s.Category = "C";
  return s;
}

TEST(ChannelList, LoadRepairsRecords) {
  test::TTempDir dir;
  std::vector<TStoredChannel> recs;
  auto add = [&](auto change, const std::string& name) {
    // Each record gets its own SID, so the records stay apart, and it starts with no flags, so the
    // flag case shows what the loader derives.
    TTuningRecord r = SatRecord(11778, uint16_t(recs.size() + 1), 0);
    r.Flags = 0;
    change(r);
    recs.push_back(Stored(r, name));
  };
  // Nine records go in; the one with frequency 0 is skipped and counted, so eight load.
  add([](auto& r) { r.Frequency = 0; }, "no frequency");
  add([](auto& r) { r.DiSEqC = 12; r.DiSEqCValue = 5; }, "bad mode");
  add([](auto& r) { r.DiSEqC = 5; r.DiSEqCValue = 7; }, "simple mode");
  add([](auto& r) { r.DiSEqC = 8; r.DiSEqCValue = 130; }, "goto angular");
  add([](auto& r) { r.DiSEqC = 9; r.DiSEqCValue = 1; }, "own angular");
  add([](auto& r) { r.Frequency = 11778000; }, "kHz");
  add([](auto& r) { r.Reserved2 = 1; r.Reserved17 = 2; r.Reserved22 = 3; r.Reserved25 = 4; r.Group = 9; }, "reserved");
  add([](auto& r) { r.TunerType = kTunerDVBT; r.OrbitalPos = 0; r.Frequency = 482000; }, "terrestrial");
  add([](auto& r) { r.VPID = 8191; r.APID = 17; }, "flags");
  WriteRecords(dir / "channels.dat", recs);

  TChannelList list;
  ASSERT_EQ(list.LoadFromFile(dir / "channels.dat"), 8);
  EXPECT_EQ(list.LastLoadStats().SkippedNoFrequency, 1);
  // Looks a channel up by name alone, since an ID string without a number is taken entirely as a
  // name.
  auto get = [&](const char* name) {
    TBaseChannel* c = list.FindByIDString(name);
    EXPECT_NE(c, nullptr) << name;
    return c ? c->Rec : TTuningRecord{};
  };
  // A DiSEqC mode of 12 is out of range: it becomes 3 with its value cleared, and mode 5 loses its
  // value.
  TTuningRecord r = get("bad mode");
  EXPECT_EQ(r.DiSEqC, 3);
  EXPECT_EQ(r.DiSEqCValue, 0);
  EXPECT_EQ(get("simple mode").DiSEqCValue, 0);
  // For mode 8 the value is taken as the orbital position, and for mode 9 the value is set from
  // the orbital position, 192 here.
  EXPECT_EQ(get("goto angular").OrbitalPos, 130);
  EXPECT_EQ(get("own angular").DiSEqCValue, 192);
  // A frequency given in kHz is scaled down, 11778000 to 11778.
  EXPECT_EQ(get("kHz").Frequency, 11778u);
  r = get("reserved");
  // Reserved bytes are cleared and a group above 7 becomes 0.
  EXPECT_EQ(TuningRecordBytes(r)[2], 0);
  EXPECT_EQ(r.Reserved17 | r.Reserved22 | r.Reserved25, 0);
  EXPECT_EQ(r.Group, 0);
  EXPECT_EQ(get("terrestrial").OrbitalPos, 5000);
  // Flags are rebuilt on load: VPID 8191 gives no video flag, and APID 17 gives the audio flag.
  EXPECT_EQ(get("flags").Flags, kFlagAudio);
}

TEST(ChannelList, TrackRecordsJoinOnlyTheSameChannel) {
  test::TTempDir dir;
  TTuningRecord main = SatRecord(11778, 5, 101, 100);
  TTuningRecord track = main;
  track.APID = 102;
  track.Flags |= kFlagSubChannel;
  TTuningRecord otherTp = track;
  otherTp.Frequency = 12000;
  otherTp.APID = 103;
  TTuningRecord otherSid = track;
  otherSid.SID = 6;
  otherSid.APID = 104;
  // Five records go in: a track before any main, the main, its track, and two track records that
  // differ from the main in frequency or in SID.
  WriteRecords(dir / "channels.dat",
               {Stored(track, "orphan"), Stored(main, "main"), Stored(track, "track"), Stored(otherTp, "other tp"),
                Stored(otherSid, "other sid")});
  TChannelList list;
  // Only the matching track joins the main, giving four channels. The leading orphan becomes a
  // main channel and loses the sub-channel flag.
  ASSERT_EQ(list.LoadFromFile(dir / "channels.dat"), 4);
  EXPECT_EQ(list.Get(0)->Name(), "orphan");
  EXPECT_FALSE(list.Get(0)->Rec.Flags & kFlagSubChannel);  // a main channel of its own
  EXPECT_EQ(list.Get(1)->SubChannelCount(), 2);
  EXPECT_EQ(list.Get(2)->Name(), "other tp");
  EXPECT_EQ(list.Get(3)->Name(), "other sid");
}

// File operations that fail at a chosen step and record what happened.
class TFaultyOps : public IChannelFileOps {
 public:
  std::string FailWrite, FailRename, FailLink;  // file-name suffixes to fail on
  std::vector<std::string> Log;

  bool Exists(const fs::path& p) override { return real_->Exists(p); }
  bool IsReadOnly(const fs::path& p) override { return real_->IsReadOnly(p); }
  std::optional<std::vector<uint8_t>> ReadAll(const fs::path& p) override { return real_->ReadAll(p); }
  bool WriteSynced(const fs::path& p, std::span<const uint8_t> b) override {
    Log.push_back("write " + p.filename().string());
    if (Hits(FailWrite, p)) {
      // Leaves half the data on disk before reporting failure, so the test sees whether the list
      // removes a torn temporary file.
      real_->WriteSynced(p, b.first(b.size() / 2));  // a torn write
      return false;
    }
    return real_->WriteSynced(p, b);
  }
  bool Rename(const fs::path& from, const fs::path& to) override {
    Log.push_back("rename " + from.filename().string() + " " + to.filename().string());
    return !Hits(FailRename, to) && real_->Rename(from, to);
  }
  bool HardLink(const fs::path& from, const fs::path& to) override {
    Log.push_back("link " + to.filename().string());
    return !Hits(FailLink, to) && real_->HardLink(from, to);
  }
  bool Remove(const fs::path& p) override { return real_->Remove(p); }

 private:
  // An empty suffix never matches, so clearing the three strings turns every fault off.
  static bool Hits(const std::string& suffix, const fs::path& p) {
    std::string n = p.filename().string();
    return !suffix.empty() && n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  std::shared_ptr<IChannelFileOps> real_ = PosixChannelFileOps();
};

TEST(ChannelList, SaveRotatesTheBackupAfterSyncedWrite) {
  test::TTempDir dir;
  test::WriteFile(dir / "channels.dat", "old list");
  test::WriteFile(dir / "channels.bak", "older list");
  auto ops = std::make_shared<TFaultyOps>();
  TChannelList list(ops);
  FillThree(list);
  // The existing file becomes the backup and the older backup is dropped.
  ASSERT_EQ(list.Save(dir / "channels.dat"), TSaveResult::Saved);
  EXPECT_EQ(Bytes(dir / "channels.bak"), "old list");
  EXPECT_EQ(fs::file_size(dir / "channels.dat"), 7u + 4u * 132u);
  EXPECT_FALSE(fs::exists(dir / "channels.tmp"));
  EXPECT_FALSE(fs::exists(dir / "channels.bak.new"));
  // The synced temporary file exists before anything is renamed.
  ASSERT_FALSE(ops->Log.empty());
  // The write of the temporary file comes first in the log, so nothing is renamed before the new
  // list is fully on disk.
  EXPECT_EQ(ops->Log.front(), "write channels.tmp");
  // The successful save cleared the modified flag, so a second save writes nothing.
  EXPECT_EQ(list.Save(dir / "channels.dat"), TSaveResult::NotModified);
}

TEST(ChannelList, FailedSaveLeavesFilesAndModifiedFlag) {
  // Each case fails one step. For the backup, both the hard link to bak.new and the write of
  // bak.new must fail.
  struct {
    const char* what;
    std::string write, rename, link;
  } cases[] = {
      {"write of the temporary file", "channels.tmp", "", ""},
      {"backup link and copy", "bak.new", "", "bak.new"},
      {"final rename", "", "channels.dat", ""},
      {"locations file", "locations.tmp", "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TTempDir dir;
    test::WriteFile(dir / "channels.dat", "previous list");
    test::WriteFile(dir / "channels.bak", "previous backup");
    test::WriteFile(dir / "channels.locations", "1|x\tkept\n");
    auto ops = std::make_shared<TFaultyOps>();
    ops->FailWrite = c.write;
    ops->FailRename = c.rename;
    ops->FailLink = c.link;
    TChannelList list(ops);
    FillThree(list);
    TTuningRecord s;
    s.TunerType = kTunerStream;
    SetLocation(s, "http://server/stream");
    // A stream channel makes Save write the locations file as well, so a failure there can be
    // tested.
    AddMain(list, s, "web");
    EXPECT_EQ(list.Save(dir / "channels.dat"), TSaveResult::Failed);
    EXPECT_TRUE(list.Modified());
    EXPECT_EQ(Bytes(dir / "channels.dat"), "previous list");
    EXPECT_EQ(Bytes(dir / "channels.bak"), "previous backup");
    // No temporary or half-built backup file remains after any of the failures.
    EXPECT_FALSE(fs::exists(dir / "channels.tmp"));
    EXPECT_FALSE(fs::exists(dir / "channels.bak.new"));
    if (c.write == "locations.tmp") {
      // A failed locations write keeps the old locations file.
      EXPECT_EQ(Bytes(dir / "channels.locations"), "1|x\tkept\n");
    }
    // Once the fault is gone the save goes through.
    ops->FailWrite = ops->FailRename = ops->FailLink = "";
    EXPECT_EQ(list.Save(dir / "channels.dat"), TSaveResult::Saved);
    // On retry the previous list becomes the backup.
    EXPECT_EQ(Bytes(dir / "channels.bak"), "previous list");
  }
}

TEST(ChannelList, SaveEdgeCases) {
  test::TTempDir dir;
  TChannelList list;
  list.SetModified();
  // An empty list with no file on disk writes nothing at all.
  EXPECT_EQ(list.Save(dir / "channels.dat"), TSaveResult::NothingToSave);
  EXPECT_FALSE(fs::exists(dir / "channels.dat"));

  test::WriteFile(dir / "channels.dat", "old");
  // Once a file exists, the empty list is saved as a bare header, and the old file becomes the
  // backup.
  EXPECT_EQ(list.Save(dir / "channels.dat"), TSaveResult::Saved);
  EXPECT_EQ(fs::file_size(dir / "channels.dat"), 7u);  // header only
  EXPECT_EQ(Bytes(dir / "channels.bak"), "old");

  FillThree(list);
  ::chmod((dir / "channels.dat").c_str(), 0444);
  // A read-only target is left as it was, and the list stays modified.
  EXPECT_EQ(list.Save(dir / "channels.dat"), TSaveResult::ReadOnly);
  EXPECT_EQ(fs::file_size(dir / "channels.dat"), 7u);
  EXPECT_TRUE(list.Modified());
}

TEST(ChannelList, UnreadableFileIsKeptAsideAndBackupSurvives) {
  test::TTempDir dir;
  {
    TChannelList good;
    FillThree(good);
    ASSERT_EQ(good.Save(dir / "channels.bak"), TSaveResult::Saved);
  }
  const std::string backup = Bytes(dir / "channels.bak");
  // Two broken files: one shorter than a header, and one with a wrong magic followed by a single
  // record's worth of bytes.
  for (const std::string& broken : {std::string("B2C"), std::string("\x04XXXX\x01\x08") + std::string(132, 'x')}) {
    test::WriteFile(dir / "channels.dat", broken);
    TChannelList list;
    // The unreadable file is reported and the backup loads unmodified, so saving without a change
    // writes nothing.
    ASSERT_EQ(list.LoadFromFile(dir / "channels.dat"), 3);  // from the backup
    EXPECT_EQ(list.UnreadableSource(), dir / "channels.dat");
    EXPECT_FALSE(list.Modified());
    EXPECT_EQ(list.Save(dir / "channels.dat"), TSaveResult::NotModified);

    AddMain(list, SatRecord(10744, 9, 901), "New");
    list.SetModified();
    ASSERT_EQ(list.Save(dir / "channels.dat"), TSaveResult::Saved);
    // Saving after a change moves the unreadable file aside instead of into the backup, so the
    // good backup survives. Three mains, one track and the new channel make five records.
    EXPECT_EQ(Bytes(dir / "channels.bak"), backup);
    EXPECT_EQ(fs::file_size(dir / "channels.dat"), 7u + 5u * 132u);
    EXPECT_TRUE(list.UnreadableSource().empty());
    fs::remove(dir / "channels.dat");
  }
  // The first broken file keeps the plain suffix, and the second gets ".1" appended and is 7 + 132
  // bytes long.
  EXPECT_EQ(Bytes(dir / "channels.dat.unreadable"), "B2C");
  EXPECT_EQ(fs::file_size(dir / "channels.dat.unreadable.1"), 7u + 132u);

  // Both unreadable: an empty list that never overwrites anything.
  test::WriteFile(dir / "channels.dat", "junk");
  test::WriteFile(dir / "channels.bak", "junk too");
  TChannelList empty;
  // With both files unreadable the list is empty and unmodified, so nothing is overwritten.
  EXPECT_EQ(empty.LoadFromFile(dir / "channels.dat"), 0);
  EXPECT_EQ(empty.Save(dir / "channels.dat"), TSaveResult::NotModified);
  EXPECT_EQ(Bytes(dir / "channels.dat"), "junk");
  EXPECT_EQ(Bytes(dir / "channels.bak"), "junk too");
}

TEST(ChannelList, LoadDispatchAndBackupFallback) {
  test::TTempDir dir;
  TChannelList list;
  FillThree(list);
  ASSERT_EQ(list.Save(dir / "channels.bak"), TSaveResult::Saved);
  TChannelList other;
  // A missing file is not unreadable: the backup loads and no source is recorded.
  EXPECT_EQ(other.LoadFromFile(dir / "channels.dat"), 3);  // missing: the backup
  EXPECT_TRUE(other.UnreadableSource().empty());
  // The loader is chosen by extension. An unknown one loads nothing, while an upper-case ".DAT"
  // still reads as the binary file.
  EXPECT_EQ(other.LoadFromFile(dir / "channels.xyz"), 0);
  fs::copy_file(dir / "channels.bak", dir / "copy.DAT");
  EXPECT_EQ(other.LoadFromFile(dir / "copy.DAT"), 3);
  EXPECT_EQ(other.ImportFile(dir / "missing.ini"), nullptr);
  // ImportFile adds to the three channels already loaded, returns the last main channel, and marks
  // the list modified.
  TBaseChannel* last = other.ImportFile(dir / "copy.DAT");  // appends
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Name(), "Three");
  EXPECT_EQ(other.Count(), 6);
  EXPECT_TRUE(other.Modified());
}

TEST(ChannelList, StreamLocationsSurviveSaveAndLoad) {
  test::TTempDir dir;
  TChannelList list;
  TTuningRecord web;
  web.TunerType = kTunerStream;
  web.SID = 1;
  SetLocation(web, "http://server/live?id=1");
  TBaseChannel* w = AddMain(list, web, "Web TV");
  AddTrack(w, 300, "Web TV (2)");
  TTuningRecord file;
  file.TunerType = kTunerTSStream;
  SetLocation(file, "/srv/media/demo.ts");
  AddMain(list, file, "Demo");
  SetLocation(file, "/srv/media/other.ts");
  // Same tuning identity as the previous channel, told apart only by its location.
  AddMain(list, file, "Demo");  // same identity, another file
  TTuningRecord bare;  // location set directly, frequency slot left 0
  bare.TunerType = kTunerTSStream;
  bare.SID = 2;
  bare.Location = std::make_shared<const std::string>("/srv/media/bare.ts");
  AddMain(list, bare, "Bare");
  list.SetModified();
  ASSERT_EQ(list.Save(dir / "channels.dat"), TSaveResult::Saved);
  ASSERT_TRUE(fs::exists(dir / "channels.locations"));

  TChannelList back;
  ASSERT_EQ(back.LoadFromFile(dir / "channels.dat"), 4);
  // A location assigned directly, without SetLocation, is still saved and restored.
  EXPECT_EQ(LocationText(back.Get(3)->Rec), "/srv/media/bare.ts");
  back.Delete(back.Get(3));
  EXPECT_EQ(LocationText(back.Get(0)->Rec), "http://server/live?id=1");
  ASSERT_EQ(back.Get(0)->SubChannelCount(), 2);
  // The track carries its main channel's location.
  EXPECT_EQ(LocationText(back.Get(0)->SubChannel(1)->Rec), "http://server/live?id=1");
  EXPECT_EQ(LocationText(back.Get(1)->Rec), "/srv/media/demo.ts");
  EXPECT_EQ(LocationText(back.Get(2)->Rec), "/srv/media/other.ts");
  EXPECT_TRUE(SameTransponder(back.Get(0)->Rec, list.Get(0)->Rec));

  // Without stream channels the companion file goes away.
  back.Delete(back.Get(2));
  back.Delete(back.Get(1));
  back.Delete(back.Get(0));
  AddMain(back, SatRecord(11778, 1, 2), "sat");
  // Once no stream channel remains, this save deletes the locations file.
  ASSERT_EQ(back.Save(dir / "channels.dat"), TSaveResult::Saved);
  EXPECT_FALSE(fs::exists(dir / "channels.locations"));
}

TEST(ChannelList, Lookups) {
  TChannelList list;
  FillThree(list);
  TBaseChannel* one = list.Get(0);
  TBaseChannel* two = list.Get(1);
  TBaseChannel* twoEng = two->SubChannel(1);
  TBaseChannel* three = list.Get(2);

  // A leading number is the channel ID and the rest is the name, and the ID outranks a wrong name.
  // Text without a number is wholly a name. An empty or criteria-less string finds nothing.
  struct {
    std::string text;
    TBaseChannel* expect;
  } byString[] = {
      {one->ChannelIDString(), one},
      {twoEng->ChannelIDString(), twoEng},
      {std::to_string(two->ChannelID()) + "|Renamed", two},  // ID still decides
      {"Three", three},                                       // no number: all of it is the name
      {"|Three", nullptr},                                    // ... here "|Three"
      {"|Nobody", nullptr},
      {"0|", nullptr},                                        // no criteria
      {"", nullptr},
  };
  for (auto& c : byString) EXPECT_EQ(list.FindByIDString(c.text), c.expect) << c.text;

  // The ID's tuner type and position must fit when given.
  TTuningRecord cable = one->Rec;
  // A cable tuner type cannot match, nor can a different orbital position, while position 0 does
  // match.
  cable.TunerType = kTunerDVBC;
  EXPECT_EQ(list.FindByID("", ChannelID(cable)), nullptr);
  TTuningRecord moved = one->Rec;
  moved.OrbitalPos = 130;
  EXPECT_EQ(list.FindByID("", ChannelID(moved)), nullptr);
  moved.OrbitalPos = 0;
  EXPECT_EQ(list.FindByID("", ChannelID(moved)), one);
  // A partial match picks the best track; ties keep the earlier one.
  TTuningRecord partial = three->Rec;
  partial.APID = 999;
  // APID 999 fits no track, yet the remaining fields still lead to three.
  EXPECT_EQ(list.FindByID("", ChannelID(partial)), three);
  EXPECT_EQ(list.FindByID("Two (eng)", ChannelID(partial)), three);  // SID+TID beat the name
  partial.SID = 77;
  partial.StreamID = 77;
  // With SID and stream ID no longer matching, the name decides.
  EXPECT_EQ(list.FindByID("Two (eng)", ChannelID(partial)), twoEng);

  // FindSame: by Number first, then a scan; the track with the copy's APID.
  TBaseChannel copy(*two);
  // The copy keeps two's Number and is found directly. With Number set to 0, the channel at that
  // number does not match, so a scan still finds two.
  EXPECT_EQ(list.FindSame(copy), two);
  copy.Number = 0;
  EXPECT_EQ(list.FindSame(copy), two);
  copy.Rec.APID = 202;
  EXPECT_EQ(list.FindSame(copy), twoEng);
  copy.Rec.APID = 555;
  EXPECT_EQ(list.FindSame(copy), nullptr);
  copy.Rec.APID = 201;
  copy.SetCategory("Radio");
  // A different category alone is enough to find nothing.
  EXPECT_EQ(list.FindSame(copy), nullptr);

  EXPECT_EQ(list.FindByKey(two->ServiceKey()), two);
  EXPECT_EQ(list.FindByKey(two->ServiceKey(), "Two (eng)"), twoEng);
  EXPECT_EQ(list.FindByKey(two->ServiceKey(), "One"), nullptr);
  TServiceKey anyType = two->ServiceKey();
  // TypePlusOne 0 and NID 0 act as wildcards, while TypePlusOne 1 asks for a type this channel
  // does not have.
  anyType.TypePlusOne = 0;
  anyType.NID = 0;
  EXPECT_EQ(list.FindByKey(anyType), two);
  anyType.TypePlusOne = 1;
  EXPECT_EQ(list.FindByKey(anyType), nullptr);

  EXPECT_EQ(list.FindByNetworkAndStream(1, three->Rec.StreamID, kTunerDVBS), three);
  EXPECT_EQ(list.FindByNetworkAndStream(2, three->Rec.StreamID, kTunerDVBS), nullptr);

  std::vector<TBaseChannel*> same = {three};
  TTuningRecord probe = two->Rec;
  probe.Frequency = 11779;  // within 2 MHz
  // The vector's earlier contents are replaced, and a frequency 1 MHz off still counts as the same
  // service.
  list.ListSameService(probe, same);
  EXPECT_EQ(same, std::vector<TBaseChannel*>{two});
  EXPECT_EQ(list.Get(3), nullptr);
  EXPECT_EQ(list.Get(-1), nullptr);
}

TEST(ChannelList, IndexHonoursTheTieRules) {
  // Three keys with one primary value: type 2, type 3 and type 0. The zero
  // type equals both others, which differ from each other.
  TChannelList list;
  TTuningRecord a = SatRecord(11778, 7, 1), c = a, b = a;
  c.TunerType = kTunerDVBT;
  c.Frequency = 482000;
  c.EPGFlag = 3;
  a.EPGFlag = 1;
  b.TunerType = 0xFF;  // type byte wraps to 0
  EXPECT_EQ(list.Add(std::make_unique<TBaseChannel>(a, "", "", "a", nullptr)), 0);
  EXPECT_EQ(list.Add(std::make_unique<TBaseChannel>(c, "", "", "c", nullptr)), 1);
  // A key equal to one already indexed makes Add return -1, yet the channel is still stored, as
  // Count shows.
  EXPECT_EQ(list.Add(std::make_unique<TBaseChannel>(b, "", "", "b", nullptr)), -1);  // equals a
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.EPGFlagByKey(ServiceKeyOf(a)), 1);
  EXPECT_EQ(list.EPGFlagByKey(ServiceKeyOf(c)), 3);
  TServiceKey missing = ServiceKeyOf(a);
  missing.SID = 8;
  // A key that is not indexed gives EPG flag 0.
  EXPECT_EQ(list.EPGFlagByKey(missing), 0);

  list.Delete(list.Get(0));
  EXPECT_TRUE(list.Modified());
  // Deleting a takes its key out of the index without putting b in its place.
  EXPECT_EQ(list.EPGFlagByKey(ServiceKeyOf(a)), 0);  // type 2 is gone; c has type 3
  EXPECT_EQ(list.EPGFlagByKey(ServiceKeyOf(b)), 3);  // a zero type finds c
  list.RebuildIndex();  // c first now, and b (equal to c) stays out
  EXPECT_EQ(list.EPGFlagByKey(ServiceKeyOf(a)), 0);
  EXPECT_EQ(list.EPGFlagByKey(ServiceKeyOf(c)), 3);

  auto removed = list.Remove(list.Get(0));
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->Name(), "c");
  // Remove and Clear hand ownership of the channels back to the caller.
  auto rest = list.Clear();
  EXPECT_EQ(rest.size(), 1u);
  EXPECT_EQ(list.Count(), 0);
}

TEST(ChannelList, IniImport) {
  test::TTempDir dir;
  test::WriteFile(dir / "import.ini",
                  "[Channel0]\nName=Sat V\nFrequency=11778000\nPolarity=V\nSID=10\nAPID=101\nVPID=100\n"
                  "DiseqC=12\nDiSEqCValue=3\n"
                  "[Channel1]\nName=Sat v\nFrequency=12188\nPolarity=v\nSID=11\nAPID=111\nFEC=2\n"
                  "[channel2]\nName=Sat h track\nFrequency=12188\nPolarity=v\nSID=11\nAPID=112\nFEC=2\nEncrypted=128\n"
                  "Language=english\n"
                  "[Channel3]\nName=T2\nTunerType=2\nFrequency=482000\nPolarity=2\nSubStreamID=2\nSID=12\n"
                  "Root=Antenne\nCategory=Regional\n"
                  "[Channel4]\nName=Sat default\nFrequency=10744\nSID=13\nDiseqC=5\nDiSEqCValue=9\n"
                  "[Channel5]\nName=after the end\nFrequency=0\n"
                  "[Channel6]\nName=never read\nFrequency=11000\n");
  TChannelList list;
  // Channel5 has frequency 0 and ends the import, so Channel6 is never read. The lower-case
  // section channel2 joins Channel1 as a track, which leaves four main channels.
  ASSERT_EQ(list.LoadFromFile(dir / "import.ini"), 4);
  // Unlike a binary load, an import leaves the list modified.
  EXPECT_TRUE(list.Modified());
  const TBaseChannel* v = list.Get(0);
  EXPECT_EQ(v->Rec.Frequency, 11778u);
  EXPECT_EQ(v->Rec.Polarity, 1);  // upper-case V is vertical too
  // An out-of-range DiSEqC mode is reset to 0 on import, where a binary load gives 3.
  EXPECT_EQ(v->Rec.DiSEqC, 0);
  EXPECT_EQ(v->Rec.DiSEqCValue, 0);
  // Fields missing from the section take defaults: symbol rate 22000, LNB 10600, LNB selection 1,
  // and the root and category names below.
  EXPECT_EQ(v->Rec.Symbolrate, 22000u);
  EXPECT_EQ(v->Rec.FEC, 0);
  EXPECT_EQ(v->Rec.LNB, 10600);
  EXPECT_EQ(v->Rec.LNBSelection, 1);
  EXPECT_EQ(v->Rec.Flags, kFlagVideo | kFlagAudio);
  EXPECT_EQ(v->Root(), "Root");
  EXPECT_EQ(v->Category(), "Standard");
  const TBaseChannel* lower = list.Get(1);
  EXPECT_EQ(lower->Rec.Polarity, 1);
  // The imported FEC 2 is stored as 3.
  EXPECT_EQ(lower->Rec.FEC, 3);
  ASSERT_EQ(lower->SubChannelCount(), 2);
  EXPECT_EQ(lower->SubChannel(1)->Name(), "Sat h track");
  EXPECT_EQ(LanguageText(lower->SubChannel(1)->Rec), "eng");
  const TBaseChannel* t2 = list.Get(2);
  // SubStreamID 2 is likewise stored as 3.
  EXPECT_EQ(t2->Rec.SubStreamID, 3);
  EXPECT_EQ(t2->Rec.Polarity, 2);
  EXPECT_EQ(t2->Rec.OrbitalPos, 5000);
  EXPECT_EQ(t2->Root(), "Antenne");
  const TBaseChannel* d = list.Get(3);
  EXPECT_EQ(d->Rec.Polarity, 0);  // missing: horizontal
  EXPECT_EQ(d->Rec.DiSEqC, 5);
  EXPECT_EQ(d->Rec.DiSEqCValue, 0);
  EXPECT_EQ(d->Rec.SubStreamID, 0);

  // Importing appends and returns the last main channel.
  TBaseChannel* last = list.ImportFile(dir / "import.ini");
  // Importing the same file again adds its four main channels, eight in all.
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Name(), "Sat default");
  EXPECT_EQ(list.Count(), 8);

  // A ".txt" file of the same form is read as INI text as well.
  fs::copy_file(dir / "import.ini", dir / "import.txt");
  TChannelList txt;
  EXPECT_EQ(txt.LoadFromFile(dir / "import.txt"), 4);
}

TEST(ChannelList, ImportedNamesKeepTheirIdentityAcrossSave) {
  test::TTempDir dir;
  test::WriteFile(dir / "long.ini",
                  "[Channel0]\nName=A very long channel name that cannot be stored whole in one record at all\n"
                  "Root=A root name longer than twenty-five\nCategory=Cat\nFrequency=11778\nSID=1\nAPID=2\n");
  TChannelList list;
  ASSERT_EQ(list.LoadFromFile(dir / "long.ini"), 1);
  const std::string id = list.Get(0)->ChannelIDString();
  // The root is cut to the 25-character slot already on import, and the ID string comes through
  // save and reload unchanged.
  EXPECT_EQ(list.Get(0)->Root().size(), 25u);
  ASSERT_EQ(list.Save(dir / "channels.dat"), TSaveResult::Saved);
  TChannelList back;
  ASSERT_EQ(back.LoadFromFile(dir / "channels.dat"), 1);
  EXPECT_EQ(back.Get(0)->ChannelIDString(), id);
}

TEST(Favourites, KeepOrderAndUnresolvedLines) {
  test::TTempDir dir;
  TChannelList list;
  FillThree(list);
  TFavourites fav(&list);
  // Append refuses a channel that is already present, and Insert puts a track at the front.
  EXPECT_TRUE(fav.Append(*list.Get(2)));
  EXPECT_TRUE(fav.Append(*list.Get(0)));
  EXPECT_FALSE(fav.Append(*list.Get(0)));
  EXPECT_TRUE(fav.Insert(0, *list.Get(1)->SubChannel(1)));
  EXPECT_EQ(fav.Count(), 3);
  EXPECT_EQ(fav.Channel(0), list.Get(1)->SubChannel(1));
  EXPECT_EQ(fav.Channel(1), list.Get(2));
  EXPECT_EQ(fav.Channel(3), nullptr);
  ASSERT_TRUE(fav.Move(0, 2));
  EXPECT_EQ(fav.Channel(2), list.Get(1)->SubChannel(1));
  // Index 3 is past the three entries, so this move fails.
  EXPECT_FALSE(fav.Move(0, 3));
  EXPECT_TRUE(fav.Contains(*list.Get(0)));
  // Only a track of two is listed, so the main channel two is not contained.
  EXPECT_FALSE(fav.Contains(*list.Get(1)));
  ASSERT_EQ(fav.Save(dir / "favourites.ini"), TSaveResult::Saved);
  // The file holds one ID string per line with CRLF endings, in the order left by the move.
  EXPECT_EQ(Bytes(dir / "favourites.ini"), list.Get(2)->ChannelIDString() + "\r\n" + list.Get(0)->ChannelIDString() +
                                               "\r\n" + list.Get(1)->SubChannel(1)->ChannelIDString() + "\r\n");

  // After a failed channel-list load nothing resolves, yet nothing is lost.
  TChannelList empty;
  TFavourites again(&empty);
  ASSERT_TRUE(again.Load(dir / "favourites.ini"));
  // Lines that resolve to no channel are kept, so saving writes them back, and a later load with
  // the full list resolves them.
  EXPECT_EQ(again.Count(), 3);
  EXPECT_EQ(again.Channel(0), nullptr);
  ASSERT_EQ(again.Save(dir / "favourites.ini"), TSaveResult::Saved);
  TFavourites third(&list);
  ASSERT_TRUE(third.Load(dir / "favourites.ini"));
  EXPECT_EQ(third.Channel(0), list.Get(2));
  EXPECT_TRUE(third.Remove(*list.Get(2)));
  EXPECT_FALSE(third.Remove(*list.Get(2)));
  EXPECT_EQ(third.Count(), 2);

  // Renaming a channel drops it from the favourites.
  list.Get(0)->SetName("Renamed");
  // After a rename the channel is no longer reported as a favourite.
  EXPECT_FALSE(third.Contains(*list.Get(0)));
  // A failed load still empties the favourites.
  EXPECT_FALSE(again.Load(dir / "missing.ini"));
  EXPECT_EQ(again.Count(), 0);
}

}  // namespace
}  // namespace orvane
