/*
 * Tests a message queue whose handlers run only on the thread that calls Pump: Register gives a
 * ReceiverId for a callback, Post and PostCall may come from any thread, and Pump or PumpUntil run
 * what is queued. Unregister stops further delivery and waits for a handler in progress. Counters
 * record dropped, delivered and thrown items.
 */
#include "common/main_queue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane {
namespace {

TEST(MainQueue, MessagesFromOtherThreadsRunOnTheMainThreadInOrderPerSender) {
  TPumpedMainQueue q;
  std::vector<std::pair<uint64_t, int64_t>> seen;
  std::thread::id handledOn;
  ReceiverId id = q.Register([&](const TMessage& m) {
    handledOn = std::this_thread::get_id();
    seen.emplace_back(m.WParam, m.LParam);
  });
  constexpr int kPerSender = 500;
  std::vector<std::thread> senders;
  for (uint64_t s = 0; s < 4; ++s)
    senders.emplace_back([&, s] {
      // WParam carries the sender index and LParam a per-sender sequence number, which the loop
      // below checks.
      for (int i = 0; i < kPerSender; ++i) q.Post(id, 45762, s, i);
    });
  for (auto& t : senders) t.join();
  // All posts are queued before this single Pump, which runs them on the test's thread.
  q.Pump();
  ASSERT_EQ(seen.size(), 4u * kPerSender);
  EXPECT_EQ(handledOn, std::this_thread::get_id());
  std::vector<int64_t> last(4, -1);
  for (auto [sender, n] : seen) {
    EXPECT_EQ(n, last[sender] + 1) << "sender " << sender;
    last[sender] = n;
  }
}

TEST(MainQueue, NothingIsHandledAfterUnregister) {
  TPumpedMainQueue q;
  int calls = 0;
  ReceiverId id = q.Register([&](const TMessage&) { ++calls; });
  // Post only queues; the message is discarded at Pump because its receiver is gone by then.
  EXPECT_TRUE(q.Post(id, 1));
  q.Unregister(id);
  EXPECT_FALSE(q.Post(id, 2));  // unknown receiver now
  q.Pump();
  EXPECT_EQ(calls, 0);
  // Both the queued message and the refused post count as dropped.
  EXPECT_EQ(q.Dropped(), 2u);
}

TEST(MainQueue, UnregisterFromAnotherThreadWaitsForTheRunningHandler) {
  TPumpedMainQueue q;
  std::atomic<bool> inHandler{false}, finished{false};
  ReceiverId id = q.Register([&](const TMessage&) {
    inHandler = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  q.Post(id, 1);
  std::thread pump([&] { q.Pump(); });
  while (!inHandler) std::this_thread::yield();
  // Called while the handler sleeps on the pump thread; returning only after it ends is what makes
  // finished true.
  q.Unregister(id);
  EXPECT_TRUE(finished);  // Unregister returned only after the call ended
  pump.join();
}

TEST(MainQueue, HandlerMayUnregisterItselfAndPayloadTravels) {
  TPumpedMainQueue q;
  TQueueReceiver r;
  std::string text;
  r = TQueueReceiver(q, [&](const TMessage& m) {
    text = std::any_cast<std::string>(m.Payload);
    // Resetting inside its own handler discards the second queued message, so text keeps the first
    // payload.
    r.Reset();
  });
  r.Post(1124, 0, 0, std::string("-cNews:1234"));
  r.Post(1124, 0, 0, std::string("second"));
  q.Pump();
  EXPECT_EQ(text, "-cNews:1234");
}

TEST(MainQueue, AThrowingHandlerIsCountedAndTheQueueGoesOn) {
  TPumpedMainQueue q;
  std::vector<uint32_t> seen;
  ReceiverId id = q.Register([&](const TMessage& m) {
    seen.push_back(m.Msg);
    if (m.Msg == 2) throw std::runtime_error("handler failed");
  });
  q.Post(id, 1);
  q.Post(id, 2);
  q.PostCall([] { throw 7; });
  q.Post(id, 3);
  // Pump passes a handler's exception to its caller and stops; the items behind it stay queued for
  // the next Pump.
  EXPECT_THROW(q.Pump(), std::runtime_error);  // the pumper decides what an exception means
  EXPECT_THROW(q.Pump(), int);
  // The third Pump runs only message 3 and returns the count it ran.
  EXPECT_EQ(q.Pump(), 1u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(q.Thrown(), 2u);
  // Delivered counts messages 1 and 3; the throwing message and the throwing call count under
  // Thrown.
  EXPECT_EQ(q.Delivered(), 2u);
  EXPECT_EQ(q.Dropped(), 0u);
}

TEST(MainQueue, PumpUntilSeesWorkPostedLater) {
  TPumpedMainQueue q;
  bool done = false;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.PostCall([&] { done = true; });
  });
  // PumpUntil keeps waiting for new work until the predicate holds, here well inside the timeout.
  EXPECT_TRUE(q.PumpUntil([&] { return done; }, std::chrono::seconds(5)));
  t.join();
}

}  // namespace
}  // namespace orvane
