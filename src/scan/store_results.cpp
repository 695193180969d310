/*
 * Turns the service table of one transponder into channel-list entries. TracksOf expands a service
 * into one tuning record per audio track, each a copy of the transponder's record with the PIDs,
 * IDs and flags filled in; the first track is the main channel and the rest are flagged as
 * sub-channels. StoreResults filters the services. For each one it either refreshes channels
 * already in the list for that service, matching tracks first by audio PID and then by audio type,
 * or adds a new channel with its sub-channels. Names and the root are cut to 25 bytes on UTF-8
 * boundaries.
 */
#include "scan/store_results.h"

#include <ctime>

namespace orvane {

namespace {

constexpr size_t kNameLength = 25;

// Cut to n bytes, never inside a UTF-8 sequence.
std::string Cut(std::string s, size_t n) {
  if (s.size() <= n) return s;
  // Steps back while byte end is a UTF-8 continuation byte, so the cut falls before the lead byte
  // of a split sequence; e.g. the 5-byte UTF-8 "Café" cut at 4 keeps "Caf".
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

// Copies only the non-zero chars, so a code padded with zero bytes gives a shorter string.
std::string LanguageOf(const TLanguageCode& code) {
  std::string out;
  for (char c : code)
    if (c) out += c;
  return out;
}

struct TTrack {
  TTuningRecord Rec;
  std::string Name;
};

// Always returns at least one track: a service with no audio still yields one record without an
// APID. AC3 holds the video type's high nibble, and each audio track adds its own coding in the
// low nibble.
std::vector<TTrack> TracksOf(const TTuningRecord& transponder, uint16_t tsid, const TScanService& s,
                             const TStoreOptions& o) {
  const TPmtInfo& p = s.Pmt;
  TTuningRecord r = transponder;
  r.VPID = p.VideoPid;
  r.TelePID = p.TeletextPid;
  r.SID = p.ServiceId;
  r.PMTPID = p.PmtPid;
  r.PCRPID = p.PcrPid;
  r.StreamID = tsid;
  r.NetworkID = s.OriginalNetworkId;
  r.Group = 0;
  r.Flags = 0;
  if (p.Flags & kPmtFlagCa) r.Flags |= kFlagEncrypted;
  if (p.Flags & kPmtFlagVideo) r.Flags |= kFlagVideo;
  if (p.Flags & kPmtFlagAudio) r.Flags |= kFlagAudio;
  r.AC3 = p.VideoType & 0xF0;
  const std::string base = s.Name.empty() ? "Service " + std::to_string(p.ServiceId) : s.Name;
  std::vector<TTrack> out;
  const int n = std::max(1, p.AudioCount);
  for (int i = 0; i < n; ++i) {
    TTrack t{r, base};
    if (i < p.AudioCount) {
      t.Rec.APID = p.AudioPids[size_t(i)];
      t.Rec.AC3 = uint8_t((p.VideoType & 0xF0) | (p.AudioTypes[size_t(i)] & 0x0F));
      if (p.AudioRds[size_t(i)]) t.Rec.Flags |= kFlagRDS;
      const std::string lang = LanguageOf(p.AudioLanguages[size_t(i)]);
      if (!lang.empty()) t.Rec.Language = LanguageFromText(lang);
      // Only services with several audio tracks get a suffix: the coding when the PMT flagged
      // codings, the language when it flagged languages, and otherwise the index from 1 on. E.g.
      // "News" with AC3 eng and a second track in deu gives "News (AC3,eng)" and "News (deu)";
      // with neither flag, "News" and "News (1)".
      if (p.AudioCount > 1) {
        std::string suffix;
        if (p.Flags & kPmtFlagCodings) {
          const uint8_t c = p.AudioTypes[size_t(i)] & 0x0F;
          if (c == kPmtAudioAc3) suffix = "AC3";
          else if (c == kPmtAudioAac) suffix = "AAC";
        }
        if ((p.Flags & kPmtFlagLanguages) && !lang.empty()) suffix += (suffix.empty() ? "" : ",") + lang;
        if (suffix.empty() && i > 0) suffix = std::to_string(i);
        if (!suffix.empty()) t.Name = base + " (" + suffix + ")";
      }
    }
    // The cut comes after the suffix is added, so a long base name can lose its suffix.
    t.Name = Cut(t.Name, kNameLength);
    if (i > 0) t.Rec.Flags |= kFlagSubChannel;
    out.push_back(std::move(t));
  }
  (void)o;
  return out;
}

}  // namespace

std::string DefaultScanRoot() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string("Scan ") + buf;
}

TStoreCounts StoreResults(TChannelList& list, const TTuningRecord& transponder, uint16_t tsid,
                          const std::vector<TScanService>& services, const TStoreOptions& o) {
  TStoreCounts counts;
  const std::string root = Cut(o.Root.empty() ? DefaultScanRoot() : o.Root, kNameLength);
  for (const TScanService& s : services) {
    // Services without a service ID or without a video or audio flag are left out uncounted; only
    // encrypted services dropped by Free To Air only add to Skipped.
    if (!s.Pmt.ServiceId || !(s.Pmt.Flags & (kPmtFlagVideo | kPmtFlagAudio))) continue;
    if (o.FreeToAirOnly && (s.Pmt.Flags & kPmtFlagCa)) {
      ++counts.Skipped;
      continue;
    }
    std::string category = s.Provider;
    // The category is the provider, or the frequency as text for terrestrial with SortByFrequency,
    // and "unknown" when empty. It is used only for new channels.
    if (o.SortByFrequency && transponder.TunerType == kTunerDVBT) category = std::to_string(transponder.Frequency);
    if (category.empty()) category = "unknown";
    const std::vector<TTrack> tracks = TracksOf(transponder, tsid, s, o);

    bool updated = false;
    if (o.Update) {
      std::vector<TBaseChannel*> same;
      // A listed channel is refreshed when it is the only match, has more than one sub-channel, or
      // carries the first track's audio PID. Each refreshed channel adds one to Updated, so one
      // service can count several times.
      list.ListSameService(tracks[0].Rec, same);
      for (TBaseChannel* ch : same) {
        if (!(same.size() == 1 || ch->SubChannelCount() > 1 || ch->Rec.APID == tracks[0].Rec.APID)) continue;
        std::vector<bool> done(size_t(ch->SubChannelCount()), false);
        std::vector<const TTrack*> left;
        for (const TTrack& t : tracks) {
          // The first pass matches by audio PID; done keeps two tracks with one APID from claiming
          // the same sub-channel. Sub-channel 0 takes the whole record but keeps its group and
          // loses the sub-channel flag; the others take only APID, coding and language.
          const int idx = ch->FindSubChannelByAPID(t.Rec.APID);
          if (idx >= 0 && !done[size_t(idx)]) {
            done[size_t(idx)] = true;
            TBaseChannel* track = ch->SubChannel(idx);
            const uint8_t group = track->Rec.Group;
            if (idx == 0) {
              track->Rec = t.Rec;
              track->Rec.Group = group;
              track->Rec.Flags &= uint8_t(~kFlagSubChannel);
            } else {
              track->Rec.APID = t.Rec.APID;
              track->Rec.AC3 = t.Rec.AC3;
              track->Rec.Language = t.Rec.Language;
            }
          } else {
            left.push_back(&t);
          }
        }
        // An unknown APID updates the first track of its coding not yet updated.
        std::vector<const TTrack*> rest;
        for (const TTrack* t : left) {
          int pick = -1;
          for (int k = 0; k < ch->SubChannelCount() && pick < 0; ++k)
            if (!done[size_t(k)] && AudioType(ch->SubChannel(k)->Rec) == AudioType(t->Rec)) pick = k;
          // Tracks with no free sub-channel of their coding are added as new sub-channels under
          // the channel's own root and category, after UpdateSubChannels has run.
          if (pick < 0) {
            rest.push_back(t);
            continue;
          }
          done[size_t(pick)] = true;
          TBaseChannel* track = ch->SubChannel(pick);
          if (pick == 0) {
            const uint8_t group = track->Rec.Group;
            track->Rec = t->Rec;
            track->Rec.Group = group;
            track->Rec.Flags &= uint8_t(~kFlagSubChannel);
          } else {
            track->Rec.APID = t->Rec.APID;
            track->Rec.AC3 = t->Rec.AC3;
            track->Rec.Language = t->Rec.Language;
          }
        }
        ch->UpdateSubChannels();
        for (const TTrack* t : rest) {
          TTuningRecord r = t->Rec;
          r.Flags |= kFlagSubChannel;
          ch->AddSubChannel(std::make_unique<TBaseChannel>(r, ch->Root(), ch->Category(), t->Name, ch));
        }
        updated = true;
        ++counts.Updated;
      }
    }
    // A service refreshed in any channel is not added again.
    if (updated) continue;
    auto main = std::make_unique<TBaseChannel>(tracks[0].Rec, root, category, tracks[0].Name, nullptr);
    for (size_t i = 1; i < tracks.size(); ++i)
      main->AddSubChannel(std::make_unique<TBaseChannel>(tracks[i].Rec, root, category, tracks[i].Name, main.get()));
    list.Add(std::move(main));
    ++counts.Added;
  }
  // The list is marked modified only when something was added or updated.
  if (counts.Added || counts.Updated) list.SetModified(true);
  return counts;
}

}  // namespace orvane
