/*
 * Keeps each service's guide events in a TEventList with two sorted indexes over the same objects:
 * byId_ owns them sorted by EventId, and byTime_ points at them sorted by Start. AddEvent
 * normalises a delivery and drops it by clock, source flag, validity, horizon or capacity. It
 * evicts long-ended events of that service, then either merges the delivery into the held event
 * with the same id, or inserts it by id and lets PlaceInTime find its time slot, possibly
 * replacing a held event. Every public method takes the recursive lock, so NowNextText can call
 * NowAndNext and EventTitle while holding it.
 */
#include "epg/epg_buffer.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "si/descriptors/event_descriptors.h"

namespace orvane {

// ---- TEventList --------------------------------------------------------------

TEPGClass* TEventList::FindId(uint32_t eventId) const {
  // Binary search needs byId_ ascending by EventId; lower_bound yields the first id not below
  // eventId, so the equality check turns "past the end" or "a larger id" into null.
  auto it = std::lower_bound(byId_.begin(), byId_.end(), eventId,
                             [](const std::unique_ptr<TEPGClass>& e, uint32_t id) { return e->EventId < id; });
  return it != byId_.end() && (*it)->EventId == eventId ? it->get() : nullptr;
}

// With starts 10, 20, 30 and t = 20, orEqual gives 1 and the strict form gives 2; t = 35 gives 3,
// the list size, meaning "none".
int TEventList::IndexAfter(double t, bool orEqual) const {
  auto it = orEqual ? std::lower_bound(byTime_.begin(), byTime_.end(), t,
                                       [](const TEPGClass* e, double v) { return e->Start < v; })
                    : std::upper_bound(byTime_.begin(), byTime_.end(), t,
                                       [](double v, const TEPGClass* e) { return v < e->Start; });
  return int(it - byTime_.begin());
}

// The only candidate is the last event starting at or before t. With events 10 (5 long) and 20: t
// = 12 gives 0, t = 17 gives -1 and t = 5 gives -1. The Start == t test keeps a zero-length event
// found at its own start.
int TEventList::IndexAt(double t) const {
  const int after = IndexAfter(t);  // first start > t
  if (after == 0) return -1;
  const TEPGClass* e = byTime_[size_t(after - 1)];
  return e->Start == t || t < e->End() ? after - 1 : -1;
}

TEPGClass* TEventList::Insert(std::unique_ptr<TEPGClass> e) {
  // Taken before the move, because e is empty afterwards.
  TEPGClass* raw = e.get();
  auto it = std::lower_bound(byId_.begin(), byId_.end(), raw->EventId,
                             [](const std::unique_ptr<TEPGClass>& x, uint32_t id) { return x->EventId < id; });
  byId_.insert(it, std::move(e));
  InsertIntoTime(raw);
  return raw;
}

// A strictly later start is appended without a search; otherwise lower_bound places e before any
// event with an equal start.
void TEventList::InsertIntoTime(TEPGClass* e) {
  if (byTime_.empty() || byTime_.back()->Start < e->Start) {
    byTime_.push_back(e);  // the usual order of schedules and of the file
    return;
  }
  byTime_.insert(byTime_.begin() + IndexAfter(e->Start, true), e);
}

// Finds e by pointer, scanning the run of equal starts. It falls back to a linear search when e is
// not in that run, as when its Start no longer matches its position. Nothing is erased when e is
// absent.
void TEventList::EraseFromTime(TEPGClass* e) {
  auto it = byTime_.begin() + IndexAfter(e->Start, true);
  while (it != byTime_.end() && *it != e && (*it)->Start == e->Start) ++it;
  if (it == byTime_.end() || *it != e) it = std::find(byTime_.begin(), byTime_.end(), e);
  if (it != byTime_.end()) byTime_.erase(it);
}

// The time index goes first while e is still alive; erasing its owning unique_ptr from byId_
// destroys the object. Equal ids are told apart by pointer.
void TEventList::Erase(TEPGClass* e) {
  EraseFromTime(e);
  auto it = std::lower_bound(byId_.begin(), byId_.end(), e->EventId,
                             [](const std::unique_ptr<TEPGClass>& x, uint32_t id) { return x->EventId < id; });
  while (it != byId_.end() && it->get() != e && (*it)->EventId == e->EventId) ++it;
  if (it != byId_.end() && it->get() == e) byId_.erase(it);
}

// Stops at the first event, in start order, that ends at or after cutoff. The count lets the
// caller keep its own totals in step.
size_t TEventList::EvictEndedBefore(double cutoff) {
  size_t n = 0;
  while (!byTime_.empty() && byTime_.front()->End() < cutoff) {
    Erase(byTime_.front());
    ++n;
  }
  // Ended events behind a long one that still runs are left for the next pass.
  return n;
}

// ---- merge rules ---------------------------------------------------------------

namespace {

// Length of the intersection in days, 0 when disjoint. a 10..12 and b 11..15 give min(12, 15) - 11
// = 1.
double Overlap(const TEPGClass& a, const TEPGClass& b) {
  const TEPGClass& first = a.Start <= b.Start ? a : b;
  const TEPGClass& second = a.Start <= b.Start ? b : a;
  const double v = std::min(first.End(), second.End()) - second.Start;
  return v > 0 ? v : 0;
}

// Held h and new e are one programme re-sent with a shifted start.
bool Matches(const TEPGClass& h, const TEPGClass& e) {
  // Needs an overlap of at least half the held duration and durations within 30 %. Held 60 min and
  // new 70 min starting 10 min later: overlap 50 >= 30, and |60/70 - 1| = 0.14, so it matches. The
  // guard avoids dividing by zero.
  if (e.Duration <= 0) return false;
  return Overlap(h, e) >= h.Duration / 2 && std::fabs(h.Duration / e.Duration - 1) < 0.3;
}

// Compares all four fields exactly, unlike FindList, which may accept a looser key.
bool SameKey(const TServiceKey& a, const TServiceKey& b) {
  return a.SID == b.SID && a.TID == b.TID && a.NID == b.NID && a.TypePlusOne == b.TypePlusOne;
}

}  // namespace

// Tables becomes the union in both branches. For the same event (key, id, marker and written
// titles), times, content and status come from x. Texts and lists are taken only when x's are
// longer, by written length or element count, so a thinner re-send loses no detail. Otherwise h
// becomes a copy of x.
void MergeEvent(TEPGClass& h, const TEPGClass& x) {
  const uint8_t tables = uint8_t(h.Tables | x.Tables);
  if (SameKey(h.Key, x.Key) && h.EventId == x.EventId && h.TextMarker == x.TextMarker &&
      WriteTaggedText(h.Titles) == WriteTaggedText(x.Titles)) {
    h.Start = x.Start;
    h.Duration = x.Duration;
    h.Content = x.Content;
    h.Pil = x.Pil;
    h.RunningStatus = x.RunningStatus;
    if (WriteTaggedText(x.Descriptions).size() > WriteTaggedText(h.Descriptions).size()) {
      h.Descriptions = x.Descriptions;
      h.Items = x.Items;
    }
    if (WriteTaggedText(x.ShortTexts).size() > WriteTaggedText(h.ShortTexts).size()) h.ShortTexts = x.ShortTexts;
    if (x.Components.size() > h.Components.size()) h.Components = x.Components;
    if (x.Ratings.size() > h.Ratings.size()) h.Ratings = x.Ratings;
    if (x.ContentBytes.size() > h.ContentBytes.size()) h.ContentBytes = x.ContentBytes;
  } else {
    // Keeps the Tag that a query stamped on h.
    const uint32_t tag = h.Tag;
    h = x;
    h.Tag = tag;
  }
  h.Tables = tables;
}

// ---- TEPGBuffer ----------------------------------------------------------------

namespace {
// Created on first call and shared by every buffer built without a clock.
const TSystemClock& SystemClock() {
  static const TSystemClock clock;
  return clock;
}
}  // namespace

const char* LoadResultName(TEPGLoadResult r) {
  switch (r) {
    case TEPGLoadResult::Loaded: return "loaded";
    case TEPGLoadResult::Missing: return "missing";
    case TEPGLoadResult::BadMagic: return "not a guide file";
    case TEPGLoadResult::Damaged: return "damaged";
  }
  return "?";
}

// A null clock means the system clock.
TEPGBuffer::TEPGBuffer(const IClock* clock) : clock_(clock ? clock : &SystemClock()) {}
TEPGBuffer::~TEPGBuffer() = default;

TEPGBuffer& TEPGBuffer::Instance() {
  static TEPGBuffer store;
  return store;
}

void TEPGBuffer::SetLanguage(std::string language) {
  auto lock = Lock();
  language_ = NormaliseLanguage(language);
}

std::string TEPGBuffer::Language() const {
  auto lock = Lock();
  return language_;
}

// Treats WallTime as Unix seconds and converts it to days since 1899-12-30.
double TEPGBuffer::NowUtc() const { return UnixToDays(int64_t(clock_->WallTime())); }

// Local midnight of the current local day, as UTC. At +1 h, UTC 45000.98 is local 45001.02; floor
// gives 45001, which is UTC 45000.958.
double TEPGBuffer::TodayStartUtc() const {
  const double local = UtcToLocal(NowUtc());
  return LocalToUtc(std::floor(local));
}

TEventList* TEPGBuffer::FindList(const TServiceKey& key) const {
  auto it = lists_.find(key);
  if (it != lists_.end()) return it->second.get();
  // A key with an unknown type or network matches any on the same service.
  TServiceKey lo{};
  lo.SID = key.SID;
  lo.TID = key.TID;
  for (auto i = lists_.lower_bound(lo); i != lists_.end() && i->first.Primary() == key.Primary(); ++i)
    if (TServiceKey::Compare(i->first, key) == 0) return i->second.get();
  return nullptr;
}

TEventList& TEPGBuffer::ListFor(const TServiceKey& key) {
  // A new empty list is stored under the exact key only when no list matches.
  if (TEventList* l = FindList(key)) return *l;
  auto& slot = lists_[key];
  slot = std::make_unique<TEventList>(key);
  return *slot;
}

// Precondition: e is in byId_ but not in byTime_. At most one held event is replaced: one with the
// same start; else the next, if e runs into it and Matches; else the previous, if it runs into e
// and Matches. Example: held next at 20:00 for 60 min, e at 19:55 for 60 min; e ends 20:55 >
// 20:00, overlap 55 >= 30, so next is replaced. This keeps starts unique.
void TEPGBuffer::PlaceInTime(TEventList& list, TEPGClass* e) {
  auto& t = list.byTime_;
  const int idx = list.IndexAfter(e->Start, true);
  TEPGClass* replaced = nullptr;
  if (size_t(idx) < t.size() && t[size_t(idx)]->Start == e->Start) {
    replaced = t[size_t(idx)];
  } else {
    TEPGClass* next = size_t(idx) < t.size() ? t[size_t(idx)] : nullptr;
    TEPGClass* prev = idx > 0 ? t[size_t(idx - 1)] : nullptr;
    if (next && e->End() > next->Start && Matches(*next, *e)) replaced = next;
    else if (prev && prev->End() > e->Start && Matches(*prev, *e)) replaced = prev;
  }
  if (replaced) {
    // The same programme under another event_id: the new delivery takes its
    // place in both indexes.
    e->Tables |= replaced->Tables;
    // Frees the replaced event; only its table bits survive in e.
    list.Erase(replaced);
    --events_;
    ++stats_.Replaced;
  }
  list.InsertIntoTime(e);
}

TAddResult TEPGBuffer::AddEvent(const TEPGClass& event, bool timesAreLocal, uint32_t sourceMask) {
  // Looked up before the store lock is taken, since the callback takes another lock.
  const uint8_t flag = EPGFlagLookup ? EPGFlagLookup(event.Key) : 0;
  auto lock = Lock();
  auto e = std::make_unique<TEPGClass>(event);
  if (timesAreLocal) e->Start = LocalToUtc(e->Start);
  // Whole minutes make equal starts compare exactly, which the unique-start rule and PlaceInTime
  // depend on.
  e->Start = RoundToMinute(e->Start);
  e->Duration = RoundToMinute(e->Duration);
  e->Tag = 0;
  const double now = NowUtc();
  // Ended before local midnight today; KeepPast skips this and every other clock rule.
  if (!KeepPast && e->End() < TodayStartUtc()) {
    ++stats_.DroppedEnded;
    return TAddResult::Dropped;
  }
  // With the default mask 1, a channel flag of 1 drops the event and 0 keeps it.
  if (sourceMask & flag) {
    ++stats_.DroppedExcluded;
    return TAddResult::Dropped;
  }
  const TServiceKey& k = e->Key;
  if ((k.SID == 0 && k.TID == 0 && k.NID == 0 && k.TypePlusOne == 0) || e->Start <= 0 || e->Duration <= 0 ||
      e->Titles.empty()) {
    ++stats_.DroppedInvalid;
    return TAddResult::Dropped;
  }
  // More than 35 days after now.
  if (!KeepPast && e->Start > now + kHorizonDays) {
    ++stats_.DroppedHorizon;
    return TAddResult::Dropped;
  }
  TEventList& list = ListFor(k);
  // Checking only the front keeps this cheap; eviction runs only when something ended over a day
  // ago.
  if (!KeepPast && !list.byTime_.empty() && list.byTime_.front()->End() < now - 1) {
    const size_t n = list.EvictEndedBefore(now - 1);
    events_ -= n;
    stats_.Evicted += n;
  }
  // A known id is merged even when the caps are reached. When its start moves, it must leave the
  // time index before MergeEvent changes Start, because EraseFromTime searches by Start.
  // Re-placing it may replace another event at the new slot.
  if (TEPGClass* held = list.FindId(e->EventId)) {
    const bool moved = held->Start != e->Start;
    if (moved) list.EraseFromTime(held);
    MergeEvent(*held, *e);
    if (moved) PlaceInTime(list, held);
    ++stats_.Merged;
    return TAddResult::Merged;
  }
  if (list.Count() >= kMaxEventsPerService || events_ >= kMaxEvents) {
    ++stats_.DroppedFull;
    return TAddResult::Dropped;
  }
  TEPGClass* raw = e.get();
  // Lets the result tell a plain add from one that replaced a held event.
  const uint64_t replacedBefore = stats_.Replaced;
  {
    // Into the id index first; PlaceInTime settles the time index.
    auto it = std::lower_bound(list.byId_.begin(), list.byId_.end(), raw->EventId,
                               [](const std::unique_ptr<TEPGClass>& x, uint32_t id) { return x->EventId < id; });
    list.byId_.insert(it, std::move(e));
    ++events_;
  }
  PlaceInTime(list, raw);
  // On replacement events_ is unchanged overall: one was added and one freed.
  if (stats_.Replaced != replacedBefore) return TAddResult::Replaced;
  ++stats_.Added;
  return TAddResult::Added;
}

bool TEPGBuffer::SetEventDescription(const TServiceKey& key, uint32_t eventId, std::string_view taggedText) {
  auto lock = Lock();
  TEventList* list = FindList(key);
  TEPGClass* e = list ? list->FindId(eventId) : nullptr;
  if (!e) return false;
  // A language already held gets its text replaced; new languages are appended.
  for (const TEPGText& t : ReadTaggedText(taggedText)) AddText(e->Descriptions, t.Language, t.Text);
  e->Tables |= kEpgFromAtscEtt;
  return true;
}

void TEPGBuffer::SetPresentFollowing(const TServiceKey& key, int sectionNumber, uint32_t eventId) {
  auto lock = Lock();
  TEventList* list = FindList(key);
  if (!list) return;
  // Other section numbers are ignored, and no list is created for an unknown service.
  if (sectionNumber == 0) list->PresentEventId = eventId;
  else if (sectionNumber == 1) list->FollowingEventId = eventId;
}

const TEventList* TEPGBuffer::List(const TServiceKey& key) const {
  // The lock ends on return, so the caller must hold its own Lock() to use the pointer.
  auto lock = Lock();
  return FindList(key);
}

const TEPGClass* TEPGBuffer::EventAt(const TServiceKey& key, double utc) const {
  auto lock = Lock();
  const TEventList* list = FindList(key);
  if (!list) return nullptr;
  const int i = list->IndexAt(utc);
  return i >= 0 ? list->TimeList()[size_t(i)] : nullptr;
}

const TEPGClass* TEPGBuffer::NextEvent(const TEPGClass& event) const {
  auto lock = Lock();
  const TEventList* list = FindList(event.Key);
  if (!list) return nullptr;
  const auto& t = list->TimeList();
  // Finds this exact event among equal starts by pointer, then returns the one after it.
  size_t i = size_t(list->IndexAfter(event.Start, true));
  while (i < t.size() && t[i] != &event && t[i]->Start == event.Start) ++i;
  return i + 1 < t.size() ? t[i + 1] : nullptr;
}

std::pair<const TEPGClass*, const TEPGClass*> TEPGBuffer::NowAndNext(const TServiceKey& key, double utc) const {
  auto lock = Lock();
  const TEventList* list = FindList(key);
  if (!list) return {nullptr, nullptr};
  const auto& t = list->TimeList();
  const int after = list->IndexAfter(utc);  // first start > utc
  // cur is the last event starting at or before utc, if still running. With 10 (to 15) and 20, utc
  // 17 gives cur null and next 20.
  const TEPGClass* cur = after > 0 && utc < t[size_t(after - 1)]->End() ? t[size_t(after - 1)] : nullptr;
  const TEPGClass* next = size_t(after) < t.size() ? t[size_t(after)] : nullptr;
  return {cur, next};
}

const TEPGClass* TEPGBuffer::FindEvent(const TServiceKey& key, uint32_t eventId) const {
  auto lock = Lock();
  const TEventList* list = FindList(key);
  return list ? list->FindId(eventId) : nullptr;
}

void TEPGBuffer::FindEvents(const TEPGQuery& q, std::vector<const TEPGClass*>& result) const {
  auto lock = Lock();
  // An all-zero key scans every list in key order.
  const bool all = q.Key.SID == 0 && q.Key.TID == 0 && q.Key.NID == 0 && q.Key.TypePlusOne == 0;
  auto scan = [&](const TEventList& list) {
    const auto& t = list.TimeList();
    if (t.empty()) return;
    int first = -1, last = -1;
    // To >= 0 asks for a range. It begins at the event running at From, else the first starting
    // after From, or at 0 when From <= 0. It ends at the list's end for To == 0, at that single
    // event when To == From, else at the last event starting at or before To.
    if (q.To >= 0) {
      if (q.From > 0) {
        first = list.IndexAt(q.From);
        if (first < 0) {
          // A point query where nothing runs yields nothing.
          if (q.From == q.To) return;
          first = list.IndexAfter(q.From);
        }
      } else {
        first = 0;
      }
      if (q.To == 0) last = int(t.size()) - 1;
      else if (q.To == q.From) last = first;
      else last = list.IndexAfter(q.To) - 1;  // starting at or before To
    } else {
      // To < 0 asks for one event near From: the running one, or the next if it starts before -To
      // and nearer to From than the running one's start. From 100, cur at 99.9 and next at 100.05
      // with To = -101: 0.05 < 0.1 picks next.
      const int c = list.IndexAt(q.From);
      const int n = c >= 0 ? c + 1 : list.IndexAfter(q.From);
      const TEPGClass* cur = c >= 0 ? t[size_t(c)] : nullptr;
      const TEPGClass* nxt = size_t(n) < t.size() ? t[size_t(n)] : nullptr;
      int pick = -1;
      if (nxt && nxt->Start < -q.To && (!cur || nxt->Start - q.From < q.From - cur->Start)) pick = n;
      else if (cur) pick = c;
      if (pick < 0) return;
      first = last = pick;
    }
    // last = -1 makes the loop empty.
    for (int i = std::max(first, 0); i <= last && size_t(i) < t.size(); ++i) {
      TEPGClass* e = t[size_t(i)];
      if (q.Filter && !q.Filter(*e)) continue;
      // Stamps the query's Tag on each returned event through the stored pointer.
      e->Tag = q.Tag;
      result.push_back(e);
    }
  };
  if (all) {
    for (const auto& [k, l] : lists_) scan(*l);
  } else if (const TEventList* l = FindList(q.Key)) {
    scan(*l);
  }
}

std::vector<const TEventList*> TEPGBuffer::Lists() const {
  auto lock = Lock();
  std::vector<const TEventList*> out;
  for (const auto& [k, l] : lists_) out.push_back(l.get());
  return out;
}

size_t TEPGBuffer::EventCount() const {
  auto lock = Lock();
  return events_;
}

// stats_ and the language are kept.
void TEPGBuffer::Clear() {
  auto lock = Lock();
  lists_.clear();
  events_ = 0;
}

TEPGStats TEPGBuffer::Stats() const {
  auto lock = Lock();
  return stats_;
}

// ---- texts ----------------------------------------------------------------------

std::string TEPGBuffer::EventTitle(const TEPGClass& e) const {
  auto lock = Lock();
  const TEPGText* t = PreferredText(e.Titles, language_);
  return t ? t->Text : std::string();
}

std::string TEPGBuffer::EventShortText(const TEPGClass& e) const {
  auto lock = Lock();
  const TEPGText* t = PreferredText(e.ShortTexts, language_);
  return t ? t->Text : std::string();
}

namespace {
// Strips space, tab, CR and LF at both ends; an all-blank string becomes empty.
std::string Trim(std::string s) {
  const char* ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
bool Blank(const std::string& s) { return Trim(s).empty(); }
// ASCII letters only; other bytes are unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
}  // namespace

// Lines are grouped video, audio, then other, each ending in CRLF; the final Trim removes the last
// CRLF. Stream contents 1 and 5 count as video and carry no language. 2, 4, 6 and 7 count as
// audio. Any other content appears only when the table knows it.
std::string TEPGBuffer::ComponentTextOf(const TEPGClass& e) {
  std::string video, audio, other;
  for (const TEPGComponent& c : e.Components) {
    const std::string suffix = Blank(c.Language) ? "\r\n" : " [" + c.Language + "]\r\n";
    const std::string table = ComponentText(c.StreamContent, c.ComponentType);
    switch (c.StreamContent) {
      case 1:
      case 5:
        if (!table.empty()) video += table + "\r\n";
        else if (!Blank(c.Text)) video += "[" + c.Text + "]\r\n";
        break;
      case 2:
      case 4:
      case 6:
      case 7: {
        const std::string low = Lower(c.Text);
        // These two texts stay verbatim in brackets even when the table has a text.
        if (low == "dolby digital 2.0" || low == "dolby digital 5.1") audio += "[" + c.Text + "]" + suffix;
        else if (!table.empty()) audio += table + suffix;
        else if (!Blank(c.Text)) audio += c.Text + suffix;
        break;
      }
      default:
        if (!table.empty()) other += table + suffix;
    }
  }
  return Trim(video + audio + other);
}

// Joins "country text" pairs with ", " behind "Minimum age: ", or returns empty when there are no
// ratings.
std::string TEPGBuffer::RatingTextOf(const TEPGClass& e) {
  std::string joined;
  for (const TEPGRating& r : e.Ratings) {
    if (!joined.empty()) joined += ", ";
    joined += r.Country + " " + RatingText(r.Age);
  }
  return joined.empty() ? std::string() : Trim("Minimum age: " + joined);
}

std::string TEPGBuffer::EventDescription(const TEPGClass& e) const {
  auto lock = Lock();
  const TEPGText* d = PreferredText(e.Descriptions, language_);
  // Falls back to the short text when no description is held.
  if (!d) d = PreferredText(e.ShortTexts, language_);
  std::string out = d ? d->Text : std::string();
  // Both helpers are static and read only e, so they need no language or lock.
  for (const std::string& extra : {ComponentTextOf(e), RatingTextOf(e)})
    if (!extra.empty()) out += (out.empty() ? "" : "\r\n") + extra;
  return out;
}

std::string TEPGBuffer::NowNextText(const TServiceKey& key) const {
  // Recursive lock, so NowAndNext and EventTitle can lock again.
  auto lock = Lock();
  const double now = NowUtc();
  const auto [cur, next] = NowAndNext(key, now);
  auto hhmm = [](double utc) {
    const double local = UtcToLocal(utc);
    // The fraction of the local day in minutes. A fraction of 0.9997 rounds to 1440, and % 1440
    // turns that into 00:00.
    const int minutes = int(std::lround((local - std::floor(local)) * 1440)) % 1440;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
    return std::string(buf);
  };
  auto line = [&](const TEPGClass* e) { return hhmm(e->Start) + "-" + hhmm(e->End()) + " " + EventTitle(*e); };
  std::string out;
  if (cur) out = line(cur);
  if (next) out += (out.empty() ? "" : "\n") + line(next);
  return out;
}

void TEPGBuffer::SetTimeOffset(double days) {
  auto lock = Lock();
  // Same minute rounding as event times.
  offset_ = RoundToMinute(days);
}

double TEPGBuffer::TimeOffset() const {
  auto lock = Lock();
  return offset_;
}

}  // namespace orvane
