// orvane-cli on the network, in the test namespace: play --live on udp://,
// rtp:// and rtsp:// addresses (devices made for the run) and discover with
// both searches answered by real peers.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "network/discover_client.h"
#include "network/net_test_support.h"
#include "platform/sys/net_socket.h"
#include "support/test_support.h"

namespace orvane {
namespace {

// Builds the 30-second 320x240 MPEG-2 video and MP2 audio transport stream from ffmpeg's lavfi
// test sources. The multicast test sends it over UDP, and the RTSP test hands it to the helper
// server.
std::filesystem::path Multiplex() {
  return test::FfmpegFixture("network_mux.ts",
                             "-f lavfi -i testsrc=d=30:s=320x240:r=25 -f lavfi -i sine=d=30 -c:v mpeg2video -b:v 800k "
                             "-c:a mp2 -f mpegts");
}

// Holds the result of one CLI run: the exit status, everything the child printed, and the JSON
// parsed from that output. Json stays null when the output has no '{' or '['.
struct TRun {
  int Status = -1;
  nlohmann::json Json;
  std::string Output;
};

// Runs the built orvane-cli with args and waits at most timeoutMs for it to exit. Parsing starts
// at the first '{' or '[', so text printed before the JSON is skipped. The non-throwing parse
// returns a discarded value on bad JSON, and the EXPECT reports that instead of an exception
// ending the test.
TRun Cli(const std::vector<std::string>& args, int timeoutMs = 60000) {
  test::TChild child;
  std::vector<std::string> argv = {test::BuiltProgram("orvane-cli")};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_TRUE(child.Start(argv));
  TRun r;
  r.Status = child.Wait(timeoutMs);
  r.Output = child.Output();
  if (const size_t at = r.Output.find_first_of("{["); at != std::string::npos) {
    r.Json = nlohmann::json::parse(r.Output.substr(at), nullptr, false);
    EXPECT_FALSE(r.Json.is_discarded()) << "not JSON: " << r.Output;
  }
  return r;
}

TEST(CliNetwork, PlayLiveOnAMulticastAddress) {
  test::TChild sender;
  // Sends the multiplex in a loop at its real rate (-re, -stream_loop -1) to the multicast group
  // from the loopback address. TTL 1 keeps it on this host, and each datagram is 1316 bytes, seven
  // 188-byte TS packets.
  ASSERT_TRUE(sender.Start({test::ProgramPath("ffmpeg"), "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1",
                            "-i", Multiplex().string(), "-c", "copy", "-f", "mpegts",
                            "udp://239.1.1.5:5010?localaddr=127.0.0.1&pkt_size=1316&ttl=1"}));
  // Joins the group on lo and plays for 2 seconds. --json makes Cli fill r.Json.
  const TRun r = Cli({"play", "--live", "udp://@239.1.1.5:5010", "--interface", "lo", "--seconds", "2", "--json"});
  EXPECT_EQ(r.Status, 0) << r.Output;
  EXPECT_GT(r.Json.value("video_frames", 0), 0) << r.Output;
  ASSERT_TRUE(r.Json.contains("network")) << r.Output;
  // The datagrams carry no RTP header, so they must be counted under plain_ts, and none of these
  // 1316-byte packets may count as too_large.
  EXPECT_GT(r.Json["network"].value("plain_ts", 0), 0);
  EXPECT_EQ(r.Json["network"].value("too_large", -1), 0);
}

TEST(CliNetwork, PlayLiveOnASatIpAddress) {
  test::TChild server;
  // The helper serves the multiplex over RTSP on port 18570 and prints READY once it listens. The
  // test waits for that line so the CLI does not connect too early.
  ASSERT_TRUE(server.Start({test::BuiltProgram("satip_server"), Multiplex().string(), "18570"}));
  ASSERT_TRUE(server.WaitForLine("READY", 20000));
  // The query carries the SAT>IP tuning parameters, and a URL with no query is refused (see the
  // next test). The media must then arrive as RTP, so the rtp counter must be above zero.
  const TRun r = Cli({"play", "--live", "rtsp://127.0.0.1:18570/?src=1&freq=11953&pol=h&msys=dvbs&sr=27500&fec=34",
                      "--seconds", "2", "--json"});
  EXPECT_EQ(r.Status, 0) << r.Output;
  EXPECT_GT(r.Json.value("video_frames", 0), 0) << r.Output;
  EXPECT_GT(r.Json["network"].value("rtp", 0), 0) << r.Output;
  // After the CLI exits, the server must have seen a TEARDOWN, so the session has to be ended on
  // the wire and not just dropped. A line containing BAD in the server's output fails the test.
  EXPECT_TRUE(server.WaitForLine("TEARDOWN", 20000)) << server.Output();
  EXPECT_EQ(server.Output().find("BAD"), std::string::npos) << server.Output();
}

TEST(CliNetwork, WrongArgumentsAndSilentAddresses) {
  struct TCase {
    std::vector<std::string> Args;
    int Status;
  };
  // Status 2 marks arguments refused before anything is opened. Status 1 marks runs that start but
  // fail, either on an unknown interface or with no data arriving on the address.
  const TCase cases[] = {
      {{"play", "udp://@239.1.1.1:5000"}, 2},                         // an address needs --live
      {{"play", "--live", "udp://@239.1.1.1"}, 2},                     // no port
      {{"play", "--live", "rtsp://127.0.0.1/"}, 2},                    // no query
      {{"play", "--live", "x.ts", "--interface", "lo"}, 2},            // --interface needs an address
      {{"discover", "--seconds", "0"}, 2},
      {{"discover", "extra"}, 2},
      {{"play", "--live", "udp://@239.1.1.7:5012", "--interface", "no-such-nic0"}, 1},
      {{"play", "--live", "udp://@239.1.1.6:5011", "--interface", "lo", "--json"}, 1},  // nothing is sent there
  };
  for (const TCase& c : cases) {
    const TRun r = Cli(c.Args);
    // The first and last arguments are enough to tell the cases apart in a failure message.
    EXPECT_EQ(r.Status, c.Status) << c.Args[0] << " " << c.Args.back() << ": " << r.Output;
  }
}

TEST(CliNetwork, DiscoverListsBothKindsOfServer) {
  // Nothing answers yet: found nothing.
  TRun r = Cli({"discover", "--seconds", "1", "--json"});
  EXPECT_EQ(r.Status, 1) << r.Output;
  EXPECT_TRUE(r.Json["satip"].empty());

  // Every request gets the same description, RTSP port 18571, whose name holds a control
  // character. This is how the name cleaning is checked at 125.
  test::THttpServer http([](const std::string&) {
    return test::HttpOk(test::SatIpDescription("uuid:cli", "CLI\x01 box", 18571, "OctopusNet"));
  });
  test::TChild peer;
  // The peer announces uuid:cli on lo with the HTTP server's URL as its location, and prints READY
  // once it is announcing.
  ASSERT_TRUE(peer.Start({test::BuiltProgram("ssdp_peer"), "lo", "uuid:cli", http.Url("/d.xml")}));
  ASSERT_TRUE(peer.WaitForLine("READY", 20000));
  // Stands in for a stream server answering the broadcast query on UDP port 600. WaitReadable
  // returns 0 while the socket is readable, and the stop event ends the loop. The inner loop
  // drains every pending datagram and answers each one with the same fixed reply.
  sys::TUniqueFd server = sys::UdpSocket(true);
  ASSERT_TRUE(sys::Bind(server.Get(), 0, 600));
  sys::TStopEvent stop;
  std::thread responder([&] {
    const int fds[] = {server.Get()};
    uint8_t buf[1024];
    while (sys::WaitReadable(fds, stop.Fd(), -1) == 0) {
      sys::TDatagram d;
      while (sys::ReceiveFrom(server.Get(), buf, d))
        sys::SendTo(server.Get(), std::string_view("Stream box\xff|x|M|239.3.3.3|1234||||8"), d.From, d.FromPort);
    }
  });
  r = Cli({"discover", "--seconds", "2", "--json"});
  // The responder is stopped only after the CLI has exited, so it answers for the whole 2-second
  // search. It is joined before any ASSERT can return, so the thread never outlives the socket it
  // captures.
  stop.Signal();
  responder.join();
  EXPECT_EQ(r.Status, 0) << r.Output;
  ASSERT_FALSE(r.Json["satip"].empty()) << r.Output;
  EXPECT_EQ(r.Json["satip"][0]["udn"], "uuid:cli");
  EXPECT_EQ(r.Json["satip"][0]["rtsp_port"], 18571);
  EXPECT_EQ(r.Json["satip"][0]["model"], "OctopusNet");
  EXPECT_EQ(r.Json["satip"][0]["name"], "CLI box");  // the control character is gone
  ASSERT_EQ(r.Json["stream_servers"].size(), 1u) << r.Output;
  EXPECT_EQ(r.Json["stream_servers"][0]["address"], "239.3.3.3");
  EXPECT_EQ(r.Json["stream_servers"][0]["buffers"], 8);
  EXPECT_EQ(r.Json["stream_servers"][0]["name"], "Stream box?");  // a byte that is not UTF-8 is replaced
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(CliNetwork, APlaylistBecomesAnIptvChannelList) {
  test::TTempDir dir;
  test::WriteFile(dir / "tv.m3u8",
                  "#EXTM3U\n#EXTINF:-1 group-title=\"News\",One\n#EXTVLCOPT:program=7\nudp://@239.0.0.1:1234\n"
                  "#EXTINF:-1,Web\nhttp://example.invalid/x\n");
  const TRun r = Cli({"channels", (dir / "tv.m3u8").string(), "--save", (dir / "channels.dat").string(), "--json"});
  EXPECT_EQ(r.Status, 0) << r.Output;
  ASSERT_EQ(r.Json.size(), 1u) << r.Output;  // the http:// entry is skipped
  EXPECT_EQ(r.Json[0]["name"], "One");
  EXPECT_EQ(r.Json[0]["category"], "News");
  // Reading the saved channels.dat back must give the same address and name, which proves the save
  // and load round trip.
  const TRun back = Cli({"channels", (dir / "channels.dat").string(), "--json"});
  EXPECT_EQ(back.Status, 0) << back.Output;
  EXPECT_NE(back.Output.find("239.0.0.1:1234"), std::string::npos) << back.Output;
  EXPECT_NE(back.Output.find("\"One\""), std::string::npos) << back.Output;
}

}  // namespace
}  // namespace orvane
