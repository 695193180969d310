/*
 * Keeps an ordered list of client slots, each with an event mask and its own include and exclude
 * filters, plus process-wide exclusions, and hands each sent (event, key) pair to the matching
 * clients in list order. While a Send is running, Unregister blanks a slot instead of erasing it.
 * The sending_ depth decides when Pack may compact the list, so positions an outer Send is walking
 * stay valid. Registration errors go to the reporter or the log; client exceptions are counted in
 * failures_ and logged.
 */
#include "common/notifier.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "common/log.h"

namespace orvane {

TNotifier::TNotifier() = default;

TNotifier::TNotifier(TErrorReporter reporter, TLog* log) : reporter_(std::move(reporter)), log_(log) {}

void TNotifier::SetErrorReporter(TErrorReporter reporter) { reporter_ = std::move(reporter); }

// Without a reporter the text goes to log_, or to the process log when log_ is null; an exception
// from either path is swallowed and counted in failures_.
void TNotifier::Report(std::string_view title, std::string_view text) {
  try {
    if (reporter_)
      reporter_(title, text);
    else
      (log_ ? *log_ : Log()).Log(0, "TNotifier", title, text);
  } catch (...) {
    // A failing report must not turn a registration error into a crash.
    ++failures_;
  }
}

TNotifier::TClient* TNotifier::Find(const INotifierClient* client) {
  for (auto& c : clients_)
    if (c.Client == client) return &c;
  return nullptr;
}

void TNotifier::Register(INotifierClient* client, uint8_t mask) {
  if (!client) {
    Report("Notifier-Error", "cannot register an empty client");
    return;
  }
  try {
    // Registering the same pointer again only replaces the mask; its filters and its position in
    // delivery order stay, and no duplicate slot is added.
    if (TClient* c = Find(client)) {
      c->Mask = mask;
      return;
    }
    // push_back may throw on allocation; that exception is reported rather than propagated.
    clients_.push_back(TClient{client, mask, {}, {}});
  } catch (const std::exception& e) {
    Report("Notifier-Error", e.what());
  }
}

void TNotifier::Unregister(INotifierClient* client) {
  if (!client) {
    Report("NOTIFY-Error", "cannot unregister an empty client");
    return;
  }
  // Nulling the whole slot drops the client's filters too, and Send skips null slots. Packing is
  // deferred while a Send is active, since erasing would shift the indices that Send is walking.
  if (TClient* c = Find(client)) *c = TClient{};
  if (sending_ == 0) Pack();
}

void TNotifier::Pack() {
  std::erase_if(clients_, [](const TClient& c) { return c.Client == nullptr; });
}

int TNotifier::Send(int event, int key, int64_t extra) {
  // A shift beyond bit 7 would not fit the uint8_t mask, so such events return 0 before any client
  // is asked.
  if (event < 0 || event > 7) return 0;
  // A global entry with key -1 matches every key: (3, -1) blocks (3, 10) as well as (3, 11).
  for (auto [e, k] : globalExclusions_)
    if (e == event && (k == key || k == notify::kAnyKey)) return 0;
  const uint8_t bit = static_cast<uint8_t>(1u << event);
  int result = 0;
  ++sending_;
  try {
    // Clients registered meanwhile are not reached; the list may grow, so
    // every place is looked up afresh.
    const size_t count = clients_.size();
    for (size_t i = 0; i < count; ++i) {
      if (!clients_[i].Client || !(clients_[i].Mask & bit)) continue;
      // The reference c is not used after Notify, since Notify may register clients and move the
      // vector; the pointer is copied out beforehand.
      const TClient& c = clients_[i];
      if (std::find(c.Excludes.begin(), c.Excludes.end(), std::pair{event, key}) != c.Excludes.end()) continue;
      bool hasInclude = false, included = false;
      // With include entries (3, 10) and (3, 11), key 10 passes and key 12 is skipped. An event
      // with no include entries passes any key.
      for (auto [e, k] : c.Includes)
        if (e == event) {
          hasInclude = true;
          included = included || k == key;
        }
      if (hasInclude && !included) continue;
      bool handled = false;
      INotifierClient* client = c.Client;
      client->Notify(event, key, handled, extra);
      ++result;
      // A handling client ends the loop; the -1 replaces the count of clients already reached.
      if (handled) {
        result = -1;
        break;
      }
    }
  } catch (const std::exception& e) {
    ++failures_;
    (log_ ? *log_ : Log()).Log(0, "TNotifier", "Send", std::string("event ") + std::to_string(event) + ": " + e.what());
    result = -1;
  } catch (...) {
    ++failures_;
    (log_ ? *log_ : Log()).Log(0, "TNotifier", "Send", "event " + std::to_string(event) + ": unknown exception");
    result = -1;
  }
  // Only the outermost Send packs. Nested Sends return with sending_ still above zero.
  if (--sending_ == 0) Pack();
  return result;
}

bool TNotifier::Include(INotifierClient* client, int event, int key) {
  TClient* c = client ? Find(client) : nullptr;
  if (!c) return false;
  c->Includes.emplace_back(event, key);
  return true;
}

bool TNotifier::Exclude(INotifierClient* client, int event, int key) {
  TClient* c = client ? Find(client) : nullptr;
  if (!c) return false;
  c->Excludes.emplace_back(event, key);
  return true;
}

void TNotifier::ClearFilters(INotifierClient* client) {
  if (TClient* c = client ? Find(client) : nullptr) {
    c->Includes.clear();
    c->Excludes.clear();
  }
}

void TNotifier::AddGlobalExclusion(int event, int key) { globalExclusions_.emplace_back(event, key); }

void TNotifier::RemoveGlobalExclusion(int event, int key) {
  std::erase(globalExclusions_, std::pair{event, key});
}

bool TNotifier::IsRegistered(const INotifierClient* client) const {
  return client && std::any_of(clients_.begin(), clients_.end(), [&](const TClient& c) { return c.Client == client; });
}

size_t TNotifier::ClientCount() const {
  return static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(), [](const TClient& c) { return c.Client; }));
}

namespace {
// Created by Notifier() on first call and released by DestroyNotifier(); a later Notifier() call
// creates a fresh, empty instance.
std::unique_ptr<TNotifier> g_notifier;
}

TNotifier& Notifier() {
  if (!g_notifier) g_notifier = std::make_unique<TNotifier>();
  return *g_notifier;
}

void DestroyNotifier() { g_notifier.reset(); }

}  // namespace orvane
