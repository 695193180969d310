// The IPTV device in the test namespace: multicast sent by ffmpeg and
// GStreamer on loopback, any-source and source-specific joins, only the
// joined group on a shared port, and RTP with loss and reordering injected by
// a relay of our own (no netem here), with every loss counted.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <random>

#include "common/main_queue.h"
#include "devices/dvb_device.h"
#include "network/iptv_device.h"
#include "network/net_test_support.h"
#include "network/stream_address.h"
#include "si/ts_packet.h"
#include "support/test_support.h"

namespace orvane {
namespace {

std::filesystem::path Mux() {
  return test::FfmpegFixture("network_iptv.ts",
                             "-f lavfi -i testsrc=d=10:s=160x120:r=25 -f lavfi -i sine=d=10 -c:v mpeg2video -b:v 300k "
                             "-c:a mp2 -f mpegts");
}

// ffmpeg sending a file in a loop, in real time, to udp://GROUP:PORT from a
// local address; the PMT PID tells the senders apart.
class TFfmpegSender {
 public:
  // Starts ffmpeg copying the multiplex in an endless loop (-stream_loop -1) at its own rate
  // (-re). pkt_size=1316 is seven 188-byte TS packets per datagram, and ttl=1 keeps the multicast
  // one hop. Moving the PMT to pmtPid lets a receiver tell the senders apart by counting that PID.
  TFfmpegSender(int pmtPid, const std::string& group, int port, const std::string& from, bool rtp = false) {
    const auto ts = Mux();
    EXPECT_FALSE(ts.empty()) << "ffmpeg could not make the multiplex";
    const std::string url = std::string(rtp ? "rtp://" : "udp://") + group + ":" + std::to_string(port) +
                            "?localaddr=" + from + "&pkt_size=1316&ttl=1";
    EXPECT_TRUE(child_.Start({test::ProgramPath("ffmpeg"), "-hide_banner", "-loglevel", "error", "-re", "-stream_loop",
                              "-1", "-i", ts.string(), "-c", "copy", "-mpegts_pmt_start_pid", std::to_string(pmtPid), "-f",
                              rtp ? "rtp_mpegts" : "mpegts", url}));
  }

