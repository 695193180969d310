#pragma once
// TLinuxTunerBackend: a tuner on the Linux DVB API v5, behind ITunerBackend.
//
// - Open takes the frontend read-write (EBUSY: another program has it; the
//   open fails at once and says "in use", it is never retried here), the
//   demux (with a large buffer) and the dvr, and starts the data thread.
// - Tune sends one FE_SET_PROPERTY (DTV_CLEAR ... DTV_TUNE) and waits for
//   lock: FE_READ_STATUS, and poll on the frontend's events in between,
//   until the lock timeout of the injected clock has passed.
// - The stream: one TS tap filter on the demux, either the whole transponder
//   (PID 0x2000) or the wanted PIDs (DMX_ADD_PID / DMX_REMOVE_PID); a
//   frontend that cannot take them all falls back to the whole transponder.
// - The data thread polls the dvr and an eventfd that stops it, reads whole
//   packets and hands them to the sink. A read error or a lost buffer
//   (EOVERFLOW) is counted and the stream goes on; a device that is gone
//   (ENODEV, or a dvr that fails without end) ends the thread and reports
//   the loss once.
// - Satellite equipment: FE_SET_VOLTAGE, FE_SET_TONE,
//   FE_DISEQC_SEND_MASTER_CMD, FE_DISEQC_SEND_BURST.
// - Signal: FE_READ_STATUS and the DTV_STAT_* statistics, falling back to
//   FE_READ_SIGNAL_STRENGTH and FE_READ_SNR.
//
// Threads: every call but the counters comes from the device's creating
// thread; the data thread only reads the dvr and calls the sink (and the
// loss handler). Every descriptor is held by a TKernelFd or a TUniqueFd.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "devices/linuxdvb/dvb_adapter.h"
#include "devices/linuxdvb/dvb_kernel.h"
#include "devices/linuxdvb/dvb_tuning.h"
#include "devices/tuner_backend.h"
#include "platform/sys/unique_fd.h"

namespace orvane {

constexpr uint16_t kWholeTransponderPid = 0x2000;

struct TLinuxTunerOptions {
  int LockTimeoutMs = 3000;
  // Deliver the whole transponder (PID 0x2000) rather than the wanted PIDs.
  bool WholeTransponder = true;
  // Most PIDs programmed one by one before falling back to the whole
  // transponder (0: 32).
  int MaxPids = 0;
  uint32_t DemuxBufferSize = 8u << 20;
  TCableAnnex Annex = TCableAnnex::Auto;
  const IClock* Clock = nullptr;  // lock timeouts; null: the steady clock
};

// Why an Open failed.
enum class TTunerOpenError { None, NoNode, InUse, Gone, Failed };

class TLinuxTunerBackend : public ITunerBackend {
 public:
  // Builds the property list of a record for the frontend's delivery systems
  // (the tuner device puts its vendor slots here).
  using TMapper = std::function<TDtvProperties(const TTuningRecord& record, const TDvbFrontendInfo& frontend)>;

  TLinuxTunerBackend(IDvbKernel& kernel, TLinuxTunerOptions options = {});
  ~TLinuxTunerBackend() override;

  // The frontend Open takes (from the adapter table, just before Open).
  void SetFrontend(std::optional<TDvbFrontendInfo> frontend) { frontend_ = std::move(frontend); }
  const std::optional<TDvbFrontendInfo>& Frontend() const { return frontend_; }
  void SetMapper(TMapper mapper) { mapper_ = std::move(mapper); }
  // Called once on the data thread when the device is gone.
  void SetLostHandler(std::function<void()> handler) { onLost_ = std::move(handler); }
  const TLinuxTunerOptions& Options() const { return options_; }

  bool Open(ITunerSink& sink) override;
  void Close() override;
  bool Tune(const TTuningRecord& record, bool sendDiSEqC) override;
  bool StartStream() override;
  bool StopStream() override;
  bool ApplyFilters(std::span<const uint16_t> pids) override;
  TSignalStatus Signal() override;
  bool GetPLPInfo(int& current, std::vector<int>& ids) override;
  bool SendDiSEqC(std::span<const uint8_t> message) override;
  bool SendToneBurst(TToneBurst burst) override;
  bool SetTone(bool on) override;
  bool SetVoltage(TLnbVoltage voltage) override;

  // Sends a property list and waits for lock; false when the frontend
  // refused the list or did not lock in time.
  bool TuneProperties(const TDtvProperties& list);
  // Statistics now (FE_READ_STATUS and DTV_STAT_*).
  TDvbSignalStats ReadStats();
  bool IsOpen() const { return frontendFd_.Valid(); }

  TTunerOpenError OpenError() const { return openError_; }
  const std::string& LastError() const { return lastError_; }
  // Whole transponder (PID 0x2000) programmed now.
  bool DeliversWholeTransponder() const { return whole_; }

  // Counters (any thread).
  uint64_t BytesRead() const { return bytes_.load(); }
  uint64_t Overflows() const { return overflows_.load(); }      // EOVERFLOW reads
  uint64_t ReadErrors() const { return readErrors_.load(); }    // other failed reads
  uint64_t DiscardedBytes() const { return discarded_.load(); } // read while a tune ran
  uint64_t FilterFallbacks() const { return fallbacks_.load(); }
  bool Lost() const { return lost_.load(); }
  bool ThreadRunning() const { return running_.load(); }

 private:
  void DataThread();
  void StopThread();
  bool ProgramFilters();
  bool SetWhole();
  bool WaitForLock();
  int64_t Now() const;
  bool FrontendIoctl(unsigned long request, void* arg, const char* what);
  bool FrontendValue(unsigned long request, unsigned long value, const char* what);

  IDvbKernel& kernel_;
  TLinuxTunerOptions options_;
  std::optional<TDvbFrontendInfo> frontend_;
  TMapper mapper_;
  std::function<void()> onLost_;

  TKernelFd frontendFd_, demuxFd_, dvrFd_;
  sys::TUniqueFd stopFd_;
  std::thread thread_;
  ITunerSink* sink_ = nullptr;

  bool streaming_ = false;
  bool whole_ = true;
  bool filterSet_ = false;        // a TS tap filter is programmed
  std::set<uint16_t> pids_;       // programmed one by one
  std::vector<uint16_t> wanted_;  // last ApplyFilters

  TTunerOpenError openError_ = TTunerOpenError::None;
  std::string lastError_;

  std::atomic<bool> tuning_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> lost_{false};
  std::atomic<uint64_t> bytes_{0}, overflows_{0}, readErrors_{0}, discarded_{0}, fallbacks_{0};
};

}  // namespace orvane
