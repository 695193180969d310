/*
 * Keeps the channel list: an owning vector of main channels, each given its position at insertion
 * as Number, plus an index sorted by service key that serves EPGFlagByKey and rejects duplicate
 * keys. Loading reads the record file (falling back to its ".bak"), repairs each record, regroups
 * records flagged as sub-channels under the main channel before them, and attaches stream
 * locations from the companion file; the ini/txt import builds records from numbered sections.
 * modified_ decides whether Save writes anything. Save writes temporary files first, keeps the
 * previous good file as ".bak", sets an unreadable file aside, and renames the new file into
 * place.
 */
#include "channels/channel_list.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

#include "common/ini_file.h"

namespace orvane {

namespace {

std::string LowerExtension(const std::filesystem::path& p) {
  // Lower-cased so that ".DAT" or ".Ini" match the same branches.
  std::string ext = p.extension().string();
  for (char& c : ext) c = char(std::tolower(uint8_t(c)));
  return ext;
}

std::filesystem::path WithExtension(std::filesystem::path p, const char* ext) {
  p.replace_extension(ext);
  return p;
}

bool IsStreamType(uint8_t type) { return type == kTunerStream || type == kTunerTSStream; }

// Repairs shared by the record-file load and the text import.
void RepairSatelliteFrequency(TTuningRecord& rec, uint32_t above) {
  // Only DVB-S records above the threshold are divided by 1000 and rounded. Example: 11778000
  // becomes 11778, while 11778 is left as is.
  if (rec.TunerType == kTunerDVBS && rec.Frequency > above)
    rec.Frequency = uint32_t(std::lround(double(rec.Frequency) / 1000.0));
}

void ApplyDefaultPosition(TTuningRecord& rec) {
  if (rec.OrbitalPos == 0) rec.OrbitalPos = DefaultOrbitalPos(rec.TunerType);
}

// Locations of stream channels read from the companion file, handed out in
// file order per ChannelIDString.
class TLocationPool {
 public:
  void Load(IChannelFileOps& ops, const std::filesystem::path& channelFile) {
    auto data = ops.ReadAll(LocationsFilePath(channelFile));
    // Without a companion file the pool stays empty, and every Take returns nullopt.
    if (!data) return;
    std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    // Equal IDs keep their locations in file order in a deque, so tracks that share an ID string
    // each get the next one.
    for (auto& [id, location] : DecodeLocations(text)) byID_[id].push_back(std::move(location));
  }
  std::optional<std::string> Take(const std::string& id) {
    auto it = byID_.find(id);
    // Each location is handed out at most once.
    if (it == byID_.end() || it->second.empty()) return std::nullopt;
    std::string s = std::move(it->second.front());
    it->second.pop_front();
    return s;
  }

 private:
  std::unordered_map<std::string, std::deque<std::string>> byID_;
};

}  // namespace

// A null ops argument selects the shared POSIX implementation.
TChannelList::TChannelList(std::shared_ptr<IChannelFileOps> ops) : ops_(ops ? std::move(ops) : PosixChannelFileOps()) {}

TChannelList::~TChannelList() = default;

void TChannelList::SetCodePage(std::string codePage) { codePage_ = std::move(codePage); }

// ---------------------------------------------------------------------------
// Index: sorted by the primary key (SID + TID * 65536), which is a strict
// weak ordering; the tie rules of TServiceKey::Compare are applied by a scan
// of the run of equal primaries.

bool TChannelList::IndexInsert(TBaseChannel* channel) {
  TServiceKey key = channel->ServiceKey();
  uint32_t primary = key.Primary();
  // Finds the first entry with this primary key, then scans the run of equal primaries with the
  // tie rules of Compare. A match rejects the channel; otherwise it is inserted at the end of the
  // run, so equal primaries keep insertion order.
  auto lo = std::lower_bound(index_.begin(), index_.end(), primary,
                             [](const TIndexEntry& e, uint32_t p) { return e.Primary < p; });
  auto it = lo;
  for (; it != index_.end() && it->Primary == primary; ++it)
    if (TServiceKey::Compare(it->Channel->ServiceKey(), key) == 0) return false;
  index_.insert(it, TIndexEntry{primary, channel});
  return true;
}

void TChannelList::IndexErase(TBaseChannel* channel) {
  // Matched by pointer rather than by key, so the entry is found whatever its key compares equal
  // to.
  auto it = std::find_if(index_.begin(), index_.end(), [&](const TIndexEntry& e) { return e.Channel == channel; });
  if (it != index_.end()) index_.erase(it);
}

void TChannelList::RebuildIndex() {
  index_.clear();
  // A channel whose key matches one already indexed is left out of the index but stays in items_.
  for (auto& ch : items_) IndexInsert(ch.get());
}

// ---------------------------------------------------------------------------

int TChannelList::Add(std::unique_ptr<TBaseChannel> channel) {
  if (!channel) return -1;
  TBaseChannel* ch = channel.get();
  // Number is the position the channel takes now; later removals do not renumber other channels.
  ch->Number = int32_t(items_.size());
  items_.push_back(std::move(channel));
  // On a duplicate key the channel is still kept in the list; only the index entry is missing and
  // -1 is returned.
  return IndexInsert(ch) ? ch->Number : -1;
}

std::unique_ptr<TBaseChannel> TChannelList::Remove(TBaseChannel* channel) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == channel; });
  if (it == items_.end()) return nullptr;
  // The index entry goes before ownership moves out, so the index never points at a channel the
  // list no longer holds. Remove does not mark the list modified; Delete does.
  IndexErase(channel);
  std::unique_ptr<TBaseChannel> out = std::move(*it);
  items_.erase(it);
  return out;
}

