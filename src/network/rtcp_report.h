#pragma once
// The SAT>IP signal report a server sends in its RTCP compound datagrams:
// an application packet whose text reads "ver=1.0;src=1;tuner=1,240,1,...".
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvane {

struct TRtcpReport {
  std::string Text;     // the report text (cleaned, at most 1 KiB)
  int Level = 0;        // second field after ";tuner=" (0 when not a number)
  bool Locked = false;  // third field is "1"
  bool CamReady = false;  // the text holds ";CI=1"
};

// Finds the report in one RTCP compound datagram: the third packet, reached
// by each packet's own length field; its text starts 16 bytes into it and
// ends at its end or at a zero byte. Nothing when the datagram holds fewer
// than three whole packets or the packet is too short.
std::optional<TRtcpReport> ParseRtcpReport(std::span<const uint8_t> datagram);

// The level as a device reports it (0..100): as is up to 100, else scaled
// from 0..255 and rounded.
int RtcpLevelPercent(int level);

}  // namespace orvane
