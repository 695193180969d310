#pragma once
#include <sys/ioctl.h>
// TSimDvbKernel: a scripted Linux DVB kernel for tests, behind IDvbKernel.
// It plays adapters with frontend, demux and dvr nodes and their sysfs
// identity:
// - the frontend locks on a transponder the script puts on air, after a
//   delay on the injected clock (a poll for frontend events moves the clock
//   to the lock, or by its timeout), reports statistics in the scales the
//   script gives, records every property list, tone, voltage, DiSEqC
//   command and burst, refuses a second read-write open (EBUSY) and can be
//   held by "another program";
// - the demux honours the TS tap filter (PID 0x2000 or single PIDs), and the
//   dvr plays a TS file (or bytes) of the tuned transponder, paced by its
//   PCR or as fast as it is read, starting over at its end;
// - errors on demand: the next dvr read fails (EOVERFLOW, EIO), an adapter
//   is unplugged (its nodes vanish, open descriptors fail with ENODEV, udev
//   sends "remove") and plugged in again ("add").
//
// Every descriptor it hands out is a real eventfd, so polls are real polls:
// a dvr is readable while data or an error waits for it.
#include <linux/dvb/frontend.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "devices/linuxdvb/dvb_kernel.h"
#include "devices/linuxdvb/dvb_tuning.h"
#include "platform/sys/unique_fd.h"

namespace orvane::test {

struct TSimFrontendSpec {
  int Adapter = 0;
  int Frontend = 0;
  std::string Name = "Sim DVB-S/S2";
  std::vector<uint32_t> Systems = {SYS_DVBS, SYS_DVBS2};
  fe_type Type = FE_QPSK;  // what FE_GET_INFO says
  uint32_t FrequencyMin = 950000, FrequencyMax = 2150000;
  uint32_t SymbolRateMin = 1000000, SymbolRateMax = 45000000;
  uint32_t Caps = FE_CAN_INVERSION_AUTO | FE_CAN_FEC_AUTO | FE_CAN_QPSK | FE_CAN_2G_MODULATION;
  bool AnswersEnumDelsys = true;  // older drivers do not
  // sysfs: "usb" (idVendor/idProduct/serial), "pci" (vendor/device/subsystem_*),
  // or "" for none.
  std::string Bus = "usb";
  uint16_t Vendor = 0x2040, Product = 0x8268;
  uint32_t Subsystem = 0;
  std::string Serial;
  std::string DevicePath = "pci0000:00/0000:00:14.0/usb1/1-2";  // below /sys/devices
};

// Statistics the frontend reports while locked (nothing: not available).
struct TSimStats {
  std::optional<int64_t> StrengthMilliDbm;
  std::optional<uint16_t> StrengthRelative;
  std::optional<int64_t> CnrMilliDb;
  std::optional<uint16_t> CnrRelative;
  std::optional<uint64_t> PreErrorBits, PreTotalBits, PostErrorBits, PostTotalBits, ErrorBlocks, TotalBlocks;
  // FE_READ_SIGNAL_STRENGTH / FE_READ_SNR (nothing: the call fails).
  std::optional<uint16_t> LegacyStrength, LegacySnr;
};

class TSimDvbKernel final : public IDvbKernel {
 public:
  // clock: lock delays and lock waits (null: a tune locks at once and a
  // poll for frontend events waits in real time).
  explicit TSimDvbKernel(TManualClock* clock = nullptr);
  ~TSimDvbKernel() override;

  // --- the script ---
  void AddFrontend(const TSimFrontendSpec& spec);
  // Tuning DTV_FREQUENCY to `frequency` (the value the tuner is given: kHz
  // for satellite, Hz for the others) locks; the dvr then plays the file
  // (empty: no data).
  void SetTransponder(int adapter, int frontend, uint32_t frequency, std::string tsFile = {});
  void SetTransponderData(int adapter, int frontend, uint32_t frequency, std::vector<uint8_t> ts);
  void SetLockDelay(int adapter, int frontend, int ms);
  void SetStats(int adapter, int frontend, const TSimStats& stats);
  // Another program holds the frontend: read-write opens fail with EBUSY.
  void SetBusy(int adapter, int frontend, bool busy);
  // Paced by the stream's PCR (default) or as fast as the dvr is read.
  void SetPaced(bool paced);
  // Bytes the dvr buffer holds before it runs over (EOVERFLOW); default 4 MiB.
  void SetDvrBufferSize(size_t bytes);
  // The next dvr read of the frontend fails with -error.
  void FailNextRead(int adapter, int frontend, int error);
  // The adapter's nodes vanish (open descriptors fail with ENODEV) and udev
  // says "remove"; Plug brings them back and says "add".
  void Unplug(int adapter);
  void Plug(int adapter);
  // udev is not there: OpenHotplugMonitor gives null.
  void SetNoUdev(bool none) { noUdev_ = none; }

  // --- what happened ---
  // "open /dev/dvb/adapter0/frontend0 rw", "busy ...", "close ...",
  // "voltage 13|18|off", "tone on|off", "diseqc E0 10 38 F3", "burst A|B",
  // "tune" (the list is in Tunes()), "buffer N", "filter PID", "add PID",
  // "remove PID", "start", "stop". Status and statistics reads are not
  // noted.
  std::vector<std::string> Calls() const;
  void ClearCalls();
  std::vector<TDtvProperties> Tunes() const;
  size_t OpenDescriptors() const;
  // Read-write opens tried (refused ones too).
  int WriteOpensOf(const std::string& path) const;
  uint64_t PacketsPlayed() const;  // packets handed out by dvr reads
  uint64_t Overruns() const;       // times the dvr buffer ran over (paced)

  // --- IDvbKernel ---
  int Open(const std::string& path, int flags) override;
  void Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  ssize_t Read(int fd, void* buffer, size_t size) override;
  int Poll(pollfd* fds, size_t count, int timeoutMs) override;
  std::vector<std::string> ListDir(const std::string& path) override;
  std::optional<std::string> ReadAttribute(const std::string& path) override;
  std::string RealPath(const std::string& path) override;
  std::unique_ptr<IDvbHotplugMonitor> OpenHotplugMonitor() override;

 private:
  struct TFrontend;
  struct TFile;
  struct TSource;
  struct TEvents;
  class TMonitor;

  TFrontend* FindLocked(int adapter, int frontend);
  void UpdateReadyLocked(TFile& dvr);
  void UpdateAllLocked();
  bool LockedNowLocked(TFrontend& fe);
  bool SourceActiveLocked(const TFrontend& fe) const;
  void ProduceLocked(TFrontend& fe, size_t wantBytes);
  int FrontendIoctlLocked(TFile& f, TFrontend& fe, unsigned long request, void* arg);
  int DemuxIoctlLocked(TFile& f, TFrontend& fe, unsigned long request, void* arg);
  void Note(std::string text);
  void Uevent(TDvbUevent::TAction action, const std::string& node);
  void FeederThread();

  TManualClock* clock_;
  mutable std::mutex lock_;
  std::condition_variable feederCv_;
  std::vector<std::unique_ptr<TFrontend>> frontends_;
  std::map<int, std::unique_ptr<TFile>> files_;
  std::vector<std::string> calls_;
  std::vector<TDtvProperties> tunes_;
  std::map<std::string, int> opens_;
  bool paced_ = true;
  size_t dvrBufferSize_ = 4u << 20;
  uint64_t packetsPlayed_ = 0, overruns_ = 0;
  bool noUdev_ = false;
  std::shared_ptr<TEvents> events_;
  bool stopFeeder_ = false;
  std::thread feeder_;
};

}  // namespace orvane::test
