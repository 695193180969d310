// The main window's switching core against recording fakes of the device
// pool, devices, renderers, PMT follower and display: the order of a switch,
// busy devices, recordings, stepping, the last channel, notifications,
// volume and the capture file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/channel_switcher.h"
#include "common/log.h"
#include "channels/channel_list.h"
#include "si/pmt_parser.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using Calls = std::vector<std::string>;

// Exact match on a whole logged entry, not a substring.
bool Has(const Calls& calls, const std::string& c) { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
// Yields calls.size() when the entry is absent, so order checks using it should follow a Has
// check.
size_t IndexOf(const Calls& calls, const std::string& c) {
  return size_t(std::find(calls.begin(), calls.end(), c) - calls.begin());
}

// Does nothing; it only gives the fake follower a function pointer to hand out as its filter
// callback.
void PmtCallback(void*, const uint8_t*) {}

// Logs every call, prefixed with the device's name, into the log the test shares with the other
// fakes, so the order across the pool, devices, renderers and display can be compared as one
// sequence. The pids set mirrors the filters currently added.
class FakeDevice : public ILiveDevice {
 public:
  FakeDevice(std::string name, Calls& calls) : name_(std::move(name)), calls_(calls) {}
  bool Tune(const TTuningRecord& r) override {
    calls_.push_back(name_ + ".Tune " + std::to_string(r.Frequency));
    // A failing tune leaves tuned at 0, so Receives is false for every channel frequency in these
    // tests.
    tuned = failTune ? 0 : r.Frequency;
    return !failTune;
  }
  void Lock() override { calls_.push_back(name_ + ".Lock"); }
  void Unlock() override { calls_.push_back(name_ + ".Unlock"); }
  bool AddPid(uint16_t pid, TPidCallback, void*) override {
    calls_.push_back(name_ + ".AddPid " + std::to_string(pid));
    pids.insert(pid);
    return true;
  }
  bool RemovePid(uint16_t pid, TPidCallback, void*) override {
    calls_.push_back(name_ + ".RemovePid " + std::to_string(pid));
    pids.erase(pid);
    return true;
  }
  void RemoveReceiver(TPidCallback, void*) override {
    calls_.push_back(name_ + ".RemoveReceiver");
    pids.clear();
  }
  // Only the frequency is compared, so any channel on the tuned transponder counts as received
  // without a new tune.
  bool Receives(const TTuningRecord& r) const override { return r.Frequency == tuned; }
  int SignalLevel() override { return 80; }

  // Public so that a test can fake what the device delivers; setting it to 99 makes it receive
  // none of the fixture's channels.
  uint32_t tuned = 0;
  bool failTune = false;
  std::set<uint16_t> pids;

 private:
  std::string name_;
  Calls& calls_;
};

// Hands out device a or b according to next, or null for a frequency in busy. Every request and
// release is logged, so tests see whether the switcher allocated at all.
class FakePool : public IDevicePool {
 public:
  explicit FakePool(Calls& calls) : calls_(calls), a("devA", calls), b("devB", calls) {}
  ILiveDevice* Allocate(const TTuningRecord& r) override {
    calls_.push_back("Allocate " + std::to_string(r.Frequency));
    if (busy.count(r.Frequency)) return nullptr;
    return next == 0 ? static_cast<ILiveDevice*>(&a) : &b;
  }
  void Release(ILiveDevice* d) override { calls_.push_back(std::string("Release ") + (d == &a ? "devA" : "devB")); }
  // True only for frequencies a test put into servable, independent of what Allocate would return.
  bool CanServe(const TTuningRecord& r) const override { return servable.count(r.Frequency) > 0; }

  std::set<uint32_t> busy, servable;
  int next = 0;
  Calls& calls_;
  FakeDevice a, b;
};

// Run sets the state to 2 and Stop to 0, which is all State reports. SetVolume writes through a
// pointer into the factory's volume, so that field holds the last volume given to any renderer.
class FakeRenderer : public IPlayback {
 public:
  FakeRenderer(std::string name, bool live, Calls& calls, double* volume)
      : name_(std::move(name)), live_(live), calls_(calls), volume_(volume) {}
  // The destructor is logged so tests can see when the switcher frees a renderer relative to
  // detaching it and releasing its device.
  ~FakeRenderer() override { calls_.push_back("~" + name_); }
  bool IsLive() const override { return live_; }
  int State() const override { return state_; }
  void Run() override {
    calls_.push_back(name_ + ".Run");
    state_ = 2;
  }
  void Stop() override {
    calls_.push_back(name_ + ".Stop");
    state_ = 0;
  }
  void SetVolume(double v) override { *volume_ = v; }
  void DetachFromDevice() override { calls_.push_back(name_ + ".Detach"); }
  // Logs and returns true only while timeshifting is set, and clears it; Recording reports the
  // same flag.
  bool LeaveTimeshift() override {
    if (!timeshifting) return false;
    calls_.push_back(name_ + ".Live");
    timeshifting = false;
    return true;
  }
  bool Recording() const override { return timeshifting; }
  bool timeshifting = false;
  std::array<std::string, 3> Tags() const override { return {"T", "A", "B"}; }

 private:
  std::string name_;
  bool live_;
  Calls& calls_;
  double* volume_;
  int state_ = 0;
};

// CreateLive logs the request, may throw before any renderer exists, and otherwise runs the new
// renderer itself, so "live:X.Run" follows "CreateLive X" in the log.
class FakeFactory : public IPlaybackFactory {
 public:
  explicit FakeFactory(Calls& calls) : calls_(calls) {}
  std::unique_ptr<IPlayback> CreateLive(const TBaseChannel& ch, ILiveDevice&) override {
    calls_.push_back("CreateLive " + ch.Name());
    // Throwing from inside the switch exercises the switcher's handling of an exception halfway
    // through its steps.
    if (throwOnCreate) throw std::runtime_error("graph");
    auto r = std::make_unique<FakeRenderer>("live:" + ch.Name(), true, calls_, &volume);
    r->Run();
    return r;
  }
  std::unique_ptr<IPlayback> CreateFile(const std::string& path) override {
    calls_.push_back("CreateFile " + path);
    if (failFile) return nullptr;
    return std::make_unique<FakeRenderer>("file", false, calls_, &volume);
  }
  bool throwOnCreate = false;
  bool failFile = false;
  // Starts at -1 so a test can tell that no volume was ever set from any real volume.
  double volume = -1;

 private:
  Calls& calls_;
};

// Every notification test matches against Id 77, and ApplyToChannel runs the test's apply hook on
// the channel pointer before returning the change mask the test chose.
class FakePmt : public IPmtFollower {
 public:
  explicit FakePmt(Calls& calls) : calls_(calls) {}
  void Reset() override { calls_.push_back("Pmt.Reset"); }
  void Start(const TBaseChannel& ch) override { calls_.push_back("Pmt.Start " + ch.Name()); }
  TPidCallback Callback() const override { return &PmtCallback; }
  void* Context() override { return this; }
  int64_t Id() const override { return 77; }
  // Defaults to 0; a test sets it to announce a moved PMT PID.
  uint16_t PmtPid() const override { return pmtPid; }
  uint32_t ApplyToChannel(TBaseChannel*& ch) override {
    calls_.push_back("Pmt.Apply");
    if (apply) apply(ch);
    return changes;
  }
  void Acknowledge() override { calls_.push_back("Pmt.Ack"); }
  bool FollowsSdt() const override { return sdt; }
  bool sdt = false;
  uint16_t pmtPid = 0;
  uint32_t changes = 0;
  std::function<void(TBaseChannel*&)> apply;

 private:
  Calls& calls_;
};

// Messages keep their text and last duration for checks. ShowVolume and SetDriven only store
// values and are not logged, so they never show up in an expected call sequence.
class FakeDisplay : public ISwitchDisplay {
 public:
  explicit FakeDisplay(Calls& calls) : calls_(calls) {}
  void ShowMessage(const std::string& t, int ms) override {
    messages.push_back(t);
    lastMs = ms;
    calls_.push_back("Message");
  }
  void SetNoDevice(bool on) override { calls_.push_back(on ? "NoDevice 1" : "NoDevice 0"); }
  void ShowChannel(const TBaseChannel& ch) override { calls_.push_back("ShowChannel " + ch.Name()); }
  void ShowVolume(double v, bool m) override {
    volume = v;
    muted = m;
  }
  void SetOverlayAllowed(bool) override { calls_.push_back("Overlay"); }
  void SetDriven(bool d) override { driven = d; }
  void Layout() override { calls_.push_back("Layout"); }
  void AudioTracksChanged() override { calls_.push_back("AudioMenu"); }
  void ApplyShader() override { calls_.push_back("Shader"); }
  void PlaybackChanged(bool) override {}

  std::vector<std::string> messages;
  int lastMs = 0;
  double volume = -1;
  bool muted = false;
  bool driven = false;

 private:
  Calls& calls_;
};

// PIDs follow from the service id: APID 0x100+sid, VPID 0x200+sid, PMTPID 0x300+sid. For example C
// has sid 3, so its PMT PID 0x303 is the second filter added in the switch-order test.
std::unique_ptr<TBaseChannel> MakeChannel(const std::string& name, uint32_t freq, uint16_t sid) {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = freq;
  r.SID = sid;
  r.APID = uint16_t(0x100 + sid);
  r.VPID = uint16_t(0x200 + sid);
  r.PMTPID = uint16_t(0x300 + sid);
  r.Flags = kFlagVideo | kFlagAudio;
  return std::make_unique<TBaseChannel>(r, "Root", "Cat", name, nullptr);
}

// Members are built in declaration order: dir_ before log_, which writes into its path; list_
// before favourites_, which points to it; queue_ before receiver_. switcher_ comes last, so it is
// destroyed first, before the fakes it points to.
class SwitcherTest : public ::testing::Test {
 protected:
  SwitcherTest()
      : log_(dir_.Path().string(), {}), pool_(calls_), factory_(calls_), pmt_(calls_), display_(calls_),
        favourites_(&list_) {
    // Five channels: A, B on 11000; C on 12000; D on 13000; E on 11000.
    const std::pair<const char*, uint32_t> kChannels[] = {
        {"A", 11000}, {"B", 11000}, {"C", 12000}, {"D", 13000}, {"E", 11000}};
    // Ids run 1 to 5 in list order, so A has PMT PID 0x301 and E 0x305.
    uint16_t sid = 1;
    for (auto [name, freq] : kChannels) list_.Add(MakeChannel(name, freq, sid++));
    TSwitcherParts parts;
    parts.List = &list_;
    parts.Favourites = &favourites_;
    parts.Pool = &pool_;
    parts.Playback = &factory_;
    parts.Pmt = &pmt_;
    parts.Display = &display_;
    // Each hook writes into the shared log or a fixture field, so a test sees when the switcher
    // used it.
    parts.ResetTeletext = [this] { calls_.push_back("Teletext.Reset"); };
    parts.SchedulerRecording = [this] { return recording_; };
    parts.SaveChannelList = [this] { ++saves_; };
    parts.Queue = &queue_;
    parts.Log = &log_;
    parts.NowMs = [this] { return now_; };
    // Posted messages reach posted_ only when a test calls queue_.Pump().
    receiver_ = TQueueReceiver(queue_, [this](const TMessage& m) { posted_.push_back(m); });
    parts.Self = receiver_.Id();
    switcher_ = std::make_unique<TChannelSwitcher>(std::move(parts));
  }

  const TBaseChannel* Ch(int i) { return list_.Get(i); }
  // "-" stands for no channel playing.
  std::string Current() { return switcher_->Channel() ? switcher_->Channel()->Name() : "-"; }

  test::TTempDir dir_;
  TLog log_;
  Calls calls_;
  FakePool pool_;
  FakeFactory factory_;
  FakePmt pmt_;
  FakeDisplay display_;
  TChannelList list_;
  TFavourites favourites_;
  TPumpedMainQueue queue_;
  TQueueReceiver receiver_;
  std::vector<TMessage> posted_;
  bool recording_ = false;
  int saves_ = 0;
  int64_t now_ = 1000000;
  std::unique_ptr<TChannelSwitcher> switcher_;
};

// The first switch puts A on devA; clearing the log leaves only the steps of the second switch for
// the comparison.
TEST_F(SwitcherTest, SwitchRunsItsStepsInOrder) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  calls_.clear();
  pool_.next = 1;  // the pool hands out another device for C
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(2), true));
  const Calls expected = {
      "Allocate 12000", "NoDevice 0",
      // leave the current channel on the old device
      "devA.Lock", "live:A.Detach", "devA.RemoveReceiver", "devA.Unlock", "Teletext.Reset", "Pmt.Reset",
      // old device back, renderer freed, new device tuned
      "Release devA", "~live:A", "devB.Tune 12000",
      // renderer, teletext, layout, follower under the device lock
      "CreateLive C", "live:C.Run", "Overlay", "Teletext.Reset", "Layout", "devB.Lock", "Pmt.Start C",
      "devB.AddPid 0", "devB.AddPid " + std::to_string(0x303), "devB.Unlock",
      // menus, name, shader
      "AudioMenu", "ShowChannel C", "Shader"};
  // Filter 0 and the channel's PMT PID are added between Lock and Unlock, together with starting
  // the follower, so the device never runs the follower without both filters.
  EXPECT_EQ(calls_, expected);
  EXPECT_EQ(Current(), "C");
  EXPECT_FALSE(switcher_->Switching());
  EXPECT_EQ(switcher_->LastChannelKey(), Ch(0)->ChannelIDString());
  // Each switch resets the teletext page to 100, and the last-channel key names the channel left,
  // A.
  EXPECT_EQ(switcher_->TeletextPage(), 100);
  // The renderer receives the volume divided by 100, so the starting volume shows up as 1.0.
  EXPECT_DOUBLE_EQ(factory_.volume, 1.0);
}

