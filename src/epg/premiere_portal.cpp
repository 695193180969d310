/*
 * Keeps the portal links of events that are running now, keyed by the service each link points to,
 * under one lock. AddLink stores a link only while its event runs and raises OnNewLinks once after
 * each ChannelChanged; Count drops ended events before counting, and Entry reads by position in
 * key order.
 */
#include "epg/premiere_portal.h"

#include "epg/epg_class.h"

namespace orvane {

namespace {
const TSystemClock& SystemClock() {
  static const TSystemClock clock;
  return clock;
}
int64_t KeyNumber(const TServiceKey& k) {
  // SID fills bits 0-15, TID 16-31, NID 32-47 and TypePlusOne from bit 48; for example SID 1 and
  // TID 2 give 0x20001.
  return int64_t(uint64_t(k.SID) | uint64_t(k.TID) << 16 | uint64_t(k.NID) << 32 | uint64_t(k.TypePlusOne) << 48);
}
}  // namespace

TPremierePortal::TPremierePortal(const IClock* clock) : clock_(clock ? clock : &SystemClock()) {}

TPremierePortal& TPremierePortal::Instance() {
  static TPremierePortal portal;
  return portal;
}

bool TPremierePortal::Current(const TEITData& d) const {
  const double now = UnixToDays(int64_t(clock_->WallTime()));
  // A zero duration counts as always current; otherwise both ends are included, so Start 100.0
  // with Duration 0.5 is current from day 100.0 through 100.5.
  return d.Duration == 0 || (now >= d.Start && now <= d.Start + d.Duration);
}

void TPremierePortal::ChannelChanged(const TServiceKey& channel) {
  std::lock_guard lock(mutex_);
  newChannel_ = true;
  // The links survive when one of them points to the new channel; otherwise they are all cleared.
  for (const auto& [k, e] : entries_)
    if (TServiceKey::Compare(e.LinkedService, channel) == 0) return;
  entries_.clear();
}

void TPremierePortal::AddLink(const TEITData& data) {
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    if (!Current(data)) return;
    const int64_t key = KeyNumber(data.LinkedService);
    // At the cap only an existing key may be replaced.
    if (entries_.size() >= kMaxEntries && !entries_.count(key)) return;
    entries_[key] = data;
    if (newChannel_) {
      newChannel_ = false;
      notify = true;
    }
  }
  // Called after the lock is released, so the handler may call Count or Entry without blocking on
  // the same mutex.
  if (notify && OnNewLinks) OnNewLinks();
}

int TPremierePortal::Count() {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) it = Current(it->second) ? std::next(it) : entries_.erase(it);
  return int(entries_.size());
}

std::optional<TEITData> TPremierePortal::Entry(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || size_t(index) >= entries_.size()) return std::nullopt;
  // Positions follow ascending key numbers and shift once Count purges.
  return std::next(entries_.begin(), index)->second;
}

}  // namespace orvane
