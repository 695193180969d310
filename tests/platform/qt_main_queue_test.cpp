#include "platform/qt/qt_main_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <thread>
#include <vector>

namespace orvane {
namespace {

// The program's queue: posts from worker threads are handled by the Qt event
// loop on the GUI thread, in order per sender, and never after Unregister.
TEST(QtMainQueue, WorkerPostsArriveOnTheGuiThreadInOrder) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  TQtMainQueue q;
  std::vector<int64_t> seen;
  bool onGui = true;
  ReceiverId id = q.Register([&](const TMessage& m) {
    onGui = onGui && QThread::currentThread() == app.thread();
    seen.push_back(m.LParam);
  });
  int stale = 0;
  ReceiverId gone = q.Register([&](const TMessage&) { ++stale; });
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) q.Post(id, 1335, 0, i);
    q.Post(gone, 1);
  });
  worker.join();
  q.Unregister(gone);  // queued message for it must be dropped
  QElapsedTimer t;
  t.start();
  while (seen.size() < 200 && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(onGui);
  EXPECT_EQ(stale, 0);
}

}  // namespace
}  // namespace orvane
