// The device pool: which device an owner gets, who is asked to give one up,
// and the hardware list file.
#include <gtest/gtest.h>

#include <map>

#include "common/ini_file.h"
#include "devices/dvb_device.h"
#include "devices/fake_device.h"
#include "devices/file_device.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using test::FakeEntry;
using test::SatRecord;
using test::TFakeClass;
using test::TFakeScript;
using H = THardwareOption;

// Satellite records come from SatRecord. Every other tuner type gets just the type, frequency,
// service ID and a fixed polarity.
TTuningRecord Rec(uint8_t type, uint32_t freq, uint16_t sid = 1) {
  if (type == kTunerDVBS) return SatRecord(freq, 0, sid);
  TTuningRecord r;
  r.TunerType = type;
  r.Frequency = freq;
  r.SID = sid;
  r.Polarity = 2;
  return r;
}

// The second-generation flag means only a device with the DVBS2 option can take this record, as
// the DVB-S2 scenario expects.
TTuningRecord S2(uint32_t mhz) {
  TTuningRecord r = SatRecord(mhz);
  r.SatModulation |= kSatModSecondGen;
  return r;
}

// The final true marks the record as encrypted. The scenarios then route it only to devices with
// HasCI.
TTuningRecord Enc(uint32_t mhz, uint16_t sid) { return SatRecord(mhz, 0, sid, true); }

// Entries with the same DeviceNr but different tuner types act as siblings of one tuner in the
// scenarios. A different DeviceNr breaks that link.
struct TDev {
  const char* Id;
  uint8_t TunerType = 1;
  THardwareOptions Options = {};
  int32_t DeviceNr = 0;
};

// Expect also sees -2, which Allocate returns when a device was granted but its first tune failed.
struct TStep {
  const char* Owner;
  uint8_t Kind;
  TTuningRecord Record;
  int Expect;  // device index, -1 = none
  int Priority = 0;
};

// FailOpen holds the device ids whose open the fake script makes fail.
struct TScenario {
  const char* Name;
  std::vector<TDev> Devices;
  std::vector<TStep> Steps;
  std::vector<std::string> Notes;  // "owner:code", in order
  std::vector<std::string> FailOpen = {};
};

// An owner that releases its device whenever it is asked to.
struct TOwner {
  TDeviceOwner Owner;
  TDVBHardware* Hw = nullptr;
};

class PoolTest : public ::testing::Test {
 protected:
  // The members are built in declaration order, so script_ exists before cls_ uses it and queue_
  // before pool_. The fake class is registered as device class 1, which is the DeviceType the
  // hardware lists below load with it.
  PoolTest() : cls_(script_), pool_(nullptr, &queue_) { pool_.SetDeviceClass(1, &cls_); }
  ~PoolTest() override { pool_.ReleaseAll(); }  // while the owners still exist

  void AddDevices(const std::vector<TDev>& devs) {
    for (const TDev& d : devs) pool_.Add(FakeEntry(cls_, d.Id, d.TunerType, d.Options, d.DeviceNr));
  }
  // The first call creates the owner. Later calls with the same name return it unchanged, ignoring
  // the kind and priority passed in. std::map nodes never move, so the reference &o captured by
  // OnNotify stays valid until owners_ is cleared.
  TOwner& Owner(const std::string& name, uint8_t kind, int priority = 0) {
    auto& o = owners_[name];
    if (o.Owner.Name.empty()) {
      o.Owner.Name = name;
      o.Owner.Kind = kind;
      o.Owner.GetPriority = [priority] { return priority; };
      // When asked to give up its device, the owner logs "name:code" and releases at once, so the
      // pool can hand the device on within the same Allocate call.
      o.Owner.OnNotify = [this, &o, name](int code) {
        notes_.push_back(name + ":" + std::to_string(code));
        pool_.Release(o.Hw, &o.Owner);
        return true;
      };
    }
    return o;
  }
  // This returns the pool index of the granted device. A device that was granted but failed its
  // first tune gives -2, so a failed tune cannot pass as a success.
  int Allocate(TOwner& o, const TTuningRecord& r) {
    o.Hw = pool_.Allocate(r, &o.Owner);
    if (o.Hw && !o.Hw->SetTuner(r, true)) return -2;
    return pool_.IndexOfHardware(o.Hw);
  }

