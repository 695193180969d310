// Thread naming and nice values of the calling thread.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

#include "platform/sys/thread.h"

namespace orvane::sys {
namespace {

TEST(Thread, NameIsCutToWhatTheKernelKeeps) {
  std::string seen;
  std::thread t([&] {
    SetThreadName("orvane-a-very-long-thread-name");
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  });
  t.join();
  EXPECT_EQ(seen, "orvane-a-very-l");
}

// Lowering always works; the value is per thread, not per process.
TEST(Thread, NiceValuesArePerThread) {
  const int mine = ThreadNice();
  int other = 0;
  std::thread t([&] {
    ASSERT_TRUE(AdjustThreadNice(+2));
    other = ThreadNice();
    EXPECT_TRUE(RaiseThreadNice(other + 5));  // not a raise: left alone
    EXPECT_EQ(ThreadNice(), other);
  });
  t.join();
  EXPECT_EQ(other, std::min(mine + 2, 19));
  EXPECT_EQ(ThreadNice(), mine);
}

}  // namespace
}  // namespace orvane::sys
