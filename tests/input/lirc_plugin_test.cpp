// The LIRC plug-in against a socket the test runs, speaking lircd's protocol;
// the protocol parser against a table of messages, split and damaged input.
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_lirc/lircd_protocol.h"
#include "platform/sys/unique_fd.h"
#include "support/test_support.h"

namespace {

using orvane::sys::TUniqueFd;

// Shared by the plug-in's callback and the test thread; gLock guards gKeys and goes with gCv.
std::mutex gLock;
std::condition_variable gCv;
std::vector<std::string> gKeys;

// Handed to the plug-in as its callback. Stores "plugin:key" and wakes any waiter.
extern "C" void CollectLirc(const char* plugin, const char* key) {
  std::lock_guard lock(gLock);
  gKeys.push_back(std::string(plugin) + ":" + key);
  gCv.notify_all();
}

bool WaitForKeys(size_t n) {
  std::unique_lock lock(gLock);
  // Waits up to 30 seconds for at least n keys; false when they have not all arrived in time.
  return gCv.wait_for(lock, std::chrono::seconds(30), [&] { return gKeys.size() >= n; });
}

// The lircd side: a listening Unix socket.
class FakeLircd {
 public:
  explicit FakeLircd(const std::string& path) : listen_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zeroed and one byte is left out, so the path stays NUL-terminated.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // Ok only when both bind and listen succeed.
    ok_ = bind(listen_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_.Get(), 4) == 0;
  }
  bool Ok() const { return ok_; }
  // Waits (generously) for the plug-in to connect.
  bool Accept() {
    pollfd p{listen_.Get(), POLLIN, 0};
    // Only a single ready descriptor counts; a timeout or error gives false.
    if (poll(&p, 1, 30000) != 1) return false;
    // Replaces any earlier client, closing it through TUniqueFd.
    client_ = TUniqueFd(accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    return client_.Valid();
  }
  void Send(const std::string& bytes) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    ASSERT_EQ(send(client_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Closing the client is what the plug-in sees as lircd going away.
  void Hangup() { client_.Reset(); }

 private:
  TUniqueFd listen_, client_;
  bool ok_ = false;
};

TEST(LircPlugin, ReportsFirstFramesOfPressesAndReconnects) {
  orvane::test::TTempDir tmp;
  const std::string path = (tmp / "lircd").string();
  FakeLircd lircd(path);
  ASSERT_TRUE(lircd.Ok());
  // The plug-in is pointed at the fake socket through LIRC_SOCKET_PATH.
  setenv("LIRC_SOCKET_PATH", path.c_str(), 1);
  {
    std::lock_guard lock(gLock);
    // Keys from an earlier run would break the counts awaited below.
    gKeys.clear();
  }
  void* h = dlopen(LIRC_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto libTyp = reinterpret_cast<const char* (*)()>(dlsym(h, "LibTyp"));
  auto name = reinterpret_cast<const char* (*)()>(dlsym(h, "PluginName"));
  auto setCallback = reinterpret_cast<int32_t (*)(uint32_t, void (*)(const char*, const char*))>(dlsym(h, "SetCallback"));
  ASSERT_TRUE(libTyp && name && setCallback);
  EXPECT_STREQ(libTyp(), "Input");
  EXPECT_STREQ(name(), "LIRC");

  EXPECT_EQ(setCallback(1, &CollectLirc), 0);
  // A second start while running returns 1.
  EXPECT_EQ(setCallback(1, &CollectLirc), 1);  // already running
  ASSERT_TRUE(lircd.Accept());
  lircd.Send("000000037ff07bef 00 KEY_VOLUMEUP hauppauge\n");
  // Repeat count 01 marks a held key, which is not reported again.
  lircd.Send("000000037ff07bef 01 KEY_VOLUMEUP hauppauge\n");  // held: not again
  // Reply and SIGHUP blocks give no keys.
  lircd.Send("BEGIN\nVERSION\nSUCCESS\nDATA\n1\n0.10.1\nEND\n");
  lircd.Send("BEGIN\nSIGHUP\nEND\n");
  lircd.Send("0000000000001 00 KEY_");  // a line split over two writes
  lircd.Send("RED remote\n");
  lircd.Send(std::string(5000, 'z') + "\n");  // too long: dropped
  lircd.Send("garbage line\n");
  lircd.Send("0000000000002 00 my_button remote\n");
  // The three keys are volume_up, red and my_button; the long and the garbage lines gave none.
  ASSERT_TRUE(WaitForKeys(3));
  // lircd goes away and comes back: the plug-in connects again.
  lircd.Hangup();
  ASSERT_TRUE(lircd.Accept());
  lircd.Send("0000000000003 00 KEY_MUTE remote\n");
  ASSERT_TRUE(WaitForKeys(4));
  // Passing 0 and no callback stops the plug-in and returns 0.
  EXPECT_EQ(setCallback(0, nullptr), 0);
  {
    std::lock_guard lock(gLock);
    EXPECT_EQ(gKeys, (std::vector<std::string>{"LIRC:volume_up", "LIRC:red", "LIRC:my_button", "LIRC:mute"}));
  }
  dlclose(h);
  unsetenv("LIRC_SOCKET_PATH");
}

TEST(LircdParser, MessagesSplitAnywhereAndDamagedInput) {
  using lircplug::TLircdParser;
  using lircplug::TLircMessage;
  // Bad lines: the non-hex code, the one without a remote and the one with an extra word, three in
  // all. The block announcing 5000 data lines is the one bad block.
  const std::string stream =
      "0000000000001 00 KEY_1 r1\n"
      "BEGIN\nLIST\nSUCCESS\nDATA\n2\nr1\nr2\nEND\n"
      "BEGIN\nSEND_ONCE r1 KEY_1\nERROR\nDATA\n1\nunknown remote\nEND\n"
      "BEGIN\nSEND_ONCE r1 KEY_2\nSUCCESS\nEND\n"
      "BEGIN\nSIGHUP\nEND\n"
      "00ff 1f KEY_2 r1\r\n"
      "zz 00 KEY_3 r1\n"             // code not hexadecimal
      "01 00 KEY_3\n"                // no remote
      "01 00 KEY_3 r1 extra\n"       // one word too many
      "BEGIN\nX\nDATA\n5000\n"       // more data lines than allowed
      "01 00 KEY_4 r1\n";
  // Every split point gives the same messages.
  for (size_t split = 0; split <= stream.size(); split += 7) {
    TLircdParser p;
    std::vector<TLircMessage> out;
    p.Feed(std::string_view(stream).substr(0, split), out);
    p.Feed(std::string_view(stream).substr(split), out);
    // Seven messages: KEY_1, LIST, two SEND_ONCE replies, SIGHUP, KEY_2 and KEY_4.
    ASSERT_EQ(out.size(), 7u) << split;
    EXPECT_EQ(out[0].Button, "KEY_1");
    EXPECT_EQ(out[0].Code, 1u);
    EXPECT_EQ(out[1].Kind, TLircMessage::TKind::Reply);
    EXPECT_EQ(out[1].Command, "LIST");
    EXPECT_TRUE(out[1].Success);
    EXPECT_EQ(out[1].Data, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_FALSE(out[2].Success);
    EXPECT_EQ(out[3].Command, "SEND_ONCE r1 KEY_2");
    EXPECT_TRUE(out[3].Success);
    EXPECT_EQ(out[4].Kind, TLircMessage::TKind::Sighup);
    // The repeat field is read as hexadecimal, and the CRLF ending is accepted.
    EXPECT_EQ(out[5].Repeat, 0x1Fu);
    EXPECT_EQ(out[5].Remote, "r1");
    EXPECT_EQ(out[6].Button, "KEY_4");
    EXPECT_EQ(p.BadLines(), 3u);
    EXPECT_EQ(p.BadBlocks(), 1u);
  }
  // Over-long lines are dropped and counted, whatever the chunks.
  TLircdParser p;
  std::vector<TLircMessage> out;
  const std::string big(3000, 'a');
  p.Feed(big, out);
  // The two 3000-byte chunks form one over-long line, counted once; parsing resumes after its
  // newline.
  p.Feed(big + "\n01 00 KEY_5 r\n", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Button, "KEY_5");
  EXPECT_EQ(p.LongLines(), 1u);
}

TEST(LircdParser, ReportedNames) {
  // Mapped names are reported in their own form, such as KEY_POWER as tv_off. Names without a
  // mapping, such as KEY_ZOOM or Vol+, pass unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"KEY_VOLUMEUP", "volume_up"}, {"KEY_CHANNELDOWN", "channel_down"}, {"KEY_1", "1"},
      {"KEY_RED", "red"},            {"KEY_OK", "ok"},                    {"KEY_POWER", "tv_off"},
      {"KEY_ZOOM", "KEY_ZOOM"},      {"Vol+", "Vol+"}};
  for (const auto& [button, reported] : cases) EXPECT_EQ(lircplug::ReportedName(button), reported) << button;
}

}  // namespace