  TPumpedMainQueue queue_;
  TFakeScript script_;
  TFakeClass cls_;
  TDVBDevice pool_;
  std::map<std::string, TOwner> owners_;
  std::vector<std::string> notes_;
};

TEST_F(PoolTest, Scenarios) {
  // tp1 and tp1b share the band and polarisation of 11.7 GHz H, so they can share a device. tp2
  // has the other polarisation and a higher band, so it needs a retune.
  const TTuningRecord tp1 = SatRecord(11778, 0, 1), tp1b = SatRecord(11780, 0, 2), tp2 = SatRecord(12000, 1, 3);
  const std::vector<TScenario> scenarios = {
      {"live and recording share one transponder", {{"A"}},
       {{"live", 2, tp1, 0}, {"rec", 4, tp1b, 0}}, {}},
      {"live gets nothing while a recording holds the only device", {{"A"}},
       {{"rec", 4, tp1, 0}, {"live", 2, tp2, -1}}, {}},
      {"a recording takes the device of the live view", {{"A"}},
       {{"live", 2, tp1, 0}, {"rec", 4, tp2, 0}}, {"live:3"}},
      {"the scanner takes a device for itself", {{"A"}},
       {{"live", 2, tp1, 0}, {"scan", 3, tp1, 0}}, {"live:3"}},
      {"the earlier free device wins", {{"A"}, {"B"}},
       {{"live", 2, tp1, 0}, {"pip", 1, tp2, 1}}, {}},
      {"a higher priority of the same kind wins", {{"A"}},
       {{"low", 2, tp1, 0, 1}, {"high", 2, tp2, 0, 5}, {"same", 2, tp1, -1, 5}}, {"low:3"}},
      {"encrypted channels need a CI device", {{"A"}, {"B", 1, {H::HasCI}}},
       {{"live", 2, Enc(11778, 1), 1}}, {}},
      {"no CI device, no encrypted channel", {{"A"}},
       {{"live", 2, Enc(11778, 1), -1}}, {}},
      {"MultiPID descrambles two services on one device", {{"A", 1, {H::HasCI, H::MultiPID}}},
       {{"live", 2, Enc(11778, 1), 0}, {"rec", 4, Enc(11778, 2), 0}}, {}},
      {"a single-service CI is taken from the live view", {{"A", 1, {H::HasCI}}},
       {{"live", 2, Enc(11778, 1), 0}, {"rec", 4, Enc(11778, 2), 0}}, {"live:3"}},
      {"DVB-S2 needs a DVBS2 device", {{"A"}, {"B", 1, {H::DVBS2}}},
       {{"live", 2, S2(11778), 1}}, {}},
      {"an open failure falls back to the next device", {{"A"}, {"B"}},
       {{"live", 2, tp1, 1}}, {}, {"A"}},
      {"shared LNB: a recording on the other band takes the cable", {{"A", 1, {H::SharedLNB}}, {"B", 1, {H::SharedLNB}}},
       {{"live", 2, tp1, 0}, {"rec", 4, tp2, 1}}, {"live:3"}},
      {"shared LNB: the preview may not change the band", {{"A", 1, {H::SharedLNB}}, {"B", 1, {H::SharedLNB}}},
       {{"live", 2, tp1, 0}, {"pip", 1, tp2, -1}}, {}},
      {"shared LNB: same band and polarisation goes together", {{"A", 1, {H::SharedLNB}}, {"B", 1, {H::SharedLNB}}},
       {{"live", 2, tp1, 0}, {"pip", 1, SatRecord(11900, 0, 9), 1}}, {}},
      {"a sibling delivery system of one tuner is taken", {{"T", 2, {}, 0}, {"C", 0, {}, 0}},
       {{"live", 2, Rec(2, 482000), 0}, {"rec", 4, Rec(0, 330000), 1}}, {"live:3"}},
      {"the first owner of a sibling is asked too", {{"T", 2, {}, 0}, {"C", 0, {}, 0}},
       {{"live", 2, Rec(2, 482000), 0}, {"live", 2, Rec(0, 330000), 1}}, {"live:3"}},
      {"the sibling of another tuner is no sibling", {{"T", 2, {}, 0}, {"C", 0, {}, 1}},
       {{"live", 2, Rec(2, 482000), 0}, {"rec", 4, Rec(0, 330000), 1}}, {}},
  };
  // Each scenario starts from an empty pool and a fresh script. ReleaseAll runs before owners_ is
  // cleared, because the pool still calls their OnNotify while releasing.
  for (const TScenario& sc : scenarios) {
    SCOPED_TRACE(sc.Name);
    pool_.ReleaseAll();
    while (pool_.Count()) pool_.Delete(0);
    owners_.clear();
    notes_.clear();
    // The script is reset before FailOpen is set, because assigning a fresh script would otherwise
    // wipe it.
    script_ = TFakeScript{};
    script_.FailOpen = sc.FailOpen;
    AddDevices(sc.Devices);
    for (const TStep& st : sc.Steps) {
      TOwner& o = Owner(st.Owner, st.Kind, st.Priority);
      EXPECT_EQ(Allocate(o, st.Record), st.Expect) << "step of " << st.Owner;
    }
    EXPECT_EQ(notes_, sc.Notes);
    // A notified owner let go; the others still hold their devices.
    for (auto& [name, o] : owners_) {
      // Code 3 is what Allocate sends to an owner it takes a device from; ReleaseAll sends 4
      // instead.
      const bool notified = std::find(notes_.begin(), notes_.end(), name + ":3") != notes_.end();
      if (o.Hw) EXPECT_TRUE(o.Hw->HasOwner(&o.Owner)) << name;
      // "live" is exempt because, in the sibling scenarios, the same live owner is notified and
      // then gets the other device in the same step.
      if (notified && name != "live") EXPECT_EQ(o.Hw, nullptr) << name;
    }
    pool_.ReleaseAll();
  }
}

