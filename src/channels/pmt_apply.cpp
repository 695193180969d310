/*
 * Applies a parsed PMT to the main channel of the current channel and its audio variants, and
 * reports what changed as a bit set. Shared fields (PMT, teletext, video and PCR PIDs, stream and
 * network IDs) are written into the main record. A single audio track with at most one variant
 * goes into the main record; otherwise tracks are matched to variants by audio PID, then by
 * coding, and any left over become new variants named with AudioTrackSuffix. The caller's current
 * channel may be redirected to a variant that still has a live track, and the shared fields are
 * copied into every variant only when something changed.
 */
#include "channels/pmt_apply.h"

#include <algorithm>
#include <array>

#include "channels/channel_file.h"

namespace orvane {

// Builds the label of one track: the coding name when the PMT carries codings, then the language
// (up to its first NUL) when it carries languages, e.g. AC3 with "deu" gives "AC3,deu". With
// neither, track 0 gets an empty suffix and track 2 gets "2".
std::string AudioTrackSuffix(const TPmtInfo& info, int track) {
  if (track < 0 || track >= info.AudioCount) return {};
  std::string suffix;
  if (info.Flags & kPmtFlagCodings) {
    if (info.AudioTypes[track] == kPmtAudioAc3) suffix = "AC3";
    else if (info.AudioTypes[track] == kPmtAudioAac) suffix = "AAC";
  }
  const TLanguageCode& l = info.AudioLanguages[track];
  std::string language;
  for (char c : l) {
    if (c == 0) break;
    language += c;
  }
  if ((info.Flags & kPmtFlagLanguages) && !language.empty()) suffix = suffix.empty() ? language : suffix + "," + language;
  if (suffix.empty() && track > 0) suffix = std::to_string(track);
  return suffix;
}

static std::string CutUtf8(std::string s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

std::string SubChannelName(std::string_view mainName, const TPmtInfo& info, int track) {
  // Drops any existing " (...)" suffix of the main name so that names do not accumulate suffixes.
  std::string name(mainName.substr(0, mainName.find(" (")));
  const std::string suffix = AudioTrackSuffix(info, track);
  // With one audio track the plain name is kept.
  if (info.AudioCount > 1 && !suffix.empty()) name += " (" + suffix + ")";
  return name;
}

namespace {

bool LanguageEquals(const TTuningRecord& r, const TLanguageCode& l) {
  return r.Language[0] == l[0] && r.Language[1] == l[1] && r.Language[2] == l[2];
}

void SetLanguage(TTuningRecord& r, const TLanguageCode& l) {
  r.Language = {l[0], l[1], l[2]};
}

// Sets or clears the RDS marker; true when it changed.
bool SetRds(TTuningRecord& r, bool rds) {
  const uint8_t flags = rds ? (r.Flags | kFlagRDS) : (r.Flags & uint8_t(~kFlagRDS));
  if (flags == r.Flags) return false;
  r.Flags = flags;
  return true;
}

}  // namespace

uint32_t ApplyPmtToChannel(const TPmtInfo& info, uint16_t transportStreamId, uint16_t originalNetworkId,
                           TBaseChannel*& current) {
  // Returns 0 without touching anything when the PMT PID is invalid, there is no current channel,
  // it has no name, or its service ID differs from the PMT's.
  if (!IsValidPID(info.PmtPid) || current == nullptr || current->Name().empty() ||
      current->Rec.SID != info.ServiceId)
    return 0;
  TBaseChannel* main = current->Parent ? current->Parent : current;
  main->AddSelfAsTrack();
  TTuningRecord& r = main->Rec;
  uint32_t bits = 0;

  // 1. Fields shared by all tracks.
  if (r.PMTPID != info.PmtPid) { r.PMTPID = info.PmtPid; bits |= kPmtChangePmtPid; }
  if (IsValidPID(info.TeletextPid) && r.TelePID != info.TeletextPid) {
    r.TelePID = info.TeletextPid;
    bits |= kPmtChangeTeletextPid;
  }
  if (r.StreamID != transportStreamId) { r.StreamID = transportStreamId; bits |= kPmtChangeTsid; }
  if (originalNetworkId != 0 && r.NetworkID != originalNetworkId) {
    r.NetworkID = originalNetworkId;
    bits |= kPmtChangeOnid;
  }
  if (IsValidPID(info.VideoPid)) {
    if (r.VPID != info.VideoPid) {
      r.VPID = info.VideoPid;
      bits |= kPmtChangeVideoPid;
    }
    r.Flags |= kFlagVideo;
    // The AC3 byte holds the video coding in its high nibble and the audio coding in its low
    // nibble; only the high nibble is replaced here.
    if ((r.AC3 & 0xF0) != info.VideoType) {
      r.AC3 = static_cast<uint8_t>((r.AC3 & 0x0F) | info.VideoType);
      bits |= kPmtChangeVideoCoding;
    }
  }
  if (IsValidPID(info.PcrPid) && r.PCRPID != info.PcrPid) { r.PCRPID = info.PcrPid; bits |= kPmtChangePcrPid; }
  const uint8_t videoCode = r.AC3 & 0xF0;

  if (info.AudioCount == 1 && main->SubChannelCount() <= 1) {
    // 2. One track, no further variant: the main channel carries it.
    if (!LanguageEquals(r, info.AudioLanguages[0])) { SetLanguage(r, info.AudioLanguages[0]); bits |= kPmtChangeLanguage; }
    if (r.APID != info.AudioPids[0]) { r.APID = info.AudioPids[0]; bits |= kPmtChangeAudioPid; }
    r.Flags |= kFlagAudio;
    const uint8_t coding = static_cast<uint8_t>(videoCode | info.AudioTypes[0]);
    if (r.AC3 != coding) { r.AC3 = coding; bits |= kPmtChangeAudioCoding; }
    // The RDS marker follows the audio track only when the channel has no valid teletext PID.
    if (!IsValidPID(r.TelePID) && SetRds(r, info.AudioRds[0] != 0)) bits |= kPmtChangeRds;
  } else {
    // 3. Match the tracks to the variants.
    const int variants = main->SubChannelCount();
    // Matched is reset for every variant so each variant takes at most one track in this call.
    for (int v = 0; v < variants; ++v) main->SubChannel(v)->Matched = 0;
    std::array<bool, kMaxPmtTracks> placed{};
    // Tracks beyond kMaxPmtTracks are ignored, which keeps t inside the placed array.
    const int tracks = std::min(info.AudioCount, kMaxPmtTracks);

    // 3.1 Tracks a variant already carries.
    for (int t = 0; t < tracks; ++t) {
      const int at = main->FindSubChannelByAPID(info.AudioPids[t]);
      if (at < 0) continue;
      TBaseChannel* v = main->SubChannel(at);
      // A variant already taken leaves this track unplaced; the later passes give it to another
      // variant or a new one.
      if (v->Matched) continue;
      TTuningRecord& vr = v->Rec;
      v->Matched = 1;
      placed[t] = true;
      if (!LanguageEquals(vr, info.AudioLanguages[t])) { SetLanguage(vr, info.AudioLanguages[t]); bits |= kPmtChangeLanguage; }
      const uint8_t coding = static_cast<uint8_t>((vr.AC3 & 0xF0) | info.AudioTypes[t]);
      if (vr.AC3 != coding) {
        vr.AC3 = coding;
        bits |= kPmtChangeTracksReassigned;
        if (v == current) bits |= kPmtChangeAudioCoding;
      }
      if (SetRds(vr, info.AudioRds[t] != 0)) bits |= kPmtChangeRds;
    }
    // 3.2 / 3.3 Remaining tracks to unmatched variants: same coding first, then any.
    for (int pass = 0; pass < 2; ++pass) {
      for (int t = 0; t < tracks; ++t) {
        if (placed[t]) continue;
        for (int i = 0; i < variants; ++i) {
          TBaseChannel* v = main->SubChannel(i);
          if (v->Matched) continue;
          // The first pass reuses only variants whose audio coding nibble equals the track's,
          // leaving their AC3 byte unchanged; the second takes any unmatched variant and rewrites
          // the audio nibble.
          if (pass == 0 && (v->Rec.AC3 & 0x0F) != info.AudioTypes[t]) continue;
          TTuningRecord& vr = v->Rec;
          vr.APID = info.AudioPids[t];
          SetLanguage(vr, info.AudioLanguages[t]);
          SetRds(vr, info.AudioRds[t] != 0);
          if (pass == 1) {
            const uint8_t coding = static_cast<uint8_t>((vr.AC3 & 0xF0) | info.AudioTypes[t]);
            if (vr.AC3 != coding && v == current) bits |= kPmtChangeAudioCoding;
            vr.AC3 = coding;
          }
          v->Matched = 1;
          placed[t] = true;
          bits |= kPmtChangeTracksReassigned;
          if (v == current) bits |= kPmtChangeAudioPid;
          break;
        }
      }
    }
    // 3.4 Tracks left over become new variants.
    for (int t = 0; t < tracks; ++t) {
      if (placed[t]) continue;
      auto v = std::make_unique<TBaseChannel>();
      // A new variant starts as a copy of the main record, then gets its own audio PID, coding,
      // RDS marker and language, with volume and audio channel reset.
      v->Rec = r;
      v->Rec.APID = info.AudioPids[t];
      v->Rec.AC3 = static_cast<uint8_t>(videoCode | info.AudioTypes[t]);
      v->Rec.Flags = static_cast<uint8_t>((r.Flags & ~kFlagRDS) | (info.AudioRds[t] ? kFlagRDS : 0) | kFlagAudio);
      v->Rec.Volume = 0;
      v->Rec.Audiochannel = 0;
      SetLanguage(v->Rec, info.AudioLanguages[t]);
      v->SetRoot(main->Root());
      v->SetCategory(main->Category());
      // The name is cut to what the record file can store beside the root and category lengths.
      v->SetName(CutUtf8(SubChannelName(main->Name(), info, t),
                         StoredNameCapacity(main->Root().size(), main->Category().size())));
      TBaseChannel* added = main->AddSubChannel(std::move(v));
      if (added) added->Matched = 1;
      placed[t] = true;
      bits |= kPmtChangeSubChannelAdded;
    }
    // 3.5 A current variant whose track is gone moves to the first live one.
    const int now = main->SubChannelCount();
    for (int i = now - 1; i >= 0; --i) {
      TBaseChannel* v = main->SubChannel(i);
      // Only the current variant is checked, and only when it has a valid audio PID that the PMT
      // no longer lists; it is redirected to the first variant whose PID is listed, and stays as
      // it is when none is.
      if (v != current || !IsValidPID(v->Rec.APID) || info.HasAudioPid(v->Rec.APID)) continue;
      for (int j = 0; j < now; ++j) {
        TBaseChannel* alive = main->SubChannel(j);
        if (info.HasAudioPid(alive->Rec.APID)) {
          current = alive;
          bits |= kPmtChangeAudioPid;
          break;
        }
      }
    }
  }

  // 4. Shared fields into every variant.
  if (bits != 0) {
    SetAVFlags(r);
    main->UpdateSubChannels();
  }
  return bits;
}

}  // namespace orvane
