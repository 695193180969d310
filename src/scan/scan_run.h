#pragma once
// TScanRun: one scan over a list of transponders, as a state machine the
// main thread steps (a timer in the window, the command loop in the CLI):
// tune, PAT, PMT batches, SDT, store, next. Nothing in it blocks or runs a
// nested message loop; Stop ends it at the next step, keeping what was found.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channels/channel_list.h"
#include "common/main_queue.h"
#include "scan/scanner.h"
#include "scan/store_results.h"
#include "scan/transponder_list.h"

namespace orvane {

class TDVBHardware;

struct TScanRequest {
  TTuningRecord Base;  // tuner type, DiSEqC, orbital position
  int32_t Lof1 = 9750, Lof2 = 10600, Switch = 11700;
  std::vector<TTransponder> Entries;
  // Per entry (when not empty): entries with the same try group are tries
  // of one frequency; once one finds a PAT the rest of its group is skipped.
  std::vector<int> TryGroups;
  bool Network = false;  // follow the NIT to transponders not listed
  TStoreOptions Store;
  int TimeFactor = 1;
};

struct TTransponderResult {
  TTuningRecord Record;
  bool Tuned = false;
  bool Locked = false;  // a PAT was found
  bool Pmt = false, Sdt = false;
  uint16_t Tsid = 0, Onid = 0;
  std::vector<TScanService> Services;  // with video or audio
  TStoreCounts Counts;
  bool FromNetwork = false;
};

class TScanRun {
 public:
  TScanRun(TDVBHardware& device, TChannelList& list, TScanRequest request);
  ~TScanRun();

  // Advances the scan; false once it has ended.
  bool Step(int64_t nowMs);
  // Whether Step has something to do now (a stage over or a state change).
  bool Ready(int64_t nowMs);
  void Stop() { stopped_ = true; }
  bool Running() const { return state_ != TState::Done; }
  bool Stopped() const { return stopped_; }

  // Progress: transponders walked and to walk (the walk grows with the NIT).
  int Index() const { return int(index_); }
  int Total() const { return int(walk_.size()); }
  const std::vector<TTransponderResult>& Results() const { return results_; }
  int ServicesFound() const { return servicesFound_; }
  int Added() const { return added_; }
  int Updated() const { return updated_; }
  // The record of a transponder entry as the scan tunes it.
  TTuningRecord RecordFor(const TTransponder& t) const;

  // Called on the stepping thread.
  std::function<void(const TTuningRecord&)> OnTuning;
  std::function<void(const TTransponderResult&)> OnTransponder;

 private:
  enum class TState : uint8_t { Tune, Pat, Pmt, Sdt, Store, Done };
  struct TWalkItem {
    TTransponder Entry;
    bool FromNetwork = false;
    int Group = -1;
  };
  void Finish(bool locked);
  void AddNetworkTransponders();

  TDVBHardware& device_;
  TChannelList& list_;
  TScanRequest request_;
  std::vector<TWalkItem> walk_;
  size_t index_ = 0;
  TState state_ = TState::Tune;
  std::unique_ptr<TScanner> scanner_;
  TTransponderResult current_;
  std::vector<TTransponderResult> results_;
  int servicesFound_ = 0, added_ = 0, updated_ = 0;
  bool stopped_ = false;
};

// The tries of a manual range scan, from start to end (inclusive) by step,
// in the frequency unit of the type: cable tries QAM 0..5 and satellite
// polarisation 0 then 1 for each symbol rate; terrestrial takes bandwidth 8
// above 227000 kHz, else 7; ATSC 6. Each frequency is one try group. At most
// 10000 tries; nothing when the range or step is unusable or a satellite or
// cable range has no symbol rate.
void BuildRangeScan(TScanRequest& request, uint32_t start, uint32_t end, uint32_t step,
                    const std::vector<uint32_t>& symbolRates);

// Steps a run to its end on a pumped queue, waking on the queue's items and
// every few milliseconds (the command line and tests). `stop`, when set and
// true, stops the run at the next step.
void RunToEnd(TScanRun& run, TPumpedMainQueue& queue, const std::function<bool()>& stop = {});

}  // namespace orvane
