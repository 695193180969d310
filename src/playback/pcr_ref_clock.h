#pragma once
// TPCRRefClock ("DVB Clock"): a reference clock for the playback pipeline that
// follows the broadcaster's programme clock. It is a GstSystemClock whose time
// is the monotonic system time, stepped in whole milliseconds by the clock
// discipline (TClockDiscipline) through gst_clock_set_calibration. Reads never
// go backwards: GstClock keeps the last value returned.
//
// Threads: OnPcr runs on the demultiplexer's producer thread, reads on any
// thread; the discipline is guarded by the clock's own mutex.
#include <gst/gst.h>

#include <cstdint>

namespace orvane {

// The discipline as a pure state machine: fed with programme clock values and
// the clock's private time (both in 100 ns), it says by how much to step the
// private time. A PCR jump (a new time base, a wrap, a spliced stream) is not a
// drift: it restarts the discipline instead of stepping the clock by the jump.
class TClockDiscipline {
 public:
  static constexpr int kMinSamples = 100;
  static constexpr int64_t kThreshold = 5000;       // 0.5 ms
  static constexpr int64_t kJumpLimit = 10000000;   // 1 s: beyond this the PCR jumped

  explicit TClockDiscipline(int pcrDeltaSeconds = 10) : pcrDelta_(pcrDeltaSeconds) {}
  void SetPcrDelta(int seconds) { pcrDelta_ = seconds; }
  int PcrDelta() const { return pcrDelta_; }

  // pcr in 27 MHz units (NoTime resets), privateTime in 100 ns. Returns the
  // step to apply to the private time (a multiple of 10000, 0 for none).
  int64_t OnPcr(int64_t pcr, int64_t privateTime);
  void Reset();

  int64_t CorrectionMs() const { return correctionMs_; }
  uint64_t Jumps() const { return jumps_; }
  uint64_t Steps() const { return steps_; }
  bool HaveReference() const { return haveReference_; }

 private:
  void EndPeriod();
  int pcrDelta_;
  int64_t count_ = 0;
  int64_t sum_ = 0;
  int64_t reference_ = 0;
  bool haveReference_ = false;
  int64_t periodStart_ = 0;
  bool havePeriod_ = false;
  int64_t correctionMs_ = 0;
  uint64_t jumps_ = 0, steps_ = 0;
};

// Time source of the clock's private time in ns (tests inject one).
using TClockTimeSource = GstClockTime (*)(void* context);

// Creates a DVB clock (full reference, name "DVB Clock").
GstClock* CreatePcrRefClock(int pcrDeltaSeconds);
bool IsPcrRefClock(GstClock* clock);
// Feeds one programme clock value (27 MHz; NoTime resets the discipline).
void PcrRefClockOnPcr(GstClock* clock, int64_t pcr);
// Total correction in ms.
int64_t PcrRefClockCorrectionMs(GstClock* clock);
uint64_t PcrRefClockJumps(GstClock* clock);
void PcrRefClockSetPcrDelta(GstClock* clock, int seconds);
void PcrRefClockSetTimeSource(GstClock* clock, TClockTimeSource source, void* context);

}  // namespace orvane
