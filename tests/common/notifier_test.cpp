/*
 * Tests a notifier that calls registered clients in registration order for each sent event. A
 * client gets an event when its mask has the event's bit and no global exclusion or own
 * include/exclude filter for that event and key rules it out. Send returns how many clients it
 * called, or -1 when a client sets the handled flag or throws; a throw is counted as a failure and
 * logged. Unregistering during a Send leaves a gap that is packed only after the outermost Send
 * ends. Registration errors go to a reporter callback by title.
 */
#include "common/notifier.h"

#include "common/log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {
namespace {

// Records every call into a shared journal; may run an action inside Notify.
struct TClient : INotifierClient {
  // The journal is shared by reference, so the order of calls across clients can be compared.
  TClient(std::string name, std::vector<std::string>& journal) : Name(std::move(name)), Journal(journal) {}
  void Notify(int event, int key, bool& handled, int64_t extra) override {
    // Each entry reads "name:event/key/extra".
    Journal.push_back(Name + ":" + std::to_string(event) + "/" + std::to_string(key) + "/" + std::to_string(extra));
    if (OnNotify) OnNotify(handled);
  }
  std::string Name;
  std::vector<std::string>& Journal;
  std::function<void(bool&)> OnNotify;
};

TEST(Notifier, DeliveryFollowsMasksAndFilters) {
  using notify::Mask;
  struct TCase {
    const char* what;
    std::function<void(TNotifier&, TClient& a, TClient& b)> setup;
    int event, key;
    int result;
    std::vector<std::string> calls;
  };
  // With a masked for events 1 and 2 and b for 0, 1 and 3, a mask bit decides who is called. Event
  // 8 lies outside even a 0xFF mask, a key of -1 in a global exclusion covers every key, an
  // Include for an event lets through only its key, and a second Register keeps the client's
  // place.
  const TCase cases[] = {
      {"a mask bit selects the client", {}, 2, 5, 1, {"a:2/5/9"}},
      {"no mask bit: nobody", {}, 3, 10, 1, {"b:3/10/9"}},
      {"both in registration order", {}, 1, 15, 2, {"a:1/15/9", "b:1/15/9"}},
      {"event 8 reaches nobody", [](TNotifier& n, TClient& a, TClient&) { n.Register(&a, 0xFF); }, 8, 0, 0, {}},
      {"negative event reaches nobody", {}, -1, 0, 0, {}},
      {"global exclusion of the key",
       [](TNotifier& n, TClient&, TClient&) { n.AddGlobalExclusion(1, 15); }, 1, 15, 0, {}},
      {"global exclusion of every key",
       [](TNotifier& n, TClient&, TClient&) { n.AddGlobalExclusion(1, -1); }, 1, 3, 0, {}},
      {"global exclusion of another key",
       [](TNotifier& n, TClient&, TClient&) { n.AddGlobalExclusion(1, 14); }, 1, 15, 2, {"a:1/15/9", "b:1/15/9"}},
      {"exclude entry", [](TNotifier& n, TClient& a, TClient&) { n.Exclude(&a, 1, 15); }, 1, 15, 1, {"b:1/15/9"}},
      {"include entry with the key",
       [](TNotifier& n, TClient& a, TClient&) { n.Include(&a, 1, 15); }, 1, 15, 2, {"a:1/15/9", "b:1/15/9"}},
      {"include entry with another key",
       [](TNotifier& n, TClient& a, TClient&) { n.Include(&a, 1, 7); }, 1, 15, 1, {"b:1/15/9"}},
      {"include entry of another event",
       [](TNotifier& n, TClient& a, TClient&) { n.Include(&a, 2, 7); }, 1, 15, 2, {"a:1/15/9", "b:1/15/9"}},
      {"registering again updates the mask in place",
       [](TNotifier& n, TClient& a, TClient&) { n.Register(&a, Mask({3})); }, 3, 10, 2, {"a:3/10/9", "b:3/10/9"}},
      {"handled flag stops the delivery",
       [](TNotifier&, TClient& a, TClient&) { a.OnNotify = [](bool& h) { h = true; }; }, 1, 15, -1, {"a:1/15/9"}},
      {"an exception stops the delivery",
       [](TNotifier&, TClient& a, TClient&) { a.OnNotify = [](bool&) { throw std::runtime_error("x"); }; }, 1, 15,
       -1, {"a:1/15/9"}},
  };
  test::TTempDir dir;
  TLog log(dir.Path().string(), {});
  for (const auto& c : cases) {
    std::vector<std::string> journal;
    TClient a("a", journal), b("b", journal);
    // Errors are ignored here; failures go to the log created above.
    TNotifier n([](std::string_view, std::string_view) {}, &log);
    n.Register(&a, Mask({1, 2}));  // like the main window
    n.Register(&b, Mask({0, 1, 3}));
    if (c.setup) c.setup(n, a, b);
    EXPECT_EQ(n.Send(c.event, c.key, 9), c.result) << c.what;
    EXPECT_EQ(journal, c.calls) << c.what;
    // Only the throwing case may count a failure.
    EXPECT_EQ(n.Failures(), std::string(c.what) == "an exception stops the delivery" ? 1u : 0u) << c.what;
  }
  // The failing client is logged.
  EXPECT_NE(test::ReadFile(dir / "Quenmarlo.log").find(" TNotifier            Send             event 1: x"),
            std::string::npos);
}

TEST(Notifier, AClientUnregisteredDuringASendLeavesAGapThatIsPacked) {
  std::vector<std::string> journal;
  TClient a("a", journal), b("b", journal), c("c", journal), late("late", journal);
  TNotifier n([](std::string_view, std::string_view) {}, nullptr);
  for (TClient* x : {&a, &b, &c}) n.Register(x, 0xFF);
  // Removals inside the Send only blank their places, so the count stays 3; the new client takes a
  // fourth place.
  b.OnNotify = [&](bool&) {
    n.Unregister(&b);  // itself
    n.Unregister(&a);  // one already called
    EXPECT_EQ(n.Places(), 3u);
    n.Register(&late, 0xFF);  // reached by the next send only
    // The nested Send skips the two gaps and reaches c and late.
    n.Send(4, -1, 1);         // nested: packs nothing while the outer send runs
    EXPECT_EQ(n.Places(), 4u);
  };
  // a, b and c were each called once by the outer Send before any removal took effect on them.
  EXPECT_EQ(n.Send(0, 20), 3);
  EXPECT_EQ(journal, (std::vector<std::string>{"a:0/20/0", "b:0/20/0", "c:4/-1/1", "late:4/-1/1", "c:0/20/0"}));
  // Packing after the outer Send leaves only c and late.
  EXPECT_EQ(n.Places(), 2u);
  journal.clear();
  EXPECT_EQ(n.Send(2, 2, -1), 2);
  EXPECT_EQ(journal, (std::vector<std::string>{"c:2/2/-1", "late:2/2/-1"}));
  EXPECT_FALSE(n.IsRegistered(&a));
  // A client that is not registered gets no filter, and Include reports that with false.
  EXPECT_FALSE(n.Include(&a, 1, 1));  // filters of a gone client are refused
}

TEST(Notifier, RegistrationErrorsAreReportedWithTheirTitles) {
  std::vector<std::string> shown;
  TNotifier n([&](std::string_view title, std::string_view text) { shown.push_back(std::string(title)); });
  std::vector<std::string> journal;
  TClient a("a", journal);
  n.Register(nullptr, 1);
  n.Unregister(nullptr);
  n.Unregister(&a);  // never registered: nothing to report
  // A null client is reported under a different title for Register and for Unregister; an unknown
  // client is ignored.
  EXPECT_EQ(shown, (std::vector<std::string>{"Notifier-Error", "NOTIFY-Error"}));
  EXPECT_EQ(n.ClientCount(), 0u);
  EXPECT_EQ(n.Failures(), 0u);
  // A report that fails itself is counted, and nothing else happens.
  n.SetErrorReporter([](std::string_view, std::string_view) { throw std::runtime_error("no screen"); });
  n.Register(nullptr, 1);
  // A reporter that throws only raises the failure count.
  EXPECT_EQ(n.Failures(), 1u);
}

TEST(Notifier, TheOptionsDialogCanBeRefusedADeviceChange) {
  // The device-change handshake: "about to change" is refused by a busy client.
  std::vector<std::string> journal;
  TClient recorder("rec", journal), mainWindow("main", journal);
  TNotifier n([](std::string_view, std::string_view) {}, nullptr);
  n.Register(&mainWindow, notify::Mask({1, 2}));
  n.Register(&recorder, notify::Mask({2, 3}));
  bool recording = true;
  recorder.OnNotify = [&](bool& handled) { handled = recording; };
  // The main window is called first; the busy recorder then sets handled, and -1 means the change
  // is refused.
  EXPECT_EQ(n.Send(notify::kDevices, notify::kKeyDevicesAboutToChange), -1);
  recording = false;
  EXPECT_EQ(n.Send(notify::kDevices, notify::kKeyDevicesAboutToChange), 2);
  EXPECT_EQ(n.Send(notify::kDevices, notify::kKeyDevicesChanged, 3), 2);
  // The recorder, registered second, gets the last call with the extra value 3.
  EXPECT_EQ(journal.back(), "rec:2/2/3");
}

}  // namespace
}  // namespace orvane
