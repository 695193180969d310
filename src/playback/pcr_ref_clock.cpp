/*
 * Keeps a GStreamer system clock in step with a transport stream's programme clock.
 * TClockDiscipline collects, over periods of pcrDelta_ seconds, the difference between each PCR
 * and the clock's own time in 100 ns units. It fixes a reference mean from the first full period
 * and returns a whole-millisecond step when a later period's mean drifts past kThreshold; a jump
 * restarts the learning. The OrvanePcrClock object holds a discipline and a mutex and may read its
 * internal time from a callback. Each free function locks that mutex, does nothing for a clock of
 * another type, and PcrRefClockOnPcr turns each step into a new calibration.
 */
#include "playback/pcr_ref_clock.h"

#include <cstdlib>
#include <mutex>

#include "si/timestamps.h"

namespace orvane {

namespace {

// Example: RoundDiv(25000, 10000) is 3 and RoundDiv(-25000, 10000) is -3.
int64_t RoundDiv(int64_t a, int64_t b) {
  // Rounds half away from zero.
  return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

}  // namespace

void TClockDiscipline::Reset() {
  count_ = 0;
  sum_ = 0;
  reference_ = 0;
  haveReference_ = false;
  havePeriod_ = false;
  periodStart_ = 0;
  correctionMs_ = 0;
}

void TClockDiscipline::EndPeriod() {
  count_ = 0;
  sum_ = 0;
  havePeriod_ = false;
}

int64_t TClockDiscipline::OnPcr(int64_t pcr, int64_t privateTime) {
  // A missing PCR forgets everything, including the reference and the accumulated correction.
  if (pcr == NoTime) {
    Reset();
    return 0;
  }
  // A zero or negative period disables the discipline.
  if (pcrDelta_ <= 0) return 0;
  // 27 MHz ticks to 100 ns units: 27 ticks are 1 µs, so 270 ticks become 100.
  const int64_t p = pcr * 10 / 27;
  const int64_t diff = p - privateTime;
  // A jump of the programme clock: its offset to our time is no longer the one
  // learnt. Learn it again rather than stepping the clock by the jump.
  bool jumped = false;
  if (haveReference_ && std::llabs(diff - reference_) > kJumpLimit) jumped = true;
  if (!jumped && count_ > 0 && std::llabs(diff - sum_ / count_) > kJumpLimit) jumped = true;
  // A PCR earlier than the start of the period also counts as a jump.
  if (!jumped && havePeriod_ && p < periodStart_) jumped = true;
  if (jumped) {
    ++jumps_;
    EndPeriod();
    haveReference_ = false;
  }
  ++count_;
  sum_ += diff;
  // The first sample of a period only marks its start.
  if (!havePeriod_) {
    havePeriod_ = true;
    periodStart_ = p;
    return 0;
  }
  // The period lasts pcrDelta_ seconds in 100 ns units: 10 s is 100000000.
  if (p - periodStart_ < int64_t(pcrDelta_) * 10000000 || count_ < kMinSamples) return 0;
  const int64_t mean = RoundDiv(sum_, count_);
  int64_t step = 0;
  if (!haveReference_) {
    // The first full period only fixes the reference and returns no step.
    reference_ = mean;
    haveReference_ = true;
  } else {
    const int64_t drift = mean - reference_;
    if (std::llabs(drift) > kThreshold) {
      // Example: a drift of 25000 units (2.5 ms) rounds to 3 ms, a step of 30000 units.
      const int64_t ms = RoundDiv(drift, 10000);
      step = ms * 10000;
      correctionMs_ += ms;
      ++steps_;
    }
  }
  EndPeriod();
  return step;
}

}  // namespace orvane

// ---- GObject type -------------------------------------------------------

extern "C" {

typedef struct _OrvanePcrClock {
  GstSystemClock parent;
  std::mutex* lock;
  orvane::TClockDiscipline* discipline;
  orvane::TClockTimeSource source;
  void* sourceContext;
} OrvanePcrClock;

typedef struct _OrvanePcrClockClass {
  GstSystemClockClass parent_class;
} OrvanePcrClockClass;

GType orvane_pcr_clock_get_type(void);
G_DEFINE_TYPE(OrvanePcrClock, orvane_pcr_clock, GST_TYPE_SYSTEM_CLOCK)

static GstClockTime orvane_pcr_clock_internal_time(GstClock* clock) {
  // The callback, when set, replaces the system clock's internal time.
  auto* self = reinterpret_cast<OrvanePcrClock*>(clock);
  if (self->source) return self->source(self->sourceContext);
  return GST_CLOCK_CLASS(orvane_pcr_clock_parent_class)->get_internal_time(clock);
}

static void orvane_pcr_clock_finalize(GObject* object) {
  auto* self = reinterpret_cast<OrvanePcrClock*>(object);
  // Frees what orvane_pcr_clock_init allocated.
  delete self->discipline;
  delete self->lock;
  G_OBJECT_CLASS(orvane_pcr_clock_parent_class)->finalize(object);
}

static void orvane_pcr_clock_class_init(OrvanePcrClockClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orvane_pcr_clock_finalize;
  GST_CLOCK_CLASS(klass)->get_internal_time = orvane_pcr_clock_internal_time;
}

static void orvane_pcr_clock_init(OrvanePcrClock* self) {
  self->lock = new std::mutex;
  self->discipline = new orvane::TClockDiscipline(10);
  self->source = nullptr;
  self->sourceContext = nullptr;
  // The private time is monotonic: the system clock's monotonic base.
  g_object_set(self, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
}

}  // extern "C"

namespace orvane {

namespace {
OrvanePcrClock* AsPcrClock(GstClock* clock) {
  // The type check lets every function below accept any GstClock.
  if (!clock || !G_TYPE_CHECK_INSTANCE_TYPE(clock, orvane_pcr_clock_get_type())) return nullptr;
  return reinterpret_cast<OrvanePcrClock*>(clock);
}
}  // namespace

GstClock* CreatePcrRefClock(int pcrDeltaSeconds) {
  auto* clock = static_cast<GstClock*>(g_object_new(orvane_pcr_clock_get_type(), "name", "DVB Clock", nullptr));
  // Sinks the floating reference, so the caller owns one reference.
  gst_object_ref_sink(clock);
  AsPcrClock(clock)->discipline->SetPcrDelta(pcrDeltaSeconds);
  return clock;
}

bool IsPcrRefClock(GstClock* clock) { return AsPcrClock(clock) != nullptr; }

void PcrRefClockOnPcr(GstClock* clock, int64_t pcr) {
  OrvanePcrClock* self = AsPcrClock(clock);
  if (!self) return;
  std::lock_guard<std::mutex> guard(*self->lock);
  const GstClockTime now = gst_clock_get_time(clock);
  // Nanoseconds to the discipline's 100 ns units.
  const int64_t step = self->discipline->OnPcr(pcr, int64_t(now / 100));
  if (step == 0) return;
  // Step the external time: calibrate so that the current internal time now
  // maps to the stepped time. A backward step makes reads hold (GstClock never
  // returns less than it returned before) until the time catches up.
  const GstClockTime internal = gst_clock_get_internal_time(clock);
  GstClockTime cInternal = 0, cExternal = 0, num = 1, den = 1;
  gst_clock_get_calibration(clock, &cInternal, &cExternal, &num, &den);
  const GstClockTime external = gst_clock_adjust_with_calibration(clock, internal, cInternal, cExternal, num, den);
  // The step back in nanoseconds; a negative result is clamped to 0 on the next line.
  const int64_t target = int64_t(external) + step * 100;
  // Keeps the current rate num/den and only moves the offset.
  gst_clock_set_calibration(clock, internal, GstClockTime(target < 0 ? 0 : target), num, den);
}

int64_t PcrRefClockCorrectionMs(GstClock* clock) {
  OrvanePcrClock* self = AsPcrClock(clock);
  if (!self) return 0;
  std::lock_guard<std::mutex> guard(*self->lock);
  return self->discipline->CorrectionMs();
}

uint64_t PcrRefClockJumps(GstClock* clock) {
  OrvanePcrClock* self = AsPcrClock(clock);
  if (!self) return 0;
  std::lock_guard<std::mutex> guard(*self->lock);
  return self->discipline->Jumps();
}

void PcrRefClockSetPcrDelta(GstClock* clock, int seconds) {
  OrvanePcrClock* self = AsPcrClock(clock);
  if (!self) return;
  std::lock_guard<std::mutex> guard(*self->lock);
  self->discipline->SetPcrDelta(seconds);
}

void PcrRefClockSetTimeSource(GstClock* clock, TClockTimeSource source, void* context) {
  OrvanePcrClock* self = AsPcrClock(clock);
  if (!self) return;
  std::lock_guard<std::mutex> guard(*self->lock);
  self->source = source;
  self->sourceContext = context;
}

}  // namespace orvane
