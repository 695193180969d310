// Texts from users and servers: stream addresses, playlists, broadcast
// answers, SAT>IP queries, and text cleaning.
#include <cstdint>
#include <string>
#include <string_view>

#include "network/discover_client.h"
#include "network/net_text.h"
#include "network/stream_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only the parse itself is exercised; its result is ignored.
  orvane::ParseStreamAddress(text);
  int skipped = 0;
  // Every playlist entry that is kept must have a nonzero port.
  for (const auto& e : orvane::ParsePlaylist(text, &skipped))
    if (e.Address.Port == 0) __builtin_trap();
  if (auto s = orvane::ParseDiscoverAnswer(text, 0x0A000001, "host")) {
    // When the input reads as a discover answer, server name, address and host name must hold no
    // control characters.
    for (char c : s->ServerName + s->Address + s->HostName)
      if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();
  }
  orvane::TTuningRecord r;
  orvane::TuningRecordFromSatIpQuery(text, r);
  const std::string clean = orvane::CleanNetText(text, 64);
  // Cleaning with a limit of 64 must never return more than 64 bytes.
  if (clean.size() > 64) __builtin_trap();
  // The header look-up runs for "location:" ended by CRLF; its result is ignored.
  orvane::HeaderValue(text, "location:", "\r\n");
  return 0;
}