// B shares A's transponder and the pool again hands out devA. The device is kept, not released,
// but it is still tuned once more.
TEST_F(SwitcherTest, SameDeviceAgainIsNotReleased) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  calls_.clear();
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(1), true));
  EXPECT_FALSE(Has(calls_, "Release devA"));
  EXPECT_TRUE(Has(calls_, "devA.Tune 11000"));
}

// Allocate returns null for 12000, so the switch fails before anything of A is touched. Which text
// is shown depends on whether the scheduler is recording, and both stay up for 7000 ms.
TEST_F(SwitcherTest, BusyDeviceKeepsTheChannelWithTheRightMessage) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  pool_.busy = {12000};
  struct Case {
    bool recording;
    const char* text;
  };
  for (const Case& c : {Case{false, kNoDeviceText}, Case{true, kRecordingBusyText}}) {
    recording_ = c.recording;
    calls_.clear();
    display_.messages.clear();
    EXPECT_FALSE(switcher_->SwitchChannel(Ch(2), true));
    ASSERT_EQ(display_.messages.size(), 1u);
    EXPECT_EQ(display_.messages[0], c.text);
    EXPECT_EQ(display_.lastMs, 7000);
    EXPECT_TRUE(Has(calls_, "NoDevice 1"));
    EXPECT_FALSE(Has(calls_, "live:A.Detach"));
    EXPECT_EQ(Current(), "A");
    EXPECT_FALSE(switcher_->Switching());
  }
}

