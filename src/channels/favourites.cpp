/*
 * Keeps the favourite channels as an ordered list of ChannelIDString lines and resolves them
 * against a channel list only when a channel is asked for, so a line whose channel is absent stays
 * in the list. Load and Save convert between the file's 8-bit code page and UTF-8 in memory.
 * Insert, Append, Remove, Move and Contains work on the lines alone, matching a channel by its
 * ChannelIDString. The process-wide list and favourites are function-local statics, and the load
 * and save helpers resolve their files in the configuration folder and log load damage and failed
 * saves.
 */
#include <algorithm>

#include "common/config_folder.h"
#include "common/log.h"
#include "channels/channel_list.h"

namespace orvane {

// With no file operations given, the POSIX implementation is used, so ops_ is never null
// afterwards.
TFavourites::TFavourites(const TChannelList* list, std::shared_ptr<IChannelFileOps> ops)
    : list_(list), ops_(ops ? std::move(ops) : PosixChannelFileOps()) {}

bool TFavourites::Load(const std::filesystem::path& path) {
  // Clearing comes first, so a failed read leaves the favourites empty rather than holding the
  // previous content.
  lines_.clear();
  auto data = ops_->ReadAll(path);
  if (!data) return false;
  std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The last line may lack a newline; with no '\n' left the remainder is taken as the line and
    // the loop ends.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // Strips the '\r' of CRLF files; empty lines, including "\r\n" alone, are dropped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // Lines that do not resolve now are kept: the channel list may have
    // failed to load, and the user's favourites must survive that.
    lines_.push_back(CodePageToUtf8(line, codePage_));
  }
  return true;
}

TSaveResult TFavourites::Save(const std::filesystem::path& path) const {
  std::string text;
  for (const std::string& line : lines_) {
    text += Utf8ToCodePage(line, codePage_);
    // Lines are always written with CRLF endings, which Load accepts as well as bare LF.
    text += "\r\n";
  }
  return SaveFileAtomically(*ops_, path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
             ? TSaveResult::Saved
             : TSaveResult::Failed;
}

TBaseChannel* TFavourites::Channel(int i) const {
  if (i < 0 || size_t(i) >= lines_.size()) return nullptr;
  // Without a list given, lines resolve against the process-wide channel list.
  const TChannelList& list = list_ ? *list_ : ChannelList();
  return list.FindByIDString(lines_[size_t(i)]);
}

bool TFavourites::Contains(const TBaseChannel& channel) const {
  return std::find(lines_.begin(), lines_.end(), channel.ChannelIDString()) != lines_.end();
}

bool TFavourites::Insert(int i, const TBaseChannel& channel) {
  // Duplicates are refused, so each ChannelIDString appears at most once as long as lines are only
  // added here; an index outside 0..Count() is clamped instead of failing.
  if (Contains(channel)) return false;
  i = std::clamp(i, 0, Count());
  lines_.insert(lines_.begin() + i, channel.ChannelIDString());
  return true;
}

bool TFavourites::Append(const TBaseChannel& channel) { return Insert(Count(), channel); }

bool TFavourites::Remove(const TBaseChannel& channel) {
  auto it = std::find(lines_.begin(), lines_.end(), channel.ChannelIDString());
  if (it == lines_.end()) return false;
  lines_.erase(it);
  return true;
}

// `to` is the position in the resulting list: with A B C, Move(0, 2) erases A to give B C and
// inserts at 2, giving B C A.
bool TFavourites::Move(int from, int to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count()) return false;
  if (from == to) return true;
  std::string line = std::move(lines_[size_t(from)]);
  lines_.erase(lines_.begin() + from);
  lines_.insert(lines_.begin() + to, std::move(line));
  return true;
}

// ---------------------------------------------------------------------------
// Process-wide instances

namespace {
constexpr const char* kChannelFileName = "channels.dat";
constexpr const char* kFavouritesFileName = "favourites.ini";
}  // namespace

TChannelList& ChannelList() {
  static TChannelList list;
  return list;
}

TFavourites& Favourites() {
  // Calling ChannelList() here constructs the list before the favourites that point at it.
  static TFavourites favourites(&ChannelList());
  return favourites;
}

int LoadChannelList() {
  TChannelList& list = ChannelList();
  const std::string path = ConfigFilePath(kChannelFileName, true);
  int count = list.LoadFromFile(path);
  const TChannelFileStats& st = list.LastLoadStats();
  // A non-empty unreadable source means the next Save keeps that file aside instead of rotating it
  // into ".bak".
  if (!list.UnreadableSource().empty())
    Log().Log(0, "TChannelList", "LoadFromFile", path + " cannot be read; it will be kept aside on the next save");
  if (st.ClampedLengths || st.TrailingBytes)
    Log().Log(0, "TChannelList", "LoadFromFile",
              "damaged records: " + std::to_string(st.ClampedLengths) + " text lengths clamped, " +
                  std::to_string(st.TrailingBytes) + " trailing bytes ignored");
  return count;
}

TSaveResult SaveChannelList() {
  const std::string path = ConfigFilePath(kChannelFileName, true);
  TSaveResult r = ChannelList().Save(path);
  if (r == TSaveResult::Failed) Log().Log(0, "TChannelList", "Save", "saving " + path + " failed; the old file is kept");
  if (r == TSaveResult::ReadOnly) Log().Log(0, "TChannelList", "Save", path + " is read-only; not saved");
  return r;
}

bool LoadFavourites() { return Favourites().Load(ConfigFilePath(kFavouritesFileName, true)); }

TSaveResult SaveFavourites() { return Favourites().Save(ConfigFilePath(kFavouritesFileName, true)); }

}  // namespace orvane