void TChannelList::Delete(TBaseChannel* channel) {
  if (Remove(channel)) modified_ = true;
}

void TChannelList::FreeAll() {
  index_.clear();
  items_.clear();
  // Marks the list modified. Clear below hands the channels out instead and leaves the flag
  // unchanged.
  modified_ = true;
}

std::vector<std::unique_ptr<TBaseChannel>> TChannelList::Clear() {
  index_.clear();
  return std::exchange(items_, {});
}

TBaseChannel* TChannelList::Get(int i) const {
  return i >= 0 && size_t(i) < items_.size() ? items_[size_t(i)].get() : nullptr;
}

int TChannelList::IndexOf(const TBaseChannel* channel) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == channel) return int(i);
  return -1;
}

// ---------------------------------------------------------------------------
// Look-ups

TBaseChannel* TChannelList::FindByIDString(std::string_view text) const {
  TParsedChannelID parsed = ParseChannelIDString(text);
  return FindByID(parsed.Name, parsed.ID);
}

TBaseChannel* TChannelList::FindByID(std::string_view name, int64_t id) const {
  TChannelIDParts p = SplitChannelID(id);
  // criteria counts the parts the ID actually carries: a non-empty name and nonzero SID, APID and
  // TID. A candidate scoring that many is returned at once. An ID with none of them finds nothing.
  int criteria = (!name.empty()) + (p.SID != 0) + (p.APID != 0) + (p.TID != 0);
  if (criteria == 0) return nullptr;
  // Without an APID in the ID, 0xFFFF is compared instead, so a track whose APID is 0 earns no
  // APID point.
  const uint32_t apid = p.APID == 0 ? 0xFFFF : p.APID;
  TBaseChannel* best = nullptr;
  int bestScore = 0;
  for (const auto& chp : items_) {
    const TBaseChannel& ch = *chp;
    // A type in the ID filters on the 3-bit (TunerType + 1); a zero type in the ID accepts every
    // type.
    if (p.TypePlusOne != 0 && p.TypePlusOne != ((ch.Rec.TunerType + 1) & 7)) continue;
    uint16_t pos = ch.Rec.OrbitalPos & 0x1FFF;
    // The position filters only when both the ID and the channel carry one.
    if (p.Position != 0 && pos != 0 && p.Position != pos) continue;
    // Each track is tried, or the channel itself when it has no tracks.
    for (int i = 0, n = std::max(1, ch.SubChannelCount()); i < n; ++i) {
      const TBaseChannel* t = ch.SubChannelCount() ? ch.SubChannel(i) : &ch;
      int score = (t->Rec.SID == p.SID) + (t->Rec.APID == apid) + (t->Rec.StreamID == p.TID);
      // A name match adds one point to a candidate that is already at least as good as the best so
      // far.
      if (score >= bestScore && !name.empty() && t->Name() == name) ++score;
      // A strictly higher score is required, so the earlier candidate wins ties. Example: SID 100
      // and TID 5 with no name or APID give criteria 2; the first track matching both scores 2 and
      // is returned at once.
      if (score > bestScore) {
        best = const_cast<TBaseChannel*>(t);
        bestScore = score;
        if (bestScore >= criteria) return best;
      }
    }
  }
  return best;
}