// A null channel returns false before anything is logged, not even an allocation.
TEST_F(SwitcherTest, AbsentChannelAndSwitchDuringSwitchAreIgnored) {
  EXPECT_FALSE(switcher_->SwitchChannel(nullptr, true));
  EXPECT_TRUE(calls_.empty());
  // A switch requested from inside a switch (a nested message loop) is dropped.
  bool inner = true;
  struct ReentrantFactory : FakeFactory {
    using FakeFactory::FakeFactory;
    std::function<void()> during;
    std::unique_ptr<IPlayback> CreateLive(const TBaseChannel& ch, ILiveDevice& d) override {
      if (during) during();
      return FakeFactory::CreateLive(ch, d);
    }
  };
  ReentrantFactory factory(calls_);
  // This switcher gets none of the optional hooks (teletext, queue, clock, save), and switching
  // still succeeds.
  TSwitcherParts parts;
  parts.List = &list_;
  parts.Favourites = &favourites_;
  parts.Pool = &pool_;
  parts.Playback = &factory;
  parts.Pmt = &pmt_;
  parts.Display = &display_;
  parts.Log = &log_;
  TChannelSwitcher s(parts);
  // The inner switch runs while the outer one is creating its renderer; it must return false and
  // never allocate D's 13000.
  factory.during = [&] { inner = s.SwitchChannel(Ch(3), true); };
  EXPECT_TRUE(s.SwitchChannel(Ch(2), true));
  EXPECT_FALSE(inner);
  EXPECT_EQ(s.Channel()->Name(), "C");
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "Allocate 13000"), 0);
}