TEST_F(PoolTest, FailedDeviceIsTriedAgainByTheNextRequest) {
  AddDevices({{"A"}, {"B"}});
  script_.FailOpen = {"A"};
  TOwner& live = Owner("live", 2);
  // A fails to open, so the live view falls back to B at index 1.
  EXPECT_EQ(Allocate(live, SatRecord(11778)), 1);
  script_.FailOpen.clear();
  TOwner& pip = Owner("pip", 1);
  EXPECT_EQ(Allocate(pip, SatRecord(12000, 1)), 0);
  // The failed open does not bar A: the next request opens it again and gets it.
  EXPECT_EQ(std::count(script_.Calls.begin(), script_.Calls.end(), "open A"), 2);
  EXPECT_EQ(pool_.Get(0)->Selectable, 1);
}

TEST_F(PoolTest, LastReleaseFreesTheDevice) {
  AddDevices({{"A"}});
  TOwner& live = Owner("live", 2);
  TOwner& rec = Owner("rec", 4);
  ASSERT_EQ(Allocate(live, SatRecord(11778)), 0);
  ASSERT_EQ(Allocate(rec, SatRecord(11778, 0, 2)), 0);
  // hw is saved because Release clears live.Hw through its reference, as the next checks show.
  TDVBHardware* hw = live.Hw;
  EXPECT_EQ(hw->OwnerCount(kOwnerLiveView), 1);
  pool_.Release(live.Hw, &live.Owner);
  EXPECT_EQ(live.Hw, nullptr);
  // The device stays open while the recording still holds it. Only the last release closes it.
  EXPECT_TRUE(pool_.Get(0)->Hardware != nullptr);
  EXPECT_EQ(hw->OwnerKinds(), 1u << kOwnerRecording);
  pool_.Release(rec.Hw, &rec.Owner);
  EXPECT_EQ(pool_.Get(0)->Hardware, nullptr);
  EXPECT_EQ(script_.Calls.back(), "close A");
}

