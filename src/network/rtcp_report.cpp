/*
 * Finds the signal report in an RTCP compound datagram by stepping over packets with their length
 * fields. It then reads the level, lock flag and CI flag from the report text, and
 * RtcpLevelPercent turns a level into a percentage.
 */
#include "network/rtcp_report.h"

#include <charconv>
#include <string_view>

#include "common/byte_reader.h"
#include "network/net_text.h"

namespace orvane {

std::optional<TRtcpReport> ParseRtcpReport(std::span<const uint8_t> datagram) {
  TByteReader in(datagram);
  std::span<const uint8_t> packet;
  for (int i = 0; i < 3; ++i) {
    // Each packet by its own length field: (length + 1) 32-bit words.
    const size_t size = (static_cast<size_t>(in.PeekU8(2)) << 8 | in.PeekU8(3)) + 1;
    packet = in.Bytes(size * 4);
    if (in.Failed()) return std::nullopt;
  }
  // The text starts after 16 bytes, so a packet of 16 bytes or less carries no text.
  if (packet.size() <= 16) return std::nullopt;
  std::span<const uint8_t> body = packet.subspan(16);
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (const size_t z = text.find('\0'); z != std::string_view::npos) text = text.substr(0, z);
  TRtcpReport r;
  r.Text = CleanNetText(text, 1024);
  r.CamReady = r.Text.find(";CI=1") != std::string::npos;
  const size_t t = r.Text.find(";tuner=");
  if (t != std::string::npos) {
    std::string_view rest = std::string_view(r.Text).substr(t + 7);
    rest = rest.substr(0, rest.find(';'));
    std::string_view fields[3];
    // Splits the value after ";tuner=" at commas. Missing fields stay empty, so an empty level
    // gives 0 and Locked stays false.
    for (int i = 0; i < 3; ++i) {
      const size_t c = rest.find(',');
      fields[i] = rest.substr(0, c);
      rest = c == std::string_view::npos ? std::string_view() : rest.substr(c + 1);
    }
    int level = 0;
    auto res = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), level);
    r.Level = res.ec == std::errc() && level >= 0 ? level : 0;
    r.Locked = fields[2] == "1";
  }
  return r;
}

int RtcpLevelPercent(int level) {
  if (level <= 100) return level < 0 ? 0 : level;
  if (level > 255) return 100;
  // Rounds to nearest: 240 gives (24000 + 127) / 255 = 94, and 255 gives 100.
  return (level * 100 + 127) / 255;
}

}  // namespace orvane