// The throw comes from CreateLive. SwitchChannel reports failure, clears Switching and still
// applies the shader last, and the next switch works normally.
TEST_F(SwitcherTest, ExceptionInsideSwitchClearsTheFlagAndReappliesTheShader) {
  factory_.throwOnCreate = true;
  EXPECT_FALSE(switcher_->SwitchChannel(Ch(0), true));
  EXPECT_FALSE(switcher_->Switching());
  EXPECT_EQ(calls_.back(), "Shader");
  factory_.throwOnCreate = false;
  EXPECT_TRUE(switcher_->SwitchChannel(Ch(1), true));
  EXPECT_EQ(Current(), "B");
}

// After the first switch there is no last channel. Each SwitchToLastChannel swaps the current and
// last channels, so repeated calls alternate between A and D.
TEST_F(SwitcherTest, LastChannelTwiceAlternates) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  EXPECT_FALSE(switcher_->HasLastChannel());
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(3), true));
  ASSERT_TRUE(switcher_->SwitchToLastChannel());
  EXPECT_EQ(Current(), "A");
  ASSERT_TRUE(switcher_->SwitchToLastChannel());
  EXPECT_EQ(Current(), "D");
  ASSERT_TRUE(switcher_->SwitchToLastChannel());
  EXPECT_EQ(Current(), "A");
  // Without remember the channel left is not kept.
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(2), false));
  // Switching from A with remember false leaves D, the previous last channel, as the key.
  EXPECT_EQ(switcher_->LastChannelKey(), Ch(3)->ChannelIDString());
}

TEST_F(SwitcherTest, StopKeepsTheLastChannelAndReleasesTheDevice) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(3), true));
  calls_.clear();
  switcher_->StopPlayback(true);
  EXPECT_TRUE(Has(calls_, "live:D.Detach"));
  EXPECT_TRUE(Has(calls_, "Release devA"));
  // The renderer is detached from the device before it is destroyed.
  EXPECT_LT(IndexOf(calls_, "live:D.Detach"), IndexOf(calls_, "~live:D"));
  EXPECT_EQ(switcher_->Channel(), nullptr);
  EXPECT_EQ(switcher_->Device(), nullptr);
  // Stop keeps A as the last channel and remembers D as the channel shown, so resume and Last
  // Channel lead to different channels.
  EXPECT_EQ(switcher_->LastChannelKey(), Ch(0)->ChannelIDString());
  EXPECT_EQ(switcher_->ShownChannelKey(), Ch(3)->ChannelIDString());
  // Resume plays the channel shown last; Last Channel still goes to A.
  ASSERT_TRUE(switcher_->SwitchToShownChannel());
  EXPECT_EQ(Current(), "D");
  ASSERT_TRUE(switcher_->SwitchToLastChannel());
  EXPECT_EQ(Current(), "A");
}