TEST_F(PoolTest, ReleaseAllAsksOwnersInReverseOrderAndFreesStubbornDevices) {
  AddDevices({{"A"}});
  TOwner& live = Owner("live", 2);
  TOwner& rec = Owner("rec", 4);
  ASSERT_EQ(Allocate(live, SatRecord(11778)), 0);
  ASSERT_EQ(Allocate(rec, SatRecord(11778, 0, 2)), 0);
  TDeviceOwner stubborn;
  stubborn.Name = "stubborn";
  stubborn.Kind = 4;
  // This owner throws instead of letting go, so ReleaseAll must still free the device without its
  // help.
  stubborn.OnNotify = [&](int code) -> bool {
    notes_.push_back("stubborn:" + std::to_string(code));
    throw std::runtime_error("will not");
  };
  // The third service is on the same transponder, so stubborn shares the live view's device.
  ASSERT_EQ(pool_.Allocate(SatRecord(11778, 0, 3), &stubborn), live.Hw);
  pool_.ReleaseAll();
  // ReleaseAll asks owners in the reverse order of allocation, each with code 4.
  EXPECT_EQ(notes_, (std::vector<std::string>{"stubborn:4", "rec:4", "live:4"}));
  EXPECT_EQ(pool_.Get(0)->Hardware, nullptr);
}

TEST_F(PoolTest, TuningRecordIsKeptOnlyAfterASuccessfulTune) {
  AddDevices({{"A"}});
  TOwner& live = Owner("live", 2);
  TTuningRecord r = SatRecord(11778);
  r.DiSEqC = kDiSEqCPosBOptA;
  live.Hw = pool_.Allocate(r, &live.Owner);
  ASSERT_NE(live.Hw, nullptr);
  // One failed tune must clear the current record. Otherwise the retry would look unchanged and
  // skip its DiSEqC.
  script_.FailTunes = 1;
  EXPECT_FALSE(live.Hw->SetTuner(r, true));
  EXPECT_FALSE(live.Hw->HasCurrent());
  EXPECT_TRUE(live.Hw->SetTuner(r, true));  // the retry sends its DiSEqC again
  EXPECT_TRUE(live.Hw->SetTuner(r, true));  // now unchanged: no DiSEqC
  std::vector<std::string> tunes;
  for (const std::string& call : script_.Calls)
    if (call.rfind("tune ", 0) == 0) tunes.push_back(call);
  ASSERT_GE(tunes.size(), 3u);
  // Only the last three tune calls are compared, which skips any tunes logged by the allocation.
  tunes.erase(tunes.begin(), tunes.end() - 3);
  EXPECT_EQ(tunes, (std::vector<std::string>{"tune A 11778 diseqc", "tune A 11778 diseqc", "tune A 11778"}));
  // The switch was commanded before the failed tune and before its retry, not after.
  EXPECT_EQ(script_.DiSEqC, (std::vector<std::string>{"committed port 1 H high", "committed port 1 H high"}));
  // A hardware entry built for satellite refuses a record of another tuner type.
  EXPECT_FALSE(live.Hw->SetTuner(Rec(2, 482000), true));  // another tuner type
}

TEST_F(PoolTest, RecordingOnTheSameTransponderOnlyUpdatesTuning) {
  AddDevices({{"A"}});
  TOwner& rec = Owner("rec", 4);
  ASSERT_EQ(Allocate(rec, SatRecord(11778)), 0);
  const size_t calls = script_.Calls.size();
  // 11779 is on the same transponder as 11778, so only the service ID changes and the hardware is
  // not retuned.
  EXPECT_TRUE(rec.Hw->SetTuner(SatRecord(11779, 0, 5), true));
  EXPECT_EQ(script_.Calls.size(), calls);  // no Tune
  EXPECT_EQ(rec.Hw->CurrentRecord().SID, 5);
}