TBaseChannel* TChannelList::FindSame(const TBaseChannel& copy) const {
  auto accepted = [&](const TBaseChannel* ch) {
    // A copy is accepted only with the same category, group and SameChannel record.
    return ch && ch->Category() == copy.Category() && ch->Rec.Group == copy.Rec.Group && SameChannel(ch->Rec, copy.Rec);
  };
  // The copy's Number is tried first as a direct position; if that channel is not accepted, the
  // whole list is scanned.
  TBaseChannel* found = Get(copy.Number);
  if (!accepted(found)) {
    found = nullptr;
    for (const auto& ch : items_)
      if (accepted(ch.get())) {
        found = ch.get();
        break;
      }
  }
  if (!found) return nullptr;
  int i = found->FindSubChannelByAPID(copy.Rec.APID);
  // When no track has the APID, a channel without tracks still matches on its own APID.
  if (i < 0) return found->SubChannelCount() == 0 && found->Rec.APID == copy.Rec.APID ? found : nullptr;
  return found->SubChannel(i);
}

TBaseChannel* TChannelList::FindByKey(const TServiceKey& key, std::string_view name) const {
  for (const auto& chp : items_) {
    TBaseChannel* ch = chp.get();
    // With a name, only channels that have a track of that name are considered, and the named
    // track is returned. The comparison here is a linear scan with Compare, not an index lookup.
    if (!name.empty() && !ch->HasSubChannelNamed(name)) continue;
    if (TServiceKey::Compare(ch->ServiceKey(), key) != 0) continue;
    if (name.empty()) return ch;
    for (int i = 0, n = ch->SubChannelCount(); i < n; ++i)
      if (ch->SubChannel(i)->Name() == name) return ch->SubChannel(i);
    return ch;
  }
  return nullptr;
}

TBaseChannel* TChannelList::FindByNetworkAndStream(uint16_t nid, uint16_t tid, uint8_t tunerType) const {
  for (const auto& ch : items_)
    if (ch->Rec.TunerType == tunerType && ch->Rec.StreamID == tid && ch->Rec.NetworkID == nid) return ch.get();
  return nullptr;
}

void TChannelList::ListSameService(const TTuningRecord& rec, std::vector<TBaseChannel*>& target) const {
  // target is cleared first; only main channels are compared.
  target.clear();
  for (const auto& ch : items_)
    if (SameTransponder(rec, ch->Rec) && ch->Rec.SID == rec.SID) target.push_back(ch.get());
}

uint8_t TChannelList::EPGFlagByKey(const TServiceKey& key) const {
  uint32_t primary = key.Primary();
  // Binary search by primary, then Compare within the run. Only indexed channels are found, and a
  // miss returns 0.
  auto it = std::lower_bound(index_.begin(), index_.end(), primary,
                             [](const TIndexEntry& e, uint32_t p) { return e.Primary < p; });
  for (; it != index_.end() && it->Primary == primary; ++it)
    if (TServiceKey::Compare(it->Channel->ServiceKey(), key) == 0) return it->Channel->EPGFlag();
  return 0;
}

// ---------------------------------------------------------------------------
// Loading

TBaseChannel* TChannelList::AddLoaded(const TTuningRecord& rec, std::string root, std::string category,
                                      std::string name, TBaseChannel* lastMain) {
  // A flagged record joins the previous main channel only if SameChannel holds; otherwise it
  // becomes a main channel of its own. The main channel is returned so the next record can attach
  // to it.
  if ((rec.Flags & kFlagSubChannel) && lastMain && SameChannel(lastMain->Rec, rec)) {
    auto track = std::make_unique<TBaseChannel>(rec, std::move(root), std::move(category), std::move(name), lastMain);
    lastMain->AddSubChannel(std::move(track));
    return lastMain;
  }
  auto main = std::make_unique<TBaseChannel>(rec, std::move(root), std::move(category), std::move(name), nullptr);
  TBaseChannel* ch = main.get();
  // Add's -1 for a duplicate key is ignored here; the channel stays in the list.
  Add(std::move(main));
  return ch;
}

