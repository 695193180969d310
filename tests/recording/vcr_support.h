#pragma once
// The scheduler's test rig: a local time zone with daylight saving, a
// manual clock, a channel list and scripted tuners.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "channels/channel_list.h"
#include "common/clock.h"
#include "common/notifier.h"
#include "recording/vcr.h"
#include "recording_support.h"

namespace orvane::test {

// Central European time (no time zone database needed): summer time from the
// last Sunday of March 02:00 to the last Sunday of October 03:00.
class TVCRTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  void TearDown() override {
    if (hadTz_)
      ::setenv("TZ", oldTz_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  static std::time_t At(int y, int m, int d, int h, int mi) { return LocalTime({y, m, d}, h * 60 + mi); }
  TManualClock Clock;

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

// Channels: 0 "One" and 1 "Two" on 11000 H low band; 2 "Other" on 11500 (same
// band); 3 "High" on 12500 (high band); 4 "Pay" and 5 "Pay2" encrypted on 11000.
struct TVCRRig {
  TVCRRig(const IClock& clock, int devices) : Fake(devices), Vcr(Fake.Pool, List, clock, &Fake.Queue, &Notifier) {
    Add(SatRecord(11000, 0, 1), "One");
    Add(SatRecord(11000, 0, 2), "Two");
    Add(SatRecord(11500, 0, 3), "Other");
    Add(SatRecord(12500, 0, 4), "High");
    Add(SatRecord(11000, 0, 5, true), "Pay");
    Add(SatRecord(11000, 0, 6, true), "Pay2");
  }
  void Add(const TTuningRecord& r, const std::string& name) { List.Add(MakeChannel(r, name)); }
  const TBaseChannel* Channel(int i) const { return List.Get(i); }
  std::string IdOf(int i) const { return List.Get(i)->ChannelIDString(); }

  TFakePool Fake;
  TChannelList List;
  TNotifier Notifier;
  TVCR Vcr;
};

}  // namespace orvane::test
