#pragma once
// The demultiplexer's timestamp rules, in one class: the PES timestamps of
// the video and the audio stream (90 kHz) and the programme clock (27 MHz)
// as they arrive, corrected so that playback sees one timeline.
//
//  - A wrap of the 33-bit counters (2^33, or 2^32 from muxers that drop the
//    top bit) is added to a stream's offset for good.
//  - Any other jump of more than 3 s is, in file playback (blocking), re-based
//    silently: onto another stream's offset when that one fits, else 40 ms
//    after the last value. In live playback it stays and is reported as a gap
//    (error 3 of the demultiplexer) when timestamps are checked.
//
// And the stream source's latency rules that turn the corrected times into
// sample times: the stream time base is taken from the first buffer's clock,
// the running stream time and the latency; a sample due before the base is
// late (shown now), unless it lies half a wrap away, which is a wrap.
//
// Threads: none of its own; the demultiplexer calls it under its lock.
#include <cstdint>

#include "si/timestamps.h"

namespace orvane {

class TTimestampCorrector {
 public:
  enum class TTrack : uint8_t { Video, Audio };

  struct TResult {
    int64_t Time = NoTime;  // corrected; NoTime when there is none (or, for the clock, no change)
    bool Gap = false;       // a jump the live rules report
  };

  static constexpr int64_t kPtsJump = 270000;         // 3 s at 90 kHz
  static constexpr int64_t kClockJump = 81000000;     // 3 s at 27 MHz
  static constexpr int64_t kPtsStep = 3600;           // 40 ms at 90 kHz
  static constexpr int64_t kClockStep = 1080000;      // 40 ms at 27 MHz
  static constexpr int64_t kClockWrap = 600LL << 32;  // 2^33 * 300

  // Forgets every timeline.
  void Reset();
  // File playback: jumps are re-based instead of reported.
  void SetBlocking(bool on) { blocking_ = on; }
  bool Blocking() const { return blocking_; }
  // Live playback reports jumps only when asked to (CheckTimestamps).
  void SetCheckTimestamps(bool on) { check_ = on; }

  // A raw PES timestamp (33 bits, 90 kHz; NoTime passes through untouched).
  TResult Pts(TTrack track, int64_t raw);
  // A raw programme clock or SCR value (27 MHz). Time is NoTime when the
  // value is missing or the corrected clock did not change.
  TResult Clock(int64_t raw);
  // Sets a stream's last timestamp directly (input that times its own frames).
  void SetLastPts(TTrack track, int64_t pts) { Line(track).LastPts = pts; }

  int64_t LastPts(TTrack track) const { return Line(track).LastPts; }
  int64_t PtsOffset(TTrack track) const { return Line(track).Offset; }
  int64_t ClockTime() const { return clock_; }  // 27 MHz, corrected; NoTime before the first
  int64_t ClockOffset() const { return clockOffset_; }

 private:
  struct TTimeline {
    int64_t LastPts = NoTime;
    int64_t Offset = 0;
  };
  TTimeline& Line(TTrack t) { return t == TTrack::Video ? video_ : audio_; }
  const TTimeline& Line(TTrack t) const { return t == TTrack::Video ? video_ : audio_; }

  TTimeline video_, audio_;
  int64_t clock_ = NoTime;
  int64_t clockOffset_ = 0;
  bool blocking_ = false;
  bool check_ = true;
};

// ---- the stream source's latency rules ------------------------------------

// 2^33 x 1000 / 9 rounded: one 33-bit PTS wrap in 100 ns units.
inline constexpr int64_t kPtsWrap100ns = 954437177LL + 222LL * (int64_t(1) << 32);

// The stream time base (100 ns) fixed by the first buffer with a clock: its
// clock (90 kHz) less the stream time already run and the latency.
inline int64_t StreamTimeBase(int64_t clock90, int64_t streamTime100ns, int64_t latency100ns) {
  return clock90 * 1000 / 9 - streamTime100ns - latency100ns;
}

// The latency for a video kind: the H.264 latency where one is set for H.264
// (kind skH264Video), the general one otherwise; both in 100 ns.
inline int64_t StreamLatency(int64_t latency100ns, int64_t h264Latency100ns, bool h264) {
  return h264 && h264Latency100ns >= 0 ? h264Latency100ns : latency100ns;
}

// Start time of a sample (100 ns) from a PTS (100 ns) and the stream time base.
// A start far below zero is a PTS past the 33-bit wrap and gets one wrap added;
// a start only slightly below zero is a late sample and stays late (0), never
// a wait of a whole wrap.
int64_t SampleStart(int64_t pts100ns, int64_t streamTimeBase);
// A sample that starts late: due before the base, shown at once.
inline bool LateSample(int64_t pts100ns, int64_t streamTimeBase) {
  return pts100ns - streamTimeBase < 0 && SampleStart(pts100ns, streamTimeBase) == 0;
}

}  // namespace orvane