TChannelList::TFileOutcome TChannelList::LoadRecordFile(const std::filesystem::path& path, TBaseChannel** last) {
  auto data = ops_->ReadAll(path);
  // A read failure is reported as Missing or Unreadable depending on whether the file exists,
  // which LoadFromFile uses to decide whether to set the file aside.
  if (!data) return ops_->Exists(path) ? TFileOutcome::Unreadable : TFileOutcome::Missing;
  TChannelFileStats st;
  auto records = ParseChannelFile(*data, &st);
  // The stats are stored even when the parse fails, so a header failure is visible to callers.
  stats_ = st;
  if (!records) return TFileOutcome::Unreadable;

  // The companion file is read lazily, only when the first stream record appears.
  std::optional<TLocationPool> locations;
  TBaseChannel* lastMain = nullptr;
  for (TStoredChannel& stored : *records) {
    TTuningRecord rec = stored.Rec;
    // Records with frequency 0 are dropped and counted in SkippedNoFrequency.
    if (rec.Frequency == 0) {
      ++stats_.SkippedNoFrequency;
      continue;
    }
    std::string name = CodePageToUtf8(stored.Name, codePage_);
    if (IsStreamType(rec.TunerType)) {
      if (!locations) {
        locations.emplace();
        locations->Load(*ops_, path);
      }
      // Keyed by the ID of the record as stored (before the repairs below).
      if (auto loc = locations->Take(ChannelIDString(ChannelID(rec), name)))
        rec.Location = std::make_shared<const std::string>(std::move(*loc));
    }
    SetAVFlags(rec);
    // DiSEqC repairs: values of 10 or more become position A option A with no value; positions up
    // to B option B carry no value; for GotoAngular a nonzero value overrides OrbitalPos; for
    // OwnAngular the value is set from OrbitalPos.
    if (rec.DiSEqC >= 10) {
      rec.DiSEqC = kDiSEqCPosAOptA;
      rec.DiSEqCValue = 0;
    } else if (rec.DiSEqC <= kDiSEqCPosBOptB) {
      rec.DiSEqCValue = 0;
    } else if (rec.DiSEqC == kDiSEqCGotoAngular) {
      if (rec.DiSEqCValue != 0 && rec.DiSEqCValue != rec.OrbitalPos) rec.OrbitalPos = rec.DiSEqCValue;
    } else if (rec.DiSEqC == kDiSEqCOwnAngular) {
      rec.DiSEqCValue = rec.OrbitalPos;
    }
    // Runs after the location lookup, so the lookup key uses the frequency as stored.
    RepairSatelliteFrequency(rec, 999999);
    rec.Reserved2 = 0;
    rec.Reserved17 = 0;
    rec.Reserved22 = 0;
    rec.Reserved25 = 0;
    // Groups above 7 are reset to 0.
    if (rec.Group > 7) rec.Group = 0;
    ApplyDefaultPosition(rec);
    lastMain = AddLoaded(rec, CodePageToUtf8(stored.Root, codePage_), CodePageToUtf8(stored.Category, codePage_),
                         std::move(name), lastMain);
    // *last receives the main channel of the most recent record added.
    if (last) *last = lastMain;
  }
  // A load mirrors the file exactly, so it leaves nothing to save.
  modified_ = false;
  return TFileOutcome::Loaded;
}

int TChannelList::LoadFromFile(const std::filesystem::path& path) {
  // FreeAll marks the list modified; the flag is reset below for .dat files.
  FreeAll();
  unreadable_.clear();
  const std::string ext = LowerExtension(path);
  if (ext == ".ini" || ext == ".txt") {
    // This returns before the reset below. ImportIni sets modified_, so a list loaded from ini or
    // txt stays modified and the next Save writes it out.
    ImportFile(path);
    return Count();
  }
  if (ext == ".dat") {
    TFileOutcome outcome = LoadRecordFile(path, nullptr);
    // The ".bak" is tried only when the main file gave no channels. An unreadable main file is
    // remembered, so Save moves it aside instead of turning it into the new ".bak".
    if (Count() == 0) {
      if (outcome == TFileOutcome::Unreadable) unreadable_ = path;
      TChannelFileStats primaryStats = stats_;
      // The main file's stats are kept unless the backup actually loaded. Any other extension
      // loads nothing and returns 0.
      if (LoadRecordFile(WithExtension(path, ".bak"), nullptr) != TFileOutcome::Loaded) stats_ = primaryStats;
    }
  }
  // Whatever could be read is what the files hold: nothing to save back, and
  // a failed load must never lead to an empty list written over the file.
  modified_ = false;
  return Count();
}

