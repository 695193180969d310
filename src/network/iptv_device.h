#pragma once
// TIPTVStream2 (device class 5): joins a UDP multicast group, any-source or
// source-specific, on a chosen interface and receives RTP or plain TS
// datagrams. Its channels have tuner type 4: the record's Frequency is the
// group, Symbolrate the port, and Polarity/FEC/LNB the source address.
//
// On Linux the socket binds the group address (not the interface address)
// with the port, joins on the interface (IP_ADD_MEMBERSHIP with its index, or
// MCAST_JOIN_SOURCE_GROUP) and sets IP_MULTICAST_ALL to 0, so it receives
// only the groups it joined itself. A unicast address binds that address.
#include <memory>
#include <string>

#include "network/network_config.h"
#include "network/network_stream.h"

namespace orvane {

// The group, port and source of an IPTV record.
struct TIPTVAddress {
  uint32_t Group = 0;
  uint16_t Port = 0;
  uint32_t Source = 0;  // 0: any source
};
TIPTVAddress IPTVAddressOf(const TTuningRecord& r);
void SetIPTVAddress(TTuningRecord& r, const TIPTVAddress& a);

class TIPTVTunerBackend : public TNetworkBackend {
 public:
  explicit TIPTVTunerBackend(TIPTVConfig config);
  ~TIPTVTunerBackend() override;

  bool Open(ITunerSink& sink) override;
  void Close() override;
  bool Tune(const TTuningRecord& record, bool sendDiSEqC) override;
  bool StartStream() override;
  bool StopStream() override;
  TSignalStatus Signal() override;
  TReceiverStats ReceiverStats() const override;

  // Why the last Tune failed (empty when it did not).
  const std::string& Error() const { return error_; }
  // The interface the last join used (0: the kernel's choice).
  int JoinedInterface() const { return ifIndex_; }

 private:
  TIPTVConfig config_;
  ITunerSink* sink_ = nullptr;
  bool streamOn_ = true;
  std::unique_ptr<TDatagramReceiver> receiver_;
  std::string error_;
  int ifIndex_ = 0;
};

class TIPTVStream2 : public TNetworkStream {
 public:
  explicit TIPTVStream2(const TDeviceEntry& entry, IMainQueue* queue = nullptr);
  TIPTVTunerBackend& Iptv() const { return static_cast<TIPTVTunerBackend&>(*Backend()); }
  int SignalLevel() override;
};

// The class of TIPTVStream2 (DeviceType 5).
class TIPTVNetworkClass : public TDeviceClass {
 public:
  std::string_view ClassName() const override { return "TIPTVStream2"; }
  std::string_view ClassID() const override { return "{660E5370-7025-4CEA-BA29-6505724B17BC}"; }
  uint8_t DeviceType() const override { return 5; }
  std::unique_ptr<TDVBHardware> CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const override;
  void ReadSettings(const TIniFile& ini, const std::string& section, TDeviceEntry& entry) const override;
  void WriteSettings(TIniFile& ini, const std::string& section, const TDeviceEntry& entry) const override;
  void InitEntry(TDeviceEntry& entry) const override;
  int ShowSettingsDialog(TDeviceEntry& entry) const override;
};
const TIPTVNetworkClass& IPTVNetworkClass();

void SetIPTVSetupDialog(std::function<int(TDeviceEntry& entry)> dialog);

// Adds the network device classes (4 and 5) to a pool's class table.
class TDVBDevice;
void RegisterNetworkDeviceClasses(TDVBDevice& pool);

}  // namespace orvane
