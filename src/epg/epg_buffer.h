#pragma once
// The guide store: every programme event the guide parsers deliver, for all
// services ever tuned. TEventList holds one service's events in two indexes
// of the same objects (by event_id and by start); TEPGBuffer holds the lists
// and merges repeated and re-numbered deliveries, answers "what runs now,
// what comes next, what lies in this range", renders texts in the preferred
// language, and loads and saves "epg.dat".
//
// Invariant kept by every operation: within a service each event is in both
// indexes exactly once, event_ids are unique and starts are unique, so an
// event is always found by its event_id and by its start.
//
// Memory is bounded: events that ended more than a day ago are evicted as a
// service receives new ones, a service holds at most kMaxEventsPerService,
// the whole store at most kMaxEvents, and events starting more than
// kHorizonDays ahead are refused. Every refusal is counted.
//
// Threads: one recursive lock guards everything; parsers add on device data
// threads while the user interface queries on the main thread. Pointers to
// events stay valid only while the caller holds Lock().
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "common/clock.h"
#include "epg/epg_class.h"

namespace orvane {

class TEventList {
 public:
  explicit TEventList(const TServiceKey& key) : key_(key) {}
  const TServiceKey& Key() const { return key_; }
  int Count() const { return int(byId_.size()); }
  // By start.
  const std::vector<TEPGClass*>& TimeList() const { return byTime_; }
  TEPGClass* FindId(uint32_t eventId) const;
  // Index in the time list of the event whose [start, end) contains t, or -1.
  int IndexAt(double t) const;
  // First index in the time list with start > t (or >= t when orEqual).
  int IndexAfter(double t, bool orEqual = false) const;

  // Present/following event ids as the broadcast last sent them (0 = none).
  uint32_t PresentEventId = 0;
  uint32_t FollowingEventId = 0;

 private:
  friend class TEPGBuffer;
  TEPGClass* Insert(std::unique_ptr<TEPGClass> e);  // into both indexes
  void Erase(TEPGClass* e);                        // from both, and frees it
  void EraseFromTime(TEPGClass* e);
  void InsertIntoTime(TEPGClass* e);
  size_t EvictEndedBefore(double cutoff);

  TServiceKey key_;
  std::vector<std::unique_ptr<TEPGClass>> byId_;  // sorted by EventId
  std::vector<TEPGClass*> byTime_;                // sorted by Start
};

// What AddEvent did with an event.
enum class TAddResult { Added, Merged, Replaced, Dropped };

struct TEPGStats {
  uint64_t Added = 0, Merged = 0, Replaced = 0;
  uint64_t DroppedEnded = 0;     // ended before today
  uint64_t DroppedExcluded = 0;  // the channel excludes this source
  uint64_t DroppedInvalid = 0;   // no title, zero key, bad start or duration
  uint64_t DroppedHorizon = 0;   // starts too far ahead
  uint64_t DroppedFull = 0;      // service or store at its cap
  uint64_t Evicted = 0;          // ended more than a day ago
};

struct TEPGQuery {
  TServiceKey Key;  // all zero: every service
  double From = 0;  // UTC days
  double To = 0;
  std::function<bool(const TEPGClass&)> Filter;
  uint32_t Tag = 0;
};

// Outcome of Load.
enum class TEPGLoadResult { Loaded, Missing, BadMagic, Damaged };
const char* LoadResultName(TEPGLoadResult r);

class TEPGBuffer {
 public:
  static constexpr int kMaxEventsPerService = 8192;
  static constexpr size_t kMaxEvents = 8'000'000;
  static constexpr double kHorizonDays = 35;

  explicit TEPGBuffer(const IClock* clock = nullptr);
  ~TEPGBuffer();
  TEPGBuffer(const TEPGBuffer&) = delete;
  TEPGBuffer& operator=(const TEPGBuffer&) = delete;

  // The process-wide store, created on first use.
  static TEPGBuffer& Instance();

  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }

  // The channel list's EPGFlag for a key (0 when no channel holds it). Called
  // before the store lock is taken; the caller's function takes the channel
  // list's own lock.
  std::function<uint8_t(const TServiceKey&)> EPGFlagLookup;
  // Keeps events whatever the clock says (no "ended before today", no
  // horizon, no eviction): for reading the guide of a recorded stream or a
  // saved file as it stands.
  bool KeepPast = false;
  // Preferred guide language (3 lower-case letters or empty).
  void SetLanguage(std::string language);
  std::string Language() const;

