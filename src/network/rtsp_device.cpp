/*
 * Drives a network tuner server over RTSP. Open probes the server with OPTIONS, retrying once at
 * an address found by UDN, then reserves an RTP/RTCP port pair and starts the RTP receiver, an
 * RTCP thread and a keep-alive timer. Tune either sends SETUP for a new session or PLAY on the
 * existing one, and ApplyFilters and UpdateTuning send later PLAYs with PID changes and extra
 * parameters. client_ is shared by the calling thread and the keep-alive timer, while level_ and
 * locked_ are written by the RTCP thread and read by Signal. The rest wraps the backend as a
 * device and registers its class and settings dialog.
 */
#include "network/rtsp_device.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "common/ini_file.h"
#include "devices/device_log.h"
#include "network/net_text.h"
#include "network/rtcp_report.h"
#include "network/satip_query.h"
#include "network/upnp_discovery.h"
#include "platform/sys/thread.h"

namespace orvane {

namespace {

// Turns an owner kind number into its bit in the OwnerKinds mask; a kind of 8 or more gives 0
// after the cast.
constexpr uint8_t KindBit(uint8_t kind) { return static_cast<uint8_t>(1u << kind); }

}  // namespace

TRTSPTunerBackend::TRTSPTunerBackend(TRTSPConfig config, TRTSPDeviceView view, TServerFinder finder)
    : config_(std::move(config)), view_(std::move(view)), finder_(std::move(finder)) {}

TRTSPTunerBackend::~TRTSPTunerBackend() { Close(); }

const std::string& TRTSPTunerBackend::SessionId() const {
  static const std::string kNone;
  return client_ ? client_->SessionId() : kNone;
}

// The short read and connect timeouts keep the OPTIONS probes in Open quick; Tune raises the read
// timeout to 15000 ms before tuning.
std::unique_ptr<TRTSPSend> TRTSPTunerBackend::NewClient() const {
  auto c = std::make_unique<TRTSPSend>();
  c->SetReadTimeout(5000);
  c->SetConnectTimeout(2000);
  c->SetSessionTimeout(60);
  c->SetPostPause(config_.Wait);
  return c;
}

bool TRTSPTunerBackend::Scanning() const {
  return view_.OwnerKinds && (view_.OwnerKinds() & KindBit(kOwnerScanner));
}

// A mask with only the scanner bit gives false, as does one with the default bit; no owner query
// at all gives true.
bool TRTSPTunerBackend::NoCiOwner() const {
  return !view_.OwnerKinds || !(view_.OwnerKinds() & (KindBit(kOwnerDefault) | KindBit(kOwnerScanner)));
}

// Only a 200 answer counts as success; any other code is logged with the cleaned headers, reason
// and body and gives false.
bool TRTSPTunerBackend::Request(const std::string& method, const std::string& url,
                                const std::vector<std::string>& extra) {
  if (!client_) return false;
  if (!client_->Exchange(method, url, extra)) {
    // The server dropped the connection: its session is gone, no TEARDOWN.
    if (client_->ConnectionReset()) playing_ = false;
    return false;
  }
  if (client_->Code() == 200) return true;
  const TRtspResponse& r = client_->Response();
  std::string headers;
  for (const std::string& h : r.Headers) headers += "\n" + CleanNetText(h, 512);
  DeviceLog(-1, "RTSP", "RTSP: " + method + headers);
  DeviceLog(-1, "RTSP", "RTSP: " + std::to_string(r.Code) + " " + r.Reason + " " + CleanNetText(r.Body, 1024));
  return false;
}

bool TRTSPTunerBackend::Play(const std::string& query) {
  // The keep-alive shares the client: none runs during the PLAY.
  if (timer_) timer_->Disable();
  const bool ok = Request("PLAY", baseUrl_ + "stream=" + client_->StreamId() + "?" + query);
  if (timer_) {
    // The interval is 90 % of the session timeout: 60 s gives 54000 ms, and a timeout of 0 or less
    // counts as 1 s, giving 900 ms.
    timer_->SetInterval(std::max(1, client_->SessionTimeout()) * 900);
    timer_->Enable();
  }
  return ok;
}

// The 500 ms read timeout keeps a slow answer from holding the shared client long; the old value
// is restored and the result ignored.
void TRTSPTunerBackend::KeepAlive() {
  if (!client_) return;
  const int old = client_->ReadTimeout();
  client_->SetReadTimeout(500);
  Request("OPTIONS", baseUrl_);
  client_->SetReadTimeout(old);
}

// The search starts at a random even port in the first half of the range, from one generator
// shared under a lock. With BasePort 6000 and PortRange 100 an offset of 37 gives 6037, rounded
// down to 6036, and pairs 6036/6037, 6038/6039 and so on are tried up to 6100.
bool TRTSPTunerBackend::ChoosePorts() {
  const int base = config_.BasePort, range = config_.PortRange;
  static std::mutex randomLock;
  static std::mt19937 random{std::random_device{}()};
  int offset = 0;
  if (range / 2 > 0) {
    std::lock_guard<std::mutex> g(randomLock);
    offset = std::uniform_int_distribution<int>(0, range / 2 - 1)(random);
  }
  const int start = (base + offset) & ~1;
  const bool tcp = serverType_ == 1 && config_.RTPUseTCP != 0;
  // The first pair is tried even above base + range; a pair outside 1 to 65535 ends the search.
  for (int p = start; p == start || p <= base + range; p += 2) {
    if (p <= 0 || p + 1 > 65535) break;
    sys::TUniqueFd rtcp = sys::UdpSocket();
    if (!rtcp.Valid() || !sys::Bind(rtcp.Get(), 0, static_cast<uint16_t>(p + 1))) continue;
    sys::TUniqueFd rtp;
    if (tcp) {
      rtp = sys::TcpListen(0, static_cast<uint16_t>(p), 1);
    } else {
      rtp = sys::UdpSocket();
      if (rtp.Valid() && !sys::Bind(rtp.Get(), 0, static_cast<uint16_t>(p))) rtp.Reset();
    }
    if (!rtp.Valid()) continue;  // the RTCP socket closes with it
    rtpSocket_ = std::move(rtp);
    rtcpSocket_ = std::move(rtcp);
    rtpPort_ = static_cast<uint16_t>(p);
    return true;
  }
  return false;
}

bool TRTSPTunerBackend::Open(ITunerSink& sink) {
  // Closing first drops any earlier session, sockets and threads, so Open can be called again.
  Close();
  if (config_.ServerIP.empty()) return false;
  serverType_ = config_.ServerType;
  address_ = config_.ServerIP;
  port_ = static_cast<uint16_t>(config_.ServerPort ? config_.ServerPort : 554);
  baseUrl_ = "rtsp://" + address_ + ":" + std::to_string(port_) + "/";
  client_ = NewClient();
  bool ok = Request("OPTIONS", baseUrl_);
  if (!ok) {
    DeviceLog(-1, "OpenDevice", "Server not found: " + baseUrl_);
    if (!config_.ServerUUID.empty() && finder_) {
      DeviceLog(-1, "OpenDevice", "Server auto-detection...");
      const std::optional<TFoundServer> found = finder_(config_.ServerUUID, port_);
      // Only a server that showed the configured UDN in a description fetched
      // from its own address is taken, and only for this session: an answer
      // on the network never rewrites the configured address.
      if (found && IsServerAddressText(found->Address) && found->Port > 0 &&
          (found->Address != address_ || found->Port != port_)) {
        address_ = found->Address;
        port_ = found->Port;
        baseUrl_ = "rtsp://" + address_ + ":" + std::to_string(port_) + "/";
        client_ = NewClient();
        ok = Request("OPTIONS", baseUrl_);
        if (ok) {
          foundAddress_ = address_;
          DeviceLog(-1, "OpenDevice", "Server URL changed: " + baseUrl_);
        }
      }
    }
  }
  if (!ok) {
    client_.reset();
    return false;
  }
  // The Server header of the OPTIONS answer can switch the server to type 1 whatever was
  // configured.
  if (client_->ServerName() == kRecordingServiceName) serverType_ = 1;
  if (!ChoosePorts()) {
    DeviceLog(-1, "OpenDevice", "no free port pair from " + std::to_string(config_.BasePort));
    client_.reset();
    return false;
  }
  if (serverType_ == 1 && config_.RTPUseTCP) {
    receiver_ = std::make_unique<TTcpStreamReceiver>(std::move(rtpSocket_), config_.RecvBuffer * 1024);
  } else {
    sys::SetReceiveBuffer(rtpSocket_.Get(), config_.RecvBuffer * 1024);
    receiver_ = std::make_unique<TDatagramReceiver>(std::move(rtpSocket_), 1356, config_.ReorderTimeout);
  }
  sys::SetReceiveBuffer(rtcpSocket_.Get(), 64 * 1024);
  if (!receiver_->Start() || !rtcpStop_.Valid()) {
    Close();
    return false;
  }
  // The stop event must be cleared before the thread starts, since an earlier Close left it
  // signalled.
  rtcpStop_.Clear();
  rtcpThread_ = std::thread([this] { RtcpLoop(); });
  timer_ = std::make_unique<TThreadTimer>([this] { KeepAlive(); });
  sink_ = &sink;
  return true;
}

// Waits on the RTCP socket and the stop event without timeout; -2 and -3 end the thread, other
// non-zero results wait again. Each wake drains every queued datagram, counting unparsable ones
// and storing level and lock for Signal.
void TRTSPTunerBackend::RtcpLoop() {
  sys::SetThreadName("orvane-rtcp");
  std::vector<uint8_t> buf(4095);
  const int fds[] = {rtcpSocket_.Get()};
  for (;;) {
    const int w = sys::WaitReadable(fds, rtcpStop_.Fd(), -1);
    if (w == -2 || w == -3) return;
    if (w != 0) continue;
    sys::TDatagram d;
    while (sys::ReceiveFrom(rtcpSocket_.Get(), buf, d)) {
      const size_t n = std::min(d.Length, buf.size());
      const auto report = ParseRtcpReport(std::span<const uint8_t>(buf.data(), n));
      if (!report) {
        ++badRtcp_;
        continue;
      }
      ++rtcpReports_;
      level_ = report->Level;
      locked_ = report->Locked;
    }
  }
}

void TRTSPTunerBackend::Close() {
  // The timer goes first so no keep-alive uses the client during teardown; the RTCP thread is
  // joined before its socket is reset.
  timer_.reset();
  if (client_ && !client_->SessionId().empty()) {
    if (playing_) {
      playing_ = false;
      Request("TEARDOWN", baseUrl_ + "stream=" + client_->StreamId());
    }
    client_->Abort();
    client_->SetSessionId({});
  }
  client_.reset();
  if (receiver_) {
    receiver_->Stop();
    receiver_.reset();
  }
  if (rtcpThread_.joinable()) {
    rtcpStop_.Signal();
    rtcpThread_.join();
  }
  rtpSocket_.Reset();
  rtcpSocket_.Reset();
  sent_.clear();
  locked_ = false;
  level_ = 0;
  pending_.clear();
  playing_ = false;
  sink_ = nullptr;
}

// FrontEnd 2 puts "fe=2&" before the query; 0 or less adds nothing.
std::string TRTSPTunerBackend::TuneQuery(const TTuningRecord& r) const {
  std::string q = SatIpTuningQuery(r);
  if (config_.FrontEnd > 0) q = "fe=" + std::to_string(config_.FrontEnd) + "&" + q;
  return q;
}

bool TRTSPTunerBackend::Tune(const TTuningRecord& r, bool) {
  if (!receiver_ || !client_) return false;
  level_ = 0;
  // The sink is detached while retuning and attached again only after a successful request.
  receiver_->SetSink(nullptr);
  client_->SetReadTimeout(15000);
  playing_ = false;
  const bool allPids = view_.Options.Has(THardwareOption::UseHardwareFilter);
  std::string q = TuneQuery(r);
  if (!allPids) {
    // An empty PID set is sent as PID 0 so the list is never empty.
    if (sent_.empty()) sent_.push_back(0);
    q += "&pids=" + PidListText(sent_);
  }
  const bool haveSession = !client_->SessionId().empty();
  if (serverType_ == 1) {
    q += "&" + SatIpRecordParameter(r);
    if (Scanning()) q += "&dvbvpkts=1";
  } else if (serverType_ == 2) {
    if (view_.Options.Has(THardwareOption::ISDBTuner)) {
      const size_t at = q.find("&msys=dvbt");
      if (at != std::string::npos) q.replace(at, 10, "&msys=isdbt");
    }
    if (IsValidPID(r.PMTPID) && NoCiOwner()) {
      const std::string pmt = "x_pmt=" + std::to_string(r.PMTPID);
      // The RTPUseTCP value selects the CI mode here: 1 sends x_pmt on a new session or for an
      // encrypted record; 2 and 3 send x_ci=1 or x_ci=2 on a new session and x_pmt only when
      // encrypted.
      const int ci = config_.RTPUseTCP;
      if (ci == 1) {
        if (!haveSession || IsEncrypted(r)) q += "&" + pmt;
      } else if (ci == 2 || ci == 3) {
        if (!haveSession) q += "&x_ci=" + std::to_string(ci - 1);
        if (IsEncrypted(r)) q += "&" + pmt;
      }
    }
  }
  bool ok;
  // An existing session is retuned with PLAY; otherwise SETUP opens one with the pair, e.g.
  // "client_port=6036-6037".
  if (haveSession) {
    if (allPids) q += "&pids=all";
    ok = Play(q);
  } else {
    const std::string ports = std::to_string(rtpPort_) + "-" + std::to_string(rtpPort_ + 1);
    const bool tcp = serverType_ == 1 && config_.RTPUseTCP;
    const std::string transport =
        std::string("Transport: ") + (tcp ? "TCPTS/" : "") + "RTP/AVP;unicast;client_port=" + ports;
    ok = Request("SETUP", baseUrl_ + "?" + q, {transport});
    if (ok && client_->SessionId().empty()) {
      DeviceLog(-1, "RTSP", "SETUP answered without a session");
      ok = false;
    }
    if (ok && allPids) ok = Play("pids=all");
  }
  if (ok) {
    playing_ = true;
    locked_ = true;
    receiver_->SetSink(streamOn_ ? sink_ : nullptr);
  }
  return ok;
}

// Without a client nothing is sent and it reports success. With a hardware filter the parameter
// goes out in a PLAY at once, otherwise it waits in pending_ for the next ApplyFilters.
bool TRTSPTunerBackend::UpdateTuning(const TTuningRecord& r) {
  if (!client_) return true;
  const bool allPids = view_.Options.Has(THardwareOption::UseHardwareFilter);
  std::string param;
  if (serverType_ == 1) {
    param = SatIpRecordParameter(r);
  } else if (serverType_ == 2 && config_.RTPUseTCP != 0 && IsEncrypted(r) && IsValidPID(r.PMTPID) && NoCiOwner()) {
    param = "x_pmt=" + std::to_string(r.PMTPID);
  }
  if (param.empty()) return true;
  if (allPids) return Play(param);
  pending_ = param;
  return true;
}

// Sends only the difference: sent_ {0, 100, 200} and pids {0, 200, 300} give
// "addpids=300&delpids=100", then any pending parameter. sent_ takes the new set before the PLAY.
bool TRTSPTunerBackend::ApplyFilters(std::span<const uint16_t> pids) {
  if (!client_ || client_->SessionId().empty() || !playing_) return true;
  if (view_.Options.Has(THardwareOption::UseHardwareFilter)) return true;
  std::vector<uint16_t> del, add;
  for (uint16_t p : sent_)
    if (std::find(pids.begin(), pids.end(), p) == pids.end()) del.push_back(p);
  for (uint16_t p : pids)
    if (std::find(sent_.begin(), sent_.end(), p) == sent_.end()) add.push_back(p);
  sent_.assign(pids.begin(), pids.end());
  std::string q;
  if (!add.empty()) q = "addpids=" + PidListText(add);
  if (!del.empty()) q += (q.empty() ? "" : "&") + std::string("delpids=") + PidListText(del);
  if (q.empty()) q = pending_;
  else if (!pending_.empty()) q += "&" + pending_;
  pending_.clear();
  if (q.empty()) return true;
  return Play(q);
}

bool TRTSPTunerBackend::StartStream() {
  streamOn_ = true;
  if (receiver_ && playing_) receiver_->SetSink(sink_);
  return true;
}

bool TRTSPTunerBackend::StopStream() {
  streamOn_ = false;
  if (receiver_) receiver_->SetSink(nullptr);
  return true;
}

TSignalStatus TRTSPTunerBackend::Signal() {
  TSignalStatus s;
  s.Locked = locked_;
  s.Present = locked_;
  s.Level = RtcpLevelPercent(level_);
  return s;
}

TReceiverStats TRTSPTunerBackend::ReceiverStats() const { return receiver_ ? receiver_->Stats() : TReceiverStats{}; }

// ---------------------------------------------------------------- device

namespace {

TDeviceEntry RtspEntry(const TDeviceEntry& e) {
  TDeviceEntry c = e.CloneSettings();
  // A SAT>IP "pids=" list carries at most 31 PIDs.
  if (c.MaxPIDs == 0) c.MaxPIDs = 31;
  const TRTSPConfig cfg = RTSPConfigOf(e);
  // For server type 2 with the ISDB option, DVBS2 is cleared on the copied entry.
  if (cfg.ServerType == 2 && c.Options.Has(THardwareOption::ISDBTuner)) c.Options.Set(THardwareOption::DVBS2, false);
  return c;
}

}  // namespace

TRTSPNetworkStream::TRTSPNetworkStream(const TDeviceEntry& entry, IMainQueue* queue, TServerFinder finder)
    : TNetworkStream(RtspEntry(entry), queue,
                     std::make_unique<TRTSPTunerBackend>(
                         RTSPConfigOf(entry), TRTSPDeviceView{[this] { return OwnerKinds(); }, RtspEntry(entry).Options},
                         std::move(finder))) {}

int TRTSPNetworkStream::SignalLevel() { return Rtsp().Signal().Level; }

TNetworkStream::TNetworkStream(const TDeviceEntry& entry, IMainQueue* queue, std::unique_ptr<TNetworkBackend> backend)
    : TDVBHardware(entry, queue, std::move(backend)) {}

std::string StatisticsText(const TReceiverStats& s) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  return "datagrams " + n(s.Datagrams) + ", plain TS " + n(s.PlainTs) + ", RTP " + n(s.Rtp) + ", bytes " +
         n(s.Bytes) + ", reordered " + n(s.Reordered) + ", lost " + n(s.Lost) + ", late " + n(s.Late) +
         ", duplicates " + n(s.Duplicates) + ", restarts " + n(s.Resets) + " (dropped " + n(s.ResetDrops) +
         "), bad padding " + n(s.BadPadding) + ", too short " + n(s.TooShort) + ", overflow " + n(s.Overflow) +
         ", too large " + n(s.Truncated) + ", idle " + n(s.Idle) + ", read errors " + n(s.ReadErrors);
}