TEST_F(PoolTest, DiSEqCIsSentWhenTheSwitchMustChange) {
  auto entry = FakeEntry(cls_, "A");
  test::TFakeHardware hw(entry, &queue_, script_);
  ASSERT_TRUE(hw.Open());
  // The rec lambda builds a satellite record with a chosen DiSEqC mode, polarisation, frequency
  // and switch value.
  auto rec = [](uint8_t mode, uint8_t pol, uint32_t mhz, uint16_t value = 0) {
    TTuningRecord r = SatRecord(mhz, pol);
    r.DiSEqC = mode;
    r.DiSEqCValue = value;
    return r;
  };
  struct TCase {
    const char* Name;
    TTuningRecord Current, Next;
    bool Needed;
  };
  const TCase cases[] = {
      {"no DiSEqC", rec(0, 0, 11778), rec(0, 1, 11778), false},
      {"mode changed", rec(3, 0, 11778), rec(4, 0, 11778), true},
      {"committed switch, polarisation changed", rec(3, 0, 11778), rec(3, 1, 11778), true},
      {"committed switch, band changed", rec(3, 0, 11000), rec(3, 0, 12000), true},
      {"committed switch, nothing changed", rec(3, 0, 11778), rec(3, 0, 11800), false},
      {"tone burst, polarisation changed", rec(1, 0, 11778), rec(1, 1, 11778), false},
      {"positioner, other position", rec(7, 0, 11778, 1), rec(7, 0, 11778, 2), true},
      {"positioner, same position", rec(8, 0, 11778, 192), rec(8, 1, 12000, 192), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case first tunes to Current, so DiSEqCNeeded compares Next against that record.
    ASSERT_TRUE(hw.SetTuner(c.Current, true));
    EXPECT_EQ(hw.DiSEqCNeeded(c.Next), c.Needed);
  }
  auto uni = FakeEntry(cls_, "U");
  // A nonzero SlotFrequency turns the entry into a single-cable one, and DiSEqCNeeded then asks
  // for a command even with DiSEqC mode 0.
  uni.SlotFrequency = 1210;
  test::TFakeHardware unicable(uni, &queue_, script_);
  // A single-cable router tunes whoever spoke last: its command goes before every tune.
  EXPECT_TRUE(unicable.DiSEqCNeeded(rec(3, 1, 11778)));
  EXPECT_TRUE(unicable.DiSEqCNeeded(rec(0, 1, 11778)));
}

TEST_F(PoolTest, UnicableUserBandIsSwitchedOffOnClose) {
  auto e = FakeEntry(cls_, "U", 1, {H::LNBOff, H::AutoLNBOff});
  e.SlotFrequency = 1210;
  e.Slot = 3;
  {
    // Leaving this block destroys the hardware, and the destructor produces the close sequence
    // checked below.
    test::TFakeHardware hw(e, &queue_, script_);
    ASSERT_TRUE(hw.Open());
    ASSERT_TRUE(hw.SetTuner(SatRecord(11778, 1), true));
  }
  const std::vector<std::string> tail(script_.Calls.end() - 3, script_.Calls.end());
  // The user band (not the channel's own frequency) at 18 V, then its power-off.
  EXPECT_EQ(tail, (std::vector<std::string>{"tune U 10960", "diseqc U E0 10 5A 60 00", "close U"}));
}

// ---- hardware.ini --------------------------------------------------------------

TEST_F(PoolTest, HardwareListRoundTripsAndKeepsNamesUnique) {
  test::TTempDir dir;
  auto path = (dir / "hardware.ini").string();
  // One BDA device with three delivery systems, and a file device.
  pool_.Add(FakeEntry(cls_, "@pci#dev1", 1, {H::HasCI, H::DVBS2}));
  pool_.Add(FakeEntry(cls_, "@pci#dev1", 2));
  pool_.Add(FakeEntry(cls_, "@pci#dev1", 0));
  TDeviceEntry file;
  DVBStreamClass().InitEntry(file);
  file.InstID = "Filedevice";
  file.SectionName = "Filedevice";
  pool_.Add(std::move(file));
  pool_.Get(0)->MaxCIChannels = 3;
  pool_.Get(0)->ClassSettings["TuningSpace"] = "7";
  ASSERT_TRUE(pool_.Save(path));
  TIniFile ini;
  ASSERT_EQ(ini.LoadFromFile(path), TIniFile::TLoadResult::Ok);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"@pci#dev1", "2@pci#dev1", "3@pci#dev1", "Filedevice"}));
  EXPECT_EQ(ini.ReadString("@pci#dev1", "HasCI"), "1");
  EXPECT_FALSE(ini.ValueExists("2@pci#dev1", "HasCI"));
  EXPECT_FALSE(ini.ValueExists("2@pci#dev1", "DiSEqCCount"));  // satellite keys only for satellite entries

  TDVBDevice loaded(nullptr, &queue_);
  loaded.SetDeviceClass(1, &cls_);
  loaded.Load(path);
  ASSERT_EQ(loaded.Count(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loaded.Get(i)->SectionName, "@pci#dev1");
  EXPECT_EQ(loaded.Get(1)->TunerType, 2);
  EXPECT_EQ(loaded.Get(0)->Options, (THardwareOptions{H::HasCI, H::DVBS2}));
  EXPECT_EQ(loaded.Get(0)->MaxCIChannels, 3);
  EXPECT_EQ(loaded.Get(0)->ClassSettings.at("TuningSpace"), "7");
  EXPECT_EQ(loaded.Get(3)->Name, "DVB File Device");
  EXPECT_EQ(loaded.Get(3)->DeviceClass, &DVBStreamClass());
  EXPECT_EQ(loaded.Get(3)->Status, 0);
  ASSERT_TRUE(loaded.Save(path + "2"));
  // Saving the loaded list again must reproduce the file byte for byte.
  EXPECT_EQ(test::ReadFile(path + "2"), test::ReadFile(path));
}

