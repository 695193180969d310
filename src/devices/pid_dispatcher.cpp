/*
 * Cuts delivered transport stream into 188-byte packets and sends each one on. Packets with the
 * transport error bit are dropped, and PID 0 packets feed the PAT counter. Each packet goes first
 * to the packet receivers and then to the priority-ordered chain registered for its PID. One
 * recursive lock guards the table, the receiver arrays and the framer, and it stays held while
 * receivers run. A change made from inside a receiver is only marked (count 0, null callback) or
 * queued in pending_. DispatchLocked applies it after the walk, through CompactLocked and
 * ApplyPendingLocked.
 */
#include "devices/pid_dispatcher.h"

#include <algorithm>
#include <chrono>

namespace orvane {

namespace {
// Relaxed ordering: a change is seen by the data thread at some later packet, and it only gates
// packet receivers.
std::atomic<bool> g_dispatchSuspended{false};
}  // namespace

void SetDispatchSuspended(bool s) { g_dispatchSuspended.store(s, std::memory_order_relaxed); }
bool DispatchSuspended() { return g_dispatchSuspended.load(std::memory_order_relaxed); }

// Values outside 1..8192 become 8192: 0 or -5 give 8192, while 100 stays 100.
TPidDispatcher::TPidDispatcher(int32_t maxPids) : maxPids_(maxPids > 0 && maxPids <= kMaxPid + 1 ? maxPids : kMaxPid + 1) {
  // Leaves the framer in the same state ResetFraming gives.
  framer_.Reset(true);
}

// Runs one receiver call; an exception it raises is counted, never passed on
// (the data thread must go on with the next receiver and packet).
template <typename F>
void TPidDispatcher::Guarded(F&& call) {
  try {
    call();
  } catch (...) {
    faults_.fetch_add(1, std::memory_order_relaxed);
  }
}

// ---------------------------------------------------------------- filter table

TPidDispatcher::TAddResult TPidDispatcher::AddFilter(uint16_t pid, uint8_t priority, TPidCallback cb, void* ctx) {
  if (pid > kMaxPid || !cb) return TAddResult::Refused;
  std::lock_guard<std::recursive_mutex> g(lock_);
  // The data thread holds lock_ for the whole walk, so another thread blocks on the lock until the
  // walk ends. Only a call made from inside a receiver can see dispatching_ true here.
  if (dispatching_) return TAddResult::InsideReceiver;
  return AddLocked(pid, priority, cb, ctx) ? TAddResult::Added : TAddResult::Refused;
}

void TPidDispatcher::AddAfterDispatch(uint16_t pid, uint8_t priority, TPidCallback cb, void* ctx) {
  if (pid > kMaxPid || !cb) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  // The queue is drained by ApplyPendingLocked once the current packet is done.
  if (dispatching_)
    pending_.push_back(TPendingAdd{pid, priority, cb, ctx});
  else
    AddLocked(pid, priority, cb, ctx);
}

bool TPidDispatcher::AddLocked(uint16_t pid, uint8_t priority, TPidCallback cb, void* ctx) {
  TChain* chain = byPid_[pid];
  if (!chain) {
    // maxPids_ limits the number of chains, not the number of receivers per chain.
    if (static_cast<int32_t>(chains_.size()) >= maxPids_) return false;
    // The table grows in steps of 32 entries.
    if (chains_.size() == chains_.capacity()) chains_.reserve(chains_.size() + 32);
    // Chains are heap objects, so the pointers in byPid_ stay valid when chains_ reallocates.
    chains_.push_back(std::make_unique<TChain>());
    chain = chains_.back().get();
    chain->Pid = pid;
    byPid_[pid] = chain;
  }
  auto& rs = chain->Receivers;
  for (auto& r : rs) {
    // An entry with Count 0 was removed during a walk and is not revived. A fresh entry is
    // inserted instead, and the old one goes at compaction.
    if (r.Callback == cb && r.Context == ctx && r.Count > 0) {
      ++r.Count;
      return true;
    }
  }
  // The new receiver goes before the first one of lower priority. With priorities [5,5,3], a new 5
  // lands at index 2, after both 5s.
  auto at = std::find_if(rs.begin(), rs.end(), [&](const TReceiver& r) { return r.Priority < priority; });
  rs.insert(at, TReceiver{cb, ctx, priority, 1});
  return true;
}

bool TPidDispatcher::RemoveFilter(uint16_t pid, TPidCallback cb, void* ctx, bool* insideReceiver) {
  // Set first, so the early returns below also report false.
  if (insideReceiver) *insideReceiver = false;
  if (pid > kMaxPid || !cb) return false;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (insideReceiver) *insideReceiver = dispatching_;
  // An add held back inside a receiver must not come back after the removal.
  std::erase_if(pending_, [&](const TPendingAdd& a) {
    return a.Callback == cb && a.Context == ctx && (pid == kAllPids || a.Pid == pid);
  });
  bool found = false;
  // With all set, every match is zeroed. Otherwise only the first match loses one reference (Count
  // 3 becomes 2). An entry reaching 0 stays in place and is skipped by DispatchLocked until
  // compaction.
  auto removeIn = [&](TChain& chain, bool all) {
    for (auto& r : chain.Receivers) {
      if (r.Callback == cb && r.Context == ctx && r.Count > 0) {
        r.Count = all ? 0 : r.Count - 1;
        found = true;
        if (r.Count == 0) compactPending_ = true;
        if (!all) return;
      }
    }
  };
  if (pid == kAllPids) {
    for (auto& c : chains_) removeIn(*c, true);
  } else if (TChain* c = byPid_[pid]) {
    removeIn(*c, false);
  }
  // While a walk runs, compaction waits; DispatchLocked runs it after the walk.
  if (!dispatching_ && compactPending_) CompactLocked();
  return found;
}

void TPidDispatcher::CompactLocked() {
  compactPending_ = false;
  for (auto& c : chains_) std::erase_if(c->Receivers, [](const TReceiver& r) { return r.Count <= 0; });
  // A chain left with no receivers is dropped, and its byPid_ slot is cleared so later packets of
  // that PID find no chain.
  std::erase_if(chains_, [this](const std::unique_ptr<TChain>& c) {
    if (!c->Receivers.empty()) return false;
    byPid_[c->Pid] = nullptr;
    return true;
  });
}

void TPidDispatcher::Clear() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  pending_.clear();
  // Inside a receiver only the counts are zeroed; the vectors are freed after the packet.
  if (dispatching_) {
    for (auto& c : chains_)
      for (auto& r : c->Receivers) r.Count = 0;
    compactPending_ = true;
    return;
  }
  chains_.clear();
  byPid_.fill(nullptr);
  compactPending_ = false;
}

