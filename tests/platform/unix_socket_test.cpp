// The local socket server that receives a second start's command line: what
// each kind of peer leaves with the handler and in the counters, and the
// name of its thread.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/unix_socket.h"
#include "support/test_support.h"

namespace orvane::sys {
namespace {

TEST(UnixServer, EachPeerEndsAsTextOrAsACountedDrop) {
  test::TTempDir dir;
  const std::string path = (dir / "s.sock").string();
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> texts;
  std::string threadName;
  TUnixServer server;
  ASSERT_TRUE(server.Start(path, "TfrmMain", [&](std::string text) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard g(lock);
    threadName = name;
    texts.push_back(std::move(text));
    changed.notify_all();
  }));

  struct TCase {
    const char* what;
    std::string text;  // sent after the greeting; empty: only the greeting is read
    bool handled;
    uint64_t dropped;
  } cases[] = {
      {"a command line", "-cNews\r-f", true, 0},
      {"only asks who is there", "", false, 0},
      {"the longest text there is", std::string(TUnixServer::kMaxText, 'x'), true, 0},
      {"one byte more", std::string(TUnixServer::kMaxText + 1, 'x'), false, 1},
  };
  uint64_t dropped = 0;
  for (const auto& c : cases) {
    TPeer peer;
    TUniqueFd fd = UnixConnect(path, &peer, 5000);
    ASSERT_TRUE(fd.Valid()) << c.what;
    EXPECT_EQ(peer.Uid, getuid());
    std::string greeting;
    ASSERT_TRUE(ReadLine(fd.Get(), greeting, 64, 5000)) << c.what;
    EXPECT_EQ(greeting, "TfrmMain");
    if (!c.text.empty()) {
      ASSERT_TRUE(SendAndFinish(fd.Get(), c.text, 5000)) << c.what;
    }
    fd.Reset();
    // The server serves one peer after the other: a marker text sent next
    // arrives after whatever this peer left.
    TUniqueFd marker = UnixConnect(path, nullptr, 5000);
    ASSERT_TRUE(ReadLine(marker.Get(), greeting, 64, 5000));
    ASSERT_TRUE(SendAndFinish(marker.Get(), "marker", 5000));
    std::unique_lock g(lock);
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(30), [&] { return !texts.empty() && texts.back() == "marker"; }))
        << c.what;
    texts.pop_back();
    if (c.handled) {
      ASSERT_EQ(texts.size(), 1u) << c.what;
      EXPECT_EQ(texts[0], c.text) << c.what;
    } else {
      EXPECT_TRUE(texts.empty()) << c.what;
    }
    texts.clear();
    dropped += c.dropped;
    EXPECT_EQ(server.DroppedConnections(), dropped) << c.what;
    EXPECT_EQ(server.RefusedPeers(), 0u);
  }
  EXPECT_EQ(threadName, "orvane-forward");
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket file stays behind";
}

}  // namespace
}  // namespace orvane::sys
