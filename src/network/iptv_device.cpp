/*
 * Maps IPTV channel records to a group, port and source address, and receives them through
 * TIPTVTunerBackend. TIPTVStream2 wraps that backend as a network stream, and TIPTVNetworkClass
 * creates, initialises, reads and writes entries of device type 5. Each Tune builds a fresh socket
 * and TDatagramReceiver; StartStream and StopStream only attach or detach the sink given to Open.
 * A settings dialog, set through SetIPTVSetupDialog, is shared by all entries behind a mutex.
 */
#include "network/iptv_device.h"

#include <cstring>
#include <mutex>

#include "devices/device_log.h"
#include "devices/dvb_device.h"
#include "network/rtsp_device.h"
#include "platform/sys/net_socket.h"

namespace orvane {

TIPTVAddress IPTVAddressOf(const TTuningRecord& r) {
  TIPTVAddress a;
  a.Group = r.Frequency;
  // The port is the low 16 bits of Symbolrate.
  a.Port = static_cast<uint16_t>(r.Symbolrate);
  a.Source = IPTVSourceAddress(r);
  return a;
}

void SetIPTVAddress(TTuningRecord& r, const TIPTVAddress& a) {
  r.Frequency = a.Group;
  r.Symbolrate = a.Port;
  // The source is split with its top byte in Polarity, the next byte in FEC and the low 16 bits in
  // LNB.
  r.Polarity = static_cast<uint8_t>(a.Source >> 24);
  r.FEC = static_cast<uint8_t>(a.Source >> 16);
  r.LNB = static_cast<uint16_t>(a.Source);
}

TIPTVTunerBackend::TIPTVTunerBackend(TIPTVConfig config) : config_(std::move(config)) {}
TIPTVTunerBackend::~TIPTVTunerBackend() { Close(); }

bool TIPTVTunerBackend::Open(ITunerSink& sink) {
  sink_ = &sink;
  return true;
}

void TIPTVTunerBackend::Close() {
  receiver_.reset();
  sink_ = nullptr;
}

bool TIPTVTunerBackend::Tune(const TTuningRecord& r, bool) {
  // The old receiver is dropped first, so a failed Tune leaves none and Signal then reports 0.
  receiver_.reset();
  error_.clear();
  const TIPTVAddress a = IPTVAddressOf(r);
  auto fail = [&](std::string why) {
    error_ = std::move(why);
    DeviceLog(-1, "Tune", "IPTV " + sys::IPv4Text(a.Group) + ":" + std::to_string(a.Port) + ": " + error_);
    return false;
  };
  if (a.Port == 0) return fail("no port");
  // The interface to join on: an address or a name; "0.0.0.0" lets the kernel choose.
  ifIndex_ = 0;
  const std::string& nic = config_.MulticastNIC;
  if (!nic.empty() && nic != "0.0.0.0") {
    ifIndex_ = sys::InterfaceIndexOfName(nic);
    if (ifIndex_ == 0) return fail("no interface " + nic);
  }
  sys::TUniqueFd fd = sys::UdpSocket(true);
  if (!fd.Valid()) return fail(std::string("socket: ") + std::strerror(errno));
  // A multicast receiver binds the group, so that other groups on the same
  // port do not reach it; a unicast address is bound as it is.
  if (!sys::Bind(fd.Get(), a.Group, a.Port))
    return fail("cannot bind " + sys::IPv4Text(a.Group) + ":" + std::to_string(a.Port) + ": " + std::strerror(errno));
  // RecvBuffer counts KiB: the default 13560 asks for 13885440 bytes.
  sys::SetReceiveBuffer(fd.Get(), config_.RecvBuffer * 1024);
  if (sys::IsMulticast(a.Group)) {
    sys::SetMulticastAll(fd.Get(), false);
    // A non-zero Source makes a source-specific join; 0 joins the group for any source.
    const bool joined = a.Source ? sys::JoinSourceGroup(fd.Get(), a.Group, a.Source, ifIndex_)
                                 : sys::JoinGroup(fd.Get(), a.Group, ifIndex_);
    if (!joined) return fail(std::string("cannot join: ") + std::strerror(errno));
  }
  // The size passed is MCBuffers 188-byte TS packets plus 40 bytes, so the default 7 gives 1356.
  receiver_ = std::make_unique<TDatagramReceiver>(std::move(fd), static_cast<size_t>(config_.MCBuffers) * 188 + 40,
                                                  config_.ReorderTimeout);
  // A stream stopped before this Tune stays stopped on the new receiver.
  receiver_->SetSink(streamOn_ ? sink_ : nullptr);
  if (!receiver_->Start()) {
    receiver_.reset();
    return fail("cannot start the receiver");
  }
  return true;
}

bool TIPTVTunerBackend::StartStream() {
  streamOn_ = true;
  if (receiver_) receiver_->SetSink(sink_);
  return true;
}

bool TIPTVTunerBackend::StopStream() {
  streamOn_ = false;
  if (receiver_) receiver_->SetSink(nullptr);
  return true;
}

TSignalStatus TIPTVTunerBackend::Signal() {
  TSignalStatus s;
  // No level is measured: it is 100 while a receiver exists, else 0.
  s.Level = receiver_ ? 100 : 0;
  return s;
}

TReceiverStats TIPTVTunerBackend::ReceiverStats() const { return receiver_ ? receiver_->Stats() : TReceiverStats{}; }

// ---------------------------------------------------------------- device

namespace {

TDeviceEntry IptvEntry(const TDeviceEntry& e) {
  TDeviceEntry c = e.CloneSettings();
  // Every TIPTVStream2 is built from a copy of the entry's settings with StopStream turned off.
  c.Options.Set(THardwareOption::StopStream, false);
  return c;
}

std::mutex g_dialogLock;
std::function<int(TDeviceEntry&)> g_dialog;

}  // namespace

TIPTVStream2::TIPTVStream2(const TDeviceEntry& entry, IMainQueue* queue)
    : TNetworkStream(IptvEntry(entry), queue, std::make_unique<TIPTVTunerBackend>(IPTVConfigOf(entry))) {}

int TIPTVStream2::SignalLevel() { return Iptv().Signal().Level; }

std::unique_ptr<TDVBHardware> TIPTVNetworkClass::CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const {
  return std::make_unique<TIPTVStream2>(entry, queue);
}

void TIPTVNetworkClass::ReadSettings(const TIniFile& ini, const std::string& section, TDeviceEntry& entry) const {
  ReadIPTVSettings(ini, NetworkIniBeside(ini), section, entry);
}

void TIPTVNetworkClass::WriteSettings(TIniFile& ini, const std::string& section, const TDeviceEntry& entry) const {
  WriteIPTVSettings(ini, section, entry);
}

void TIPTVNetworkClass::InitEntry(TDeviceEntry& entry) const {
  TDeviceClass::InitEntry(entry);
  entry.Name = "IPTV Network Device";
  entry.DeviceType = 5;
  entry.TunerType = kTunerIPTV;
  entry.Status = 0;
  entry.Options = THardwareOptions{THardwareOption::HasDialog, THardwareOption::UseHardwareFilter};
  // Writes the default TIPTVConfig into the class settings, so a new entry starts with every key.
  StoreIPTVConfig(entry, TIPTVConfig{});
}

int TIPTVNetworkClass::ShowSettingsDialog(TDeviceEntry& entry) const {
  std::function<int(TDeviceEntry&)> dialog;
  {
    std::lock_guard<std::mutex> g(g_dialogLock);
    // The dialog is copied under the lock and called without it, so a dialog that calls
    // SetIPTVSetupDialog does not deadlock; with no dialog set the result is 0.
    dialog = g_dialog;
  }
  return dialog ? dialog(entry) : 0;
}

const TIPTVNetworkClass& IPTVNetworkClass() {
  static TIPTVNetworkClass c;
  return c;
}

void SetIPTVSetupDialog(std::function<int(TDeviceEntry& entry)> dialog) {
  std::lock_guard<std::mutex> g(g_dialogLock);
  g_dialog = std::move(dialog);
}

void RegisterNetworkDeviceClasses(TDVBDevice& pool) {
  pool.SetDeviceClass(4, &RTSPNetworkClass());
  // Slot 5 matches TIPTVNetworkClass::DeviceType.
  pool.SetDeviceClass(5, &IPTVNetworkClass());
}

}  // namespace orvane
