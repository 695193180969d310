#pragma once
// Shared pieces of the network tests: the namespace every test of this
// program runs in, a small HTTP server for device descriptions (with hostile
// modes), and ways to wait for conditions.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/sys/net_socket.h"

namespace orvane::test {

// Runs ip(8) inside the test's namespace; false when it failed.
bool Ip(const std::string& args);

// Waits until cond holds or the (generous) deadline passes.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Answers every GET with what the handler returns (a whole HTTP response).
class THttpServer {
 public:
  using THandler = std::function<std::string(const std::string& requestLine)>;
  explicit THttpServer(THandler handler, uint32_t address = 0x7F000001);
  ~THttpServer();
  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path) const;
  int Requests() const { return requests_; }

 private:
  void Run();
  THandler handler_;
  uint32_t address_;
  sys::TUniqueFd listen_;
  sys::TStopEvent stop_;
  uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::string HttpOk(const std::string& body, const std::string& type = "text/xml");
// A SAT>IP device description.
std::string SatIpDescription(const std::string& udn, const std::string& name, int rtspPort = -1,
                             const std::string& model = "TestTuner");

}  // namespace orvane::test