 private:
  test::TChild child_;
};

// Counts packets per PID on the device's data thread.
struct TPidCounter {
  // Guards Counts, because OnPacket runs on the device's data thread while the test thread reads
  // through Get.
  std::mutex Lock;
  std::map<uint16_t, int> Counts;
  int Get(uint16_t pid) {
    std::lock_guard<std::mutex> g(Lock);
    // operator[] inserts a zero entry for a PID never seen, so Get returns 0 for it.
    return Counts[pid];
  }
  // Static, so it can be passed as a plain callback with the counter as ctx; the packet length is
  // not used.
  static void OnPacket(void* ctx, const uint8_t* p, size_t) {
    auto* self = static_cast<TPidCounter*>(ctx);
    std::lock_guard<std::mutex> g(self->Lock);
    ++self->Counts[TsPid(p)];
  }
};

// Starts from the IPTV class's default entry and overrides the multicast interface and reorder
// timeout by reading the config out and storing it back. nic is an interface name or, as the
// source-specific test passes it, an address.
TDeviceEntry IptvEntry(const std::string& nic = "lo", int reorderMs = 100) {
  TDeviceEntry e;
  IPTVNetworkClass().InitEntry(e);
  e.InstID = e.SectionName = "IPTV";
  e.Status = 1;
  TIPTVConfig c = IPTVConfigOf(e);
  c.MulticastNIC = nic;
  c.ReorderTimeout = reorderMs;
  StoreIPTVConfig(e, c);
  return e;
}

TEST(IptvDevice, PlainTsFromTheJoinedGroupOnlyThroughThePool) {
  TFfmpegSender joined(0x1000, "239.1.1.1", 5000, "127.0.0.1");
  TFfmpegSender other(0x200, "239.1.1.9", 5000, "127.0.0.1");  // same port, another group
  TPumpedMainQueue queue;
  TDVBDevice pool(nullptr, &queue);
  RegisterNetworkDeviceClasses(pool);
  pool.Add(IptvEntry());
  TDeviceOwner owner;
  owner.Kind = kOwnerLiveView;
  owner.Name = "test";
  const TTuningRecord rec = IPTVRecord(ParseStreamAddress("udp://@239.1.1.1:5000")->Iptv, 1);
  TDVBHardware* hw = pool.Allocate(rec, &owner);
  ASSERT_NE(hw, nullptr);
  ASSERT_TRUE(hw->SetTuner(rec, true)) << static_cast<TIPTVStream2*>(hw)->Iptv().Error();
  TPidCounter counter;
  hw->AddPacketReceiver(TPidCounter::OnPacket, &counter);
  EXPECT_TRUE(test::WaitFor([&] { return counter.Get(0x1000) >= 20; })) << "no PMT from 239.1.1.1";
  EXPECT_EQ(counter.Get(0x200), 0) << "a datagram of another group reached the device";
  EXPECT_EQ(hw->SignalLevel(), 100);
  const TReceiverStats st = static_cast<TIPTVStream2*>(hw)->Statistics();
  EXPECT_GT(st.PlainTs, 0u);
  EXPECT_EQ(st.Rtp, 0u);
  EXPECT_EQ(st.Truncated, 0u);
  hw->RemovePacketReceiver(TPidCounter::OnPacket, &counter);
  pool.Release(hw, &owner);
}

TEST(IptvDevice, SourceSpecificJoinTakesOnlyItsSource) {
  TFfmpegSender first(0x1000, "232.1.1.1", 5002, "127.0.0.1");
  TFfmpegSender second(0x200, "232.1.1.1", 5002, "127.0.0.2");
  TPumpedMainQueue queue;
  TIPTVStream2 ssm(IptvEntry(), &queue);
  TIPTVStream2 any(IptvEntry("127.0.0.1"), &queue);
  ASSERT_TRUE(ssm.Open());
  ASSERT_TRUE(any.Open());
  ASSERT_TRUE(ssm.SetTuner(IPTVRecord(ParseStreamAddress("udp://127.0.0.2@232.1.1.1:5002")->Iptv), true))
      << ssm.Iptv().Error();
  ASSERT_TRUE(any.SetTuner(IPTVRecord(ParseStreamAddress("udp://@232.1.1.1:5002")->Iptv), true)) << any.Iptv().Error();
  TPidCounter fromSsm, fromAny;
  ssm.AddPacketReceiver(TPidCounter::OnPacket, &fromSsm);
  any.AddPacketReceiver(TPidCounter::OnPacket, &fromAny);
  EXPECT_TRUE(test::WaitFor([&] {
    // Waiting until the any-source device has both PIDs shows that both senders are running, so a
    // zero count of 0x1000 on the source-specific device means something.
    return fromSsm.Get(0x200) >= 20 && fromAny.Get(0x200) >= 20 && fromAny.Get(0x1000) >= 20;
  })) << "ssm " << fromSsm.Get(0x200) << ", any " << fromAny.Get(0x200) << "/" << fromAny.Get(0x1000);
  EXPECT_EQ(fromSsm.Get(0x1000), 0) << "the source-specific join received the other source";
  ssm.RemovePacketReceiver(TPidCounter::OnPacket, &fromSsm);
  any.RemovePacketReceiver(TPidCounter::OnPacket, &fromAny);
}

// A NIC that does not exist must fail SetTuner with an error mentioning "no interface". A record
// with Symbolrate cleared must also fail and leave SignalLevel at 0.
TEST(IptvDevice, BindOrJoinFailuresFailTheTune) {
  TPumpedMainQueue queue;
  TIPTVStream2 dev(IptvEntry("no-such-nic0"), &queue);
  ASSERT_TRUE(dev.Open());
  EXPECT_FALSE(dev.SetTuner(IPTVRecord(ParseStreamAddress("udp://@239.1.1.1:5000")->Iptv), true));
  EXPECT_NE(dev.Iptv().Error().find("no interface"), std::string::npos);
  TIPTVStream2 other(IptvEntry(), &queue);
  ASSERT_TRUE(other.Open());
  TTuningRecord noPort = IPTVRecord(ParseStreamAddress("udp://@239.1.1.1:5000")->Iptv);
  noPort.Symbolrate = 0;
  EXPECT_FALSE(other.SetTuner(noPort, true));
  EXPECT_EQ(other.SignalLevel(), 0);
}

// Receives RTP datagrams and passes them on to the group: drops every 40th,
// swaps every 15th with the next, and counts what it did.
class TImpairingRelay {
 public:
  TImpairingRelay(uint16_t inPort, uint32_t group, uint16_t outPort) : group_(group), port_(outPort) {
    in_ = sys::UdpSocket(true);
    EXPECT_TRUE(sys::Bind(in_.Get(), 0x7F000001, inPort));
    out_ = sys::UdpSocket();
    sys::Bind(out_.Get(), 0x7F000001, 0);
    sys::SetMulticastInterface(out_.Get(), 0x7F000001);
    thread_ = std::thread([this] { Run(); });
  }
  ~TImpairingRelay() { Stop(); }
  // The joinable check makes a second call harmless, so the destructor can run after the test has
  // already stopped the relay.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_.Signal();
    thread_.join();
  }
  std::atomic<uint64_t> Received{0}, Forwarded{0}, Dropped{0}, Swapped{0};

