/*
 * Shared helpers for the network tests. A gtest global environment moves the whole test process
 * into a fresh network namespace before any test runs. Ip and WaitFor are small wrappers.
 * THttpServer serves one connection at a time on its own thread, reads each request up to the
 * blank line and hands only the request line to the handler. The constructor starts the thread
 * after the listening socket and its port are known, and the destructor signals the stop event and
 * joins, so the handler must stay callable until then.
 */
#include "network/net_test_support.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "support/test_support.h"

namespace orvane::test {

namespace {

// Every test of this program runs in a network namespace of its own with
// only a loopback interface (multicast on, a multicast and a broadcast
// route), so no datagram of these tests can leave the machine.
class TNetNamespace : public ::testing::Environment {
 public:
  // unshare runs before any test, so every socket the tests open lives in the new namespace. The
  // routes send all multicast and the limited broadcast address through loopback, the only
  // interface there.
  void SetUp() override {
    ASSERT_FALSE(ProgramPath("ip").empty()) << "ip(8) from iproute2 is needed to set up the test namespace";
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0)
        << "cannot make a network namespace (unshare: " << std::strerror(errno)
        << "): the network tests run as root in a namespace of their own and never on the host's network";
    ASSERT_TRUE(Ip("link set lo up")) << "cannot bring up loopback in the test namespace";
    ASSERT_TRUE(Ip("link set lo multicast on"));
    ASSERT_TRUE(Ip("route add 224.0.0.0/4 dev lo"));
    ASSERT_TRUE(Ip("route add 255.255.255.255/32 dev lo"));
    // A second loopback address: the sender of a second multicast source.
    ASSERT_TRUE(Ip("addr add 127.0.0.2/8 dev lo"));
  }
};

// Registered during static initialisation; gtest takes ownership of the released pointer.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(std::make_unique<TNetNamespace>().release());

}  // namespace

// Only the exit status decides the result; stderr is merged into stdout.
bool Ip(const std::string& args) { return RunShell("ip " + args + " 2>&1") == 0; }

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the deadline, so it is tested at least once even with a zero
  // limit.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Polls a condition the code under test has no event for.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Port 0 lets the kernel choose a free port, which is read back for Port and Url.
THttpServer::THttpServer(THandler handler, uint32_t address) : handler_(std::move(handler)), address_(address) {
  listen_ = sys::TcpListen(address_, 0);
  uint32_t a = 0;
  sys::LocalAddress(listen_.Get(), a, port_);
  thread_ = std::thread([this] { Run(); });
}

THttpServer::~THttpServer() {
  stop_.Signal();
  thread_.join();
}

std::string THttpServer::Url(const std::string& path) const {
  return "http://" + sys::IPv4Text(address_) + ":" + std::to_string(port_) + path;
}

void THttpServer::Run() {
  const int fds[] = {listen_.Get()};
  for (;;) {
    if (sys::WaitReadable(fds, stop_.Fd(), -1) != 0) return;
    sys::TUniqueFd c(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!c.Valid()) continue;
    std::string request;
    char buf[2048];
    const int cfds[] = {c.Get()};
    // Reads until the header ends, the peer closes, or 5 s pass with nothing to read. A partial
    // request still reaches the handler.
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (sys::WaitReadable(cfds, stop_.Fd(), 5000) != 0) break;
      const ssize_t n = ::recv(c.Get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // Counts every accepted connection, complete request or not.
    ++requests_;
    const std::string response = handler_(request.substr(0, request.find("\r\n")));
    // HANG holds this connection unanswered until the destructor's stop signal and then ends the
    // thread, so no later connection is served.
    if (response == "HANG") {
      // Say nothing until the test ends.
      sys::WaitReadable({}, stop_.Fd(), -1);
      return;
    }
    sys::SendAll(c.Get(), response, 5000);
  }
}

std::string HttpOk(const std::string& body, const std::string& type) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A negative rtspPort leaves out the X_RTSPPort element, giving a description with no port.
std::string SatIpDescription(const std::string& udn, const std::string& name, int rtspPort, const std::string& model) {
  std::string port = rtspPort >= 0 ? "<satip:X_RTSPPort xmlns:satip=\"urn:ses-com:satip\">" + std::to_string(rtspPort) +
                                         "</satip:X_RTSPPort>"
                                   : "";
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
         "</specVersion><device><deviceType>urn:ses-com:device:SatIPServer:1</deviceType><friendlyName>" +
         name + "</friendlyName><manufacturer>Test</manufacturer><modelName>" + model +
         "</modelName><UDN>" + udn + "</UDN>" + port + "<presentationURL>http://127.0.0.1/</presentationURL>" +
         "</device></root>";
}

}  // namespace orvane::test
