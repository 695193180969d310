/*
 * Runs a channel scan as a state machine that advances one step per Step call over a walk of
 * transponders. Each Step tunes the next item, then drives a TScanner through PAT, batches of PMT
 * and SDT. Finish then stores the services into the channel list and moves on. Ready tells whether
 * Step has work now, so RunToEnd can pump the main queue between steps. Finish records each
 * transponder's result, notifies, and skips the remaining tries of a frequency group once one
 * locks. With network collection on, newly announced transponders join the walk. BuildRangeScan
 * fills a request with a frequency sweep.
 */
#include "scan/scan_run.h"

#include <algorithm>

#include "common/clock.h"
#include "devices/dvb_hardware.h"

namespace orvane {

TScanRun::TScanRun(TDVBHardware& device, TChannelList& list, TScanRequest request)
    : device_(device), list_(list), request_(std::move(request)) {
  for (size_t i = 0; i < request_.Entries.size(); ++i)
    walk_.push_back({request_.Entries[i], false, i < request_.TryGroups.size() ? request_.TryGroups[i] : -1});
  // An empty request is finished before the first Step.
  if (walk_.empty()) state_ = TState::Done;
}

TScanRun::~TScanRun() = default;

TTuningRecord TScanRun::RecordFor(const TTransponder& t) const {
  TTuningRecord r = request_.Base;
  r.Frequency = t.Frequency;
  r.Symbolrate = t.Symbolrate;
  r.FEC = t.FEC;
  r.SatModulation = t.Modulation;
  switch (r.TunerType) {
    case kTunerDVBS:
      // Frequencies below Switch use Lof1 with selection 0, the rest Lof2 with selection 1; only
      // the low bit of polarity is kept.
      if (int64_t(t.Frequency) < request_.Switch) {
        r.LNB = uint16_t(request_.Lof1);
        r.LNBSelection = 0;
      } else {
        r.LNB = uint16_t(request_.Lof2);
        r.LNBSelection = 1;
      }
      r.Polarity = t.Polarity & 1;
      break;
    case kTunerDVBC:
      r.Polarity = t.Polarity;
      break;
    case kTunerDVBT:
    case kTunerATSC:
      // Values of 6 and above are folded by (p-6)%3, so 6 gives 0 and 8 gives 2; lower values pass
      // unchanged.
      r.Polarity = uint8_t(t.Polarity >= 6 ? (t.Polarity - 6) % 3 : t.Polarity);
      SetPLP(r, t.PLP);
      break;
    default: break;
  }
  return r;
}

bool TScanRun::Ready(int64_t nowMs) {
  if (state_ == TState::Done) return false;
  // Without a scanner, or once stopped, there is nothing to poll, so Step is due at once to tune
  // or wind down.
  if (stopped_ || !scanner_) return true;
  if (state_ == TState::Tune || state_ == TState::Store) return true;
  return scanner_->Poll(nowMs);
}

void TScanRun::AddNetworkTransponders() {
  for (const TNetworkTransponder& n : scanner_->NetworkTransponders()) {
    if (n.TunerType != request_.Base.TunerType) continue;
    const bool known = std::any_of(walk_.begin(), walk_.end(), [&](const TWalkItem& w) {
      // On satellite the same frequency on the other polarity bit is a different transponder.
      return w.Entry.Frequency == n.Entry.Frequency &&
             (n.TunerType != kTunerDVBS || (w.Entry.Polarity & 1) == (n.Entry.Polarity & 1));
    });
    // The walk is capped at 4096 items.
    if (!known && walk_.size() < 4096) walk_.push_back({n.Entry, true});
  }
}

void TScanRun::Finish(bool locked) {
  if (scanner_) scanner_->End();
  current_.Locked = locked;
  if (locked && scanner_) {
    current_.Tsid = scanner_->TransportStreamId();
    for (const TScanService& s : scanner_->Services()) {
      // Only services with a non-zero id carrying video or audio count; StoreResults still
      // receives every service the scanner found.
      if (!s.Pmt.ServiceId || !(s.Pmt.Flags & (kPmtFlagVideo | kPmtFlagAudio))) continue;
      current_.Services.push_back(s);
      if (!current_.Onid) current_.Onid = s.OriginalNetworkId;
    }
    servicesFound_ += int(current_.Services.size());
    current_.Counts = StoreResults(list_, current_.Record, current_.Tsid, scanner_->Services(), request_.Store);
    added_ += current_.Counts.Added;
    updated_ += current_.Counts.Updated;
    if (request_.Network) AddNetworkTransponders();
  }
  results_.push_back(std::move(current_));
  if (OnTransponder) OnTransponder(results_.back());
  current_ = {};
  scanner_.reset();
  // The group is read before the index advances; after a lock, the following items of that group
  // are skipped. For example, the six modulation tries of a cable frequency end at the first one
  // that locks.
  const int group = walk_[index_].Group;
  ++index_;
  if (locked && group >= 0)
    while (index_ < walk_.size() && walk_[index_].Group == group) ++index_;  // the other tries of this frequency
  state_ = index_ < walk_.size() && !stopped_ ? TState::Tune : TState::Done;
}

bool TScanRun::Step(int64_t nowMs) {
  if (state_ == TState::Done) return false;
  if (stopped_ || !device_.IsOpen()) {
    // What was collected so far is stored; the rest of the walk is left.
    if (scanner_) {
      scanner_->End();
      scanner_.reset();
    }
    state_ = TState::Done;
    return false;
  }
  switch (state_) {
    case TState::Tune: {
      current_ = {};
      current_.Record = RecordFor(walk_[index_].Entry);
      current_.FromNetwork = walk_[index_].FromNetwork;
      if (OnTuning) OnTuning(current_.Record);
      // Two tunes in a row, both must succeed.
      current_.Tuned = device_.SetTuner(current_.Record, true) && device_.SetTuner(current_.Record, true);
      // A failed tune is recorded as an unlocked result and the walk moves on.
      if (!current_.Tuned) {
        Finish(false);
        break;
      }
      scanner_ = std::make_unique<TScanner>(device_, request_.Base.TunerType == kTunerATSC, request_.TimeFactor);
      scanner_->SetCollectNetwork(request_.Network);
      scanner_->BeginPat(nowMs);
      state_ = TState::Pat;
      break;
    }
    case TState::Pat:
      if (!scanner_->Poll(nowMs)) break;
      // No PAT means the transponder counts as unlocked.
      if (!scanner_->End()) {
        Finish(false);
        break;
      }
      state_ = scanner_->BeginPmt(nowMs) ? TState::Pmt : (scanner_->BeginSdt(nowMs) ? TState::Sdt : TState::Store);
      break;
    case TState::Pmt:
      if (!scanner_->Poll(nowMs)) break;
      // The OR keeps Pmt true once any batch ended successfully.
      current_.Pmt = scanner_->End() || current_.Pmt;
      if (scanner_->BeginPmt(nowMs)) break;  // the next batch
      state_ = scanner_->BeginSdt(nowMs) ? TState::Sdt : TState::Store;
      break;
    case TState::Sdt:
      if (!scanner_->Poll(nowMs)) break;
      scanner_->End();
      state_ = TState::Store;
      break;
    case TState::Store:
      current_.Sdt = scanner_->SdtAny();
      // It counts as locked even when no PMT batch succeeded.
      Finish(true);
      break;
    case TState::Done: break;
  }
  return state_ != TState::Done;
}

void BuildRangeScan(TScanRequest& request, uint32_t start, uint32_t end, uint32_t step,
                    const std::vector<uint32_t>& symbolRates) {
  request.Entries.clear();
  request.TryGroups.clear();
  const uint8_t type = request.Base.TunerType;
  const bool needsRate = type == kTunerDVBC || type == kTunerDVBS;
  // Invalid input leaves the request empty: a zero start, an end before the start, a zero step
  // over a range, or cable or satellite without symbol rates.
  if (start == 0 || end < start || (step == 0 && end != start) || (needsRate && symbolRates.empty())) return;
  constexpr size_t kMaxTries = 10000;
  int group = 0;
  // f is 64-bit, so stepping past an end near the 32-bit maximum cannot wrap around; at most 10000
  // tries are produced.
  for (uint64_t f = start; f <= end && request.Entries.size() < kMaxTries; f += std::max<uint32_t>(step, 1), ++group) {
    auto add = [&](TTransponder t) {
      if (request.Entries.size() >= kMaxTries) return;
      t.Frequency = uint32_t(f);
      request.Entries.push_back(t);
      request.TryGroups.push_back(group);
    };
    if (type == kTunerDVBC) {
      // Each rate gets six modulation tries, so two rates give 12 entries per frequency, all in
      // one group.
      for (uint32_t sr : symbolRates)
        for (uint8_t qam = 0; qam <= 5; ++qam) add({0, sr, qam, 0, 0, -1});
    } else if (type == kTunerDVBS) {
      for (uint32_t sr : symbolRates)
        for (uint8_t pol = 0; pol <= 1; ++pol) add({0, sr, pol, 0, 0, -1});
    } else if (type == kTunerATSC) {
      add({0, 0, 6, 0, 0, -1});
    } else {
      // The third field is 8 above 227000 and 7 at or below it.
      add({0, 0, uint8_t(f > 227000 ? 8 : 7), 0, 0, -1});
    }
    // A zero step scans the single start frequency.
    if (step == 0) break;
  }
}

void RunToEnd(TScanRun& run, TPumpedMainQueue& queue, const std::function<bool()>& stop) {
  while (run.Running()) {
    // Each pump waits at most one second for a stop request or for the run to become ready.
    queue.PumpUntil([&] { return (stop && stop()) || run.Ready(SteadyMs()); }, std::chrono::seconds(1));
    // Stop is applied before Step, so that step ends the scanner and finishes the run.
    if (stop && stop()) run.Stop();
    run.Step(SteadyMs());
  }
}

}  // namespace orvane
