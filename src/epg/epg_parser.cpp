/*
 * Turns DVB EIT sections into guide events for the store. TBaseEPGParser owns the lock, the
 * stopped flag and the TSIParser, whose table callback (set in the constructor) reaches OnTable.
 * TEPGParser registers table ids 0x4E to 0x6F and screens raw sections in Wanted against its
 * version records. OnSection records the version and builds one TEPGClass per event from its
 * descriptors. FinishDvbTexts then shapes the event's texts, and Deliver passes the event to the
 * store. SetChannel and Stop reset both the section assembler and the version records under the
 * same lock.
 */
#include "epg/epg_parser.h"

#include <exception>

#include "si/descriptors/event_descriptors.h"
#include "si/descriptors/linkage_descriptor.h"
#include "si/tables/dvb_tables.h"

namespace orvane {

// ---- TBaseEPGParser ------------------------------------------------------------

TBaseEPGParser::TBaseEPGParser(TEPGBuffer& store)
    : store_(store), si_([this](TSITable& t) { OnTable(t); }) {}
TBaseEPGParser::~TBaseEPGParser() = default;

// stopped_ stays true while the tables are reset and Started runs, and turns false only once
// record_ and key_ describe the new channel.
void TBaseEPGParser::SetChannel(const TTuningRecord& record) {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  ResetTables();
  record_ = record;
  key_ = ServiceKeyOf(record);
  Started();
  stopped_ = false;
}

// record_ and key_ keep the old channel's values; only a later SetChannel replaces them.
void TBaseEPGParser::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  ResetTables();
}

bool TBaseEPGParser::Stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// Packets that arrive while stopped are dropped, not queued.
bool TBaseEPGParser::PushPacket(const uint8_t* packet) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  si_.PushPacket(packet);
  return true;
}

TEPGParserStats TBaseEPGParser::Stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

TSIParserStats TBaseEPGParser::SectionStats() const {
  std::lock_guard lock(mutex_);
  return si_.Stats();
}

// Takes no lock itself, so it relies on the caller holding mutex_. A throwing store is counted and
// swallowed, so the rest of the section's events are still delivered; Events counts successes
// only.
void TBaseEPGParser::Deliver(const TEPGClass& e, uint32_t sourceMask) {
  if (stopped_) return;
  try {
    store_.AddEvent(e, false, sourceMask);
    ++stats_.Events;
  } catch (const std::exception&) {
    ++stats_.StoreErrors;
  }
}

// ---- text rules -------------------------------------------------------------------

namespace {

// Empty or all-whitespace input gives an empty string.
std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// The search resumes after the inserted text, so a replacement that contains `from` is not matched
// again: "a\nb" with "\n" to "\r\n" gives "a\r\nb" once.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// Repeats whole passes until no match is left, so runs collapse fully: "\n\n\n" becomes "\n\n"
// after one pass and "\n" after the second.
std::string ReplaceWhile(std::string s, std::string_view from, std::string_view to) {
  while (s.find(from) != std::string::npos) s = ReplaceAll(std::move(s), from, to);
  return s;
}

// 1-based position of `what` in s, 0 when absent (as the rules count).
size_t Pos(std::string_view what, std::string_view s) {
  const size_t p = s.find(what);
  return p == std::string_view::npos ? 0 : p + 1;
}

}  // namespace

