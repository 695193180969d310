/*
 * Corrects raw PES timestamps (90 kHz) per video and audio track, and the programme clock (27
 * MHz), by keeping a running offset for each and adjusting it on big jumps. Pts and Clock both add
 * the current offset and compare the result with the last corrected value. They first try a
 * counter wrap, then either re-base (blocking) or flag a gap (checking). SampleStart turns a
 * corrected PTS into a sample start relative to the stream time base.
 */
#include "playback/timestamp_corrector.h"

namespace orvane {

namespace {
int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }
}  // namespace

void TTimestampCorrector::Reset() {
  video_ = TTimeline{};
  audio_ = TTimeline{};
  clock_ = NoTime;
  clockOffset_ = 0;
}

TTimestampCorrector::TResult TTimestampCorrector::Pts(TTrack track, int64_t raw) {
  TResult r;
  if (raw == NoTime) return r;
  TTimeline& own = Line(track);
  int64_t t = raw + own.Offset;
  // A jump is judged on the corrected value. Example: last 2^33-100, raw 50, offset 0 gives t=50;
  // adding 2^33 lands 150 ticks after the last value, so the offset keeps 2^33 for all later
  // timestamps.
  if (own.LastPts != NoTime && Abs64(t - own.LastPts) > kPtsJump) {
    bool fixed = false;
    // 2^32 is tried before 2^33, so a 32-bit wrap wins whenever both would fit.
    for (int64_t wrap : {int64_t(1) << 32, int64_t(1) << 33, -(int64_t(1) << 32), -(int64_t(1) << 33)}) {
      if (Abs64(t + wrap - own.LastPts) <= kPtsJump) {
        own.Offset += wrap;
        t += wrap;
        fixed = true;
        break;
      }
    }
    if (!fixed) {
      // Re-basing tries another timeline's offset first so that streams stay aligned. The clock
      // offset is divided by 300 to turn 27 MHz into 90 kHz.
      if (blocking_) {
        int64_t offset;
        if (audio_.LastPts != NoTime && Abs64(raw + audio_.Offset - own.LastPts) <= kPtsJump)
          offset = audio_.Offset;
        else if (video_.LastPts != NoTime && Abs64(raw + video_.Offset - own.LastPts) <= kPtsJump)
          offset = video_.Offset;
        else if (clock_ != NoTime && Abs64(raw + clockOffset_ / 300 - own.LastPts) <= kPtsJump)
          offset = clockOffset_ / 300;
        else
          offset = own.LastPts - raw + kPtsStep;
        own.Offset = offset;
        t = raw + offset;
      } else if (check_) {
        r.Gap = true;
      }
    }
  }
  own.LastPts = t;
  r.Time = t;
  return r;
}

TTimestampCorrector::TResult TTimestampCorrector::Clock(int64_t raw) {
  TResult r;
  if (raw == NoTime) return r;
  int64_t t = raw + clockOffset_;
  // An unchanged clock returns NoTime and leaves the state as it was; ClockUpdate relies on this
  // to skip telling the owner.
  if (t == clock_) return r;
  if (clock_ != NoTime && Abs64(t - clock_) > kClockJump) {
    if (Abs64(t + kClockWrap - clock_) <= kClockJump) {
      clockOffset_ += kClockWrap;
      t += kClockWrap;
    } else if (blocking_) {
      int64_t offset;
      // The PTS offsets are multiplied by 300 to compare them on the 27 MHz scale.
      if (audio_.LastPts != NoTime && Abs64(raw + audio_.Offset * 300 - clock_) < kClockJump)
        offset = audio_.Offset * 300;
      else if (video_.LastPts != NoTime && Abs64(raw + video_.Offset * 300 - clock_) < kClockJump)
        offset = video_.Offset * 300;
      else
        offset = clock_ - raw + kClockStep;
      clockOffset_ = offset;
      t = raw + offset;
    } else if (check_) {
      r.Gap = true;
    }
  }
  clock_ = t;
  r.Time = t;
  return r;
}

int64_t SampleStart(int64_t pts100ns, int64_t streamTimeBase) {
  int64_t start = pts100ns - streamTimeBase;
  // Example: base 1000 and pts 500 give -500, a late sample, so 0. A PTS just past the wrap, with
  // the base near kPtsWrap100ns, gives a start below minus half a wrap, and one wrap is added.
  if (start < 0) {
    // Far below zero: the PTS passed the 33-bit wrap while the base did not.
    if (start < -kPtsWrap100ns / 2) return start + kPtsWrap100ns;
    return 0;  // a late sample: present it now, not a wrap later
  }
  return start;
}

}  // namespace orvane
