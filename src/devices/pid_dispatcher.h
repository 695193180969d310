#pragma once
// TPidDispatcher: the data path of a device. It cuts what the device's data
// thread delivers into packets (si/ts_framer.h, one resynchronisation rule
// for the whole program), drops packets with the transport error bit, hands
// every packet to the packet receivers and then to the receivers registered
// for its PID, counts new PATs for the device, and counts every drop.
//
// The filter table: per PID a chain of receivers {callback, context,
// priority, count}, in descending priority (a new receiver goes after those
// of equal priority); adding the same callback and context again raises its
// count. At most MaxPIDs PIDs.
//
// Threads and locks: lock_ guards the filter table, the packet and block
// receivers, the framer and the PAT counter, and is held while receivers run
// (the data callback contract). The table may be changed from any thread; a
// change made from inside a receiver never touches the chain being walked: a
// removed receiver is only marked (and not called again), an add is refused
// with InsideReceiver so that the device posts it, or held until the packet
// is done (AddAfterDispatch). Which thread applies a change is the device's
// business (TDVBHardware); the dispatcher only keeps the table consistent.
// Counters may be read from any thread.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "devices/pat_counter.h"
#include "si/ts_framer.h"
#include "si/ts_packet.h"

namespace orvane {

constexpr size_t kDeliverBufferSize = 48128;  // 256 packets: the largest piece block receivers see
constexpr int kMaxDataReceivers = 10;
constexpr uint16_t kAllPids = 8191;  // in RemovePIDFilter: every PID of the receiver
constexpr uint16_t kMaxPid = 8191;

// A PID receiver: one whole packet (first byte 0x47, transport error bit clear).
using TPidCallback = void (*)(void* context, const uint8_t* packet);
// Packet receivers (each packet, length 188) and block receivers (each piece
// of delivered data, before it is cut into packets).
using TDataCallback = void (*)(void* context, const uint8_t* data, size_t length);

// Process-wide switch: while set, packet receivers are not called.
void SetDispatchSuspended(bool suspended);
bool DispatchSuspended();

class TPidDispatcher {
 public:
  // maxPids: how many PIDs the table may hold (1..8192; others: 8192).
  explicit TPidDispatcher(int32_t maxPids = 8192);
  TPidDispatcher(const TPidDispatcher&) = delete;
  TPidDispatcher& operator=(const TPidDispatcher&) = delete;

  // ---- filter table ----
  enum class TAddResult { Added, Refused, InsideReceiver };
  // Refused: bad PID or callback, or the table is full. InsideReceiver: called
  // from a receiver while a packet is dispatched; nothing was changed.
  TAddResult AddFilter(uint16_t pid, uint8_t priority, TPidCallback callback, void* context);
  // One reference of the receiver on pid, or every PID of it (kAllPids).
  // False when it was not registered. insideReceiver (when given) tells
  // whether the call came from a receiver.
  bool RemoveFilter(uint16_t pid, TPidCallback callback, void* context, bool* insideReceiver = nullptr);
  // Adds now, or after the packet being dispatched when called from inside a
  // receiver (a device with no queue to post the add to).
  void AddAfterDispatch(uint16_t pid, uint8_t priority, TPidCallback callback, void* context);
  // Removes every receiver of every PID (a receiver running now finishes).
  void Clear();
  bool IsFiltered(uint16_t pid) const;
  // The PIDs with at least one receiver, sorted.
  std::vector<uint16_t> FilteredPids() const;

  // ---- packet and block receivers: at most kMaxDataReceivers each, no duplicates ----
  bool AddPacketReceiver(TDataCallback callback, void* context);
  bool RemovePacketReceiver(TDataCallback callback, void* context);
  bool AddBlockReceiver(TDataCallback callback, void* context);
  bool RemoveBlockReceiver(TDataCallback callback, void* context);

  // ---- data thread ----
  // Any chunk; packets may be split anywhere between calls.
  void Deliver(std::span<const uint8_t> data);
  // One whole packet.
  void DispatchPacket(const uint8_t* packet);
  // Forgets a partial packet; the next byte starts a packet when it is the
  // sync byte (the device opened, the stream started anew).
  void ResetFraming();

  // ---- tuning state the device drives ----
  // While tuning, PID 0 packets are not counted as PATs.
  void SetTuning(bool tuning) { tuning_.store(tuning); }
  bool Tuning() const { return tuning_.load(); }
  // New complete PATs since the last tune (255 while a tune runs).
  uint8_t PatCount() const { return patCount_.load(); }
  void SetPatCount(uint8_t count) { patCount_.store(count); }
  // Forgets the last PAT, so that the next one counts as new.
  void ResetPat();
  bool DataSeen() const { return dataSeen_.load(std::memory_order_relaxed); }
  void ClearDataSeen() { dataSeen_.store(false); }
  // Clears the data-seen flag and waits until a packet arrives or the time
  // is spent; true when data arrived.
  bool WaitForData(int milliseconds);

  // ---- counters ----
  uint64_t Packets() const { return packets_.load(std::memory_order_relaxed); }
  // Packets dropped for their transport error bit.
  uint64_t ErrorPackets() const { return teiDropped_.load(std::memory_order_relaxed); }
  // Bytes passed over to find the packet grid, and how often it was lost.
  uint64_t SkippedBytes() const { return framer_.SkippedBytes(); }
  uint64_t SyncLosses() const { return framer_.SyncLosses(); }
  // Calls of receivers (PID, packet or block) that ended in an exception.
  uint64_t ReceiverFaults() const { return faults_.load(std::memory_order_relaxed); }
  // PAT sections the PAT counter could not use (bad CRC, broken assembly).
  uint64_t BadPatSections() const;

 private:
  struct TReceiver {
    TPidCallback Callback;
    void* Context;
    uint8_t Priority;
    int32_t Count;  // 0: removed while the chain was being walked
  };
  struct TChain {
    uint16_t Pid;
    std::vector<TReceiver> Receivers;
  };
  struct TDataReceiver {
    TDataCallback Callback = nullptr;
    void* Context = nullptr;
  };
  struct TPendingAdd {
    uint16_t Pid;
    uint8_t Priority;
    TPidCallback Callback;
    void* Context;
  };

  bool AddLocked(uint16_t pid, uint8_t priority, TPidCallback callback, void* context);
  void CompactLocked();
  void DispatchLocked(const uint8_t* packet);
  void ApplyPendingLocked();
  void MarkDataSeen();
  template <typename F>
  void Guarded(F&& call);

  const int32_t maxPids_;

  // Guarded by lock_.
  mutable std::recursive_mutex lock_;
  std::vector<std::unique_ptr<TChain>> chains_;
  std::array<TChain*, kMaxPid + 1> byPid_{};
  bool dispatching_ = false;
  bool compactPending_ = false;
  bool receiverCompact_ = false;
  std::vector<TPendingAdd> pending_;  // adds made inside a receiver, applied after the packet
  std::array<TDataReceiver, kMaxDataReceivers> packetReceivers_{};
  std::array<TDataReceiver, kMaxDataReceivers> blockReceivers_{};
  int packetReceiverCount_ = 0, blockReceiverCount_ = 0;
  TTsFramer framer_;
  TPatCounter pat_;

  std::atomic<bool> tuning_{false};
  std::atomic<uint8_t> patCount_{0};
  std::atomic<bool> dataSeen_{false};
  // WaitForData sleeps on dataCv_; the data thread signals it once per
  // cleared flag, not per packet.
  std::mutex dataLock_;
  std::condition_variable dataCv_;

  std::atomic<uint64_t> packets_{0}, teiDropped_{0}, faults_{0};
};

}  // namespace orvane
