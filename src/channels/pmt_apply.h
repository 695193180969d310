#pragma once
// Applying the PMT follower's summary to a channel of the list: the main
// channel's shared fields and the audio tracks that become its sub-channels.
//
// Threads: the owner's thread, after the follower's notification and before
// its Acknowledge (the summary is not written meanwhile).
#include <cstdint>
#include <string>
#include <string_view>

#include "channels/base_channel.h"
#include "si/pmt_info.h"
#include "si/pmt_parser.h"

namespace orvane {

// Change bits returned by ApplyToChannel.
enum : uint32_t {
  kPmtChangeTsid = 0x0001,
  kPmtChangeOnid = 0x0002,
  kPmtChangePmtPid = 0x0008,
  kPmtChangeVideoPid = 0x0010,
  kPmtChangeVideoCoding = 0x0020,
  kPmtChangeAudioPid = 0x0040,
  kPmtChangeAudioCoding = 0x0080,
  kPmtChangeLanguage = 0x0100,
  kPmtChangeTeletextPid = 0x0200,
  kPmtChangePcrPid = 0x0400,
  kPmtChangeRds = 0x0800,
  kPmtChangeSubChannelAdded = 0x2000,
  kPmtChangeTracksReassigned = 0x4000,
  // Bits the main window acts on.
  kPmtChangesRefreshTracks = 0x60C0,
  kPmtChangesRestart = 0x02F8,
};

// The name suffix of audio track `track` of a summary when tracks become
// sub-channels: "AC3"/"AAC" when the codings differ, the language when the
// languages differ ("AC3,eng" with both), else the 0-based index for tracks
// after the first; empty for none.
std::string AudioTrackSuffix(const TPmtInfo& info, int track);
// The name of a sub-channel for a track: the main name up to its first " ("
// and, when the service has several tracks and a suffix exists, " (suffix)".
std::string SubChannelName(std::string_view mainName, const TPmtInfo& info, int track);

// Updates the current channel's main channel and its audio sub-channels from
// the summary of the service with this transport stream id and original
// network id (0: unknown); may point `current` at another sub-channel.
// Returns the change bits (kPmtChange*).
uint32_t ApplyPmtToChannel(const TPmtInfo& info, uint16_t transportStreamId, uint16_t originalNetworkId,
                           TBaseChannel*& current);
inline uint32_t ApplyPmtToChannel(const TPMTParser& follower, TBaseChannel*& current) {
  return ApplyPmtToChannel(follower.Info(), follower.TransportStreamId(), follower.OriginalNetworkId(), current);
}

// Starts the follower on the service of a channel record.
inline void StartPmtFollower(TPMTParser& follower, const TTuningRecord& rec, std::string_view name) {
  follower.Start(rec.SID, rec.PMTPID, rec.StreamID, rec.NetworkID, rec.TunerType, name);
}

}  // namespace orvane
