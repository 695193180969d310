// Server discovery: the server list's rules with a scripted description
// source, descriptions fetched from a real HTTP server of our own (good and
// hostile), SSDP with a GSSDP peer announcing a SAT>IP server, the one-shot
// search by UDN, and the broadcast query for stream servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <set>
#include <thread>

#include "common/main_queue.h"
#include "network/device_description.h"
#include "network/discover_client.h"
#include "network/net_test_support.h"
#include "network/ssdp.h"
#include "network/upnp_discovery.h"
#include "platform/sys/net_socket.h"
#include "support/test_support.h"

namespace orvane {
namespace {

// Dereferences the optional without a check, so it is only passed literal, well-formed addresses.
uint32_t Ip(const char* text) { return *sys::ParseIPv4(text); }

// Builds an SSDP search answer for a SAT>IP server. The USN is the UDN, then "::", then the type,
// and the list takes the UDN from it (244 expects "uuid:b"). The default max-age=1800 shows up as
// Lifetime 1800000 ms.
std::string Answer(const std::string& udn, const std::string& location, const std::string& age = "max-age=1800") {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: " + age + "\r\nLOCATION: " + location +
         "\r\nST: urn:ses-com:device:SatIPServer:1\r\nUSN: " + udn + "::urn:ses-com:device:SatIPServer:1\r\n\r\n";
}

// This computer as the list sees it: loopback and two addresses on one subnet.
std::vector<TLocalInterface> Interfaces() {
  return {{Ip("127.0.0.1"), Ip("255.0.0.0"), "lo"}, {Ip("10.0.0.5"), Ip("255.255.255.0"), "eth0"},
          {Ip("10.0.0.6"), Ip("255.255.255.0"), "eth1"}};
}

// Stands in for the description fetcher so the tests can see when a fetch happens. Each call
// raises Fetches, and locations listed in Failing return nothing. Any other location returns a
// description whose UDN is the location's last path part, with RTSP port 8554. The second lambda
// parameter, the answering host, is ignored here.
struct TListFixture {
  int Fetches = 0;
  std::set<std::string> Failing;
  TServerList List{[this](const std::string& location, uint32_t) -> std::optional<std::string> {
                     ++Fetches;
                     if (Failing.count(location)) return std::nullopt;
                     // The UDN is the location's last path part.
                     return test::SatIpDescription(location.substr(location.rfind('/') + 1), "Box", 8554);
                   },
                   TServerRelation(Interfaces)};
};

TEST(ServerList, OneEntryPerServerAndInterfaceByTheRelationRule) {
  struct TStep {
    const char* Sender;
    const char* Local;
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    std::vector<std::string> Listed;  // "address via local"
  };
  const TCase cases[] = {
      {"loopback first, then the LAN address of this computer", {{"127.0.0.1", "127.0.0.1"}, {"10.0.0.5", "10.0.0.5"}},
       {"127.0.0.1 via 127.0.0.1"}},
      {"the LAN address first, then loopback", {{"10.0.0.5", "10.0.0.5"}, {"127.0.0.1", "127.0.0.1"}},
       {"127.0.0.1 via 127.0.0.1"}},
      {"one subnet, two receiving interfaces", {{"10.0.0.9", "10.0.0.5"}, {"10.0.0.9", "10.0.0.6"}},
       {"10.0.0.9 via 10.0.0.5", "10.0.0.9 via 10.0.0.6"}},
      {"elsewhere, then on the subnet", {{"192.0.2.9", "10.0.0.5"}, {"10.0.0.9", "10.0.0.5"}}, {"10.0.0.9 via 10.0.0.5"}},
      {"on the subnet, then elsewhere", {{"10.0.0.9", "10.0.0.5"}, {"192.0.2.9", "10.0.0.5"}}, {"10.0.0.9 via 10.0.0.5"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TListFixture f;
    for (const TStep& s : c.Steps)
      f.List.Handle(Answer("uuid:a", std::string("http://") + s.Sender + "/uuid:a"), Ip(s.Sender), Ip(s.Local), 0);
    std::vector<std::string> listed;
    for (const TUPnPServer& s : f.List.Servers()) listed.push_back(s.Address + " via " + s.LocalAddress);
    EXPECT_EQ(listed, c.Listed);
  }
}

TEST(ServerList, LifetimeByebyeRefreshAndDescriptions) {
  TListFixture f;
  // max-age=0 gives Lifetime 0. "no-cache" gives the same 1800000 as the default max-age, as 247
  // checks. Handle returns true when the list changes.
  EXPECT_TRUE(f.List.Handle(Answer("uuid:a", "http://10.0.0.9/uuid:a", "max-age=0"), Ip("10.0.0.9"), Ip("10.0.0.5"), 100));
  EXPECT_TRUE(f.List.Handle(Answer("uuid:b", "http://10.0.0.8/uuid:b", "no-cache"), Ip("10.0.0.8"), Ip("10.0.0.5"), 100));
  ASSERT_EQ(f.List.Servers().size(), 2u);
  const TUPnPServer& b = f.List.Servers()[1];
  EXPECT_EQ(b.RtspPort, 8554);
  EXPECT_EQ(b.FriendlyName, "Box");
  EXPECT_EQ(b.UDN, "uuid:b");
  EXPECT_EQ(b.Relation, kRelationSubnet);
  EXPECT_EQ(f.List.Servers()[0].Lifetime, 0);
  EXPECT_EQ(b.Lifetime, 1800000);
  // Expire returns true only when it removes something. The max-age=0 entry received at 100 is
  // still kept at 100 and goes at 101.
  EXPECT_FALSE(f.List.Expire(100));   // no time has passed
  EXPECT_TRUE(f.List.Expire(101));    // max-age 0 goes at the next pass
  ASSERT_EQ(f.List.Servers().size(), 1u);
  // A known location only refreshes: no second fetch.
  const int fetches = f.Fetches;
  EXPECT_FALSE(f.List.Handle(Answer("uuid:b", "http://10.0.0.8/uuid:b"), Ip("10.0.0.8"), Ip("10.0.0.5"), 5000));
  EXPECT_EQ(f.Fetches, fetches);
  EXPECT_EQ(f.List.Stats().Refreshed, 1u);
  // Refreshed at 5000 with a lifetime of 1800000, the entry is still kept at exactly 5000 +
  // 1800000, just as the max-age=0 entry was kept at its own arrival time.
  EXPECT_FALSE(f.List.Expire(5000 + 1800000));
  // byebye from another sender does not remove it; from its own it does.
  const std::string bye = "NOTIFY * HTTP/1.1\r\nNT: urn:ses-com:device:SatIPServer:1\r\nNTS: ssdp:byebye\r\n"
                          "USN: uuid:b::urn:ses-com:device:SatIPServer:1\r\n\r\n";
  EXPECT_FALSE(f.List.Handle(bye, Ip("10.0.0.66"), Ip("10.0.0.5"), 6000));
  EXPECT_TRUE(f.List.Handle(bye, Ip("10.0.0.8"), Ip("10.0.0.5"), 6000));
  EXPECT_TRUE(f.List.Servers().empty());
  // What is not a SAT>IP answer, or has no location, is ignored.
  EXPECT_FALSE(f.List.Handle("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n", Ip("10.0.0.8"), Ip("10.0.0.5"), 0));
  EXPECT_FALSE(f.List.Handle(Answer("uuid:c", ""), Ip("10.0.0.8"), Ip("10.0.0.5"), 0));
  // Counts the answer with another ST and the one with an empty LOCATION.
  EXPECT_EQ(f.List.Stats().Ignored, 2u);
}

TEST(ServerList, AFloodNeitherGrowsTheListNorKeepsFetching) {
  TListFixture f;
  // 500 distinct UDNs come from one host. Once kMaxServers entries exist, each further answer is
  // counted as Full. Fetches equal to kMaxServers shows the cap is checked before any description
  // is fetched.
  for (int i = 0; i < 500; ++i) {
    const std::string udn = "uuid:flood" + std::to_string(i);
    f.List.Handle(Answer(udn, "http://10.0.0.9/" + udn), Ip("10.0.0.9"), Ip("10.0.0.5"), i);
  }
  EXPECT_EQ(f.List.Servers().size(), TServerList::kMaxServers);
  EXPECT_EQ(f.List.Stats().Full, 500 - TServerList::kMaxServers);
  EXPECT_EQ(f.Fetches, static_cast<int>(TServerList::kMaxServers));

  // A location whose description failed is not fetched again for a while.
  TListFixture g;
  g.Failing.insert("http://10.0.0.9/uuid:dead");
  // The first answer, at time 0, fetches and fails. The 99 answers at times 1 to 99 fall inside
  // the retry wait and are counted as Backoff without a fetch. An answer kRetryMs after that
  // fetches again.
  for (int i = 0; i < 100; ++i)
    g.List.Handle(Answer("uuid:dead", "http://10.0.0.9/uuid:dead"), Ip("10.0.0.9"), Ip("10.0.0.5"), i);
  EXPECT_EQ(g.Fetches, 1);
  EXPECT_EQ(g.List.Stats().Backoff, 99u);
  g.List.Handle(Answer("uuid:dead", "http://10.0.0.9/uuid:dead"), Ip("10.0.0.9"), Ip("10.0.0.5"), 100 + TServerList::kRetryMs);
  EXPECT_EQ(g.Fetches, 2);
}

TEST(DeviceDescriptionFetch, OnlyHttpFromTheAnsweringHostWithinLimits) {
  const std::string desc = test::SatIpDescription("uuid:x", "Box");
  // The handler gets the request line. Returning "HANG" leaves the request unanswered, which the
  // timeout case needs.
  test::THttpServer server([&](const std::string& line) -> std::string {
    if (line.find("/desc.xml") != std::string::npos) return test::HttpOk(desc);
    if (line.find("/moved") != std::string::npos)
      return "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/desc.xml\r\nContent-Length: 0\r\n\r\n";
    if (line.find("/huge") != std::string::npos) return test::HttpOk(std::string(200000, 'x'));
    if (line.find("/hang") != std::string::npos) return "HANG";
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  });
  const uint32_t lo = Ip("127.0.0.1");
  std::string error;
  // With the default limits, the good location on the answering host returns the description byte
  // for byte.
  auto ok = FetchDescription(server.Url("/desc.xml"), lo, {}, &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(*ok, desc);
  struct TCase {
    const char* Name;
    std::string Url;
    uint32_t From;
    const char* Why;
  };
  const TCase refused[] = {
      {"a redirect is not followed", server.Url("/moved"), lo, "302"},
      {"larger than the cap", server.Url("/huge"), lo, "larger than"},
      {"not found", server.Url("/none"), lo, "404"},
      {"on another host than the answer's", server.Url("/desc.xml"), Ip("127.0.0.2"), "not on the answering host"},
      {"not http", "https://127.0.0.1/desc.xml", lo, "not an http location"},
      {"a file", "file:///etc/passwd", lo, "not an http location"},
      {"a user part", "http://user@127.0.0.1/desc.xml", lo, "not an http location"},
      {"no answer in time", server.Url("/hang"), lo, "imeout"},
  };
  const int before = server.Requests();
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.Name);
    // These limits are tighter than the defaults. They make the 200000-byte body exceed the cap
    // and make the unanswered request fail quickly. "imeout" matches the error text whether or not
    // it is capitalised.
    EXPECT_FALSE(FetchDescription(c.Url, c.From, {300, 64 * 1024}, &error));
    EXPECT_NE(error.find(c.Why), std::string::npos) << error;
  }
  // Only moved, huge, none and hang reach the server. The location on another host and the three
  // non-http URLs are refused before any connection.
  EXPECT_EQ(server.Requests() - before, 4);  // only the four on the answering host went out
}

// GSSDP announcing a SAT>IP server on loopback, its description on our HTTP server.
class TAnnouncedServer {
 public:
  // The HTTP server is built before the peer starts, so its URL exists when it is passed as the
  // location. The last argument "1800" surfaces as Lifetime 1800000 in the manager test.
  TAnnouncedServer(const std::string& udn, int rtspPort)
      : http_([udn, rtspPort](const std::string&) { return test::HttpOk(test::SatIpDescription(udn, "Test SAT>IP", rtspPort)); }) {
    EXPECT_TRUE(peer_.Start({test::BuiltProgram("ssdp_peer"), "lo", udn, http_.Url("/desc.xml"), "1800"}));
    EXPECT_TRUE(peer_.WaitForLine("READY", 20000)) << peer_.Output();
  }
  // Stops the peer with SIGTERM and expects it to exit cleanly within 20 s. The manager test
  // relies on this stop being followed by the byebye that removes the server.
  void Leave() {
    peer_.Kill(SIGTERM);
    EXPECT_EQ(peer_.Wait(20000), 0);
  }
  const test::THttpServer& Http() const { return http_; }

 private:
  test::THttpServer http_;
  test::TChild peer_;
};

TEST(SsdpDiscovery, TheManagerListsAGssdpServerAndDropsItOnByebye) {
  TAnnouncedServer server("uuid:11111111-2222-3333-4444-555555555555", 18560);
  TPumpedMainQueue queue;
  TDeviceManager manager(queue);
  int changes = 0;
  manager.SetOnChange([&] { ++changes; });
  ASSERT_TRUE(manager.Start("0.0.0.0"));
  ASSERT_TRUE(queue.PumpUntil([&] { return !manager.Servers().empty(); }, std::chrono::seconds(20)))
      << "no server found";
  const TUPnPServer& s = manager.Servers()[0];
  EXPECT_EQ(s.Address, "127.0.0.1");
  EXPECT_EQ(s.UDN, "uuid:11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(s.RtspPort, 18560);
  EXPECT_EQ(s.FriendlyName, "Test SAT>IP");
  EXPECT_EQ(s.Relation, kRelationLoopback);
  EXPECT_EQ(s.Lifetime, 1800000);
  EXPECT_EQ(manager.Servers().size(), 1u);  // the search answer and the announcements are one server
  EXPECT_GE(changes, 1);
  server.Leave();
  // The failure message is built only when the list is still non-empty, so indexing Servers()[0]
  // there is valid.
  EXPECT_TRUE(queue.PumpUntil([&] { return manager.Servers().empty(); }, std::chrono::seconds(20)))
      << "byebye did not remove the server: " << manager.Stats().Messages << " messages, " << manager.Stats().Removed
      << " removed, " << manager.Passes() << " passes, " << manager.Servers()[0].Address << " via " << manager.Servers()[0].LocalAddress;
  manager.Stop();
}

TEST(SsdpDiscovery, TheOneShotSearchFindsAServerOnlyByItsOwnUdn) {
  TAnnouncedServer server("uuid:aaaa", 18561);
  // The port is read from the served description (18561), not from the 554 passed as the second
  // argument. A UDN nobody announces returns nothing after its 1.5-second wait.
  auto found = FindServerByUDN("uuid:aaaa", 554, 5000);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Address, "127.0.0.1");
  EXPECT_EQ(found->Port, 18561);
  EXPECT_FALSE(FindServerByUDN("uuid:other", 554, 1500));
  // Any SAT>IP server when no UDN is given.
  found = FindServerByUDN("", 554, 5000);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->UDN, "uuid:aaaa");
}

TEST(SsdpDiscovery, HostileAnswersAreCleanedBoundedAndCannotRedirect) {
  // Answers of our own straight to the search sockets: names with control
  // characters, and a location on another host than the sender.
  std::atomic<int> fetched{0};
  test::THttpServer http([&](const std::string&) {
    ++fetched;
    return test::HttpOk(test::SatIpDescription("uuid:evil", "Evil\r\nName\x1b[2J", 554));
  });
  sys::TUniqueFd responder = sys::UdpSocket(true);
  // Joins the SSDP multicast group on port 1900 on lo, so this socket receives the search's
  // M-SEARCH requests.
  ASSERT_TRUE(sys::Bind(responder.Get(), kSsdpGroupAddress, 1900));
  ASSERT_TRUE(sys::JoinGroup(responder.Get(), kSsdpGroupAddress, sys::InterfaceIndexOfName("lo")));
  sys::TStopEvent stop;
  std::thread answer([&] {
    const int fds[] = {responder.Get()};
    uint8_t buf[2048];
    while (sys::WaitReadable(fds, stop.Fd(), -1) == 0) {
      sys::TDatagram d;
      while (sys::ReceiveFrom(responder.Get(), buf, d)) {
        // rfind with position 0 is a starts-with test: anything that is not an M-SEARCH gets no
        // answer.
        if (std::string_view(reinterpret_cast<char*>(buf), d.Length).rfind("M-SEARCH", 0) != 0) continue;
        sys::TUniqueFd out = sys::UdpSocket();
        sys::Bind(out.Get(), Ip("127.0.0.2"), 0);
        // Another host's location: never fetched.
        sys::SendTo(out.Get(), Answer("uuid:x", "http://127.0.0.1:" + std::to_string(http.Port()) + "/a"), d.From, d.FromPort);
        // Its own location, a hostile name.
        sys::SendTo(out.Get(), Answer("uuid:evil", "http://127.0.0.2:" + std::to_string(http.Port()) + "/b"), d.From,
                    d.FromPort);
      }
    }
  });
  // The HTTP server listens on 127.0.0.1 only: make one on .2 too.
  test::THttpServer http2([&](const std::string&) {
    ++fetched;
    return test::HttpOk(test::SatIpDescription("uuid:evil", "Evil\r\nName\x1b[2J", 554));
  }, Ip("127.0.0.2"));
  TUPnPOptions options;
  options.Fetcher = [&](const std::string& location, uint32_t from) {
    // Same checks as the real fetcher, on the second server's port.
    std::string l = location;
    const size_t p = l.rfind(':');
    l = l.substr(0, p + 1) + std::to_string(http2.Port()) + l.substr(l.find('/', p));
    return FetchDescription(l, from, {});
  };
  TSsdpStats stats;
  const auto servers = SearchServers(2000, options, &stats);
  stop.Signal();
  answer.join();
  // One entry per receiving address (127.0.0.1 and 127.0.0.2 are both this
  // computer's), each the answering host's own.
  ASSERT_FALSE(servers.empty());
  for (const TUPnPServer& s : servers) {
    EXPECT_EQ(s.Address, "127.0.0.2");
    EXPECT_EQ(s.UDN, "uuid:evil");
    // In this name the CR LF pair becomes one space and the escape byte is dropped. The printable
    // "[2J" remains.
    EXPECT_EQ(s.FriendlyName, "Evil Name[2J");
  }
  EXPECT_EQ(fetched, static_cast<int>(servers.size()));
  EXPECT_GE(stats.BadDescriptions, 1u);  // the other host's location
}

TEST(BroadcastQuery, AnswersAreParsedAndHostileOnesSkipped) {
  sys::TUniqueFd server = sys::UdpSocket(true);
  ASSERT_TRUE(sys::Bind(server.Get(), 0, 600));
  sys::TStopEvent stop;
  std::thread responder([&] {
    const int fds[] = {server.Get()};
    uint8_t buf[1024];
    while (sys::WaitReadable(fds, stop.Fd(), -1) == 0) {
      sys::TDatagram d;
      while (sys::ReceiveFrom(server.Get(), buf, d)) {
        // Only the exact kDiscoverQuery gets the three replies.
        if (std::string_view(reinterpret_cast<char*>(buf), d.Length) != kDiscoverQuery) continue;
        for (const char* a : {"Box|x|U||3000|||2001|16", "|no|name", "Multi\r\nBox|x|M|239.2.2.2|5000||||4"})
          sys::SendTo(server.Get(), std::string_view(a), d.From, d.FromPort);
      }
    }
  });
  uint64_t ignored = 0;
  TDiscoverOptions o;
  // Stubs the reverse lookup so HostName is fixed at "box.test".
  o.Lookup = [](uint32_t) { return std::string("box.test"); };
  const auto found = QueryStreamServers(1500, o, &ignored);
  stop.Signal();
  responder.join();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Kind, "U");
  EXPECT_EQ(found[0].Address, "127.0.0.1");
  EXPECT_EQ(found[0].StreamPort, 3000);
  EXPECT_EQ(found[0].CommandPort, 2001);
  EXPECT_EQ(found[0].HostName, "box.test");
  EXPECT_EQ(found[1].ServerName, "Multi Box");
  EXPECT_EQ(found[1].Address, "239.2.2.2");
  EXPECT_EQ(ignored, 1u);
}

}  // namespace
}  // namespace orvane