TBaseChannel* TChannelList::ImportFile(const std::filesystem::path& path) {
  // A missing file returns nullptr and leaves the list and its flag unchanged.
  if (!ops_->Exists(path)) return nullptr;
  const std::string ext = LowerExtension(path);
  if (ext == ".dat") {
    TBaseChannel* last = nullptr;
    bool wasModified = modified_;
    // Appends to the current list without FreeAll, and overwrites stats_.
    LoadRecordFile(path, &last);
    // An import changes the list relative to its own file.
    modified_ = wasModified || last != nullptr;
    return last;
  }
  if (ext == ".ini" || ext == ".txt") return ImportIni(path);
  return nullptr;
}

TBaseChannel* TChannelList::ImportIni(const std::filesystem::path& path) {
  TIniFile ini;
  // If the file fails to load, nullptr is returned and the list is untouched.
  if (ini.LoadFromFile(path.string()) != TIniFile::TLoadResult::Ok) return nullptr;
  // Texts of hand-written or foreign files may be UTF-8 or the code page.
  auto text = [&](const std::string& s) { return IsValidUtf8(s) ? s : CodePageToUtf8(s, codePage_); };

  TBaseChannel* lastMain = nullptr;
  // Sections Channel0, Channel1 and so on are read until the first one without a frequency, so a
  // gap in the numbering ends the import.
  for (int n = 0;; ++n) {
    const std::string sec = "Channel" + std::to_string(n);
    TTuningRecord rec;
    rec.TunerType = uint8_t(ini.ReadInteger(sec, "TunerType", 1));
    rec.Frequency = uint32_t(ini.ReadInt64(sec, "Frequency", 0));
    if (rec.Frequency == 0) break;
    if (rec.TunerType == kTunerDVBS) {
      // DVB-S takes a letter, where "v" or "V" gives 1 and anything else 0; other tuner types read
      // a number.
      std::string pol = ini.ReadString(sec, "Polarity", "h");
      rec.Polarity = (pol == "v" || pol == "V") ? 1 : 0;
    } else {
      rec.Polarity = uint8_t(ini.ReadInteger(sec, "Polarity", 0));
    }
    rec.Symbolrate = uint32_t(ini.ReadInt64(sec, "Symbolrate", 22000));
    // FEC is stored one higher, so a missing key (-1) becomes 0.
    rec.FEC = uint8_t(ini.ReadInteger(sec, "FEC", -1) + 1);
    rec.APID = uint16_t(ini.ReadInteger(sec, "APID", 0));
    rec.VPID = uint16_t(ini.ReadInteger(sec, "VPID", 0));
    rec.PMTPID = uint16_t(ini.ReadInteger(sec, "PMTPID", 0));
    rec.PCRPID = uint16_t(ini.ReadInteger(sec, "PCRPID", 0));
    rec.TelePID = uint16_t(ini.ReadInteger(sec, "TelePID", 0));
    rec.SID = uint16_t(ini.ReadInteger(sec, "SID", 0));
    rec.StreamID = uint16_t(ini.ReadInteger(sec, "StreamID", 0));
    rec.NetworkID = uint16_t(ini.ReadInteger(sec, "NetworkID", 0));
    // The "Encrypted" value fills the whole Flags byte.
    rec.Flags = uint8_t(ini.ReadInteger(sec, "Encrypted", 0));
    rec.OrbitalPos = uint16_t(ini.ReadInteger(sec, "OrbitalPos", 0));
    rec.AC3 = uint8_t(ini.ReadInteger(sec, "AC3", 0));
    rec.LNBSelection = uint8_t(ini.ReadInteger(sec, "LNB-Selection", 1));
    rec.LNB = uint16_t(ini.ReadInteger(sec, "LNB", 10600));
    rec.DiSEqC = uint8_t(ini.ReadInteger(sec, "DiseqC", 0));
    rec.DiSEqCValue = uint16_t(ini.ReadInteger(sec, "DiSEqCValue", 0));
    rec.SatModulation = uint8_t(ini.ReadInteger(sec, "SatModulation", 0));
    rec.Group = uint8_t(ini.ReadInteger(sec, "Group", 0));
    rec.Language = LanguageFromText(ini.ReadString(sec, "Language", ""));
    rec.EPGFlag = uint8_t(ini.ReadInteger(sec, "EPGFlag", 0));
    rec.Volume = uint8_t(ini.ReadInteger(sec, "Volume", 0));
    rec.Audiochannel = uint8_t(ini.ReadInteger(sec, "Audiochannel", 0));
    SetPLP(rec, ini.ReadInt64(sec, "SubStreamID", -1));
    rec.Reserved2 = 0;
    SetAVFlags(rec);

    RepairSatelliteFrequency(rec, 999999);
    // These repairs differ from the record file's: values above OwnAngular become None, and values
    // below PresetPos carry no value.
    if (rec.DiSEqC > kDiSEqCOwnAngular) {
      rec.DiSEqC = kDiSEqCNone;
      rec.DiSEqCValue = 0;
    } else if (rec.DiSEqC < kDiSEqCPresetPos) {
      rec.DiSEqCValue = 0;
    }
    ApplyDefaultPosition(rec);
    if (IsStreamType(rec.TunerType)) {
      // The location of a stream channel is its own key; without one the
      // frequency value stands in (as it would in the stored record).
      if (auto loc = ini.Find(sec, "Location")) {
        rec.Location = std::make_shared<const std::string>(text(*loc));
        // The frequency is replaced by the location's key.
        rec.Frequency = LocationKey(*rec.Location);
      }
    }

    // The texts as the record file will hold them, so that the channel keeps
    // its ChannelIDString across a save and load.
    TStoredTexts stored = StoredTexts(text(ini.ReadString(sec, "Root", "Root")),
                                      text(ini.ReadString(sec, "Category", "Standard")),
                                      text(ini.ReadString(sec, "Name", "")), codePage_);
    // The texts go through the code page cut and back, so the names in memory equal what a saved
    // file will yield when read back.
    lastMain = AddLoaded(rec, CodePageToUtf8(stored.Root, codePage_), CodePageToUtf8(stored.Category, codePage_),
                         CodePageToUtf8(stored.Name, codePage_), lastMain);
    modified_ = true;
  }
  return lastMain;
}