bool TPidDispatcher::IsFiltered(uint16_t pid) const {
  if (pid > kMaxPid) return false;
  std::lock_guard<std::recursive_mutex> g(lock_);
  const TChain* c = byPid_[pid];
  // Only live receivers count, so a chain holding nothing but marked entries reports false.
  return c && std::any_of(c->Receivers.begin(), c->Receivers.end(), [](const TReceiver& r) { return r.Count > 0; });
}

std::vector<uint16_t> TPidDispatcher::FilteredPids() const {
  std::vector<uint16_t> out;
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (const auto& c : chains_)
    if (std::any_of(c->Receivers.begin(), c->Receivers.end(), [](const TReceiver& r) { return r.Count > 0; }))
      out.push_back(c->Pid);
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------- packet and block receivers

bool TPidDispatcher::AddPacketReceiver(TDataCallback cb, void* ctx) {
  if (!cb) return false;
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Duplicates are checked before capacity, so a duplicate is refused even when the array is full.
  for (int i = 0; i < packetReceiverCount_; ++i)
    if (packetReceivers_[i].Callback == cb && packetReceivers_[i].Context == ctx) return false;
  if (packetReceiverCount_ >= kMaxDataReceivers) return false;
  packetReceivers_[packetReceiverCount_++] = {cb, ctx};
  return true;
}

bool TPidDispatcher::RemovePacketReceiver(TDataCallback cb, void* ctx) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (int i = 0; i < packetReceiverCount_; ++i) {
    if (packetReceivers_[i].Callback == cb && packetReceivers_[i].Context == ctx) {
      // The walk in DispatchLocked skips null slots and packs the array afterwards.
      if (dispatching_) {
        // The list is being walked: mark the slot, it is freed after the packet.
        packetReceivers_[i].Callback = nullptr;
        receiverCompact_ = true;
        return true;
      }
      // Shifts the later entries down, keeping their order: removing index 1 of [A,B,C] leaves
      // [A,C].
      std::copy(packetReceivers_.begin() + i + 1, packetReceivers_.begin() + packetReceiverCount_,
                packetReceivers_.begin() + i);
      packetReceivers_[--packetReceiverCount_] = {};
      return true;
    }
  }
  return false;
}

bool TPidDispatcher::AddBlockReceiver(TDataCallback cb, void* ctx) {
  if (!cb) return false;
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (int i = 0; i < blockReceiverCount_; ++i)
    if (blockReceivers_[i].Callback == cb && blockReceivers_[i].Context == ctx) return false;
  if (blockReceiverCount_ >= kMaxDataReceivers) return false;
  blockReceivers_[blockReceiverCount_++] = {cb, ctx};
  return true;
}

bool TPidDispatcher::RemoveBlockReceiver(TDataCallback cb, void* ctx) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (int i = 0; i < blockReceiverCount_; ++i) {
    if (blockReceivers_[i].Callback == cb && blockReceivers_[i].Context == ctx) {
      // Block receivers are shifted out at once, with no deferred marking.
      std::copy(blockReceivers_.begin() + i + 1, blockReceivers_.begin() + blockReceiverCount_,
                blockReceivers_.begin() + i);
      blockReceivers_[--blockReceiverCount_] = {};
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- data path

void TPidDispatcher::ResetFraming() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  framer_.Reset(true);
}

void TPidDispatcher::ResetPat() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  pat_.Reset();
}

uint64_t TPidDispatcher::BadPatSections() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return pat_.BadSections();
}