TEST_F(SwitcherTest, SteppingThroughTheList) {
  struct Case {
    int from, step;
    const char* expected;
  };
  // Each case first switches to the start channel. Stepping wraps at both ends: E (index 4) +1
  // gives A, and A -1 gives E.
  for (const Case& c : {Case{4, +1, "A"}, Case{0, -1, "E"}, Case{1, +1, "C"}, Case{2, -1, "B"}}) {
    ASSERT_TRUE(switcher_->SwitchChannel(Ch(c.from), true));
    EXPECT_TRUE(switcher_->StepChannel(c.step));
    EXPECT_EQ(Current(), c.expected) << c.from << " " << c.step;
  }
  switcher_->StopPlayback(true);
  // With nothing playing there is no position to step from, so StepChannel returns false.
  EXPECT_FALSE(switcher_->StepChannel(1));  // needs a current channel
}

// Favourites keep their append order, D then B, and stepping in the favourites group moves only
// through them.
TEST_F(SwitcherTest, SteppingThroughFavourites) {
  favourites_.Append(*Ch(3));
  favourites_.Append(*Ch(1));
  switcher_->SetChannelGroup(kGroupFavourites);
  // Not a favourite: the first favourite.
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  ASSERT_TRUE(switcher_->StepChannel(+1));
  EXPECT_EQ(Current(), "D");
  ASSERT_TRUE(switcher_->StepChannel(+1));
  EXPECT_EQ(Current(), "B");
  ASSERT_TRUE(switcher_->StepChannel(+1));  // wraps to the first favourite
  EXPECT_EQ(Current(), "D");
  ASSERT_TRUE(switcher_->StepChannel(-1));  // wraps to the last
  EXPECT_EQ(Current(), "B");
  // The TV group steps through the list.
  switcher_->SetChannelGroup(kGroupTV);
  ASSERT_TRUE(switcher_->StepChannel(+1));
  EXPECT_EQ(Current(), "C");
}

// While the scheduler records, stepping skips channels that neither the current device receives
// nor the pool can serve.
TEST_F(SwitcherTest, SteppingDuringARecording) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(1), true));  // B on 11000
  recording_ = true;
  // C (12000) and D (13000) cannot be had; E shares the tuned transponder.
  EXPECT_TRUE(switcher_->StepChannel(+1));
  EXPECT_EQ(Current(), "E");
  // A free device for D: stepping down from A... first up from E wraps to A (same transponder).
  pool_.servable = {13000};
  // From E, stepping down wraps past A, B and C to D, the first channel the pool can serve.
  EXPECT_TRUE(switcher_->StepChannel(-1));
  EXPECT_EQ(Current(), "D");
  // Nothing receivable: stays.
  pool_.servable.clear();
  // With nothing servable and devA tuned to a frequency no channel uses, no channel is receivable.
  // The step fails without even asking the pool.
  pool_.a.tuned = 99;
  calls_.clear();
  EXPECT_FALSE(switcher_->StepChannel(+1));
  EXPECT_EQ(Current(), "D");
  EXPECT_FALSE(Has(calls_, "Allocate 11000"));
}

// Volume runs from 0 to 100 and is clamped: 100+5 stays 100, 3-5 gives 0, 97.5+5 gives 100. The
// display gets the same number, the renderer the number divided by 100.
TEST_F(SwitcherTest, VolumeAndMute) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  struct Case {
    double start;
    double delta;
    double expected;
  };
  for (const Case& c : {Case{100, 5, 100}, Case{3, -5, 0}, Case{50, 5, 55}, Case{97.5, 5, 100}}) {
    switcher_->SetVolume(c.start);
    switcher_->StepVolume(c.delta);
    EXPECT_DOUBLE_EQ(switcher_->Volume(), c.expected);
    EXPECT_DOUBLE_EQ(display_.volume, c.expected);
    EXPECT_DOUBLE_EQ(factory_.volume, c.expected / 100);
  }
  // Mute sends 0 to the renderer but keeps Volume at 40, so unmuting can restore it.
  switcher_->SetVolume(40);
  switcher_->ToggleMute();
  EXPECT_TRUE(switcher_->Muted());
  EXPECT_TRUE(display_.muted);
  EXPECT_DOUBLE_EQ(factory_.volume, 0);
  // Volume Up while muted only unmutes.
  switcher_->StepVolume(5);
  EXPECT_FALSE(switcher_->Muted());
  EXPECT_DOUBLE_EQ(switcher_->Volume(), 40);
  EXPECT_DOUBLE_EQ(factory_.volume, 0.4);
  // A new channel while muted starts silent.
  switcher_->ToggleMute();
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(2), true));
  EXPECT_DOUBLE_EQ(factory_.volume, 0);
}

