#pragma once
// TRTSPNetworkStream (device class 4): a network tuner server driven through
// RTSP with SAT>IP query strings. The tuner part is TRTSPTunerBackend: the
// control connection (TRTSPSend), SETUP/PLAY/OPTIONS/TEARDOWN, the PID set
// sent with PLAY, the session keep-alive, the RTP receiver (UDP with
// reordering, or TCP from the recording service) and the RTCP signal
// reports.
//
// Threads: the device's operations run on its creating (main) thread; the RTP
// receiver and the RTCP thread have threads of their own, the keep-alive runs
// on the timer's thread and shares the client with PLAY (the timer is
// disabled for a PLAY). Level and lock are atomics the RTCP thread writes.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/dvb_hardware.h"
#include "devices/tuner_backend.h"
#include "network/network_config.h"
#include "network/network_stream.h"
#include "network/rtsp_client.h"
#include "network/thread_timer.h"

namespace orvane {

// A server found by its UDN: address and RTSP port.
struct TFoundServer {
  std::string Address;
  uint16_t Port = 554;
};
// Finds a server by UDN when the stored address does not answer (the one-shot
// search of the discovery); nothing when none answered.
using TServerFinder = std::function<std::optional<TFoundServer>(const std::string& udn, uint16_t port)>;

// What the backend needs to know of its device at tuning time.
struct TRTSPDeviceView {
  std::function<uint8_t()> OwnerKinds;  // bit mask of the owner kinds present
  THardwareOptions Options;
};

class TRTSPTunerBackend : public TNetworkBackend {
 public:
  static constexpr const char* kRecordingServiceName = "Quenmarlo Recording Service";

  TRTSPTunerBackend(TRTSPConfig config, TRTSPDeviceView view, TServerFinder finder = {});
  ~TRTSPTunerBackend() override;

  bool Open(ITunerSink& sink) override;
  void Close() override;
  bool Tune(const TTuningRecord& record, bool sendDiSEqC) override;
  bool UpdateTuning(const TTuningRecord& record) override;
  bool StartStream() override;
  bool StopStream() override;
  bool ApplyFilters(std::span<const uint16_t> pids) override;
  TSignalStatus Signal() override;

  // The query a Tune would send (without "pids="), for tests and logs.
  std::string TuneQuery(const TTuningRecord& record) const;
  const std::string& BaseUrl() const { return baseUrl_; }
  const std::string& SessionId() const;
  bool Playing() const { return playing_.load(); }
  int ServerType() const { return serverType_; }
  uint16_t RtpPort() const { return rtpPort_; }
  const std::vector<uint16_t>& SentPids() const { return sent_; }
  const std::string& PendingParameter() const { return pending_; }
  int KeepAliveIntervalMs() const { return timer_ ? timer_->Interval() : 0; }
  uint64_t KeepAlives() const { return timer_ ? timer_->Calls() : 0; }
  uint64_t RtcpReports() const { return rtcpReports_; }
  uint64_t BadRtcpReports() const { return badRtcp_; }
  // The address the server was found at by its UDN in this session (empty
  // when the stored one answered).
  const std::string& FoundAddress() const { return foundAddress_; }
  TRTSPSend* Client() const { return client_.get(); }
  TReceiverStats ReceiverStats() const override;

 private:
  bool Request(const std::string& method, const std::string& url, const std::vector<std::string>& extra = {});
  bool Play(const std::string& query);
  void KeepAlive();
  bool ChoosePorts();
  void RtcpLoop();
  std::unique_ptr<TRTSPSend> NewClient() const;
  bool Scanning() const;
  bool NoCiOwner() const;

  TRTSPConfig config_;
  TRTSPDeviceView view_;
  TServerFinder finder_;
  int serverType_ = 0;
  std::string address_;
  uint16_t port_ = 554;
  std::string baseUrl_;
  std::string foundAddress_;
  ITunerSink* sink_ = nullptr;
  bool streamOn_ = true;  // StartStream/StopStream
  std::atomic<bool> playing_{false};  // the keep-alive thread clears it on a lost connection
  std::string pending_;
  std::vector<uint16_t> sent_;
  std::unique_ptr<TRTSPSend> client_;
  std::unique_ptr<TThreadTimer> timer_;
  uint16_t rtpPort_ = 0;
  sys::TUniqueFd rtpSocket_, rtcpSocket_;
  std::unique_ptr<INetworkReceiver> receiver_;
  sys::TStopEvent rtcpStop_;
  std::thread rtcpThread_;
  std::atomic<int> level_{0};
  std::atomic<bool> locked_{false};
  std::atomic<uint64_t> rtcpReports_{0}, badRtcp_{0};
};

class TRTSPNetworkStream : public TNetworkStream {
 public:
  TRTSPNetworkStream(const TDeviceEntry& entry, IMainQueue* queue = nullptr, TServerFinder finder = {});
  TRTSPTunerBackend& Rtsp() const { return static_cast<TRTSPTunerBackend&>(*Backend()); }
  int SignalLevel() override;
};

// The class of TRTSPNetworkStream (DeviceType 4).
class TRTSPNetworkClass : public TDeviceClass {
 public:
  std::string_view ClassName() const override { return "TRTSPNetworkStream"; }
  std::string_view ClassID() const override { return "{A07C842F-2E5B-48FA-BCA5-40E6C163B312}"; }
  uint8_t DeviceType() const override { return 4; }
  std::unique_ptr<TDVBHardware> CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const override;
  void ReadSettings(const TIniFile& ini, const std::string& section, TDeviceEntry& entry) const override;
  void WriteSettings(TIniFile& ini, const std::string& section, const TDeviceEntry& entry) const override;
  void InitEntry(TDeviceEntry& entry) const override;
  int ShowSettingsDialog(TDeviceEntry& entry) const override;
  // The finder used by devices of this class (tests give their own).
  void SetFinder(TServerFinder finder) { finder_ = std::move(finder); }

 private:
  TServerFinder finder_;
};
const TRTSPNetworkClass& RTSPNetworkClass();

// The settings dialog lives in the user interface; it registers here. It
// edits the entry and returns non-zero when anything changed.
using TNetworkSetupDialog = std::function<int(TDeviceEntry& entry)>;
void SetRTSPSetupDialog(TNetworkSetupDialog dialog);

}  // namespace orvane
