// The demultiplexer's timestamp rules and the stream source's latency rules,
// as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playback/timestamp_corrector.h"

namespace orvane {
namespace {

using TTrack = TTimestampCorrector::TTrack;
constexpr int64_t k32 = int64_t(1) << 32, k33 = int64_t(1) << 33;
constexpr int64_t kS = 90000;        // one second at 90 kHz
constexpr int64_t kC = 27000000;     // one second at 27 MHz

// One input: a PES timestamp of a track or a clock value, with what must come out.
struct TStep {
  enum TKind { Video, Audio, Clock } Kind;
  int64_t Raw;
  int64_t Expect;  // NoTime: nothing (a missing value, or the clock did not change)
  bool Gap = false;
};

struct TCase {
  const char* Name;
  bool Blocking;
  bool Check;
  std::vector<TStep> Steps;
};

TEST(TimestampCorrector, WrapsJumpsAndLateStarts) {
  const std::vector<TCase> cases = {
      {"steady", false, true, {{TStep::Video, kS, kS}, {TStep::Video, 2 * kS, 2 * kS}}},
      {"33-bit wrap", false, true,
       {{TStep::Video, k33 - 3600, k33 - 3600}, {TStep::Video, 3600, k33 + 3600}, {TStep::Video, 7200, k33 + 7200}}},
      {"32-bit wrap of a muxer that drops the top bit", false, true,
       {{TStep::Audio, k32 - 3600, k32 - 3600}, {TStep::Audio, 0, k32}}},
      {"a late value just before a wrap it already took", false, true,
       {{TStep::Video, 3600, 3600}, {TStep::Video, k33 - 1800, -1800}, {TStep::Video, 7200, 7200}}},
      {"10 s jump live: kept and reported", false, true,
       {{TStep::Video, kS, kS}, {TStep::Video, 11 * kS, 11 * kS, true}, {TStep::Video, 11 * kS + 3600, 11 * kS + 3600}}},
      {"10 s jump live, unchecked", false, false, {{TStep::Video, kS, kS}, {TStep::Video, 11 * kS, 11 * kS}}},
      {"10 s jump in a file: 40 ms after the last", true, true,
       {{TStep::Video, kS, kS}, {TStep::Video, 11 * kS, kS + 3600}, {TStep::Video, 11 * kS + 3600, kS + 7200}}},
      {"a file jump takes the audio offset that fits", true, true,
       {{TStep::Audio, kS, kS},
        {TStep::Audio, 20 * kS, kS + 3600},         // audio re-based: offset -19 s + 40 ms
        {TStep::Video, kS + 1800, kS + 1800},       // video starts near the old line
        {TStep::Video, 20 * kS + 1800, kS + 5400}}},  // and jumps with the audio's offset
      {"a file jump takes the clock's offset", true, true,
       {{TStep::Clock, 10 * kC, 10 * kC},
        {TStep::Clock, 30 * kC, 10 * kC + 1080000},  // re-based 40 ms on
        {TStep::Video, 10 * kS, 10 * kS},
        {TStep::Video, 30 * kS, 30 * kS - 20 * kS + 3600}}},
      {"a late start: the first value of a stream is taken as it is", false, true,
       {{TStep::Video, 50 * kS, 50 * kS}, {TStep::Audio, kS, kS}}},
      {"missing timestamps pass through", false, true,
       {{TStep::Video, NoTime, NoTime}, {TStep::Video, kS, kS}, {TStep::Video, NoTime, NoTime}}},
      {"clock wrap", false, true,
       {{TStep::Clock, k33 * 300 - 27000, k33 * 300 - 27000}, {TStep::Clock, 27000, k33 * 300 + 27000}}},
      {"clock unchanged is no update", false, true, {{TStep::Clock, kC, kC}, {TStep::Clock, kC, NoTime}}},
      {"clock jump live", false, true, {{TStep::Clock, kC, kC}, {TStep::Clock, 11 * kC, 11 * kC, true}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTimestampCorrector t;
    t.SetBlocking(c.Blocking);
    t.SetCheckTimestamps(c.Check);
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const TStep& s = c.Steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const TTimestampCorrector::TResult r = s.Kind == TStep::Clock ? t.Clock(s.Raw)
                                             : t.Pts(s.Kind == TStep::Video ? TTrack::Video : TTrack::Audio, s.Raw);
      EXPECT_EQ(r.Time, s.Expect);
      EXPECT_EQ(r.Gap, s.Gap);
    }
  }
}

TEST(TimestampCorrector, ResetForgetsEveryTimeline) {
  TTimestampCorrector t;
  t.Pts(TTrack::Video, k33 - 3600);
  t.Pts(TTrack::Video, 3600);  // a wrap: offset 2^33
  t.Clock(kC);
  EXPECT_EQ(t.PtsOffset(TTrack::Video), k33);
  t.Reset();
  EXPECT_EQ(t.LastPts(TTrack::Video), NoTime);
  EXPECT_EQ(t.PtsOffset(TTrack::Video), 0);
  EXPECT_EQ(t.ClockTime(), NoTime);
  EXPECT_EQ(t.Pts(TTrack::Video, 3600).Time, 3600);
}

// The stream source's rules: base from the first clock, latency by codec,
// late samples shown at once, a start past the wrap taken as a wrap.
TEST(TimestampCorrector, LatencyRules) {
  const int64_t latency = 3500000, h264 = 1000000;  // 350 ms, 100 ms
  EXPECT_EQ(StreamLatency(latency, h264, true), h264);
  EXPECT_EQ(StreamLatency(latency, h264, false), latency);
  EXPECT_EQ(StreamLatency(latency, -1, true), latency);  // no H.264 latency set
  // Clock 10 s (90 kHz), 2 s of stream time already run, 350 ms latency.
  const int64_t base = StreamTimeBase(10 * kS, 20000000, latency);
  EXPECT_EQ(base, 100000000 - 20000000 - latency);
  struct TSample {
    const char* Name;
    int64_t Pts100ns;
    int64_t Start;
    bool Late;
  };
  const TSample samples[] = {
      {"on time", base + 5000000, 5000000, false},
      {"exactly at the base", base, 0, false},
      {"late: shown now", base - 1000000, 0, true},
      {"past the wrap", base - kPtsWrap100ns + 2000000, 2000000, false},
  };
  for (const TSample& s : samples) {
    SCOPED_TRACE(s.Name);
    EXPECT_EQ(SampleStart(s.Pts100ns, base), s.Start);
    EXPECT_EQ(LateSample(s.Pts100ns, base), s.Late);
  }
}

}  // namespace
}  // namespace orvane