// The notification carries the follower's Id 77. A video PID change acknowledges the PMT and
// builds B's renderer again on the device already tuned.
TEST_F(SwitcherTest, PmtChangeSwitchesAgainAndKeepsTheLastChannel) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(1), true));
  const std::string cameFrom = switcher_->LastChannelKey();
  // A new video PID: the updated channel plays again.
  pmt_.changes = kPmtChangeVideoPid;
  pmt_.apply = [](TBaseChannel*& ch) { ch->Rec.VPID = 0x777; };
  calls_.clear();
  switcher_->HandleNotification(kCodePmtDecoded, pmt_.Id());
  EXPECT_TRUE(Has(calls_, "Pmt.Ack"));
  EXPECT_TRUE(Has(calls_, "CreateLive B"));
  EXPECT_FALSE(Has(calls_, "devA.Tune 11000"));  // the device delivers the transponder already
  EXPECT_EQ(switcher_->Channel()->Rec.VPID, 0x777);
  // Playing the updated channel again does not count as a switch for the last channel: the key
  // stays A.
  EXPECT_EQ(switcher_->LastChannelKey(), cameFrom);
  ASSERT_TRUE(switcher_->SwitchToLastChannel());
  EXPECT_EQ(Current(), "A");
  // Only the audio list: the menu is rebuilt, nothing restarts.
  pmt_.changes = kPmtChangeLanguage;
  pmt_.apply = nullptr;
  calls_.clear();
  switcher_->HandleNotification(kCodePmtDecoded, pmt_.Id());
  EXPECT_TRUE(Has(calls_, "AudioMenu"));
  EXPECT_FALSE(Has(calls_, "CreateLive A"));
  // Another follower's notification is not ours.
  calls_.clear();
  // Any id other than the follower's is ignored outright, so nothing is logged.
  switcher_->HandleNotification(kCodePmtDecoded, 12345);
  EXPECT_TRUE(calls_.empty());
}

// A PMT change plays the updated channel again on the device that already
// delivers its transponder, without tuning it again (which would interrupt
// the stream, and start a file device's file over); a device that must
// change is tuned as in any switch.
TEST_F(SwitcherTest, PmtChangePlaysAgainWithoutRetuningTheSameTransponder) {
  std::vector<std::pair<uint32_t, bool>> applied;
  TSwitcherParts parts;
  parts.List = &list_;
  parts.Pool = &pool_;
  parts.Playback = &factory_;
  parts.Pmt = &pmt_;
  parts.Display = &display_;
  parts.Log = &log_;
  // The hook receives the applied change mask and whether the channel was played again.
  parts.PmtApplied = [&](uint32_t changes, bool again) { applied.emplace_back(changes, again); };
  TChannelSwitcher switcher(std::move(parts));
  ASSERT_TRUE(switcher.SwitchChannel(Ch(1), true));
  pmt_.changes = kPmtChangeAudioPid;
  pmt_.apply = [](TBaseChannel*& ch) { ch->Rec.APID = 0x555; };
  calls_.clear();
  switcher.HandleNotification(kCodePmtDecoded, pmt_.Id());
  EXPECT_TRUE(Has(calls_, "CreateLive B"));
  EXPECT_FALSE(Has(calls_, "devA.Tune 11000"));
  EXPECT_TRUE(switcher.Tuned());
  EXPECT_EQ(switcher.Channel()->Rec.APID, 0x555);
  // The pool hands out another device this time: that one is tuned.
  pool_.next = 1;
  pmt_.apply = [](TBaseChannel*& ch) { ch->Rec.APID = 0x556; };
  calls_.clear();
  switcher.HandleNotification(kCodePmtDecoded, pmt_.Id());
  EXPECT_TRUE(Has(calls_, "devB.Tune 11000"));
  // Track names only: applied, nothing played again.
  pmt_.changes = kPmtChangeLanguage;
  pmt_.apply = nullptr;
  switcher.HandleNotification(kCodePmtDecoded, pmt_.Id());
  EXPECT_EQ(applied, (std::vector<std::pair<uint32_t, bool>>{
                         {kPmtChangeAudioPid, true}, {kPmtChangeAudioPid, true}, {kPmtChangeLanguage, false}}));
}

// A failed tune does not fail the switch, but Tuned reports false.
TEST_F(SwitcherTest, AFailedTuneIsReportedAndTheFollowerCanReadTheSdt) {
  pool_.a.failTune = true;
  pmt_.sdt = true;
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));  // the window plays on and waits for data
  EXPECT_FALSE(switcher_->Tuned());
  // The filters are PAT 0, A's PMT PID 0x301 and the SDT, the last added because the follower
  // reads the SDT.
  EXPECT_EQ(pool_.a.pids, (std::set<uint16_t>{0, uint16_t(0x301), kSdtPid}));
  pool_.a.failTune = false;
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(1), true));
  EXPECT_TRUE(switcher_->Tuned());
  switcher_->StopPlayback(true);
  EXPECT_FALSE(switcher_->Tuned());
}