// The two vectors are index-aligned, since OnSection pushes both together. Each extended text gets
// its item lines appended, its runs of blank lines collapsed and its line ends made CRLF, and is
// then trimmed and added as a description.
void FinishDvbTexts(TEPGClass& e, const std::vector<TEPGText>& extendedTexts,
                    const std::vector<std::string>& itemLines) {
  for (size_t i = 0; i < extendedTexts.size(); ++i) {
    std::string t = extendedTexts[i].Text + (i < itemLines.size() ? itemLines[i] : std::string());
    t = ReplaceWhile(std::move(t), "\r\r", "\n");
    t = ReplaceWhile(std::move(t), "\n\n", "\n");
    // CRLF is first reduced to LF so the LF-to-CRLF pass cannot yield CR CR LF: "a\r\nb" becomes
    // "a\nb" and then "a\r\nb".
    t = ReplaceAll(ReplaceAll(std::move(t), "\r\n", "\n"), "\n", "\r\n");
    AddText(e.Descriptions, extendedTexts[i].Language, Trim(t));
  }
  // The split rules run only when no short event descriptor gave a short text and there is exactly
  // one description.
  if (e.ShortTexts.empty() && e.Descriptions.size() == 1) {
    TEPGText& d = e.Descriptions[0];
    // p is 1-based: the text before the separator becomes the short text, and the rest from index
    // p is trimmed. For "Folge 12. Der Fall", Pos(". ") is 9, which gives "Folge 12" and "Der
    // Fall".
    auto split = [&](size_t p) {
      AddText(e.ShortTexts, d.Language, Trim(std::string_view(d.Text).substr(0, p - 1)));
      d.Text = Trim(std::string_view(d.Text).substr(std::min(p, d.Text.size())));
    };
    const std::string_view text = d.Text;
    // The separator must lie within the first 12 characters; ". " is tried first, then a newline,
    // then a colon.
    if (text.rfind("Folge ", 0) == 0) {
      size_t p = Pos(". ", text);
      if (p == 0 || p > 12) p = Pos("\n", text);
      if (p == 0 || p > 12) p = Pos(":", text);
      if (p >= 1 && p <= 12) split(p);
    } else if (const size_t p = Pos("  Inhalt: ", text); p > 0) {
      AddText(e.ShortTexts, d.Language, Trim(text.substr(0, p - 1)));
      d.Text = Trim(text.substr(std::min(p + 9, text.size())));
    }
    // Runs only when neither rule above produced a short text.
    if (e.ShortTexts.empty()) {
      const std::string_view t2 = d.Text;
      // A "Wiederholung vo" prefix allows its separator up to position 50.
      if (t2.rfind("Wiederholung vo", 0) == 0) {
        size_t p = Pos(". ", t2);
        if (p == 0 || p > 50) p = Pos("\n", t2);
        if (p >= 1 && p <= 50) split(p);
      } else {
        // The newline wins when it comes before ". " or when ". " is absent or past 40. A split
        // happens only for positions 10 to 40: ". " at 25 and a newline at 30 split at 25.
        size_t p = Pos(". ", t2);
        const size_t q = Pos("\n", t2);
        if (q > 0 && (p > 40 || q < p || p == 0)) p = q;
        if (p >= 10 && p <= 40) split(p);
      }
    }
    // A description that the split emptied is dropped.
    if (d.Text.empty()) e.Descriptions.clear();
    // A single short text is flattened to one line.
    if (e.ShortTexts.size() == 1) e.ShortTexts[0].Text = ReplaceAll(ReplaceAll(e.ShortTexts[0].Text, "\r\n", " "), "\n", " ");
  }
  // Removes the lone " " placeholder that OnSection stores when a short text repeats the title.
  if (e.ShortTexts.size() == 1 && e.ShortTexts[0].Text == " ") e.ShortTexts.clear();
  // Splits may have left empty texts behind.
  std::erase_if(e.ShortTexts, [](const TEPGText& t) { return t.Text.empty(); });
}

// ---- TEPGParser -----------------------------------------------------------------

TEPGParser::TEPGParser(TEPGBuffer& store, uint16_t pid, TPremierePortal* portal)
    : TBaseEPGParser(store), pid_(pid), portal_(portal) {
  // Table ids 0x4E to 0x6F cover present/following and schedule, actual and other.
  for (int t = 0x4E; t <= 0x6F; ++t) si_.AddTable(pid_, uint8_t(t));
  // The filter sees sections before the CRC check and only reads versions_; recording happens in
  // OnSection.
  si_.SectionFilter = [this](std::span<const uint8_t> s, uint16_t) { return Wanted(s); };
}

void TEPGParser::OnTable(TSITable& t) {
  // Sections that are not EIT sections are ignored.
  if (const auto* eit = dynamic_cast<const TEventInformationSection*>(t.Section.get())) OnSection(*eit);
}

