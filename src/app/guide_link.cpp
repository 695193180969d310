/*
 * Connects the main window to the guide store. A mutex-guarded copy of channel-list data (guide
 * flags by service key, and service keys by network, stream and tuner type) serves the store's
 * callbacks on device threads. StartGuide installs the lookups, fills the copy and loads
 * "epg.dat", and SaveGuide stops collection before saving. The now-and-next text and the guide
 * model read the store under its lock and turn its day-based times into local clock text or UTC
 * seconds.
 */
#include "app/guide_link.h"

#include <algorithm>

#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <tuple>

#include "channels/channel_list.h"
#include "common/config_folder.h"
#include "common/log.h"
#include "common/settings.h"
#include "epg/guide_collector.h"

namespace orvane {

namespace {

// The channel list as the device threads may read it.
struct TGuideChannels {
  std::mutex Lock;
  // Only channels with a nonzero flag are stored; the lookup returns 0 for a missing key, so the
  // two cases match.
  std::map<std::tuple<uint16_t, uint16_t, uint16_t, uint8_t>, uint8_t> Flags;  // SID, TID, NID, type + 1
  std::map<std::tuple<uint16_t, uint16_t, uint8_t>, TServiceKey> AtscBySource;  // NID, TID, tuner type
};
TGuideChannels& Channels() {
  static TGuideChannels c;
  return c;
}

std::string LocalHhMm(double utc) {
  const double local = UtcToLocal(utc);
  // The time counts days, so its fraction times 1440 is the minute of the day; % 1440 folds
  // rounding, so 1439.75 minutes gives "00:00".
  const int minutes = int(std::lround((local - std::floor(local)) * 1440)) % 1440;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
  return buf;
}

}  // namespace

void RefreshGuideChannels(const TChannelList& list) {
  decltype(TGuideChannels::Flags) flags;
  decltype(TGuideChannels::AtscBySource) atsc;
  for (int i = 0; i < list.Count(); ++i) {
    const TBaseChannel* c = list.Get(i);
    if (!c) continue;
    const TServiceKey k = c->ServiceKey();
    if (c->EPGFlag()) flags[{k.SID, k.TID, k.NID, k.TypePlusOne}] = c->EPGFlag();
    // try_emplace keeps the first channel found for each network, stream and tuner type.
    atsc.try_emplace({c->Rec.NetworkID, c->Rec.StreamID, c->Rec.TunerType}, k);
  }
  TGuideChannels& g = Channels();
  // The maps are built outside the lock and moved in, so device threads wait only for the swap.
  std::lock_guard lock(g.Lock);
  g.Flags = std::move(flags);
  g.AtscBySource = std::move(atsc);
}

void StartGuide(const TChannelList& list) {
  TEPGBuffer& store = TEPGBuffer::Instance();
  store.SetLanguage(Settings().Read(settings::kEPGLanguage));
  store.SetTimeOffset(LocalOffsetAt(UnixToDays(std::time(nullptr))));
  store.EPGFlagLookup = [](const TServiceKey& k) -> uint8_t {
    TGuideChannels& g = Channels();
    std::lock_guard lock(g.Lock);
    auto it = g.Flags.find({k.SID, k.TID, k.NID, k.TypePlusOne});
    return it == g.Flags.end() ? 0 : it->second;
  };
  RefreshGuideChannels(list);
  // A missing file is no error; other failures are logged and start-up continues.
  const TEPGLoadResult r = store.Load(ConfigFilePath("epg.dat", true));
  if (r != TEPGLoadResult::Loaded && r != TEPGLoadResult::Missing)
    Log().Log(0, "EPGLoad", std::string("Error: ") + LoadResultName(r));
  InstallGuideCollection(store, [](uint16_t source, uint16_t tid, uint8_t type) -> std::optional<TServiceKey> {
    TGuideChannels& g = Channels();
    std::lock_guard lock(g.Lock);
    auto it = g.AtscBySource.find({source, tid, type});
    if (it == g.AtscBySource.end()) return std::nullopt;
    return it->second;
  });
}

void SaveGuide() {
  // Collection stops first, so no device thread adds events during the save.
  RemoveGuideCollection();
  TEPGBuffer& store = TEPGBuffer::Instance();
  store.SetTimeOffset(LocalOffsetAt(UnixToDays(std::time(nullptr))));
  std::string error;
  // A failed save is logged only when the store held events.
  if (!store.Save(ConfigFilePath("epg.dat", false), &error) && store.EventCount() > 0)
    Log().Log(0, "Save EPG", error);
}

TNowNextText GuideNowNext(const TBaseChannel& channel) {
  TEPGBuffer& store = TEPGBuffer::Instance();
  // The lock stays held while titles are read from the events the store returned.
  auto lock = store.Lock();
  const double now = UnixToDays(std::time(nullptr));
  const auto [cur, next] = store.NowAndNext(channel.ServiceKey(), now);
  TNowNextText t;
  if (cur) {
    t.Now = LocalHhMm(cur->Start) + " " + store.EventTitle(*cur);
    // Example: an event 30 minutes into 90 gives 1/3, and a zero duration gives 0.
    t.Progress = cur->Duration > 0 ? std::clamp((now - cur->Start) / cur->Duration, 0.0, 1.0) : 0;
  }
  if (next) t.Next = LocalHhMm(next->Start) + " " + store.EventTitle(*next);
  return t;
}

namespace {

class TStoreGuideModel : public IGuideModel {
 public:
  std::vector<TGuideProgramme> Programmes(const TBaseChannel& channel, int64_t from, int64_t to) override {
    std::vector<TGuideProgramme> out;
    if (to <= from) return out;
    TEPGBuffer& store = TEPGBuffer::Instance();
    auto lock = store.Lock();
    TEPGQuery q;
    q.Key = channel.ServiceKey();
    q.From = UnixToDays(from);  // the event running then, and those after it
    q.To = UnixToDays(to);
    std::vector<const TEPGClass*> found;
    store.FindEvents(q, found);
    for (const TEPGClass* e : found) {
      const int64_t start = DaysToUnix(e->Start), end = DaysToUnix(e->Start + e->Duration);
      // Found events outside [from, to) are dropped and the rest are sorted by start; Genre stays
      // empty.
      if (end <= from || start >= to) continue;
      TGuideProgramme p;
      p.Start = start;
      p.End = end;
      p.Title = store.EventTitle(*e);
      p.Description = store.EventShortText(*e);
      out.push_back(std::move(p));
    }
    std::sort(out.begin(), out.end(), [](const TGuideProgramme& a, const TGuideProgramme& b) { return a.Start < b.Start; });
    return out;
  }
};

}  // namespace

IGuideModel& StoreGuideModel() {
  static TStoreGuideModel model;
  return model;
}

}  // namespace orvane
