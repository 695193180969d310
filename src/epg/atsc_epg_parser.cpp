/*
 * Follows the ATSC guide, starting from the master guide table on PID 0x1FFB. Each MGT version
 * decides which EIT and ETT PIDs are registered with the section reader and requested from the
 * device. Per-PID version maps let Wanted skip sections already seen before they are parsed. EIT
 * events become guide events. ETT texts go to the store, or are held in pending_ until their event
 * arrives. Channel keys come from the owner's look-up or, without one, from the stream's own VCT.
 */
#include "epg/atsc_epg_parser.h"

#include "si/tables/atsc_tables.h"

namespace orvane {

TATSCEPGParser::TATSCEPGParser(TEPGBuffer& store, TChannelLookup lookup, TPidRequest pidRequest)
    : TBaseEPGParser(store), lookup_(std::move(lookup)), pidRequest_(std::move(pidRequest)) {
  // Registers table ids 0xC7, 0xC8, 0xC9 and 0xCD on 0x1FFB. SectionFilter routes every section
  // through Wanted before it is parsed.
  for (uint8_t t : {uint8_t(0xC7), uint8_t(0xC8), uint8_t(0xC9), uint8_t(0xCD)}) si_.AddTable(0x1FFB, t);
  si_.SectionFilter = [this](std::span<const uint8_t> s, uint16_t pid) { return Wanted(s, pid); };
}

std::vector<uint16_t> TATSCEPGParser::Pids() const {
  std::lock_guard lock(mutex_);
  // 0x1FFB comes first, then the MGT-named PIDs in ascending order, since pids_ is a std::map.
  std::vector<uint16_t> out{0x1FFB};
  for (const auto& [pid, e] : pids_) out.push_back(pid);
  return out;
}

size_t TATSCEPGParser::PendingTexts() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

uint8_t TATSCEPGParser::GpsUtcOffset() const {
  std::lock_guard lock(mutex_);
  return gpsUtcOffset_;
}

void TATSCEPGParser::Clear() {
  for (const auto& [pid, e] : pids_) {
    si_.RemoveTable(pid, e.IsEit ? 0xCB : 0xCC);
    if (pidRequest_) pidRequest_(pid, false);
  }
  pids_.clear();
  stats_.PendingDropped += pending_.size();
  pending_.clear();
  vct_.clear();
  // 255 lies outside the 5-bit version range, so the next MGT is always wanted.
  mgtVersion_ = 255;
}

void TATSCEPGParser::ResetTables() {
  si_.Reset();
  Clear();
}

TATSCEPGParser::TSectionMap& TATSCEPGParser::Record(TPidEntry& p, uint32_t key) {
  // Once 16384 keys are held, a new key clears the whole map. Repeats of known keys keep working.
  if (p.Tables.size() >= kMaxVersionEntries && !p.Tables.count(key)) {
    p.Tables.clear();
    ++stats_.VersionOverflow;
  }
  return p.Tables[key];
}

bool TATSCEPGParser::Wanted(std::span<const uint8_t> s, uint16_t pid) {
  if (s.size() < 9) return false;
  const uint8_t version = (s[5] >> 1) & 0x1F;
  switch (s[0]) {
    case 0xC7:
      return version != mgtVersion_;
    case 0xCB: {
      auto p = pids_.find(pid);
      if (p == pids_.end()) return false;
      auto t = p->second.Tables.find(uint16_t(s[3] << 8 | s[4]));
      // An EIT section is taken when its source_id is new, its version changed, or its section
      // number (s[6]) has not been recorded yet.
      return t == p->second.Tables.end() || t->second.Version != version || !t->second.Sections.test(s[6]);
    }
    case 0xCC: {
      // Only ETM ids whose low two bits equal 2, the A/65 event-text form, pass. The key is
      // table_id_extension << 16 | event_id, matching what OnEtt records.
      if (s.size() < 13 || (s[12] & 0x03) != 2) return false;
      auto p = pids_.find(pid);
      if (p == pids_.end()) return false;
      const uint32_t key = uint32_t(s[3] << 8 | s[4]) << 16 | uint32_t((s[11] << 8 | s[12]) >> 2);
      auto t = p->second.Tables.find(key);
      return t == p->second.Tables.end() || t->second.Version != version;
    }
    default:
      return true;  // VCT and STT: small, taken as they come
  }
}

void TATSCEPGParser::OnTable(TSITable& table) {
  const TBaseSection* s = table.Section.get();
  if (stopped_ || !s) return;
  if (const auto* mgt = dynamic_cast<const TMasterGuideSection*>(s)) {
    OnMgt(*mgt);
  } else if (const auto* eit = dynamic_cast<const TATSCEventInformationSection*>(s)) {
    OnEit(*eit);
  } else if (const auto* ett = dynamic_cast<const TExtendedTextSection*>(s)) {
    OnEtt(*ett);
  } else if (const auto* stt = dynamic_cast<const TSystemTimeSection*>(s)) {
    gpsUtcOffset_ = stt->GpsUtcOffset;
  } else if (const auto* vct = dynamic_cast<const TVirtualChannelSection*>(s)) {
    for (const TATSCTerrestrialChannel& c : vct->Channels)
      if (vct_.size() < kMaxPids * 8 || vct_.count(c.SourceId)) vct_[c.SourceId] = {c.ProgramNumber, c.ChannelTsid};
  }
}

void TATSCEPGParser::OnMgt(const TMasterGuideSection& s) {
  mgtVersion_ = s.Version;
  ++stats_.Sections;
  // Every new MGT drops the held texts and counts them as PendingDropped.
  stats_.PendingDropped += pending_.size();
  pending_.clear();
  for (const TATSCTable& t : s.Tables) {
    const bool eit = t.TableType >= 0x0100 && t.TableType <= 0x017F;
    const bool ett = t.TableType >= 0x0200 && t.TableType <= 0x027F;
    // Only EIT types 0x0100–0x017F and ETT types 0x0200–0x027F are used. PIDs that are 0x1FFB
    // itself, below 0x10 or above 0x1FFE are skipped.
    if ((!eit && !ett) || t.Pid == 0x1FFB || t.Pid < 0x10 || t.Pid > 0x1FFE) continue;
    auto it = pids_.find(t.Pid);
    if (it != pids_.end()) {
      it->second.Seen = true;
      if (it->second.MgtVersion != t.Version) {
        it->second.MgtVersion = t.Version;
        it->second.Tables.clear();
      }
      continue;
    }
    if (pids_.size() >= kMaxPids) continue;
    TPidEntry e;
    e.IsEit = eit;
    e.MgtVersion = t.Version;
    e.Seen = true;
    pids_.emplace(t.Pid, std::move(e));
    si_.AddTable(t.Pid, eit ? 0xCB : 0xCC);
    if (pidRequest_) pidRequest_(t.Pid, true);
  }
  // Mark and sweep: a PID not named by this MGT is unregistered and released through pidRequest_.
  // Survivors have Seen cleared for the next MGT.
  for (auto it = pids_.begin(); it != pids_.end();) {
    if (it->second.Seen) {
      it->second.Seen = false;
      ++it;
      continue;
    }
    si_.RemoveTable(it->first, it->second.IsEit ? 0xCB : 0xCC);
    if (pidRequest_) pidRequest_(it->first, false);
    it = pids_.erase(it);
  }
}

std::optional<TServiceKey> TATSCEPGParser::Channel(uint16_t sourceId) {
  // An owner's look-up takes precedence. Without it, the VCT gives SID = program number, TID =
  // channel TSID, NID = source_id and tuner type + 1.
  if (lookup_) return lookup_(sourceId, record_.StreamID, record_.TunerType);
  auto it = vct_.find(sourceId);
  if (it == vct_.end()) return std::nullopt;
  TServiceKey k;
  k.SID = it->second.first;
  k.TID = it->second.second;
  k.NID = sourceId;
  k.TypePlusOne = uint8_t(record_.TunerType + 1);
  return k;
}

void TATSCEPGParser::OnEit(const TATSCEventInformationSection& s) {
  auto p = pids_.find(s.Pid);
  if (p == pids_.end()) return;
  TSectionMap& m = Record(p->second, s.SourceId());
  if (m.Version != s.Version) {
    m.Version = s.Version;
    m.Sections.reset();
  }
  m.Sections.set(s.SectionNumber);
  ++stats_.Sections;
  const std::optional<TServiceKey> key = Channel(s.SourceId());
  if (!key) {
    stats_.NoChannel += s.Events().size();
    return;
  }
  TEPGClass e;
  for (const TATSCEvent& ev : s.Events()) {
    e.Reset();
    e.Key = *key;
    e.Key.NID = s.SourceId();
    e.TextMarker = 255;
    e.EventId = ev.EventId;
    // The STT offset is taken off: 1000 GPS seconds with offset 18 give 982, and a start below the
    // offset becomes 0.
    const uint32_t gps = ev.StartGps >= gpsUtcOffset_ ? ev.StartGps - gpsUtcOffset_ : 0;
    e.Start = DecodeGpsSeconds(gps);
    // Duration is in days: 3600 s gives 3600 / 86400 ≈ 0.0417.
    e.Duration = ev.LengthSeconds / 86400.0;
    e.Tables = kEpgFromAtscEit;
    for (const TMultipleStringStructure& t : ev.Title) e.AddTitle(t.Language, t.Text);
    if (e.Titles.empty()) {
      ++stats_.Untitled;
      continue;
    }
    // A text that arrived before its event is merged here and erased from the queue.
    auto pending = pending_.find({s.SourceId(), ev.EventId});
    if (pending != pending_.end()) {
      for (const TEPGText& t : ReadTaggedText(pending->second)) AddText(e.Descriptions, t.Language, t.Text);
      e.Tables |= kEpgFromAtscEtt;
      pending_.erase(pending);
    }
    Deliver(e, 1);
  }
}

void TATSCEPGParser::OnEtt(const TExtendedTextSection& s) {
  if (!s.IsEventText) return;
  auto p = pids_.find(s.Pid);
  if (p == pids_.end()) return;
  Record(p->second, uint32_t(s.TableIdExtension) << 16 | s.EventId).Version = s.Version;
  ++stats_.Sections;
  std::string text;
  for (const TMultipleStringStructure& t : s.Text()) {
    const std::string lang = NormaliseLanguage(t.Language);
    // Each string is prefixed with its normalised language tag when there is one, producing the
    // form ReadTaggedText reads back in OnEit.
    if (!lang.empty()) text += "<" + lang + ">";
    text += t.Text;
  }
  if (text.empty()) return;
  if (const std::optional<TServiceKey> key = Channel(s.SourceId)) {
    TServiceKey k = *key;
    k.NID = s.SourceId;
    // A true result means the store already held the event and took the text, so nothing is
    // queued.
    if (store_.SetEventDescription(k, s.EventId, text)) return;
  }
  const std::pair<uint16_t, uint16_t> id{s.SourceId, s.EventId};
  // Up to 4096 texts are held; a repeat of an id already held replaces its text.
  if (pending_.size() >= kMaxPending && !pending_.count(id)) {
    ++stats_.PendingDropped;
    return;
  }
  pending_[id] = std::move(text);
}

TATSCEPGParser::TChannelLookup ChannelListLookup(const TChannelList& list, std::mutex& listLock) {
  // The list and its mutex are captured by reference and must outlive the returned look-up.
  return [&list, &listLock](uint16_t sourceId, uint16_t tid, uint8_t tunerType) -> std::optional<TServiceKey> {
    std::lock_guard lock(listLock);
    const TBaseChannel* c = list.FindByNetworkAndStream(sourceId, tid, tunerType);
    if (!c) return std::nullopt;
    return c->ServiceKey();
  };
}

}  // namespace orvane