// ---------------------------------------------------------------- class

namespace {
std::mutex g_dialogLock;
TNetworkSetupDialog g_rtspDialog;
}  // namespace

void SetRTSPSetupDialog(TNetworkSetupDialog dialog) {
  std::lock_guard<std::mutex> g(g_dialogLock);
  g_rtspDialog = std::move(dialog);
}

std::unique_ptr<TDVBHardware> TRTSPNetworkClass::CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const {
  TServerFinder finder = finder_;
  // A finder from SetFinder is used as is; the default keeps only address and port from
  // FindServerByUDN.
  if (!finder)
    finder = [](const std::string& udn, uint16_t port) -> std::optional<TFoundServer> {
      auto f = FindServerByUDN(udn, port);
      if (!f) return std::nullopt;
      return TFoundServer{f->Address, f->Port};
    };
  return std::make_unique<TRTSPNetworkStream>(entry, queue, std::move(finder));
}

void TRTSPNetworkClass::ReadSettings(const TIniFile& ini, const std::string& section, TDeviceEntry& entry) const {
  ReadRTSPSettings(ini, NetworkIniBeside(ini), section, entry);
}

void TRTSPNetworkClass::WriteSettings(TIniFile& ini, const std::string& section, const TDeviceEntry& entry) const {
  WriteRTSPSettings(ini, section, entry);
}

void TRTSPNetworkClass::InitEntry(TDeviceEntry& entry) const {
  TDeviceClass::InitEntry(entry);
  entry.Name = "RTSP Network Device";
  entry.TunerType = kTunerDVBS;
  entry.Options = THardwareOptions{THardwareOption::HasDialog, THardwareOption::DVBS2};
  StoreRTSPConfig(entry, TRTSPConfig{});
  entry.Selectable = 0;
}

int TRTSPNetworkClass::ShowSettingsDialog(TDeviceEntry& entry) const {
  TNetworkSetupDialog dialog;
  {
    std::lock_guard<std::mutex> g(g_dialogLock);
    // The dialog is copied under the lock and run outside it; with none registered the result is
    // 0.
    dialog = g_rtspDialog;
  }
  return dialog ? dialog(entry) : 0;
}

const TRTSPNetworkClass& RTSPNetworkClass() {
  static TRTSPNetworkClass c;
  return c;
}

}  // namespace orvane
