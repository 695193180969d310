#pragma once
// TPMTParser: follows one service's PAT -> PMT (and SDT) while it plays,
// keeps the PMT summary current and tells its owner through the main queue.
//
// Threads: PushPacket and the section handlers run on the device data thread
// under the device packet lock. Start, Reset, BuildCaPmt and applying the summary to a
// channel (channels/pmt_apply.h)
// run on the owner's thread, which holds the same lock around Start. After a
// notification the parser is `waiting`: it leaves PAT, PMT and SDT alone until
// the owner has read `Info()` and called Acknowledge, so that read needs no
// lock. `waiting` itself is atomic.
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/main_queue.h"
#include "si/pmt_info.h"
#include "si/si_section.h"

namespace orvane {

// The program's notification message and its codes (wParam); lParam carries
// the parser's Id(), never a pointer.
constexpr uint32_t kNotifyMessage = 0xB2C2;
constexpr uint64_t kNotifyPmtDecoded = 1332;
constexpr uint64_t kNotifyPmtPidChanged = 1335;

class TPMTParser {
 public:
  // Without a queue or receiver the owner polls PushPacket's result instead
  // and the parser never waits for an acknowledge.
  explicit TPMTParser(IMainQueue* queue = nullptr, ReceiverId notify = kNoReceiver);
  ~TPMTParser();
  TPMTParser(const TPMTParser&) = delete;
  TPMTParser& operator=(const TPMTParser&) = delete;

  // Unique per process; the notifications carry it as lParam.
  int64_t Id() const { return id_; }
  void SetNotify(IMainQueue* queue, ReceiverId notify) { queue_ = queue; notify_ = notify; }

  void Reset();
  // Starts following a service; `name` is the channel name. (A channel
  // record starts it through StartPmtFollower in channels/pmt_apply.h.)
  void Start(uint16_t serviceId, uint16_t pmtPid, uint16_t transportStreamId, uint16_t originalNetworkId,
             uint8_t mode, std::string_view name);

  // Routes one 188-byte packet by PID (0, the PMT PID, 0x11). Returns true
  // once after a PMT was decoded.
  bool PushPacket(const uint8_t* packet);
  // The owner has handled a notification.
  void Acknowledge() { waiting_ = false; }

  bool HasAudioPid(uint16_t pid) const { return info_.HasAudioPid(pid); }

  // The CA PMT body (EN 50221, without tag and length) from the last PMT.
  // Returns its length, or 0 when there is no PMT yet or `out` is too small.
  size_t BuildCaPmt(std::span<uint8_t> out, bool programLevelOnly) const;
  std::vector<uint8_t> BuildCaPmt(bool programLevelOnly) const;

  const TPmtInfo& Info() const { return info_; }
  uint16_t TransportStreamId() const { return transportStreamId_; }
  uint16_t OriginalNetworkId() const { return originalNetworkId_; }
  uint8_t Mode() const { return mode_; }
  bool Waiting() const { return waiting_; }
  bool PmtReceived() const { return pmtReceived_; }
  // The last teletext or VBI teletext descriptor of the PMT (tag, length, body).
  const std::vector<uint8_t>& TeletextDescriptor() const { return teletextDescriptor_; }

  const TPATSection& PatFilter() const { return pat_; }
  const TPMTSection& PmtFilter() const { return pmt_; }
  const TSDTSection& SdtFilter() const { return sdt_; }
  const TPMTSection& LastPmt() const { return lastPmt_; }

 private:
  bool OnPat(TSISection& f, std::span<const uint8_t> s);
  bool OnPmt(TSISection& f, std::span<const uint8_t> s);
  bool OnSdt(TSISection& f, std::span<const uint8_t> s);
  void Notify(uint64_t code);

  int64_t id_;
  IMainQueue* queue_ = nullptr;
  ReceiverId notify_ = kNoReceiver;
  uint16_t transportStreamId_ = 0;
  uint16_t originalNetworkId_ = 0;
  uint8_t mode_ = 0;
  std::atomic<bool> waiting_{false};
  bool pmtReceived_ = false;
  bool newPmt_ = false;
  TPmtInfo info_;
  std::vector<uint8_t> teletextDescriptor_;
  TPATSection pat_{1024};
  TPMTSection pmt_{0, 0xFFFF, 1024};
  TSDTSection sdt_{false, 1024};
  TPMTSection lastPmt_{0, 0xFFFF, 1024};
};

}  // namespace orvane