size_t TEPGParser::VersionEntries() const {
  std::lock_guard lock(mutex_);
  return versions_.size();
}

// Only the actual present/following record (0x4E) is erased, so that table's next section for the
// service passes Wanted again.
void TEPGParser::ForgetPresentFollowing(uint16_t sid, uint16_t tsid, uint16_t onid) {
  std::lock_guard lock(mutex_);
  versions_.erase(VersionKey(0x4E, sid, tsid, onid));
}

// Runs from SetChannel with the lock held and key_ already set to the new channel.
void TEPGParser::Started() {
  if (portal_) portal_->ChannelChanged(key_);
}

void TEPGParser::ResetTables() {
  si_.Reset();
  versions_.clear();
}

// Reads the header directly: table id in byte 0, service id in bytes 3-4, version in bits 1-5 of
// byte 5, section number in byte 6, stream id in bytes 8-9 and network id in bytes 10-11. An
// unknown key is wanted; a known one only when the version differs or the section number is not
// yet set.
bool TEPGParser::Wanted(std::span<const uint8_t> s) {
  if (s.size() < 14 || s[0] < 0x4E || s[0] > 0x6F) return false;
  const uint64_t key = VersionKey(s[0], uint16_t(s[3] << 8 | s[4]), uint16_t(s[8] << 8 | s[9]),
                                  uint16_t(s[10] << 8 | s[11]));
  auto it = versions_.find(key);
  if (it == versions_.end()) return true;
  const uint8_t version = (s[5] >> 1) & 0x1F;
  return it->second.Version != version || !it->second.Sections.test(s[6]);
}

