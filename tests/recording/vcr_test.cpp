// The scheduler on a manual clock: times of timers (midnight, daylight saving,
// guide events), the tick's starts and stops, device planning and conflicts,
// instant recording, and a timer that takes the tuner from live view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording/vcr.h"
#include "support/test_support.h"
#include "vcr_support.h"

namespace orvane {
namespace {

using test::TTempDir;
using test::TVCRRig;

class VCR : public test::TVCRTest {};

// Each case is checked twice: on the timer as added, then after a save and a load into a fresh
// rig, so the file must keep the real seconds. Spring forward: 01:30 to 04:00 on 28 March skips
// the hour from 02:00, so 2.5 h of clock time is 5400 s. Fall back: 01:00 to 04:00 on 31 October
// passes 02:00 to 03:00 twice, which gives 4 h.
TEST_F(VCR, TimesOfTimers) {
  struct {
    const char* Name;
    std::time_t Start, End;  // what the entry asks for
    int64_t Seconds;         // the real length of the timer
  } cases[] = {
      {"past midnight", At(2027, 2, 1, 23, 30), At(2027, 2, 2, 0, 30), 3600},
      {"end equals start: a day", At(2027, 2, 1, 20, 0), At(2027, 2, 2, 20, 0), 86400},
      {"spring forward", At(2027, 3, 28, 1, 30), At(2027, 3, 28, 4, 0), 5400},
      {"fall back", At(2027, 10, 31, 1, 0), At(2027, 10, 31, 4, 0), 4 * 3600},
      {"longer than a day", At(2027, 2, 1, 20, 0), At(2027, 2, 1, 20, 0) + 30 * 3600, 30 * 3600},
      {"seconds are cut", At(2027, 2, 1, 20, 0) + 59, At(2027, 2, 1, 21, 0) + 30, 3600},
  };
  // One month before every case, so AddEntry never sees a timer that has already ended, which it
  // would refuse with -1.
  Clock.SetWallTime(At(2027, 1, 1, 0, 0));
  TTempDir dir;
  for (const auto& c : cases) {
    // A fresh rig per case keeps the new timer the only entry, and the Count() of 1 after loading
    // relies on that.
    TVCRRig rig(Clock, 1);
    const int32_t id = rig.Vcr.AddEntry({c.Name, rig.IdOf(0), c.Start, c.End});
    ASSERT_GE(id, 0) << c.Name;
    const TVCRTimer* t = rig.Vcr.Find(id);
    // The real length in seconds, not in clock time; with the 59 and 30 seconds cut from the two
    // ends, the last case is a whole 3600.
    EXPECT_EQ(t->End() - t->Start(), c.Seconds) << c.Name;
    // The same after the file.
    const std::string path = (dir / "recordings.ini").string();
    // Every case writes the same path, so each save replaces the file of the case before.
    ASSERT_EQ(rig.Vcr.Save(path), TVCRSaveResult::Ok);
    TVCRRig again(Clock, 1);
    again.Vcr.Load(path);
    ASSERT_EQ(again.Vcr.Count(), 1) << c.Name;
    // Start and End must come back to the exact second, not just with the same length.
    EXPECT_EQ(again.Vcr.Get(0)->Start(), t->Start()) << c.Name;
    EXPECT_EQ(again.Vcr.Get(0)->End(), t->End()) << c.Name;
  }
}

// AddGuideEvent is given 2 and 2, which these cases show as two minutes before the event and two
// after: 00:01 for an hour becomes 23:59 the day before to 01:03, so every real length grows by
// 240 s.
TEST_F(VCR, GuideEventsGiveTheirRealTimes) {
  struct {
    const char* Name;
    std::time_t EventStart;
    int64_t Duration;
    std::time_t WantStart, WantEnd;
  } cases[] = {
      {"00:01 with a 2-minute lead", At(2027, 2, 2, 0, 1), 3600, At(2027, 2, 1, 23, 59), At(2027, 2, 2, 1, 3)},
      {"across the spring change", At(2027, 3, 28, 1, 0), 3 * 3600, At(2027, 3, 28, 0, 58), At(2027, 3, 28, 5, 2)},
      // Ends in the hour the clocks go through twice: the second time.
      {"across the autumn change", At(2027, 10, 31, 0, 30), 3 * 3600, At(2027, 10, 31, 0, 28),
       At(2027, 10, 31, 0, 30) + 3 * 3600 + 120},
      {"two days long", At(2027, 2, 1, 6, 0), 48 * 3600, At(2027, 2, 1, 5, 58), At(2027, 2, 3, 6, 2)},
  };
  Clock.SetWallTime(At(2027, 1, 1, 0, 0));
  for (const auto& c : cases) {
    TVCRRig rig(Clock, 1);
    const int32_t id = rig.Vcr.AddGuideEvent(*rig.Channel(0), {c.EventStart, c.Duration, "Ev;ent\nname"}, 2, 2);
    ASSERT_GE(id, 0) << c.Name;
    const TVCRTimer* t = rig.Vcr.Find(id);
    EXPECT_EQ(t->Start(), c.WantStart) << c.Name;
    // Across the spring change, 01:00 plus 3 real hours is 05:00 summer time, because 02:00 to
    // 03:00 does not exist; with the two trailing minutes that is 05:02.
    EXPECT_EQ(t->End(), c.WantEnd) << c.Name;
    EXPECT_EQ(t->End() - t->Start(), c.Duration + 240) << c.Name;
    // The semicolon and the newline in the guide name are gone from the timer's name.
    EXPECT_EQ(t->Name(), "Eventname") << c.Name;
  }
}

TEST_F(VCR, AddingATimerThatHasEndedGivesMinusOne) {
  Clock.SetWallTime(At(2027, 2, 1, 21, 0));
  TVCRRig rig(Clock, 1);
  // An end equal to now counts as ended: nothing is added and Count stays 0.
  EXPECT_EQ(rig.Vcr.AddEntry({"Gone", rig.IdOf(0), At(2027, 2, 1, 20, 0), At(2027, 2, 1, 21, 0)}), -1);
  EXPECT_EQ(rig.Vcr.Count(), 0);
  // One minute past now is enough, and the first timer of a fresh rig gets id 0.
  EXPECT_EQ(rig.Vcr.AddEntry({"Next", rig.IdOf(0), At(2027, 2, 1, 20, 0), At(2027, 2, 1, 21, 1)}), 0);
}

// One timer through a sequence of ticks and actions.
TEST_F(VCR, TickTable) {
  // EndToPast keeps the start and moves the end to five minutes before the step's minute; for
  // example, minute 80 puts the end at minute 75.
  enum class Act { Tick, Remove, Stop, Disable, Enable, EndToPast };
  // Each step sets the clock to its minute, performs one action, then checks whether the timer is
  // running, still findable and halted.
  struct TStep {
    int Minutes;  // after 19:00 of 01.02.2027
    Act What;
    bool Running, Present, Halted;
  };
  struct {
    const char* Name;
    int StartMinute, EndMinute;  // after 19:00
    bool Enabled;
    std::vector<TStep> Steps;
  } cases[] = {
      {"starts and ends", 60, 120, true,
       {{59, Act::Tick, false, true, false}, {60, Act::Tick, true, true, false}, {119, Act::Tick, true, true, false},
        {120, Act::Tick, false, false, false}}},
      {"past midnight", 270, 330, true,  // 23:30 to 00:30
       {{300, Act::Tick, true, true, false}, {329, Act::Tick, true, true, false}, {330, Act::Tick, false, false, false}}},
      {"starts late when ticks were missed", 60, 120, true, {{90, Act::Tick, true, true, false}}},
      {"disabled never starts and goes at its end", 60, 120, false,
       {{60, Act::Tick, false, true, false}, {120, Act::Tick, false, false, false}}},
      {"disabling stops it, halted", 60, 120, true,
       {{60, Act::Tick, true, true, false}, {70, Act::Disable, true, true, false}, {70, Act::Tick, false, true, true},
        {71, Act::Enable, false, true, false}, {71, Act::Tick, true, true, false}}},
      {"stopped is halted and not restarted", 60, 120, true,
       {{60, Act::Tick, true, true, false}, {61, Act::Stop, false, true, true}, {62, Act::Tick, false, true, true},
        {120, Act::Tick, false, false, true}}},
      {"removed while running", 60, 120, true,
       {{60, Act::Tick, true, true, false}, {61, Act::Remove, false, false, false}}},
      {"end moved into the past", 60, 120, true,
       {{60, Act::Tick, true, true, false}, {80, Act::EndToPast, true, true, true}, {80, Act::Tick, false, false, true}}},
      {"ended before it could start", 60, 120, true, {{121, Act::Tick, false, false, false}}},
  };
  const std::time_t base = At(2027, 2, 1, 19, 0);
  TTempDir dir;
  for (const auto& c : cases) {
    // The clock goes back to 19:00 before the rig is made, because the case before left it later
    // and AddEntry refuses timers that have ended.
    Clock.SetWallTime(base);
    TVCRRig rig(Clock, 1);
    // A writable folder, so a started timer can record.
    rig.Vcr.SetRecordFolder(dir.Path().string());
    tVCREntry e{"T", rig.IdOf(0), base + c.StartMinute * 60, base + c.EndMinute * 60};
    e.Enabled = c.Enabled;
    const int32_t id = rig.Vcr.AddEntry(e);
    ASSERT_GE(id, 0) << c.Name;
    // The table shows these rules. A tick at or after the start starts an enabled timer, and a
    // tick at its end stops and removes it. Disable halts it at the next tick, and Enable clears
    // Halted so the next tick restarts it. Stop halts it at once, and later ticks never restart
    // it.
    for (const TStep& s : c.Steps) {
      Clock.SetWallTime(base + s.Minutes * 60);
      switch (s.What) {
        case Act::Tick: rig.Vcr.Tick(); break;
        case Act::Remove: rig.Vcr.RemoveById(id); break;
        case Act::Stop: rig.Vcr.StopAndPlan(id); break;
        case Act::Disable: rig.Vcr.SetEnabled(id, false); break;
        case Act::Enable: rig.Vcr.SetEnabled(id, true); break;
        case Act::EndToPast: rig.Vcr.SetTimes(id, base + c.StartMinute * 60, base + (s.Minutes - 5) * 60); break;
      }
      const TVCRTimer* t = rig.Vcr.Find(id);
      const std::string at = std::string(c.Name) + " at minute " + std::to_string(s.Minutes);
      // Removed timers and timers past their end are gone from Find, so the remaining checks are
      // skipped.
      ASSERT_EQ(t != nullptr, s.Present) << at;
      if (!t) continue;
      EXPECT_EQ(t->Running(), s.Running) << at;
      EXPECT_EQ(t->Halted, s.Halted) << at;
    }
    // RunningCount must agree with the timer's own state once the case ends.
    EXPECT_EQ(rig.Vcr.RunningCount() > 0, rig.Vcr.Find(id) && rig.Vcr.Find(id)->Running()) << c.Name;
  }
}

TEST_F(VCR, InstantRecordingTwiceOnOneChannelDoesNothing) {
  Clock.SetWallTime(At(2027, 2, 1, 19, 0));
  TTempDir dir;
  TVCRRig rig(Clock, 1);
  rig.Vcr.SetRecordFolder(dir.Path().string());
  ASSERT_TRUE(rig.Vcr.RecordCurrentChannel(*rig.Channel(0)));
  const TVCRTimer* t = rig.Vcr.Get(0);
  EXPECT_TRUE(t->Instant);
  EXPECT_EQ(t->End() - t->Start(), 23 * 3600 + 59 * 60);
  // The tick starts it; after that, a second instant recording of the same channel is refused and
  // adds no timer.
  ASSERT_TRUE(rig.Vcr.Tick());
  EXPECT_FALSE(rig.Vcr.RecordCurrentChannel(*rig.Channel(0)));
  EXPECT_EQ(rig.Vcr.Count(), 1);
  // Stopping an instant timer removes it.
  rig.Vcr.StopAndPlan(t->Id);
  EXPECT_EQ(rig.Vcr.Count(), 0);
}

TEST_F(VCR, PlanDevicesMarksConflicts) {
  // These cases show the planning rules. Timers on one transponder share a tuner, and overlapping
  // timers on different transponders need separate tuners. Each encrypted channel needs a CI tuner
  // of its own, and tuners behind a shared LNB must stay in one band.
  enum : uint32_t { kCI = 1u << 0, kShared = 1u << 3 };
  struct TTimer {
    int Channel;
    int From, To;  // minutes after 20:00
    bool Planned;
  };
  struct {
    const char* Name;
    std::vector<uint32_t> Devices;  // options of each device
    std::vector<TTimer> Timers;
  } cases[] = {
      {"one tuner, one transponder", {0}, {{0, 0, 60, true}, {1, 0, 60, true}}},
      {"one tuner, two transponders", {0}, {{0, 0, 60, true}, {2, 30, 90, false}}},
      {"one tuner, one after the other", {0}, {{0, 0, 60, true}, {2, 60, 90, true}}},
      {"two tuners, two transponders", {0, 0}, {{0, 0, 60, true}, {2, 30, 90, true}}},
      {"two tuners, three transponders", {0, 0}, {{0, 0, 60, true}, {2, 0, 60, true}, {3, 0, 60, false}}},
      {"three tuners, three transponders", {0, 0, 0}, {{0, 0, 60, true}, {2, 0, 60, true}, {3, 0, 60, true}}},
      {"encrypted needs a CI", {0}, {{4, 0, 60, false}}},
      {"encrypted on the CI tuner", {0, kCI}, {{4, 0, 60, true}, {0, 0, 60, true}}},
      {"two encrypted channels never share", {kCI}, {{4, 0, 60, true}, {5, 0, 60, false}}},
      {"two encrypted channels on two CIs", {kCI, kCI}, {{4, 0, 60, true}, {5, 0, 60, true}}},
      {"shared LNB, other band", {kShared, kShared}, {{0, 0, 60, true}, {3, 0, 60, false}}},
      {"shared LNB, same band", {kShared, kShared}, {{0, 0, 60, true}, {2, 0, 60, true}}},
      {"separate LNBs", {0, 0}, {{0, 0, 60, true}, {3, 0, 60, true}}},
  };
  const std::time_t base = At(2027, 2, 1, 20, 0);
  for (const auto& c : cases) {
    // An hour before 20:00, so no timer is due yet. Planned is read straight after AddEntry
    // without a tick, so planning happens as each timer is added.
    Clock.SetWallTime(base - 3600);
    TVCRRig rig(Clock, static_cast<int>(c.Devices.size()));
    // Options are set before any timer is added, because planning happens at AddEntry.
    for (size_t i = 0; i < c.Devices.size(); ++i) rig.Fake.Pool.Get(static_cast<int>(i))->Options = THardwareOptions(c.Devices[i]);
    std::vector<int32_t> ids;
    for (const TTimer& t : c.Timers)
      ids.push_back(rig.Vcr.AddEntry({"T", rig.IdOf(t.Channel), base + t.From * 60, base + t.To * 60}));
    // ids are in table order, so ids[i] is checked against timer i.
    for (size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(rig.Vcr.Find(ids[i])->Planned, c.Timers[i].Planned) << c.Name << ", timer " << i;
  }
}

// A timer takes the only tuner from live view. When it cannot record there
// (its folder cannot be made), it tries again only after spaced waits, so live view is
// not interrupted every second, and the window is told once.
TEST_F(VCR, AFailingTimerDoesNotTakeTheTunerFromLiveViewEverySecond) {
  const std::time_t base = At(2027, 2, 1, 20, 0);
  Clock.SetWallTime(base);
  TTempDir dir;
  TVCRRig rig(Clock, 1);
  // An empty file named file makes file/sub impossible to create, so every start attempt fails.
  test::WriteFile(dir / "file", "");
  rig.Vcr.SetRecordFolder((dir / "file" / "sub").string());
  int liveTold = 0;
  TDVBHardware* liveDevice = nullptr;
  TDeviceOwner live;
  live.Kind = kOwnerLiveView;
  live.Name = "live";
  // Live view watches channel 3, on another band and transponder than the timer's channel 0, so
  // the timer can only record by taking the single tuner.
  live.GetChannel = [&] { return rig.Channel(3); };
  live.OnNotify = [&](int code) {
    // Only release requests are counted, but the device is given back on any notice.
    if (code == kNotifyRelease) ++liveTold;
    rig.Fake.Pool.Release(liveDevice, &live);
    return true;
  };
  // After every tick, live view takes the tuner back if it lost it.
  auto resumeLive = [&] {
    if (!liveDevice) {
      liveDevice = rig.Fake.Pool.Allocate(rig.Channel(3)->Rec, &live);
      ASSERT_NE(liveDevice, nullptr);
      ASSERT_TRUE(liveDevice->SetTuner(rig.Channel(3)->Rec, false));
    }
  };
  resumeLive();
  int failuresShown = 0;
  rig.Vcr.OnStartFailed = [&](const TVCRTimer&, const std::string&) { ++failuresShown; };
  const int32_t id = rig.Vcr.AddEntry({"Film", rig.IdOf(0), base, base + 3600});
  // One tick per simulated second for 120 s.
  for (int s = 0; s < 120; ++s) {  // two minutes of ticks
    Clock.SetWallTime(base + s);
    rig.Vcr.Tick();
    resumeLive();
  }
  // Tries at 0, 30 and 90 seconds.
  EXPECT_EQ(rig.Vcr.Find(id)->StartFailures, 3);
  // Live view is asked to release once per try, not once per tick.
  EXPECT_EQ(liveTold, 3);
  // The start failure reaches the window only once across all three tries.
  EXPECT_EQ(failuresShown, 1);

  // When the folder can be made the next try records, and live view gave way.
  rig.Vcr.SetRecordFolder(dir.Path().string());
  // The clock moves to 120 s after the third try, where the test expects the next try to be
  // allowed.
  Clock.SetWallTime(base + 90 + 120);
  EXPECT_TRUE(rig.Vcr.Tick());
  EXPECT_TRUE(rig.Vcr.Find(id)->Running());
  EXPECT_EQ(liveTold, 4);
  // Live view gave the tuner to the recording, and resumeLive is not run again, so liveDevice
  // stays null.
  EXPECT_EQ(liveDevice, nullptr);
}

// The devices are about to be changed: running timers stop.
TEST_F(VCR, ChangingTheDevicesStopsRunningTimers) {
  const std::time_t base = At(2027, 2, 1, 20, 0);
  Clock.SetWallTime(base);
  TTempDir dir;
  // Two devices: channel 0 and channel 3 lie in different bands, so each timer needs its own.
  TVCRRig rig(Clock, 2);
  rig.Vcr.SetRecordFolder(dir.Path().string());
  const int32_t a = rig.Vcr.AddEntry({"A", rig.IdOf(0), base, base + 3600});
  const int32_t b = rig.Vcr.AddEntry({"B", rig.IdOf(3), base, base + 3600});
  ASSERT_TRUE(rig.Vcr.Tick());
  ASSERT_TRUE(rig.Vcr.Tick());
  ASSERT_EQ(rig.Vcr.RunningCount(), 2);
  // The pool index of the device that timer A records on.
  const int devA = rig.Fake.Pool.IndexOfHardware(rig.Vcr.Find(a)->Recording().Device());
  // Naming one device index stops only the timer on that device, and B keeps running.
  rig.Notifier.Send(notify::kDevices, notify::kKeyDevicesChanged, devA);
  EXPECT_FALSE(rig.Vcr.Find(a)->Running());
  EXPECT_TRUE(rig.Vcr.Find(b)->Running());
  // With -1 no single device is named, and every running timer stops.
  rig.Notifier.Send(notify::kDevices, notify::kKeyDevicesChanged, -1);
  EXPECT_EQ(rig.Vcr.RunningCount(), 0);
}

}  // namespace
}  // namespace orvane