  // Copies what the store keeps of the event. Start and duration are UTC
  // unless timesAreLocal (then local time of the system's zone).
  TAddResult AddEvent(const TEPGClass& event, bool timesAreLocal = false, uint32_t sourceMask = 1);
  // Adds each (language, text) of the tagged text to the event's
  // descriptions; false when the service or event is not held.
  bool SetEventDescription(const TServiceKey& key, uint32_t eventId, std::string_view taggedText);
  // Records the present/following event ids of a service (section 0 and 1
  // of a present/following table).
  void SetPresentFollowing(const TServiceKey& key, int sectionNumber, uint32_t eventId);

  // Look-ups; pointers valid while the caller holds Lock().
  const TEventList* List(const TServiceKey& key) const;
  bool HasEvents(const TServiceKey& key) const { return List(key) != nullptr; }
  const TEPGClass* EventAt(const TServiceKey& key, double utc) const;
  const TEPGClass* NextEvent(const TEPGClass& event) const;
  // The event running at utc and the one after it (or the next to start
  // when none runs), with one look-up of the service.
  std::pair<const TEPGClass*, const TEPGClass*> NowAndNext(const TServiceKey& key, double utc) const;
  const TEPGClass* FindEvent(const TServiceKey& key, uint32_t eventId) const;
  void FindEvents(const TEPGQuery& query, std::vector<const TEPGClass*>& result) const;
  // Every list, in key order.
  std::vector<const TEventList*> Lists() const;
  size_t EventCount() const;
  void Clear();

  // Text accessors in the preferred language.
  std::string EventTitle(const TEPGClass& e) const;
  std::string EventShortText(const TEPGClass& e) const;
  // The description (or short text), then the component text and the rating
  // text, each on a new line when not empty.
  std::string EventDescription(const TEPGClass& e) const;
  static std::string ComponentTextOf(const TEPGClass& e);
  static std::string RatingTextOf(const TEPGClass& e);
  // "20:15-21:45 Title" for now and next of a service, local time; empty
  // when the store knows neither.
  std::string NowNextText(const TServiceKey& key) const;

  // The offset written into "epg.dat": start times in the file are UTC plus
  // this many days, so a reader that shows them as they stand shows local
  // time of the moment of saving. Rounded to whole minutes. The store's own
  // times stay UTC.
  void SetTimeOffset(double days);
  double TimeOffset() const;

  // "epg.dat". Load replaces the store with the whole events of the file; a
  // file cut short keeps what was whole before the cut.
  TEPGLoadResult Load(const std::string& path);
  TEPGLoadResult LoadFromBytes(std::span<const uint8_t> bytes);
  // Writes atomically. An empty store never replaces a file, and a file the
  // last Load could not read whole is kept aside as "<path>.bad" before it is
  // first replaced.
  bool Save(const std::string& path, std::string* error = nullptr);
  std::vector<uint8_t> SaveToBytes() const;

  TEPGStats Stats() const;

 private:
  struct TKeyLess {
    bool operator()(const TServiceKey& a, const TServiceKey& b) const {
      return std::make_tuple(a.Primary(), a.TypePlusOne, a.NID) < std::make_tuple(b.Primary(), b.TypePlusOne, b.NID);
    }
  };
  TEventList* FindList(const TServiceKey& key) const;
  TEventList& ListFor(const TServiceKey& key);
  void PlaceInTime(TEventList& list, TEPGClass* e);
  double TodayStartUtc() const;
  double NowUtc() const;

  mutable std::recursive_mutex mutex_;
  const IClock* clock_;
  std::map<TServiceKey, std::unique_ptr<TEventList>, TKeyLess> lists_;
  size_t events_ = 0;
  double offset_ = 0;
  std::string language_;
  TEPGStats stats_;
  TEPGLoadResult lastLoad_ = TEPGLoadResult::Missing;
  std::string lastLoadPath_;
};

// Merge rule of a repeated delivery: x into held h (same id and titles: keep
// the richer texts and lists; otherwise h becomes x).
void MergeEvent(TEPGClass& h, const TEPGClass& x);

}  // namespace orvane