TEST_F(PoolTest, HardwareListSkipsBadSectionsAndClampsValues) {
  test::TTempDir dir;
  auto path = (dir / "hardware.ini").string();
  // Only @ok, byid and 2second survive. The other sections lack Name, InstID or DeviceNr, or have
  // DeviceType 2 or 5. byid loads through its ClassID as the stream class.
  test::WriteFile(path,
                  "[@ok]\nDeviceType=1\nName=Tuner\nInstID=x\nDeviceNr=0\nPriority=99\nSlot=12\nGroups=999\n"
                  "DiSEqCCount=-4\nMaxPIDs=100000\nTunerType=9\nStatus=1\n"
                  "[@noname]\nDeviceType=1\nInstID=y\nDeviceNr=0\n"
                  "[@noinst]\nDeviceType=1\nName=n\nDeviceNr=0\n"
                  "[@nonr]\nDeviceType=1\nName=n\nInstID=z\n"
                  "[none]\nDeviceType=2\nName=n\nInstID=z\nDeviceNr=0\n"
                  "[unknown]\nDeviceType=5\nName=n\nInstID=z\nDeviceNr=0\n"
                  "[byid]\nDeviceType=77\nClassID={5f6dcdf6-5ba3-4ea6-9abf-1c3a8a646797}\nName=F\nInstID=f\nDeviceNr=0\n"
                  "[2second]\nDeviceType=1\nName=Second\nInstID=s\nDeviceNr=1\n");
  TDVBDevice pool(nullptr, &queue_);
  pool.SetDeviceClass(1, &cls_);
  pool.Load(path);
  ASSERT_EQ(pool.Count(), 3);
  const TDeviceEntry& e = *pool.Get(0);
  // Out-of-range values are clamped, not rejected: 99 becomes 2, 12 becomes 7, 999 becomes 255, -4
  // becomes 0, 100000 becomes 8192 and 9 becomes 6.
  EXPECT_EQ(e.Priority, 2);
  EXPECT_EQ(e.Slot, 7);
  EXPECT_EQ(e.Groups, 255);
  EXPECT_EQ(e.DiSEqCCount, 0);
  EXPECT_EQ(e.MaxPIDs, 8192);
  EXPECT_EQ(e.TunerType, 6);
  EXPECT_EQ(pool.Get(1)->DeviceClass, &DVBStreamClass());
  EXPECT_EQ(pool.Get(2)->SectionName, "second");  // a BDA section without "@" loses its first character
  // Section lookup ignores case.
  EXPECT_EQ(pool.IndexOfSection("SECOND"), 2);
}

