/*
 * Builds and extends the PID lists of recordings. AddPidInfo is the single gate for entries: it
 * rejects invalid PIDs, duplicates and entries past kMaxRecordingPids. BuildPidList makes the
 * starting list from a tuning record. PidsFromPmt works on a copy of the current list, so it can
 * return just what a PMT adds.
 */
#include "recording/pid_list.h"

#include <algorithm>

#include "common/settings.h"
#include "si/ts_packet.h"

namespace orvane {

std::string_view PidKindName(uint8_t kind) {
  switch (kind) {
    case kPidKindPat: return "pat";
    case kPidKindPmt: return "pmt";
    case kPidKindVideo: return "video";
    case kPidKindH264: return "h264";
    case kPidKindOtherVideo: return "video";
    case kPidKindMpegAudio: return "mpeg-audio";
    case kPidKindAc3: return "ac3";
    case kPidKindAac: return "aac";
    case kPidKindPcr: return "pcr";
    case kPidKindTeletext: return "teletext";
    case kPidKindSubtitles: return "subtitles";
    default: return "unknown";
  }
}

TRecordSwitches TRecordSwitches::FromSettings() {
  TSettings& s = Settings();
  TRecordSwitches sw;
  sw.AllAudio = s.Read(settings::kRecAllAudio);
  sw.Teletext = s.Read(settings::kRecTeletext);
  sw.Subtitles = s.Read(settings::kRecDVBSub);
  return sw;
}

bool HasPid(const TPidList& list, uint16_t pid) {
  return std::any_of(list.begin(), list.end(), [pid](const TPidInfo& p) { return p.Pid == pid; });
}

TAddPid AddPidInfo(TPidList& list, uint16_t pid, uint8_t kind) {
  // PID 0 (the PAT) is taken only with the PAT kind; any other PID must pass IsValidPID.
  if (pid == kPatPid ? kind != kPidKindPat : !IsValidPID(pid)) return TAddPid::Invalid;
  if (HasPid(list, pid)) return TAddPid::Listed;
  if (list.size() >= kMaxRecordingPids) return TAddPid::Full;
  list.push_back(TPidInfo{pid, kind});
  return TAddPid::Added;
}

namespace {

uint8_t AudioKind(unsigned coding) {
  switch (coding) {
    case kAudioAC3: return kPidKindAc3;
    case kAudioAAC: return kPidKindAac;
    default: return kPidKindMpegAudio;
  }
}

}  // namespace

bool BuildPidList(const TTuningRecord& r, const TRecordSwitches& sw, TPidList& list) {
  list.clear();
  // Video and audio are added even without a PMT PID; teletext, PAT and PMT need one.
  if (IsValidPID(r.VPID)) AddPidInfo(list, r.VPID, VideoType(r) == kVideoH264 ? kPidKindH264 : kPidKindVideo);
  if (IsValidPID(r.APID)) AddPidInfo(list, r.APID, AudioKind(static_cast<unsigned>(AudioType(r))));
  bool follower = false;
  if (IsValidPID(r.PMTPID)) {
    if (sw.Teletext && IsValidPID(r.TelePID)) AddPidInfo(list, r.TelePID, kPidKindTeletext);
    AddPidInfo(list, kPatPid, kPidKindPat);
    AddPidInfo(list, r.PMTPID, kPidKindPmt);
    // A follower is wanted only when there is a PMT to follow and a switch needs the tracks it may
    // add later.
    follower = sw.Subtitles || sw.AllAudio;
  }
  // A PCR carried on the video or audio PID is not listed a second time.
  if (IsValidPID(r.PCRPID) && r.PCRPID != r.VPID && r.PCRPID != r.APID) AddPidInfo(list, r.PCRPID, kPidKindPcr);
  return follower;
}

TPidList PidsFromPmt(const TPmtInfo& info, uint16_t channelApid, const TRecordSwitches& sw, const TPidList& listed,
                     size_t* refused) {
  // Adding to a copy also catches PIDs that are repeated within the summary itself.
  TPidList all = listed;
  TPidList added;
  auto take = [&](uint16_t pid, uint8_t kind) {
    if (!IsValidPID(pid)) return;
    switch (AddPidInfo(all, pid, kind)) {
      case TAddPid::Added: added.push_back(TPidInfo{pid, kind}); break;
      case TAddPid::Full:
        if (refused) ++*refused;
        break;
      default: break;
    }
  };
  if (sw.AllAudio) {
    // A negative count becomes 0 and a larger one is capped, so the loop never reads more than
    // kMaxPmtTracks entries.
    const int n = std::clamp<int32_t>(info.AudioCount, 0, kMaxPmtTracks);
    for (int i = 0; i < n; ++i)
      if (info.AudioPids[i] != channelApid) take(info.AudioPids[i], AudioKind(info.AudioTypes[i]));
  }
  if (sw.Subtitles) {
    const int n = std::clamp<int32_t>(info.SubtitleCount, 0, kMaxPmtTracks);
    for (int i = 0; i < n; ++i) take(info.SubtitlePids[i], kPidKindSubtitles);
  }
  return added;
}

}  // namespace orvane