void TPidDispatcher::MarkDataSeen() {
  // exchange lets only the first packet after a clear do the notify. Locking dataLock_ around it
  // keeps the wake from slipping between WaitForData's predicate check and its sleep.
  if (dataSeen_.exchange(true)) return;
  std::lock_guard<std::mutex> g(dataLock_);
  dataCv_.notify_all();
}

bool TPidDispatcher::WaitForData(int ms) {
  dataSeen_.store(false);
  std::unique_lock<std::mutex> g(dataLock_);
  // A negative time counts as 0: WaitForData(-5) returns at once with the flag's current value.
  return dataCv_.wait_for(g, std::chrono::milliseconds(std::max(ms, 0)), [this] { return dataSeen_.load(); });
}

void TPidDispatcher::DispatchPacket(const uint8_t* packet) {
  // A packet without the sync byte is ignored and not counted.
  if (packet[0] != kTsSyncByte) return;
  if (TsError(packet)) {
    teiDropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  DispatchLocked(packet);
  packets_.fetch_add(1, std::memory_order_relaxed);
}

void TPidDispatcher::Deliver(std::span<const uint8_t> data) {
  if (data.empty()) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  uint64_t delivered = 0, errors = 0;
  auto onPacket = [&](const uint8_t* p) {
    if (TsError(p)) {
      ++errors;
      return;
    }
    DispatchLocked(p);
    ++delivered;
  };
  // Block receivers see the data in pieces of at most kDeliverBufferSize
  // bytes, each before its packets are dispatched.
  while (!data.empty()) {
    // 100000 bytes arrive as pieces of 48128, 48128 and 3744.
    const std::span<const uint8_t> piece = data.first(std::min(data.size(), kDeliverBufferSize));
    data = data.subspan(piece.size());
    for (int i = 0; i < blockReceiverCount_; ++i) {
      const TDataReceiver r = blockReceivers_[i];
      Guarded([&] { r.Callback(r.Context, piece.data(), piece.size()); });
    }
    // The framer keeps a partial packet between pieces and calls onPacket for each whole one.
    framer_.Feed(piece, onPacket);
  }
  // Counters are updated once per Deliver call rather than once per packet.
  if (delivered) packets_.fetch_add(delivered, std::memory_order_relaxed);
  if (errors) teiDropped_.fetch_add(errors, std::memory_order_relaxed);
}

void TPidDispatcher::DispatchLocked(const uint8_t* p) {
  // Suspension skips only packet receivers; the data-seen flag, PAT counting and the PID chain
  // still run.
  if (packetReceiverCount_ > 0 && !DispatchSuspended()) {
    dispatching_ = true;
    for (int i = 0; i < packetReceiverCount_; ++i) {
      const TDataReceiver r = packetReceivers_[i];
      if (!r.Callback) continue;
      Guarded([&] { r.Callback(r.Context, p, kTsPacketSize); });
    }
    dispatching_ = false;
    if (receiverCompact_) {
      receiverCompact_ = false;
      // Packs the live slots in order: [A,null,C] becomes [A,C] with count 2.
      int k = 0;
      for (int i = 0; i < packetReceiverCount_; ++i)
        if (packetReceivers_[i].Callback) packetReceivers_[k++] = packetReceivers_[i];
      for (int i = k; i < packetReceiverCount_; ++i) packetReceivers_[i] = {};
      packetReceiverCount_ = k;
    }
  }
  if (!dataSeen_.load(std::memory_order_relaxed)) MarkDataSeen();
  const uint16_t pid = TsPid(p);
  if (pid == kPatPid && !tuning_.load(std::memory_order_relaxed)) {
    if (pat_.Feed(p)) {
      const uint8_t c = patCount_.load();
      // The count stops at 254: 253 becomes 254, and later PATs leave it there.
      if (c < 254) patCount_.store(static_cast<uint8_t>(c + 1));
    }
  }
  TChain* chain = byPid_[pid];
  if (!chain) {
    // Queued adds are applied even when this PID has no chain, so they never wait for a filtered
    // packet.
    if (!pending_.empty()) ApplyPendingLocked();
    return;
  }
  dispatching_ = true;
  const size_t n = chain->Receivers.size();
  for (size_t i = 0; i < n; ++i) {
    // The reference stays valid because nothing is erased or inserted during the walk; removals
    // only zero Count.
    const TReceiver& r = chain->Receivers[i];
    if (r.Count <= 0) continue;
    Guarded([&] { r.Callback(r.Context, p); });
  }
  dispatching_ = false;
  // Compaction runs first, so empty chains are gone before pending adds rebuild them.
  if (compactPending_) CompactLocked();
  if (!pending_.empty()) ApplyPendingLocked();
}

void TPidDispatcher::ApplyPendingLocked() {
  std::vector<TPendingAdd> adds;
  // Swapping empties pending_ before the adds run. An add refused because the table is full is
  // dropped without a report.
  adds.swap(pending_);
  for (const auto& a : adds) AddLocked(a.Pid, a.Priority, a.Callback, a.Context);
}

}  // namespace orvane