TEST_F(PoolTest, AnEmptyListIsDetectedAndSavedButAnUnreadableOneIsKept) {
  test::TTempDir dir;
  cls_.Present.push_back(FakeEntry(cls_, "@new1"));
  cls_.Present.push_back(FakeEntry(cls_, "@new2", 2));
  auto path = (dir / "hardware.ini").string();
  // No file exists, so the devices come from the class's Present list and the result is written to
  // path.
  pool_.Load(path);
  ASSERT_EQ(pool_.Count(), 2);
  EXPECT_EQ(pool_.Get(0)->InstID, "@new1");
  EXPECT_TRUE(TIniFile(path).SectionExists("@new2"));
  // A folder where the file should be cannot be read: it is never replaced.
  auto folder = (dir / "folder.ini").string();
  std::filesystem::create_directory(folder);
  // Loading a folder in place of the file fails to read it, and Load leaves it as it is.
  pool_.Load(folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(PoolTest, ScanKeepsUserSettingsOfKnownDevicesAndPutsNewOnesFirst) {
  TDeviceEntry known = FakeEntry(cls_, "@a", 1, {H::UseHardwareFilter, H::NoStandard});
  known.Priority = -1;
  known.Name = "My tuner";
  pool_.Add(known.CloneSettings());
  pool_.Add(FakeEntry(cls_, "@gone"));
  TDeviceEntry file;
  DVBStreamClass().InitEntry(file);
  file.InstID = "Filedevice";
  pool_.Add(std::move(file));
  TDeviceEntry detected = FakeEntry(cls_, "@a", 1, {H::DVBS2, H::StopStream});
  detected.DeviceNr = 4;
  detected.Name = "Vendor tuner";
  cls_.Present.push_back(FakeEntry(cls_, "@fresh"));
  cls_.Present.push_back(std::move(detected));
  // A scan keeps the user's Priority for a known instance id but takes the detected Name, DeviceNr
  // and Options. It drops @gone, puts @fresh first and keeps the file device, DeviceType 8, at the
  // end.
  pool_.ScanDevices();
  ASSERT_EQ(pool_.Count(), 3);
  EXPECT_EQ(pool_.Get(0)->InstID, "@fresh");
  const TDeviceEntry& a = *pool_.Get(1);
  EXPECT_EQ(a.Name, "Vendor tuner");
  EXPECT_EQ(a.DeviceNr, 4);
  EXPECT_EQ(a.Priority, -1);
  EXPECT_EQ(a.Options, (THardwareOptions{H::DVBS2, H::StopStream}));
  EXPECT_EQ(pool_.Get(2)->DeviceType, 8);
}

TEST_F(PoolTest, DefaultHardwareListHasAnEnabledFileDevice) {
  TDVBDevice pool(nullptr, &queue_);
  // The default list ships as one enabled satellite file source with DeviceType 8.
  pool.Load(std::string(ORVANE_SOURCE_DIR) + "/data/hardware.ini");
  ASSERT_EQ(pool.Count(), 1);
  const TDeviceEntry& e = *pool.Get(0);
  EXPECT_EQ(e.DeviceType, 8);
  EXPECT_EQ(e.Status, 1);
  EXPECT_EQ(e.TunerType, kTunerDVBS);
  EXPECT_TRUE(e.HasOption(H::IsFilesource));
}

}  // namespace
}  // namespace orvane