// A moved PMT PID is taken from the follower only when the stream-changed notification carries the
// follower's id.
TEST_F(SwitcherTest, PmtPidChangeMovesTheFilterOnlyForOurFollower) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  const uint16_t oldPid = Ch(0)->Rec.PMTPID;
  pmt_.pmtPid = 0x1234;
  // The stream-changed post of a media file (param 0) moves nothing.
  calls_.clear();
  // Param 0 only rebuilds the audio menu; no filter moves and nothing is saved.
  switcher_->HandleNotification(kCodeStreamChanged, 0);
  EXPECT_FALSE(Has(calls_, "devA.AddPid " + std::to_string(0x1234)));
  EXPECT_EQ(saves_, 0);
  EXPECT_TRUE(Has(calls_, "AudioMenu"));
  // From our follower: moved under the lock, stored and saved.
  calls_.clear();
  // The old PID is removed and the new one added under the device lock, and the change is then
  // acknowledged.
  switcher_->HandleNotification(kCodeStreamChanged, pmt_.Id());
  const Calls expected = {"devA.Lock", "devA.RemovePid " + std::to_string(oldPid),
                          "devA.AddPid " + std::to_string(0x1234), "devA.Unlock", "Pmt.Ack"};
  EXPECT_EQ(calls_, expected);
  EXPECT_EQ(switcher_->Channel()->Rec.PMTPID, 0x1234);
  // The list entry carries the new PID as well as the playing channel, and the list is saved once.
  EXPECT_EQ(Ch(0)->Rec.PMTPID, 0x1234);
  EXPECT_EQ(saves_, 1);
  // After OpenMedia there is no device or channel: nothing is moved or saved.
  ASSERT_TRUE(switcher_->OpenMedia("/x/movie.mkv"));
  queue_.Pump();
  pmt_.pmtPid = 0x1300;
  calls_.clear();
  for (const TMessage& m : posted_) switcher_->HandleNotification(m.WParam, m.LParam);
  switcher_->HandleNotification(kCodeStreamChanged, pmt_.Id());
  EXPECT_EQ(saves_, 1);
  EXPECT_FALSE(Has(calls_, "devA.Lock"));
}

// Opening a media file gives the device back before the file renderer is created, and leaves no
// device. The tags come from the renderer.
TEST_F(SwitcherTest, OpenMediaPlaysFilesAndImportsChannelLists) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  calls_.clear();
  ASSERT_TRUE(switcher_->OpenMedia("/videos/clip.MP4"));
  EXPECT_TRUE(Has(calls_, "Release devA"));
  EXPECT_LT(IndexOf(calls_, "Release devA"), IndexOf(calls_, "CreateFile /videos/clip.MP4"));
  EXPECT_TRUE(Has(calls_, "file.Run"));
  EXPECT_EQ(switcher_->Device(), nullptr);
  EXPECT_EQ(switcher_->MediaTags()[0], "T");
  queue_.Pump();
  ASSERT_EQ(posted_.size(), 1u);
  // Exactly one kMsgNotify with kCodeStreamChanged is posted, and it appears only after Pump.
  EXPECT_EQ(posted_[0].Msg, kMsgNotify);
  EXPECT_EQ(posted_[0].WParam, kCodeStreamChanged);
  // A file that cannot be played: the busy message.
  factory_.failFile = true;
  EXPECT_FALSE(switcher_->OpenMedia("/videos/broken.avi"));
  EXPECT_EQ(display_.messages.back(), kNoDeviceText);
  EXPECT_FALSE(switcher_->Switching());
  // "channels.ini": imported, the first imported channel plays.
  const auto ini = dir_ / "channels.ini";
  test::WriteFile(ini,
                  "[Channel0]\nName=Import One\nFrequency=10800\nSID=501\nAPID=600\nVPID=601\nPMTPID=602\nTunerType=1\n"
                  "[Channel1]\nName=Import Two\nFrequency=10800\nSID=502\nAPID=700\nVPID=701\nPMTPID=702\nTunerType=1\n");
  const int before = list_.Count();
  // A file named channels.ini is imported instead of played. The new channels are appended after
  // the existing ones, and the first of them plays.
  ASSERT_TRUE(switcher_->OpenMedia(ini.string()));
  ASSERT_GT(list_.Count(), before);
  EXPECT_EQ(Current(), list_.Get(before)->Name());
}

// A renderer state of 2 marks the display as driven and 1 does not.
TEST_F(SwitcherTest, NotificationsForStateAndWindows) {
  switcher_->HandleNotification(kCodeRendererState, 2);
  EXPECT_TRUE(display_.driven);
  switcher_->HandleNotification(kCodeRendererState, 1);
  EXPECT_FALSE(display_.driven);
  // With SetPipShown(true), even state 0 keeps the display driven.
  switcher_->SetPipShown(true);
  switcher_->HandleNotification(kCodeRendererState, 0);
  EXPECT_TRUE(display_.driven);
}

