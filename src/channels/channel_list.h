#pragma once
// The channel list: main channels in user order (each owning its audio
// tracks), an index by service key, the "channels.dat" record file, the INI
// text import, and the favourites. Plain C++; the views in src/app wrap it.
//
// Threads: the list and the favourites belong to the main thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channels/base_channel.h"
#include "channels/channel_file.h"

namespace orvane {

class TChannelList {
 public:
  explicit TChannelList(std::shared_ptr<IChannelFileOps> ops = nullptr);
  ~TChannelList();
  TChannelList(const TChannelList&) = delete;
  TChannelList& operator=(const TChannelList&) = delete;

  // Sets the channel's Number to the current count and appends it; returns
  // its list position, or -1 when its key was already indexed (the channel is
  // in the list all the same, only not in the service-key index).
  int Add(std::unique_ptr<TBaseChannel> channel);
  // Removes and frees the channel; sets Modified.
  void Delete(TBaseChannel* channel);
  // Removes without freeing; ownership passes to the caller (null when absent).
  std::unique_ptr<TBaseChannel> Remove(TBaseChannel* channel);
  void FreeAll();  // frees everything, sets Modified
  // Empties list and index and hands every channel to the caller in order
  // (the editor re-adds them in its new order).
  std::vector<std::unique_ptr<TBaseChannel>> Clear();

  int Count() const { return int(items_.size()); }
  TBaseChannel* Get(int i) const;
  int IndexOf(const TBaseChannel* channel) const;
  // Re-sorts the service-key index (after service keys of listed channels
  // changed, for instance by a PMT or SDT update).
  void RebuildIndex();

  // Look-ups return the list's own objects (or null).
  TBaseChannel* FindByIDString(std::string_view text) const;
  TBaseChannel* FindByID(std::string_view name, int64_t id) const;
  TBaseChannel* FindSame(const TBaseChannel& copy) const;
  TBaseChannel* FindByKey(const TServiceKey& key, std::string_view name = {}) const;
  TBaseChannel* FindByNetworkAndStream(uint16_t nid, uint16_t tid, uint8_t tunerType) const;
  void ListSameService(const TTuningRecord& rec, std::vector<TBaseChannel*>& target) const;
  uint8_t EPGFlagByKey(const TServiceKey& key) const;

  // Replaces the list with the content of a file (".dat" record file with
  // ".bak" fallback, ".ini"/".txt" text import). Returns the number of main
  // channels loaded.
  int LoadFromFile(const std::filesystem::path& path);
  // Adds channels from a file; returns the last main channel created or null.
  TBaseChannel* ImportFile(const std::filesystem::path& path);
  // Writes the list to `path` when Modified (see TSaveResult).
  TSaveResult Save(const std::filesystem::path& path);

  bool Modified() const { return modified_; }
  void SetModified(bool m = true) { modified_ = m; }
  // 8-bit code page of names in "channels.dat" (iconv name).
  void SetCodePage(std::string codePage);
  const std::string& CodePage() const { return codePage_; }
  // What the last record-file load found (skipped records, repairs, ...).
  const TChannelFileStats& LastLoadStats() const { return stats_; }
  // Set when the file last loaded from could not be read (bad header, too
  // short): a save over it keeps that file aside instead of rotating it into
  // ".bak". Empty otherwise.
  const std::filesystem::path& UnreadableSource() const { return unreadable_; }

 private:
  struct TIndexEntry {
    uint32_t Primary;
    TBaseChannel* Channel;
  };
  enum class TFileOutcome { Missing, Unreadable, Loaded };
  bool IndexInsert(TBaseChannel* channel);
  void IndexErase(TBaseChannel* channel);
  TFileOutcome LoadRecordFile(const std::filesystem::path& path, TBaseChannel** last);
  TBaseChannel* ImportIni(const std::filesystem::path& path);
  // Step shared by both loaders: a track of lastMain, or a new main channel.
  TBaseChannel* AddLoaded(const TTuningRecord& rec, std::string root, std::string category, std::string name,
                          TBaseChannel* lastMain);

  std::shared_ptr<IChannelFileOps> ops_;
  std::vector<std::unique_ptr<TBaseChannel>> items_;
  std::vector<TIndexEntry> index_;  // sorted by Primary; ties in insertion order
  bool modified_ = false;
  std::string codePage_ = "WINDOWS-1252";
  TChannelFileStats stats_;
  std::filesystem::path unreadable_;
};

// Favourite channels as ChannelIDString lines in the user's order
// ("favourites.ini": plain text, one line per channel, no sections). Lines
// that do not resolve to a channel are kept (and saved back) so that a list
// that failed to load does not cost the user their favourites.
class TFavourites {
 public:
  explicit TFavourites(const TChannelList* list = nullptr, std::shared_ptr<IChannelFileOps> ops = nullptr);
  void SetList(const TChannelList* list) { list_ = list; }

  bool Load(const std::filesystem::path& path);
  TSaveResult Save(const std::filesystem::path& path) const;
  int Count() const { return int(lines_.size()); }
  const std::string& Line(int i) const { return lines_.at(size_t(i)); }
  TBaseChannel* Channel(int i) const;  // null when out of range or unresolved
  bool Insert(int i, const TBaseChannel& channel);
  bool Append(const TBaseChannel& channel);
  bool Remove(const TBaseChannel& channel);
  bool Move(int from, int to);
  bool Contains(const TBaseChannel& channel) const;
  void SetCodePage(std::string codePage) { codePage_ = std::move(codePage); }

 private:
  const TChannelList* list_;
  std::shared_ptr<IChannelFileOps> ops_;
  std::vector<std::string> lines_;
  std::string codePage_ = "WINDOWS-1252";
};

// The process-wide list and favourites (main thread). The list's file is
// "channels.dat" and the favourites' "favourites.ini", both resolved in the
// configuration folder.
TChannelList& ChannelList();
TFavourites& Favourites();
int LoadChannelList();                 // LoadFromFile on the configuration file
TSaveResult SaveChannelList();         // Save to the configuration file
bool LoadFavourites();
TSaveResult SaveFavourites();

}  // namespace orvane
