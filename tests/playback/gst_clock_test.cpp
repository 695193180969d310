// The DVB clock: its discipline against a synthetic programme clock that runs
// fast or slow, PCR jumps, and the GstClock it disciplines (injected time).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "playback/pcr_ref_clock.h"
#include "si/timestamps.h"

namespace orvane {
namespace {

// Feeds a PCR every 40 ms for `seconds`; the PCR runs at (1 + ppm) of the
// private time. Returns the largest offset error after the first period.
struct TRamp {
  double ppm;
  int64_t pcrStart = 27000000LL * 1000;  // 1000 s
  int64_t privateTime = 0;               // 100 ns, the clock as stepped
  int64_t maxError = 0;
  int64_t jumpAt = -1;                   // sample index where the PCR jumps by 5 s
};

void RunRamp(TClockDiscipline& d, TRamp& r, int seconds) {
  const int samples = seconds * 25;
  int64_t jump = 0;
  for (int i = 0; i < samples; ++i) {
    const int64_t elapsed = int64_t(i) * 400000;  // true time in 100 ns
    if (i == r.jumpAt) jump = 5LL * 10000000;
    const double pcrElapsed = double(elapsed) * (1.0 + r.ppm * 1e-6);
    const int64_t p = r.pcrStart * 10 / 27 + int64_t(std::llround(pcrElapsed)) + jump;
    const int64_t step = d.OnPcr(p * 27 / 10, elapsed + r.privateTime);
    r.privateTime += step;
    if (i > 25 * 10 && d.HaveReference()) {
      // How far the stepped private time is from following the PCR.
      const int64_t drift = std::llabs(int64_t(std::llround(pcrElapsed - double(elapsed))) - r.privateTime);
      if (i < r.jumpAt || r.jumpAt < 0) r.maxError = std::max(r.maxError, drift);
    }
  }
}

TEST(GstClockDiscipline, FollowsAProgrammeClockOffBy50Ppm) {
  for (double ppm : {50.0, -50.0}) {
    SCOPED_TRACE(ppm);
    TClockDiscipline d(10);
    TRamp r{ppm};
    RunRamp(d, r, 600);
    // 50 ppm over 600 s is 30 ms; corrected in whole-millisecond steps.
    EXPECT_NEAR(double(d.CorrectionMs()), ppm * 600 / 1000, 2.0);
    EXPECT_GT(d.Steps(), 10u);
    EXPECT_LT(r.maxError, 15000);  // within 1.5 ms (0.5 ms threshold + one period of drift)
    EXPECT_EQ(d.Jumps(), 0u);
    EXPECT_EQ(r.privateTime, d.CorrectionMs() * 10000);
  }
}

TEST(GstClockDiscipline, CasesWithoutSteps) {
  struct TCase {
    const char* name;
    int pcrDelta;
    double ppm;
    int seconds;
  } cases[] = {
      {"PCRDelta 0 runs free", 0, 50, 600},
      {"exact clock", 10, 0, 600},
      {"within threshold", 10, 5, 100},  // 0.5 ms drift over 100 s: not above 0.5 ms per period
      {"too short for a second period", 10, 50, 19},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TClockDiscipline d(c.pcrDelta);
    TRamp r{c.ppm};
    RunRamp(d, r, c.seconds);
    EXPECT_EQ(d.CorrectionMs(), 0);
    EXPECT_EQ(r.privateTime, 0);
  }
}

TEST(GstClockDiscipline, IgnoresAPcrJumpInsteadOfSteppingByIt) {
  TClockDiscipline d(10);
  TRamp r{50.0};
  r.jumpAt = 25 * 200;  // 5 s forward at 200 s
  RunRamp(d, r, 600);
  EXPECT_EQ(d.Jumps(), 1u);
  // Never stepped by seconds; the drift is still corrected (less the period
  // spent learning the new offset).
  EXPECT_LT(std::llabs(d.CorrectionMs()), 40);
  EXPECT_GT(d.CorrectionMs(), 20);
}

TEST(GstClockDiscipline, NoTimeResets) {
  TClockDiscipline d(10);
  TRamp r{50.0};
  RunRamp(d, r, 100);
  ASSERT_NE(d.CorrectionMs(), 0);
  d.OnPcr(NoTime, 0);
  EXPECT_EQ(d.CorrectionMs(), 0);
  EXPECT_FALSE(d.HaveReference());
}

GstClockTime g_fakeNow = 0;
GstClockTime FakeNow(void*) { return g_fakeNow; }

TEST(GstPcrRefClock, StepsItsTimeAndNeverGoesBack) {
  gst_init(nullptr, nullptr);
  GstClock* clock = CreatePcrRefClock(1);
  ASSERT_TRUE(clock);
  EXPECT_TRUE(IsPcrRefClock(clock));
  EXPECT_STREQ(GST_OBJECT_NAME(clock), "DVB Clock");
  g_fakeNow = 1000 * GST_SECOND;
  PcrRefClockSetTimeSource(clock, FakeNow, nullptr);
  const GstClockTime start = gst_clock_get_time(clock);
  EXPECT_EQ(start, g_fakeNow);

  // A PCR that runs 1 % slow: each 1 s period ends in a step back of about 10 ms.
  const int64_t pcr0 = 27000000LL * 50;
  GstClockTime last = start;
  bool sawBackStep = false;
  for (int i = 1; i <= 600; ++i) {
    g_fakeNow = 1000 * GST_SECOND + GstClockTime(i) * 10 * GST_MSECOND;
    PcrRefClockOnPcr(clock, pcr0 + int64_t(i) * 27000 * 10 * 99 / 100);
    const GstClockTime now = gst_clock_get_time(clock);
    EXPECT_GE(now, last) << "sample " << i;
    if (now == last) sawBackStep = true;
    last = now;
  }
  EXPECT_LT(PcrRefClockCorrectionMs(clock), -20);
  EXPECT_TRUE(sawBackStep);
  // Stepped back: behind the undisciplined time by the correction.
  g_fakeNow += 10 * GST_SECOND;
  const int64_t behind = int64_t(g_fakeNow) - int64_t(gst_clock_get_time(clock));
  EXPECT_EQ(behind, -PcrRefClockCorrectionMs(clock) * int64_t(GST_MSECOND));
  gst_object_unref(clock);
}

}  // namespace
}  // namespace orvane
