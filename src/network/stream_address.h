#pragma once
// Stream addresses as users write them: "udp://[SOURCE@]GROUP:PORT",
// "rtp://[SOURCE@]GROUP:PORT" (an empty SOURCE, "udp://@GROUP:PORT", is any
// source), and "rtsp://HOST[:PORT]/?src=...&freq=..." (a SAT>IP query); and
// the IPTV channel list imported from an M3U/M3U8 playlist of such addresses.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/base_channel.h"
#include "channels/channel_list.h"
#include "channels/tuning_record.h"
#include "network/iptv_device.h"

namespace orvane {

struct TStreamAddress {
  enum class TKind { Udp, Rtp, Rtsp };
  TKind Kind = TKind::Udp;
  TIPTVAddress Iptv;      // udp/rtp
  std::string Host;       // rtsp
  uint16_t Port = 0;      // rtsp (554 when none)
  std::string Query;      // rtsp: the text after "?"
};
// Nothing (and why in error) when the text is none of the forms.
std::optional<TStreamAddress> ParseStreamAddress(std::string_view text, std::string* error = nullptr);

// Reads "key=value" pairs of a SAT>IP query into a tuning record (freq, msys,
// src, pol, sr, fec, mtype, ro, plts, bw, plp, specinv). False (and why) when
// a value is not understood or freq/msys are missing.
bool TuningRecordFromSatIpQuery(std::string_view query, TTuningRecord& r, std::string* error = nullptr);

// An IPTV record (tuner type 4) for group/port/source.
TTuningRecord IPTVRecord(const TIPTVAddress& a, uint16_t sid = 0);

// One playlist entry.
struct TPlaylistEntry {
  std::string Name;       // from "#EXTINF:...,NAME"
  std::string Group;      // group-title="..."
  std::string Url;
  TIPTVAddress Address;
  uint16_t ServiceId = 0; // "#EXTVLCOPT:program=N"
};
// Reads an M3U/M3U8 playlist; entries whose address is not udp:// or rtp://
// multicast or unicast are skipped and counted.
std::vector<TPlaylistEntry> ParsePlaylist(std::string_view text, int* skipped = nullptr);
// A channel of tuner type 4 for an entry (category = its group or "IPTV").
std::unique_ptr<TBaseChannel> PlaylistChannel(const TPlaylistEntry& e);
// Whether a file name is a playlist (".m3u" or ".m3u8", any case).
bool IsPlaylistFile(const std::string& path);
// Adds the playlist's channels to list; the number added, or -1 (and why in
// error) when the file cannot be read or is larger than 16 MiB.
int ImportPlaylist(TChannelList& list, const std::string& path, int* skipped = nullptr, std::string* error = nullptr);

}  // namespace orvane
