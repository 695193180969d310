#pragma once
// TNotifier: the in-process event bus through which the main window, the
// channel list view, the recorder window, the scheduler and the preview tell
// each other about coarse changes (events 0 to 7, each with a key).
//
// Delivery of (event e, key k): a client gets it when bit e of its mask is set,
// no global exclusion (e, k) or (e, -1) exists, it has no exclude entry (e, k),
// and - when it has include entries for e - one of them carries k. Clients are
// called in registration order; one that sets the handled flag stops the
// delivery and Send returns -1. An exception thrown by a client also stops it
// and gives -1.
//
// Threads: main thread only (no lock). A client may register, unregister or
// send from inside Notify: an unregistered client leaves an empty place that
// is packed away after the outermost Send, and clients registered during a
// Send are first reached by the next one.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

class TLog;

class INotifierClient {
 public:
  virtual ~INotifierClient() = default;
  // Set handled to stop the delivery to later clients.
  virtual void Notify(int event, int key, bool& handled, int64_t extra) = 0;
};

// Events and keys the program sends.
namespace notify {
inline constexpr int kChannelData = 0;  // key 20: a channel's data changed
inline constexpr int kLanguage = 1;     // key 15: the language changed; views translate and repaint
inline constexpr int kDevices = 2;      // key 5: about to change (a client may refuse); key 2: changed
inline constexpr int kScheduler = 3;    // key 10: the scheduled recordings changed
inline constexpr int kChannelList = 4;  // key -1: the channel list changed
inline constexpr int kAnyKey = -1;
inline constexpr int kKeyChannelDataChanged = 20;
inline constexpr int kKeyLanguageChanged = 15;
inline constexpr int kKeyDevicesAboutToChange = 5;
inline constexpr int kKeyDevicesChanged = 2;
inline constexpr int kKeySchedulerChanged = 10;
// Masks of the program's clients.
inline constexpr uint8_t Mask(std::initializer_list<int> events) {
  uint8_t m = 0;
  for (int e : events) m = static_cast<uint8_t>(m | (e >= 0 && e < 8 ? 1u << e : 0u));
  return m;
}
}  // namespace notify

class TNotifier {
 public:
  // Shows a registration error: title "Notifier-Error" or "NOTIFY-Error" and
  // the error text. The program shows a message box; the default logs it.
  using TErrorReporter = std::function<void(std::string_view title, std::string_view text)>;

  // log: where delivery failures are written (null: the process log).
  TNotifier();
  explicit TNotifier(TErrorReporter reporter, TLog* log = nullptr);
  void SetErrorReporter(TErrorReporter reporter);

  // Adds a client, or updates the mask of a registered one (it keeps its place).
  void Register(INotifierClient* client, uint8_t mask);
  // Removes a client with its include and exclude entries; its place stays
  // empty until the next Send packs the list. Unknown clients are ignored.
  void Unregister(INotifierClient* client);
  // Number of clients reached, or -1 when a client stopped the delivery or
  // failed. Events outside 0..7 reach nobody.
  int Send(int event, int key, int64_t extra = 0);

  // Filters of a registered client (false for an unknown one).
  bool Include(INotifierClient* client, int event, int key);
  bool Exclude(INotifierClient* client, int event, int key);
  void ClearFilters(INotifierClient* client);
  // (event, key) or (event, -1) suppresses the event for everybody.
  void AddGlobalExclusion(int event, int key);
  void RemoveGlobalExclusion(int event, int key);

  bool IsRegistered(const INotifierClient* client) const;
  size_t ClientCount() const;
  // Places in the list, empty ones included (before they are packed).
  size_t Places() const { return clients_.size(); }
  // Clients that threw during a Send (each logged), and error reports that
  // failed themselves.
  uint64_t Failures() const { return failures_; }

 private:
  struct TClient {
    INotifierClient* Client = nullptr;  // null: unregistered, waiting to be packed
    uint8_t Mask = 0;
    std::vector<std::pair<int, int>> Includes, Excludes;
  };
  TClient* Find(const INotifierClient* client);
  void Report(std::string_view title, std::string_view text);
  void Pack();

  std::vector<TClient> clients_;
  std::vector<std::pair<int, int>> globalExclusions_;
  TErrorReporter reporter_;
  TLog* log_ = nullptr;
  int sending_ = 0;  // depth of nested Send calls
  uint64_t failures_ = 0;
};

// The process's notifier, created on first use (main thread).
TNotifier& Notifier();
void DestroyNotifier();

}  // namespace orvane
