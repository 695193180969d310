// Feeds arbitrary bytes to the channel list as "channels.dat" (and as its
// locations file and the favourites), then saves the list and checks that
// what was written reads back to the same list.
#include <cstdint>
#include <cstdlib>
#include <map>

#include "channels/channel_list.h"

namespace {

using orvane::IChannelFileOps;
namespace fs = std::filesystem;

// Files in memory.
class TMemoryOps : public IChannelFileOps {
 public:
  // Files are keyed by the path's string form, so two paths are the same file only if they are
  // spelt identically.
  std::map<std::string, std::vector<uint8_t>> Files;

  bool Exists(const fs::path& p) override { return Files.count(p.string()) != 0; }
  bool IsReadOnly(const fs::path&) override { return false; }
  std::optional<std::vector<uint8_t>> ReadAll(const fs::path& p) override {
    auto it = Files.find(p.string());
    if (it == Files.end()) return std::nullopt;
    return it->second;
  }
  bool WriteSynced(const fs::path& p, std::span<const uint8_t> b) override {
    Files[p.string()].assign(b.begin(), b.end());
    return true;
  }
  // The target is overwritten, and a missing source fails as a real rename would.
  bool Rename(const fs::path& from, const fs::path& to) override {
    auto it = Files.find(from.string());
    if (it == Files.end()) return false;
    Files[to.string()] = std::move(it->second);
    Files.erase(from.string());
    return true;
  }
  // The bytes are copied, so a later write to either name leaves the other unchanged.
  bool HardLink(const fs::path& from, const fs::path& to) override {
    auto it = Files.find(from.string());
    if (it == Files.end()) return false;
    Files[to.string()] = it->second;
    return true;
  }
  bool Remove(const fs::path& p) override {
    Files.erase(p.string());
    return true;
  }
};

// A channel counts as one record, or as its sub-channel count if that is larger. Channels with 0
// and 3 sub-channels give 1 + 3 = 4.
size_t Tracks(const orvane::TChannelList& list) {
  size_t n = 0;
  for (int i = 0; i < list.Count(); ++i) n += size_t(std::max(1, list.Get(i)->SubChannelCount()));
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  orvane::TChannelFileStats stats;
  // The raw parser sees the input first, with its result discarded.
  orvane::ParseChannelFile(bytes, &stats);

  auto ops = std::make_shared<TMemoryOps>();
  // The same bytes stand in for all three files, so each loader gets the fuzz input.
  ops->Files["/m/channels.dat"] = bytes;
  ops->Files["/m/channels.locations"] = bytes;
  ops->Files["/m/favourites.ini"] = bytes;
  orvane::TChannelList list(ops);
  int count = list.LoadFromFile("/m/channels.dat");

  orvane::TFavourites fav(&list, ops);
  fav.Load("/m/favourites.ini");
  // The 16 and 32 caps keep each input's run time bounded.
  for (int i = 0; i < fav.Count() && i < 16; ++i) fav.Channel(i);
  for (int i = 0; i < count && i < 32; ++i) {
    const orvane::TBaseChannel* ch = list.Get(i);
    list.FindByIDString(ch->ChannelIDString());
    list.FindSame(*ch);
    list.EPGFlagByKey(ch->ServiceKey());
  }

  // What the list writes must read back to the same list.
  list.SetModified();
  // Removing the old file ensures that what is read back can only come from this Save.
  ops->Files.erase("/m/channels.dat");
  if (list.Count() > 0) {
    if (list.Save("/m/channels.dat") != orvane::TSaveResult::Saved) std::abort();
    auto saved = ops->Files["/m/channels.dat"];
    auto parsed = orvane::ParseChannelFile(saved);
    // The saved file must hold one record per track as Tracks counts them.
    if (!parsed || parsed->size() != Tracks(list)) std::abort();
    orvane::TChannelList again(ops);
    // A fresh list loaded from the saved file must have the same count and the same ID strings in
    // order.
    if (again.LoadFromFile("/m/channels.dat") != list.Count()) std::abort();
    for (int i = 0; i < list.Count(); ++i)
      if (again.Get(i)->ChannelIDString() != list.Get(i)->ChannelIDString()) std::abort();
  }
  return 0;
}