// ---------------------------------------------------------------------------
// Saving

TSaveResult TChannelList::Save(const std::filesystem::path& pathIn) {
  // Nothing is written unless something changed since the last load or save.
  if (!modified_) return TSaveResult::NotModified;
  IChannelFileOps& ops = *ops_;
  // A link is followed (the file it names is replaced); a device, FIFO or
  // folder is never renamed over.
  const std::optional<std::filesystem::path> target = ops.SaveTarget(pathIn);
  if (!target) return TSaveResult::Failed;
  const std::filesystem::path& path = *target;
  const bool exists = ops.Exists(path);
  // A read-only file is never touched.
  if (exists && ops.IsReadOnly(path)) return TSaveResult::ReadOnly;
  // An empty list writes no file where none exists, but an existing file is overwritten with an
  // empty list.
  if (items_.empty() && !exists) return TSaveResult::NothingToSave;

  std::vector<uint8_t> bytes;
  std::vector<std::pair<std::string, std::string>> locations;
  // Allocation or conversion errors end the save as Failed before any file is touched.
  try {
    size_t tracks = 0;
    // One record per track, or one for a channel without tracks.
    for (const auto& ch : items_) tracks += size_t(std::max(1, ch->SubChannelCount()));
    bytes.resize(kChannelFileHeaderSize + tracks * kStoredChannelSize);
    auto header = ChannelFileHeader();
    std::copy(header.begin(), header.end(), bytes.begin());
    size_t pos = kChannelFileHeaderSize;
    for (const auto& ch : items_) {
      for (int i = 0, n = std::max(1, ch->SubChannelCount()); i < n; ++i) {
        const TBaseChannel* t = ch->SubChannelCount() ? ch->SubChannel(i) : ch.get();
        TStoredChannel sc;
        sc.Rec = t->Rec;
        // A stream channel whose location was set without its key would be
        // read back as "no frequency" and dropped: store the key.
        if (IsStreamType(sc.Rec.TunerType) && sc.Rec.Location && sc.Rec.Frequency == 0)
          sc.Rec.Frequency = LocationKey(*sc.Rec.Location);
        // The flag is normalised: the first record of each channel clears it and the following
        // tracks set it, so AddLoaded regroups them on load.
        if (i == 0)
          sc.Rec.Flags &= uint8_t(~kFlagSubChannel);
        else
          sc.Rec.Flags |= kFlagSubChannel;
        TStoredTexts texts = StoredTexts(t->Root(), t->Category(), t->Name(), codePage_);
        sc.Root = std::move(texts.Root);
        sc.Name = std::move(texts.Name);
        sc.Category = std::move(texts.Category);
        EncodeStoredChannel(sc, std::span<uint8_t>(bytes).subspan(pos).first<kStoredChannelSize>());
        pos += kStoredChannelSize;
        // The key is the ID string of the record as stored, with its name after the code page
        // round trip, which is exactly the key LoadRecordFile computes when it reads the record
        // back.
        if (IsStreamType(sc.Rec.TunerType) && sc.Rec.Location)
          locations.emplace_back(ChannelIDString(ChannelID(sc.Rec), CodePageToUtf8(sc.Name, codePage_)),
                                 *sc.Rec.Location);
      }
    }
  } catch (const std::exception&) {
    return TSaveResult::Failed;
  }

  // replace_extension gives "channels.tmp" and "channels.bak"; bakNew is "channels.bak.new".
  const std::filesystem::path tmp = WithExtension(path, ".tmp");
  const std::filesystem::path bak = WithExtension(path, ".bak");
  std::filesystem::path bakNew = bak;
  bakNew += ".new";
  const std::filesystem::path locPath = LocationsFilePath(path);

  // 1. Everything new goes to synced temporary files first.
  if (!ops.WriteSynced(tmp, bytes)) {
    ops.Remove(tmp);
    return TSaveResult::Failed;
  }
  if (!locations.empty()) {
    std::string text = EncodeLocations(locations);
    // The locations file is replaced before the record file. If this fails, only the temporary
    // record file is removed.
    if (!SaveFileAtomically(ops, locPath, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))) {
      ops.Remove(tmp);
      return TSaveResult::Failed;
    }
  }

  // 2. The previous file: an unreadable one is kept aside (the ".bak" is the
  //    user's last good list); a good one becomes the new ".bak" only once
  //    the new file is in place.
  std::filesystem::path aside;
  bool haveBakNew = false;
  if (exists) {
    // The file that failed to load is matched by either the resolved or the given path.
    if (!unreadable_.empty() && (unreadable_ == path || unreadable_ == pathIn)) {
      aside = path;
      aside += ".unreadable";
      // Takes the first free name among ".unreadable", ".unreadable.1" and so on; after 999 tries
      // the last candidate is used even if it exists.
      for (int n = 1; ops.Exists(aside) && n < 1000; ++n) {
        aside = path;
        aside += ".unreadable." + std::to_string(n);
      }
      // After this rename the main path is absent until step 3 puts the new file there.
      if (!ops.Rename(path, aside)) {
        ops.Remove(tmp);
        return TSaveResult::Failed;
      }
    } else {
      // A hard link yields the backup without copying; where links fail, the old bytes are copied.
      // If neither works, the save stops before anything is replaced.
      haveBakNew = ops.HardLink(path, bakNew);
      if (!haveBakNew) {
        auto old = ops.ReadAll(path);
        haveBakNew = old && ops.WriteSynced(bakNew, *old);
      }
      if (!haveBakNew) {
        ops.Remove(bakNew);
        ops.Remove(tmp);
        return TSaveResult::Failed;
      }
    }
  }

  // 3. The new file replaces the old one atomically.
  if (!ops.Rename(tmp, path)) {
    ops.Remove(tmp);
    if (haveBakNew) ops.Remove(bakNew);
    if (!aside.empty()) ops.Rename(aside, path);
    return TSaveResult::Failed;
  }
  // The ".bak" is replaced only now that the new file is in place. If that rename fails, the old
  // ".bak" stays and the save still counts as Saved.
  if (haveBakNew && !ops.Rename(bakNew, bak)) ops.Remove(bakNew);
  // With no stream locations, a leftover companion file is removed.
  if (locations.empty()) ops.Remove(locPath);

  modified_ = false;
  unreadable_.clear();
  return TSaveResult::Saved;
}

}  // namespace orvane