// HandleSourceStatus restarts a running renderer by Stop then Run, but never within
// kRestartSettleMs of the last start or restart.
TEST_F(SwitcherTest, SourceStatusRestartsARunningRendererOnceItSettled) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  // Right after the start the queues fill while the graph prerolls: no restart.
  calls_.clear();
  switcher_->HandleSourceStatus(4);
  EXPECT_TRUE(calls_.empty());
  now_ += kRestartSettleMs;
  // These statuses never restart the renderer, even after the settle time.
  for (uint64_t status : {0ull, 2ull, 5ull, 128ull}) {
    switcher_->HandleSourceStatus(status);
    EXPECT_TRUE(calls_.empty()) << status;
  }
  // Each of these restarts once. An immediate second report is ignored, and the clock is then
  // moved past the settle time for the next status.
  for (uint64_t status : {1ull, 3ull, 4ull}) {
    calls_.clear();
    switcher_->HandleSourceStatus(status);
    EXPECT_EQ(calls_, (Calls{"live:A.Stop", "live:A.Run"})) << status;
    // A second report right after the restart does not restart again.
    calls_.clear();
    switcher_->HandleSourceStatus(status);
    EXPECT_TRUE(calls_.empty());
    now_ += kRestartSettleMs;
  }
  // A stopped renderer is left alone.
  switcher_->Renderer()->Stop();
  calls_.clear();
  switcher_->HandleSourceStatus(1);
  EXPECT_TRUE(calls_.empty());
}

// While the scheduler records, closing is refused and the busy text is shown for 1500 ms; once
// recording stops, closing is allowed again.
TEST_F(SwitcherTest, CloseQueryDuringRecordingOrSwitch) {
  EXPECT_TRUE(switcher_->CloseQuery());
  recording_ = true;
  EXPECT_FALSE(switcher_->CloseQuery());
  EXPECT_EQ(display_.messages.back(), kRecordingBusyText);
  EXPECT_EQ(display_.lastMs, 1500);
  recording_ = false;
  EXPECT_TRUE(switcher_->CloseQuery());
}

// StopOrLive does one of three things depending on what plays: time-shift, live or a file.
TEST_F(SwitcherTest, StopOrLive) {
  ASSERT_TRUE(switcher_->SwitchChannel(Ch(0), true));
  // Time-shifting: back to live, nothing stops.
  static_cast<FakeRenderer*>(switcher_->Renderer())->timeshifting = true;
  // While time-shifting the indicator is 2; after returning to live it is 0, and 1 while the
  // scheduler records.
  EXPECT_EQ(switcher_->RecordIndicator(), 2);
  calls_.clear();
  switcher_->StopOrLive();
  EXPECT_EQ(calls_, Calls{"live:A.Live"});
  EXPECT_EQ(Current(), "A");
  EXPECT_EQ(switcher_->RecordIndicator(), 0);
  recording_ = true;
  EXPECT_EQ(switcher_->RecordIndicator(), 1);
  recording_ = false;
  // Live: stop and give the device back.
  switcher_->StopOrLive();
  EXPECT_EQ(switcher_->Channel(), nullptr);
  EXPECT_TRUE(Has(calls_, "Release devA"));
  // A media file: stop it and play the channel shown last again.
  ASSERT_TRUE(switcher_->OpenMedia("/x/clip.mp4"));
  switcher_->StopOrLive();
  EXPECT_EQ(Current(), "A");
  EXPECT_TRUE(switcher_->Renderer()->IsLive());
}

// The name is month-day and hours-minutes-seconds, zero-padded with months counted from 1, so
// tm_mon 2 gives "03". A suffix follows after "_", then the title after a space.
TEST(CaptureFileName, NamesAndFolders) {
  std::tm t{};
  t.tm_mon = 2;  // March
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  struct Case {
    const char* title;
    const char* suffix;
    const char* path;
    const char* expected;
  };
  // Characters not allowed in file names and control characters are removed from the title, and an
  // incomplete trailing UTF-8 sequence is dropped. A trailing slash on the folder is not doubled.
  // A backslash folder is placed under the fifth argument with forward slashes, and an empty
  // folder falls back to the sixth.
  const Case cases[] = {
      {"", "", "/rec", "/rec/03-07 09-05-03"},
      {"Orvane Eins", "", "/rec/", "/rec/03-07 09-05-03 Orvane Eins"},
      {"News", "2", "/rec", "/rec/03-07 09-05-03_2 News"},
      {"a/b:c*d?e\"f<g>h|i\\j'k+l", "", "/rec", "/rec/03-07 09-05-03 abcdefghijkl"},
      {"Tab\there\x01", "", "/rec", "/rec/03-07 09-05-03 Tabhere"},
      // U+0081..U+00C7 go, U+00C8..U+00FF and above stay.
      {"\xC3\x84rger \xC3\x88t\xC3\xA9 \xE6\x97\xA5", "", "/rec", "/rec/03-07 09-05-03 rger \xC3\x88t\xC3\xA9 \xE6\x97\xA5"},
      {"bad\xC3", "", "/rec", "/rec/03-07 09-05-03 bad"},
      {"x", "", "\\Capture\\", "/opt/orvane/Capture/03-07 09-05-03 x"},
      {"x", "", "", "/home/u/Videos/03-07 09-05-03 x"},
  };
  // Each case reuses the same time, so the names differ only by title, suffix and folder.
  for (const Case& c : cases)
    EXPECT_EQ(CaptureFileName(c.title, c.suffix, t, c.path, "/opt/orvane/", "/home/u/Videos/"), c.expected)
        << c.title;
}

}  // namespace
}  // namespace orvane