 private:
  // n counts received datagrams from 1. Datagrams 40, 80, … are dropped, and the drop check comes
  // first, so 120 is dropped rather than held. Datagram 15, 30, … is held and sent right after the
  // next one: 15 is held, 16 is sent, then 15. While a datagram is held, a multiple of 15 is
  // forwarded normally.
  void Run() {
    std::vector<uint8_t> buf(2048), held;
    const int fds[] = {in_.Get()};
    for (uint64_t n = 1;; ++n) {
      if (sys::WaitReadable(fds, stop_.Fd(), -1) != 0) {
        if (!held.empty()) Send(held);  // nothing is left unsent
        break;
      }
      sys::TDatagram d;
      if (!sys::ReceiveFrom(in_.Get(), buf, d)) {
        // A failed receive takes back its number, so the drop and swap pattern counts only
        // datagrams actually received.
        --n;
        continue;
      }
      Received = n;
      std::span<const uint8_t> data(buf.data(), d.Length);
      if (n % 40 == 0) {
        ++Dropped;
        continue;
      }
      if (n % 15 == 0 && held.empty()) {
        held.assign(data.begin(), data.end());
        ++Swapped;
        continue;
      }
      Send(data);
      if (!held.empty()) {
        Send(held);
        held.clear();
      }
    }
  }
  void Send(std::span<const uint8_t> d) {
    sys::SendTo(out_.Get(), d, group_, port_);
    ++Forwarded;
  }
  sys::TUniqueFd in_, out_;
  sys::TStopEvent stop_;
  uint32_t group_;
  uint16_t port_;
  std::thread thread_;
};

TEST(IptvDevice, RtpWithLossAndReorderingIsPutBackInOrderAndEveryLossCounted) {
  TPumpedMainQueue queue;
  TIPTVStream2 dev(IptvEntry("lo", 100), &queue);
  ASSERT_TRUE(dev.Open());
  ASSERT_TRUE(dev.SetTuner(IPTVRecord(ParseStreamAddress("rtp://@239.1.1.3:5004")->Iptv), true)) << dev.Iptv().Error();
  TPidCounter counter;
  dev.AddPacketReceiver(TPidCounter::OnPacket, &counter);
  TImpairingRelay relay(6000, 0xEF010103, 5004);
  // GStreamer's RTP payloader, paced by the stream's own clock.
  test::TChild gst;
  const auto ts = Mux();
  ASSERT_FALSE(ts.empty());
  // alignment=7 puts seven TS packets in each RTP payload, and sync=true paces sending on the
  // stream's clock.
  ASSERT_TRUE(gst.Start({test::ProgramPath("gst-launch-1.0"), "-q", "filesrc", "location=" + ts.string(), "!",
                         "tsparse", "set-timestamps=true", "alignment=7", "!", "rtpmp2tpay", "!", "udpsink",
                         "host=127.0.0.1", "port=6000", "sync=true"}));
  // Stop well after a drop, so that every gap has a datagram after it.
  ASSERT_TRUE(test::WaitFor([&] { return relay.Dropped >= 3 && relay.Swapped >= 3 && relay.Received % 40 >= 10; },
                            std::chrono::seconds(30)));
  // Stopping flushes a held datagram before the thread ends, so the counters are final once read
  // below.
  relay.Stop();
  const uint64_t dropped = relay.Dropped, forwarded = relay.Forwarded;
  // Everything forwarded has arrived and nothing is held any more.
  ASSERT_TRUE(test::WaitFor([&] {
    const TReceiverStats s = dev.Statistics();
    // Each forwarded datagram must be counted as RTP, late or duplicate before the loss counts are
    // compared.
    return s.Datagrams == forwarded && s.Rtp + s.Late + s.Duplicates == forwarded;
  })) << StatisticsText(dev.Statistics()) << " forwarded " << forwarded;
  const TReceiverStats st = dev.Statistics();
  // Each dropped datagram leaves one sequence gap, so Lost must equal dropped exactly. A swapped
  // datagram is sent right after its successor, so it comes well inside the 100 ms timeout and
  // none is late.
  EXPECT_EQ(st.Lost, dropped) << StatisticsText(st);
  EXPECT_GE(st.Reordered, relay.Swapped.load());
  EXPECT_EQ(st.Late, 0u);
  EXPECT_EQ(st.PlainTs, 0u);
  EXPECT_GT(counter.Get(0x1000), 0);
  // Every payload was whole TS packets: nothing was skipped to find the grid.
  EXPECT_EQ(dev.SkippedBytes(), 0u);
  dev.RemovePacketReceiver(TPidCounter::OnPacket, &counter);
}

}  // namespace
}  // namespace orvane
