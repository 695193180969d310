/*
 * Converts each PCR of one PID to milliseconds on an unbroken clock and, when paced, to a wait.
 * The first PCR fixes the offset between stream time and the caller's time, and later PCRs wait by
 * how far they run ahead of it. OnPacket extracts the PCR and hands it to OnPcr, which keeps the
 * pacing PID, the last time and the wrap offset.
 */
#include "devices/pcr_pacer.h"

#include "si/ts_packet.h"

namespace orvane {

void TPcrPacer::Reset(bool paced) { *this = TPcrPacer(paced); }

int64_t TPcrPacer::OnPacket(const uint8_t* p, int64_t nowMs) {
  const uint16_t pid = TsPid(p);
  if (pid == kPatPid || pid == kNullPid) return 0;
  if (pid_ != 0 && pid != pid_) return 0;
  // Adaptation field present, at least 7 bytes long, PCR flag set.
  if (!TsHasAdaptation(p) || p[4] < 7 || !(p[5] & 0x10)) return 0;
  const uint8_t* f = p + 6;
  const int64_t base = (int64_t(f[0]) << 25) | (int64_t(f[1]) << 17) | (int64_t(f[2]) << 9) | (int64_t(f[3]) << 1) |
                       (f[4] >> 7);
  const int64_t ext = ((f[4] & 1) << 8) | f[5];
  return OnPcr(pid, base * 300 + ext, nowMs);
}

int64_t TPcrPacer::OnPcr(uint16_t pid, int64_t pcr, int64_t nowMs) {
  if (pid_ == 0) pid_ = pid;
  if (pid != pid_) return 0;
  int64_t t = pcr / 27000 + wrapOffset_;
  if (last_ >= 0) {
    const int64_t diff = t - last_;
    if (diff > kJumpMs || diff < -kJumpMs) {
      const int64_t wrapped = t + kWrapMs;
      // Example: last at kWrapMs - 10 and a new PCR at 20 give wrapped - last = 30, so it counts
      // as a wrap; any other large step counts as a jump.
      if (wrapped >= last_ && wrapped - last_ <= kJumpMs) {
        wrapOffset_ += kWrapMs;
        t = wrapped;
        ++wraps_;
      } else {
        // A discontinuity: carry on from the old clock value.
        wrapOffset_ += last_ - t;
        t = last_;
        ++jumps_;
      }
    }
    if (t == last_) return 0;
  }
  int64_t wait = 0;
  if (paced_) {
    const int64_t d = t - nowMs;
    if (!haveBase_) {
      baseOffset_ = d;
      haveBase_ = true;
    } else if (d > baseOffset_) {
      wait = d - baseOffset_;
    }
  }
  last_ = t;
  return wait;
}

}  // namespace orvane
