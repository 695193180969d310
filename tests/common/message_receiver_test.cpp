#include "common/message_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Records what it handles; handles every message except number 0.
class TRecorder : public TCustomMessageReceiver {
 public:
  using TCustomMessageReceiver::TCustomMessageReceiver;
  ~TRecorder() override { CloseReceiver(); }
  std::vector<std::pair<uint64_t, int64_t>> Seen;
  std::vector<std::thread::id> Threads;
  std::function<void(const TMessage&)> During;

 protected:
  bool HandleMessage(const TMessage& m) override {
    if (m.Msg == 0) return false;
    Seen.emplace_back(m.WParam, m.LParam);
    Threads.push_back(std::this_thread::get_id());
    if (During) During(m);
    return true;
  }
};

TEST(MessageReceiver, PostsFromOtherThreadsRunOnTheCreatingThreadInOrderPerSender) {
  TPumpedMainQueue queue;
  TRecorder r(queue);
  constexpr int kSenders = 3, kEach = 400;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(r.Post(1175, s, i));
      r.Post(0);  // unhandled: default processing
    });
  for (auto& t : senders) t.join();
  queue.Pump();
  ASSERT_EQ(r.Seen.size(), size_t(kSenders * kEach));
  std::vector<int64_t> last(kSenders, -1);
  for (auto [s, i] : r.Seen) EXPECT_EQ(i, ++last[s]) << "sender " << s;
  for (auto id : r.Threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(r.Unhandled(), uint64_t(kSenders));
}

TEST(MessageReceiver, AReceiverCreatedOnAWorkerThreadIsHandledThere) {
  std::promise<TRecorder*> made;
  std::promise<void> postsDone;  // the queue must outlive the posting threads
  std::atomic<bool> done{false};
  std::thread::id workerId;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    TPumpedMainQueue own;  // this thread's own message loop
    TRecorder r(own);
    r.During = [&](const TMessage& m) {
      if (m.WParam == 99) done = true;
    };
    made.set_value(&r);
    ASSERT_TRUE(own.PumpUntil([&] { return done.load(); }, 20s));
    EXPECT_EQ(r.Seen.size(), 3u);
    for (auto id : r.Threads) EXPECT_EQ(id, std::this_thread::get_id());
    postsDone.get_future().wait();
  });
  TRecorder* r = made.get_future().get();
  EXPECT_EQ(r->OwnerThread(), workerId);
  r->Post(1176, 1);
  r->Post(1177, 2);
  r->Post(1178, 99);
  postsDone.set_value();
  worker.join();
}

TEST(MessageReceiver, NothingIsHandledAfterDestruction) {
  TPumpedMainQueue queue;
  std::atomic<int> handled{0};
  ReceiverId handle;
  {
    TRecorder r(queue);
    r.During = [&](const TMessage&) { ++handled; };
    handle = r.Handle();
    r.Post(1175);
    r.Post(1176);
  }
  EXPECT_FALSE(queue.Post(handle, 1177));  // the handle is gone
  queue.Pump();
  EXPECT_EQ(handled, 0);

  // Destroyed by its own handler: the messages behind it are dropped.
  auto* self = new TRecorder(queue);
  self->During = [&](const TMessage&) {
    ++handled;
    delete self;
  };
  self->Post(1);
  self->Post(2);
  queue.Pump();
  EXPECT_EQ(handled, 1);
}

TEST(MessageReceiver, ClosingWaitsForAHandlerRunningOnItsThread) {
  std::promise<TRecorder*> made;
  std::promise<void> entered, release;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread worker([&] {
    TPumpedMainQueue own;
    auto r = std::make_unique<TRecorder>(own);
    r->During = [&](const TMessage&) {
      if (++calls == 1) {
        entered.set_value();
        release.get_future().wait();
      }
    };
    made.set_value(r.get());
    own.PumpUntil([&] { return stop.load(); }, 20s);
    r.reset();
  });
  TRecorder* r = made.get_future().get();
  r->Post(1);
  entered.get_future().wait();
  r->Post(2);  // queued behind the running handler
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    r->Perform(TMessage{});  // not the owner thread: refused
    r->CloseReceiver();  // from a third thread while the handler runs
    closed = true;
  });
  // A look at a state that must hold however long one looks: a receiver
  // that does not wait for the handler shows up as closed here.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(closed);  // still inside the handler
  release.set_value();
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(r->Post(3));
  stop = true;
  worker.join();
  EXPECT_EQ(calls, 1);  // the queued message was never handled
}

TEST(MessageReceiver, PerformRunsTheHandlerAtOnceOnTheOwnerThread) {
  TPumpedMainQueue queue;
  TRecorder r(queue);
  EXPECT_TRUE(r.Perform(TMessage{r.Handle(), 1124, 5, 6, {}}));
  EXPECT_FALSE(r.Perform(TMessage{r.Handle(), 0, 0, 0, {}}));
  EXPECT_EQ(r.Seen, (std::vector<std::pair<uint64_t, int64_t>>{{5, 6}}));

  SetMainQueue(&queue);
  TRecorder onMain;
  EXPECT_NE(onMain.Handle(), kNoReceiver);
  EXPECT_EQ(onMain.Queue(), &queue);
  SetMainQueue(nullptr);
  TRecorder none;
  EXPECT_EQ(none.Handle(), kNoReceiver);
  EXPECT_FALSE(none.Post(1));
}

}  // namespace
}  // namespace orvane