void TEPGParser::OnSection(const TEventInformationSection& s) {
  if (stopped_) return;
  // The section passed its CRC: only now is its version taken as received.
  const uint64_t vkey = VersionKey(s.TableId, s.ServiceId(), s.TransportStreamId, s.OriginalNetworkId);
  auto it = versions_.find(vkey);
  if (it == versions_.end()) {
    // At the cap the whole map is cleared, not one entry, so every table is read again until it is
    // seen anew.
    if (versions_.size() >= kMaxVersionEntries) {
      versions_.clear();
      ++stats_.VersionOverflow;
    }
    it = versions_.emplace(vkey, TVersionEntry{}).first;
  }
  // A new entry starts at 255, which no 5-bit version equals, so its bits are reset on first use
  // too.
  if (it->second.Version != s.Version) {
    it->second.Version = s.Version;
    it->second.Sections.reset();
  }
  it->second.Sections.set(s.SectionNumber);
  ++stats_.Sections;

  const bool actual = s.IsActual();
  const uint8_t tableBit = s.TableId == 0x4E   ? kEpgFromPfActual
                           : s.TableId == 0x4F ? kEpgFromPfOther
                           : actual            ? kEpgFromScheduleActual
                                               : kEpgFromScheduleOther;
  TServiceKey key;
  key.SID = s.ServiceId();
  key.TID = s.TransportStreamId;
  key.NID = s.OriginalNetworkId;
  // The key type is the current record's tuner type plus one.
  key.TypePlusOne = uint8_t(record_.TunerType + 1);

  TEPGClass e;
  // e is reused across events; Reset clears what the previous event left.
  for (const TEvent& ev : s.Events()) {
    e.Reset();
    e.Key = key;
    e.TextMarker = 255;
    e.Start = ev.StartTime;
    e.Duration = ev.Duration;
    e.EventId = ev.EventId;
    e.RunningStatus = ev.RunningStatus;
    e.Tables = tableBit;
    std::vector<TEPGText> extended;
    std::vector<std::string> itemLines;
    for (const auto& d : ev.Descriptors()) {
      if (d->Malformed) continue;
      switch (d->Tag) {
        case 0x4A: {
          const auto* l = dynamic_cast<const TLinkageDescriptor*>(d.get());
          // Only type 0xB0 links from the actual stream reach the portal, and only when one is
          // set; the private data becomes the name.
          if (l && portal_ && l->LinkageType == 0xB0 && actual) {
            TEITData data;
            data.Name.assign(l->PrivateData.begin(), l->PrivateData.end());
            data.Duration = e.Duration;
            data.LinkedService.SID = l->ServiceId;
            data.LinkedService.TID = l->TransportStreamId;
            data.LinkedService.NID = l->OriginalNetworkId;
            data.LinkedService.TypePlusOne = key.TypePlusOne;
            data.SourceService = key;
            data.Start = e.Start;
            portal_->AddLink(data);
          }
          break;
        }
        case 0x4D: {
          const auto* se = dynamic_cast<const TShortEventDescriptor*>(d.get());
          if (!se) break;
          const std::string name = Trim(ReplaceAll(se->EventName, "\n", " - "));
          e.AddTitle(se->Language, name);
          // A short text equal to the title is kept as " ", which FinishDvbTexts later removes
          // when it is alone.
          if (!se->Text.empty()) {
            if (se->Text != se->EventName) e.AddShortText(se->Language, ReplaceAll(se->Text, "\n", " "));
            else e.AddShortText(se->Language, " ");
          }
          break;
        }
        case 0x4E: {
          const auto* x = dynamic_cast<const TExtendedEventDescriptor*>(d.get());
          if (!x) break;
          // Extended descriptors are merged by normalised language. Only the first of a language
          // contributes items and item lines; later ones only append text.
          const std::string lang = NormaliseLanguage(x->Language);
          size_t i = 0;
          while (i < extended.size() && extended[i].Language != lang) ++i;
          if (i == extended.size()) {
            std::string lines;
            for (const TExtendedEventItem& item : x->Items) {
              lines += "\r\n" + item.Description + ": " + item.Item;
              e.Items.push_back({item.Description, item.Item});
            }
            extended.push_back({lang, x->Text});
            itemLines.push_back(std::move(lines));
          } else {
            extended[i].Text += x->Text;
          }
          break;
        }
        case 0x50: {
          const auto* c = dynamic_cast<const TComponentDescriptor*>(d.get());
          if (c)
            e.Components.push_back(
                {c->ComponentTag, c->ComponentType, c->StreamContent, NormaliseLanguage(c->Language), c->Text});
          break;
        }
        case 0x54: {
          const auto* c = dynamic_cast<const TContentDescriptor*>(d.get());
          if (c && !c->Items.empty()) {
            // Content holds the first byte of the first non-empty content descriptor, and
            // ContentBytes keeps every byte.
            if (e.ContentBytes.empty()) e.Content = c->Items[0].Content;
            for (const TContentItem& item : c->Items) e.ContentBytes.push_back(item.Content);
          }
          break;
        }
        case 0x55: {
          const auto* r = dynamic_cast<const TParentalRatingDescriptor*>(d.get());
          if (r)
            for (const TParentalRating& item : r->Items) e.AddRating(item.Rating, item.Country);
          break;
        }
        case 0x69: {
          const auto* p = dynamic_cast<const TPDCDescriptor*>(d.get());
          if (!p) break;
          const uint32_t pil = p->ProgrammeIdentificationLabel;
          // These label values are stored as 0.
          e.Pil = (pil == 0x7F3F || pil == 0x7F7F || pil == 0x7FBF || pil == 0x7FFF || pil == 0xFFFFF) ? 0 : pil;
          break;
        }
        default:
          break;
      }
    }
    // Untitled events are counted and never delivered.
    if (e.Titles.empty()) {
      ++stats_.Untitled;
      continue;
    }
    FinishDvbTexts(e, extended, itemLines);
    Deliver(e, 1);
  }
  // For present/following sections 0 and 1, the store gets the first event's id, or 0 when the
  // section is empty, even when that event was dropped as untitled.
  if ((s.TableId == 0x4E || s.TableId == 0x4F) && s.SectionNumber <= 1) {
    const auto& events = s.Events();
    store_.SetPresentFollowing(key, s.SectionNumber, events.empty() ? 0 : events[0].EventId);
  }
}

}  // namespace orvane
