#pragma once
// The PIDs a recording takes: the list built from the channel's tuning record
// when it starts, and the PIDs a later PMT of the service adds (more audio
// tracks, subtitles, a PMT that moved). Every entry carries its kind, which
// decides the writer's block size and is shown with the results.
//
// Pure functions over plain values: no threads, no locks.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "channels/tuning_record.h"
#include "si/pmt_info.h"

namespace orvane {

// Kinds of a PID list entry (the numbers are stored and shown as they are).
enum : uint8_t {
  kPidKindPat = 0,
  kPidKindPmt = 1,
  kPidKindVideo = 2,      // every video coding other than H.264
  kPidKindH264 = 3,
  kPidKindOtherVideo = 4,  // counts as video; no source of its own yet
  kPidKindMpegAudio = 5,
  kPidKindAc3 = 6,
  kPidKindAac = 7,
  kPidKindPcr = 8,        // only when it is neither the video nor the audio PID
  kPidKindTeletext = 9,
  kPidKindSubtitles = 10,
};

// "pat", "pmt", "video", "h264", "video", "mpeg-audio", "ac3", "aac", "pcr",
// "teletext", "subtitles"; "unknown" for any other value.
std::string_view PidKindName(uint8_t kind);
// Kinds 2 to 4.
constexpr bool IsVideoPidKind(uint8_t kind) { return kind >= kPidKindVideo && kind <= kPidKindOtherVideo; }

struct TPidInfo {
  uint16_t Pid = 0;
  uint8_t Kind = 0;
  friend bool operator==(const TPidInfo&, const TPidInfo&) = default;
};
using TPidList = std::vector<TPidInfo>;

// How many PIDs one recording takes at most: the few of the record, 24 audio
// tracks, 24 subtitle streams and room for PMTs that move. A PID past this is
// refused (and counted by the caller).
inline constexpr size_t kMaxRecordingPids = 64;

// The three switches of section "Recorder", read when a recording starts.
struct TRecordSwitches {
  bool AllAudio = true;   // "RecAllAudio"
  bool Teletext = true;   // "RecTeletext"
  bool Subtitles = true;  // "RecDVBSub"
  // From the process settings.
  static TRecordSwitches FromSettings();
};

enum class TAddPid { Added, Listed, Full, Invalid };
// Appends the PID unless it is listed already. PID 0 is taken only with kind
// 0; other PIDs must be valid (1..8190).
TAddPid AddPidInfo(TPidList& list, uint16_t pid, uint8_t kind);
bool HasPid(const TPidList& list, uint16_t pid);

// The list of a channel record: video, audio, then (with a valid PMT PID)
// teletext, the PAT and the PMT, then a PCR PID of its own. Returns whether a
// PMT follower is wanted (a valid PMT PID and AllAudio or Subtitles).
bool BuildPidList(const TTuningRecord& record, const TRecordSwitches& switches, TPidList& list);

// The entries a new PMT summary adds to `listed`, in the order they are to
// be appended: with AllAudio every valid audio PID other than the channel's
// APID (kind by its coding), with Subtitles every valid subtitle PID (kind
// 10). PIDs already listed, repeated in the summary or past
// kMaxRecordingPids are left out; `refused` (when given) counts the last.
// Counts in the summary are taken as at most 24 whatever they say.
TPidList PidsFromPmt(const TPmtInfo& info, uint16_t channelApid, const TRecordSwitches& switches,
                     const TPidList& listed, size_t* refused = nullptr);

}  // namespace orvane
