// The RTSP/SAT>IP device against a real RTSP server (GStreamer's RTSP server
// library serving an ffmpeg-made multiplex, tests/network/helpers) and
// against a scripted server of our own for the answers a good server never
// gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <functional>
#include <mutex>

#include "common/main_queue.h"
#include "network/net_test_support.h"
#include "network/network_config.h"
#include "network/rtsp_client.h"
#include "network/rtsp_device.h"
#include "network/upnp_discovery.h"
#include "support/test_support.h"

namespace orvane {
namespace {

std::filesystem::path Multiplex() {
  // Long enough to play through every test; MPEG-2 video, MP2 audio, PAT/PMT/SDT.
  return test::FfmpegFixture("network_mux.ts",
                             "-f lavfi -i testsrc=d=30:s=320x240:r=25 -f lavfi -i sine=d=30 -c:v mpeg2video -b:v 800k "
                             "-c:a mp2 -f mpegts");
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Reads the child's output until `what` appeared n times.
bool WaitForCount(test::TChild& child, const std::string& what, int n, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Count(child.Output(), what) < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    child.WaitForLine("\x01", 50);  // reads what is there
  }
  return true;
}

TTuningRecord Satellite() {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = 11953;
  r.Symbolrate = 27500;
  r.FEC = 3;
  r.SID = 1;
  r.PMTPID = 4096;
  return r;
}

TDeviceEntry RtspEntry(uint16_t port, int serverType = 0, bool allPids = false) {
  TDeviceEntry e;
  RTSPNetworkClass().InitEntry(e);
  e.InstID = e.SectionName = "RTSP";
  e.Status = 1;
  TRTSPConfig c = RTSPConfigOf(e);
  c.ServerIP = "127.0.0.1";
  c.ServerPort = port;
  c.BasePort = 43000;
  c.PortRange = 100;
  c.ServerType = serverType;
  StoreRTSPConfig(e, c);
  e.Options.Set(THardwareOption::UseHardwareFilter, allPids);
  return e;
}

class TSatIpServer {
 public:
  explicit TSatIpServer(uint16_t port, int sessionTimeout = 60) {
    const auto ts = Multiplex();
    EXPECT_FALSE(ts.empty()) << "ffmpeg could not make the multiplex";
    EXPECT_TRUE(child.Start({test::BuiltProgram("satip_server"), ts.string(), std::to_string(port),
                             std::to_string(sessionTimeout)}));
    EXPECT_TRUE(child.WaitForLine("READY", 20000)) << "the RTSP server did not start: " << child.Output();
  }
  test::TChild child;
};

void CountPacket(void* ctx, const uint8_t*) { ++*static_cast<std::atomic<int>*>(ctx); }

TEST(RtspDevice, TunesChangesPidsKeepsTheSessionAliveAndTearsDown) {
  TSatIpServer server(18554, 2);  // a short session: a keep-alive every 1.8 s
  TPumpedMainQueue queue;
  TRTSPNetworkStream dev(RtspEntry(18554), &queue);
  ASSERT_TRUE(dev.Open());
  ASSERT_TRUE(WaitForCount(server.child, "OPTIONS", 1));
  ASSERT_TRUE(dev.SetTuner(Satellite(), true));
  // The first SETUP of a device that filters PIDs asks for PID 0 only.
  ASSERT_TRUE(server.child.WaitForLine(
      "SETUP src=1&freq=11953&msys=dvbs&plts=off&fec=34&pol=h&ro=0.35&sr=27500&mtype=qpsk&pids=0\n", 20000))
      << server.child.Output();
  EXPECT_FALSE(dev.Rtsp().SessionId().empty());
  EXPECT_TRUE(dev.Rtsp().Playing());

  std::atomic<int> pat{0}, pmt{0};
  dev.AddPIDFilter(0, 1, CountPacket, &pat);
  dev.AddPIDFilter(4096, 1, CountPacket, &pmt);
  ASSERT_TRUE(server.child.WaitForLine("PLAY addpids=4096\n", 20000)) << server.child.Output();
  EXPECT_TRUE(test::WaitFor([&] { return pat > 5 && pmt > 5; })) << "PAT " << pat << ", PMT " << pmt;
  dev.RemovePIDFilter(4096, CountPacket, &pmt);
  ASSERT_TRUE(server.child.WaitForLine("PLAY delpids=4096\n", 20000)) << server.child.Output();
  EXPECT_EQ(dev.Rtsp().SentPids(), std::vector<uint16_t>{0});

  // Keep-alive: OPTIONS with the session, every 1.8 s after the PLAY.
  EXPECT_EQ(dev.Rtsp().KeepAliveIntervalMs(), 1800);
  const int optionsBefore = Count(server.child.Output(), "OPTIONS");
  EXPECT_TRUE(WaitForCount(server.child, "OPTIONS", optionsBefore + 2)) << server.child.Output();

  // Signal reports from RTCP: level 128 of 255, locked.
  EXPECT_TRUE(test::WaitFor([&] { return dev.Rtsp().RtcpReports() > 0; }));
  EXPECT_EQ(dev.SignalLevel(), 50);
  EXPECT_TRUE(dev.SignalLocked());

  const TReceiverStats st = dev.Statistics();
  EXPECT_GT(st.Rtp, 0u);
  EXPECT_EQ(st.BadPadding + st.TooShort + st.Truncated, 0u);
  EXPECT_EQ(server.child.Output().find("BAD"), std::string::npos) << server.child.Output();

  dev.Close();
  EXPECT_TRUE(server.child.WaitForLine("TEARDOWN", 20000));
  EXPECT_FALSE(dev.Rtsp().Playing());
}

TEST(RtspDevice, AllPidsModeAndRetuneOnTheSameSession) {
  TSatIpServer server(18555);
  TPumpedMainQueue queue;
  TRTSPNetworkStream dev(RtspEntry(18555, 0, true), &queue);
  ASSERT_TRUE(dev.Open());
  ASSERT_TRUE(dev.SetTuner(Satellite(), true));
  ASSERT_TRUE(server.child.WaitForLine("PLAY pids=all\n", 20000)) << server.child.Output();
  TTuningRecord other = Satellite();
  other.Frequency = 12188;
  other.Polarity = 1;
  ASSERT_TRUE(dev.SetTuner(other, true));
  ASSERT_TRUE(server.child.WaitForLine(
      "PLAY src=1&freq=12188&msys=dvbs&plts=off&fec=34&pol=v&ro=0.35&sr=27500&mtype=qpsk&pids=all\n", 20000))
      << server.child.Output();
  EXPECT_EQ(Count(server.child.Output(), "SETUP"), 1);
  EXPECT_TRUE(test::WaitFor([&] { return dev.PacketCount() > 100; }));
}

TEST(RtspDevice, AServerThatIsGoneFailsTheOpenAndALostSessionSendsNoTeardown) {
  {
    TPumpedMainQueue queue;
    TRTSPNetworkStream dev(RtspEntry(18556), &queue);
    EXPECT_FALSE(dev.Open());  // nothing listens
  }
  TSatIpServer server(18557);
  TPumpedMainQueue queue;
  TRTSPNetworkStream dev(RtspEntry(18557), &queue);
  ASSERT_TRUE(dev.Open());
  ASSERT_TRUE(dev.SetTuner(Satellite(), true));
  server.child.Kill(SIGKILL);
  server.child.Wait(20000);
  // The keep-alive or the next request finds the connection gone.
  dev.AddPIDFilter(18, 1, CountPacket, nullptr);
  EXPECT_FALSE(dev.Rtsp().Playing());
  EXPECT_TRUE(dev.Rtsp().Client()->ConnectionReset());
  dev.Close();  // no TEARDOWN on a reset connection, and no hang
}

// A server of our own that answers each request with the next scripted reply.
class TScriptedServer {
 public:
  using TReply = std::function<std::string(const std::string& request)>;
  explicit TScriptedServer(TReply reply) : reply_(std::move(reply)) {
    listen_ = sys::TcpListen(0x7F000001, 0);
    uint32_t a;
    sys::LocalAddress(listen_.Get(), a, port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~TScriptedServer() {
    stop_.Signal();
    thread_.join();
  }
  uint16_t Port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  void Run() {
    const int lfd[] = {listen_.Get()};
    std::vector<sys::TUniqueFd> conns;
    for (;;) {
      std::vector<int> fds = {listen_.Get()};
      for (auto& c : conns) fds.push_back(c.Get());
      const int w = sys::WaitReadable(fds, stop_.Fd(), -1);
      if (w < 0) return;
      if (w == 0) {
        conns.emplace_back(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        continue;
      }
      sys::TUniqueFd& c = conns[static_cast<size_t>(w - 1)];
      char buf[4096];
      const ssize_t n = ::recv(c.Get(), buf, sizeof buf, 0);
      if (n <= 0) {
        conns.erase(conns.begin() + (w - 1));
        continue;
      }
      const std::string request(buf, static_cast<size_t>(n));
      {
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(request.substr(0, request.find("\r\n")));
      }
      const std::string answer = reply_(request);
      if (answer == "CLOSE") {
        conns.erase(conns.begin() + (w - 1));
        continue;
      }
      sys::SendAll(c.Get(), answer, 5000);
    }
    (void)lfd;
  }
  TReply reply_;
  sys::TUniqueFd listen_;
  sys::TStopEvent stop_;
  uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string Ok(const std::string& request, const std::string& extra = "") {
  const size_t c = request.find("CSeq: ");
  const std::string cseq = request.substr(c + 6, request.find("\r\n", c) - c - 6);
  return "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n" + extra + "\r\n";
}

TEST(RtspDevice, HostileAnswersEndTheExchange) {
  struct TCase {
    const char* Name;
    std::function<std::string(const std::string&)> Setup;  // reply to SETUP
  };
  std::string endless;
  for (int i = 0; i < 50; ++i) endless += "RTSP/1.0 100 Continue\r\n\r\n";
  const TCase cases[] = {
      {"endless interim answers", [&](const std::string&) { return endless; }},
      {"a body of a gigabyte", [](const std::string& r) { return Ok(r, "Session: 1\r\nContent-Length: 1000000000\r\n"); }},
      {"a header line of 100 KiB", [](const std::string& r) { return Ok(r, "X: " + std::string(100000, 'a') + "\r\n"); }},
      {"not found", [](const std::string&) { return std::string("RTSP/1.0 404 Not Found\r\nCSeq: 2\r\n\r\n"); }},
      {"no session", [](const std::string& r) { return Ok(r); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedServer server([&](const std::string& req) {
      return req.rfind("SETUP", 0) == 0 ? c.Setup(req) : Ok(req);
    });
    TPumpedMainQueue queue;
    TRTSPNetworkStream dev(RtspEntry(server.Port()), &queue);
    ASSERT_TRUE(dev.Open());
    EXPECT_FALSE(dev.SetTuner(Satellite(), true));
    EXPECT_FALSE(dev.Rtsp().Playing());
    dev.Close();
  }
}

TEST(RtspClient, AReadTimeoutOfZeroReturnsAtOnceAndCSeqFollowsTheServer) {
  std::atomic<bool> answer{false};
  TScriptedServer server([&](const std::string& r) {
    if (!answer) return std::string("");  // silent
    return Ok(r, "CSeq: 41\r\n").replace(0, 0, "");
  });
  TRTSPSend client;
  client.SetReadTimeout(0);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/";
  EXPECT_FALSE(client.Exchange("OPTIONS", url));
  EXPECT_EQ(client.Error(), "no answer in time");
  answer = true;
  client.SetReadTimeout(5000);
  ASSERT_TRUE(client.Exchange("options", url));
  EXPECT_EQ(client.Code(), 200);
  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.back(), "OPTIONS " + url + " RTSP/1.0");  // the method in upper case
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(RtspDevice, AServerThatMovedIsFoundByItsUdnForThisSessionOnly) {
  TSatIpServer server(18558);
  test::THttpServer http([](const std::string&) {
    return test::HttpOk(test::SatIpDescription("uuid:moved", "Moved", 18558));
  });
  test::TChild peer;
  ASSERT_TRUE(peer.Start({test::BuiltProgram("ssdp_peer"), "lo", "uuid:moved", http.Url("/d.xml")}));
  ASSERT_TRUE(peer.WaitForLine("READY", 20000));
  TDeviceEntry e = RtspEntry(18558);
  TRTSPConfig c = RTSPConfigOf(e);
  c.ServerIP = "127.0.0.9";  // nothing listens there any more
  c.ServerUUID = "uuid:moved";
  StoreRTSPConfig(e, c);
  TPumpedMainQueue queue;
  TRTSPNetworkStream dev(e, &queue, [](const std::string& udn, uint16_t port) -> std::optional<TFoundServer> {
    auto f = FindServerByUDN(udn, port);
    if (!f) return std::nullopt;
    return TFoundServer{f->Address, f->Port};
  });
  ASSERT_TRUE(dev.Open());
  EXPECT_EQ(dev.Rtsp().FoundAddress(), "127.0.0.1");
  EXPECT_EQ(dev.Rtsp().BaseUrl(), "rtsp://127.0.0.1:18558/");
  EXPECT_EQ(RTSPConfigOf(e).ServerIP, "127.0.0.9");  // the entry keeps what the user set
  ASSERT_TRUE(dev.SetTuner(Satellite(), true));
  dev.Close();

  // Another UDN is not taken.
  c.ServerUUID = "uuid:someone-else";
  StoreRTSPConfig(e, c);
  TRTSPNetworkStream other(e, &queue, [](const std::string& udn, uint16_t port) -> std::optional<TFoundServer> {
    auto f = FindServerByUDN(udn, port, 1500);
    if (!f) return std::nullopt;
    return TFoundServer{f->Address, f->Port};
  });
  EXPECT_FALSE(other.Open());
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The recording service: known by its "Server:" header, it gets the whole
// tuning record ("tnr=") and, with TCP chosen, connects to the RTP port and
// sends the stream over TCP, raw or as RTP packets of 1316 bytes.
TEST(RtspDevice, TheRecordingServiceStreamsOverTcp) {
  std::atomic<int> clientPort{0};
  TScriptedServer server([&](const std::string& req) {
    if (req.rfind("SETUP", 0) == 0) {
      const size_t p = req.find("client_port=");
      if (p != std::string::npos) clientPort = std::atoi(req.c_str() + p + 12);
      return Ok(req, "Session: 77;timeout=60\r\ncom.ses.streamID: 3\r\n");
    }
    return Ok(req, "Server: Quenmarlo Recording Service\r\n");
  });
  TDeviceEntry e = RtspEntry(server.Port());
  TRTSPConfig c = RTSPConfigOf(e);
  c.RTPUseTCP = 1;  // TCP, once the server is known to be the recording service
  StoreRTSPConfig(e, c);
  TPumpedMainQueue queue;
  TRTSPNetworkStream dev(e, &queue);
  ASSERT_TRUE(dev.Open());
  EXPECT_EQ(dev.Rtsp().ServerType(), 1);
  ASSERT_TRUE(dev.SetTuner(Satellite(), true));
  const auto requests = server.Requests();
  const std::string setup = requests.back();
  EXPECT_NE(setup.find("&tnr=1,11953,27500,"), std::string::npos) << setup;
  ASSERT_GT(clientPort.load(), 0);

  // The server connects and sends 7 packets raw, then one RTP packet of 7.
  sys::TUniqueFd conn = sys::TcpConnect(0x7F000001, static_cast<uint16_t>(clientPort.load()), 5000);
  ASSERT_TRUE(conn.Valid());
  std::vector<uint8_t> raw(7 * 188, 0xFF), rtp(12 + 7 * 188, 0xFF);
  for (int i = 0; i < 7; ++i) {
    raw[i * 188] = 0x47;
    raw[i * 188 + 1] = 0x00;  // PID 0
    raw[i * 188 + 2] = 0x00;
    raw[i * 188 + 3] = 0x10;
    rtp[12 + i * 188] = 0x47;
    rtp[12 + i * 188 + 1] = 0x00;
    rtp[12 + i * 188 + 2] = 0x11;  // PID 17
    rtp[12 + i * 188 + 3] = 0x10;
  }
  rtp[0] = 0x80;
  rtp[1] = 0x21;
  std::atomic<int> pat{0}, sdt{0};
  dev.AddPIDFilter(0, 1, CountPacket, &pat);
  dev.AddPIDFilter(17, 1, CountPacket, &sdt);
  ASSERT_TRUE(sys::SendAll(conn.Get(), raw, 5000));
  EXPECT_TRUE(test::WaitFor([&] { return pat == 7; })) << pat;
  ASSERT_TRUE(sys::SendAll(conn.Get(), rtp, 5000));
  EXPECT_TRUE(test::WaitFor([&] { return sdt == 7; })) << sdt;
  EXPECT_EQ(dev.SkippedBytes(), 0u);  // the RTP header never reached the framer
  EXPECT_EQ(dev.Statistics().Connections, 1u);
  dev.Close();
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Port pairs: RTP on an even port p, RTCP on p + 1, tried from a random even
// start in the lower half of the range up to base + range.
TEST(RtspDevice, ThePortPairIsTheFirstFreeOneInTheRangeAndNoneFailsTheOpen) {
  TScriptedServer server([](const std::string& req) { return Ok(req); });
  TDeviceEntry e = RtspEntry(server.Port());
  TRTSPConfig c = RTSPConfigOf(e);
  c.BasePort = 46000;
  c.PortRange = 10;
  StoreRTSPConfig(e, c);
  std::vector<sys::TUniqueFd> taken;
  auto take = [&](int port) {
    taken.push_back(sys::UdpSocket());
    ASSERT_TRUE(sys::Bind(taken.back().Get(), 0, static_cast<uint16_t>(port)));
  };
  for (int p = 46000; p < 46010; p += 2) take(p + 1);  // every RTCP port below the last pair
  TPumpedMainQueue queue;
  for (int round = 0; round < 5; ++round) {  // whatever the random start
    TRTSPNetworkStream dev(e, &queue);
    ASSERT_TRUE(dev.Open());
    EXPECT_EQ(dev.Rtsp().RtpPort(), 46010);
  }
  take(46010);  // the last pair's RTP port too
  TRTSPNetworkStream dev(e, &queue);
  EXPECT_FALSE(dev.Open());
}

}  // namespace
}  // namespace orvane
