#include "network/stream_address.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include "network/net_text.h"
#include "platform/sys/net_socket.h"

namespace orvane {

namespace {

// Accepts only a non-empty, all-digit text not above max, because from_chars rejects a sign or
// leading space. On failure, out is left untouched.
bool ParseUint(std::string_view s, uint32_t max, uint32_t& out) {
  uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v > max) return false;
  out = v;
  return true;
}

// The whole part may be up to 100000000 and the fraction 1..6 digits, each digit dividing by 10.
// For example, "10.05" gives 10 + 5/100 = 10.05, while "12." fails.
bool ParseNumber(std::string_view s, double& out) {
  // '.' as decimal separator whatever the locale.
  uint32_t whole = 0, frac = 0;
  const size_t dot = s.find('.');
  if (!ParseUint(s.substr(0, dot), 100000000, whole)) return false;
  double f = 0;
  if (dot != std::string_view::npos) {
    std::string_view fs = s.substr(dot + 1);
    if (fs.empty() || fs.size() > 6 || !ParseUint(fs, 999999, frac)) return false;
    f = frac;
    for (size_t i = 0; i < fs.size(); ++i) f /= 10;
  }
  out = whole + f;
  return true;
}

}  // namespace

std::optional<TStreamAddress> ParseStreamAddress(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<TStreamAddress> {
    if (error) *error = why;
    return std::nullopt;
  };
  TStreamAddress a;
  std::string_view rest;
  if (StartsWithNoCase(text, "udp://")) {
    a.Kind = TStreamAddress::TKind::Udp;
    rest = text.substr(6);
  } else if (StartsWithNoCase(text, "rtp://")) {
    a.Kind = TStreamAddress::TKind::Rtp;
    rest = text.substr(6);
  } else if (StartsWithNoCase(text, "rtsp://")) {
    a.Kind = TStreamAddress::TKind::Rtsp;
    rest = text.substr(7);
    const size_t q = rest.find('?');
    // Host and port end at the first '?' or '/', and the query keeps everything after the '?'.
    std::string_view hostPort = rest.substr(0, std::min(q, rest.find('/')));
    a.Query = q == std::string_view::npos ? std::string() : std::string(rest.substr(q + 1));
    const size_t colon = hostPort.find(':');
    a.Host = std::string(hostPort.substr(0, colon));
    a.Port = 554;
    if (colon != std::string_view::npos) {
      uint32_t p = 0;
      if (!ParseUint(hostPort.substr(colon + 1), 65535, p) || p == 0) return fail("bad port in " + std::string(text));
      a.Port = static_cast<uint16_t>(p);
    }
    if (!IsServerAddressText(a.Host)) return fail("bad server address in " + std::string(text));
    if (a.Query.empty()) return fail("no SAT>IP query (\"?src=...&freq=...\") in " + std::string(text));
    return a;
  } else {
    return fail("not a udp://, rtp:// or rtsp:// address: " + std::string(text));
  }
  // [SOURCE@]GROUP:PORT, optionally followed by "/" or "?..." that is ignored.
  rest = rest.substr(0, rest.find_first_of("/?"));
  const size_t at = rest.find('@');
  if (at != std::string_view::npos) {
    const std::string_view src = rest.substr(0, at);
    if (!src.empty()) {
      const auto s = sys::ParseIPv4(src);
      if (!s) return fail("bad source address " + std::string(src));
      a.Iptv.Source = *s;
    }
    rest = rest.substr(at + 1);
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return fail("no port in " + std::string(text));
  // "udp://@:PORT": any address of this computer.
  const auto g = colon == 0 && at != std::string_view::npos ? std::optional<uint32_t>(0) : sys::ParseIPv4(rest.substr(0, colon));
  uint32_t port = 0;
  if (!g) return fail("bad group address in " + std::string(text));
  if (!ParseUint(rest.substr(colon + 1), 65535, port) || port == 0) return fail("bad port in " + std::string(text));
  // A source-specific address is accepted only with a multicast group.
  if (a.Iptv.Source && !sys::IsMulticast(*g)) return fail("a source needs a multicast group: " + std::string(text));
  a.Iptv.Group = *g;
  a.Iptv.Port = static_cast<uint16_t>(port);
  return a;
}

bool TuningRecordFromSatIpQuery(std::string_view query, TTuningRecord& r, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Starts from a cleared record, so keys missing from the query leave the defaults. A freq of -1
  // marks a missing freq, and src defaults to 1.
  Clear(r);
  std::string msys;
  double freq = -1;
  int src = 1;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    const std::string key = LowerAscii(pair.substr(0, eq));
    // Keys and values are lower-cased, so "MSYS=DVBS2" and "pol=H" both match.
    const std::string value = LowerAscii(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    uint32_t u = 0;
    if (key == "freq") {
      if (!ParseNumber(value, freq)) return fail("bad freq " + value);
    } else if (key == "msys") {
      msys = value;
    } else if (key == "src") {
      if (!ParseUint(value, 255, u) || u == 0) return fail("bad src " + value);
      src = static_cast<int>(u);
    } else if (key == "pol") {
      static const std::string kPol = "hvlr";
      // The pol letter becomes its index in "hvlr": h 0, v 1, l 2, r 3.
      const size_t p = value.size() == 1 ? kPol.find(value[0]) : std::string::npos;
      if (p == std::string::npos) return fail("bad pol " + value);
      r.Polarity = static_cast<uint8_t>(p);
    } else if (key == "sr") {
      if (!ParseUint(value, 1000000, u)) return fail("bad sr " + value);
      r.Symbolrate = u;
    } else if (key == "fec") {
      // The index in this table becomes FEC: "34" gives 3 and "910" gives 9, while an empty value
      // matches index 0.
      static const char* const kFec[] = {"", "12", "23", "34", "56", "78", "89", "35", "45", "910"};
      int idx = -1;
      for (int i = 0; i < 10; ++i)
        if (value == kFec[i]) idx = i;
      if (idx < 0) return fail("bad fec " + value);
      r.FEC = static_cast<uint8_t>(idx);
    } else if (key == "mtype") {
      // qpsk and 8psk set only the bits within kSatModMask and keep the other bits of
      // SatModulation.
      if (value == "qpsk") r.SatModulation = (r.SatModulation & ~kSatModMask) | 1;
      else if (value == "8psk") r.SatModulation = (r.SatModulation & ~kSatModMask) | 2;
      else {
        static const char* const kQam[] = {"", "16qam", "32qam", "64qam", "128qam", "256qam"};
        int idx = -1;
        for (int i = 1; i < 6; ++i)
          if (value == kQam[i]) idx = i;
        if (idx < 0) return fail("bad mtype " + value);
        r.Polarity = static_cast<uint8_t>(idx);  // cable QAM index
      }
    } else if (key == "ro") {
      // The roll-off text must match exactly: "0.35" gives 0, "0.25" gives 1 and "0.20" gives 2,
      // so "0.2" is refused.
      const int idx = value == "0.35" ? 0 : value == "0.25" ? 1 : value == "0.20" ? 2 : -1;
      if (idx < 0) return fail("bad ro " + value);
      r.SatModulation = static_cast<uint8_t>((r.SatModulation & ~kSatModRollOffMask) | (idx << kSatModRollOffShift));
    } else if (key == "plts") {
      if (value == "on") r.SatModulation |= kSatModPilot;
    } else if (key == "bw") {
      static const char* const kBw[] = {"6", "7", "8", "5", "10", "1.712"};
      int idx = -1;
      for (int i = 0; i < 6; ++i)
        if (value == kBw[i]) idx = i;
      if (idx < 0) return fail("bad bw " + value);
      // pol, a QAM mtype and bw all write Polarity, so the last of them in the query wins.
      r.Polarity = static_cast<uint8_t>(idx);
    } else if (key == "plp") {
      if (!ParseUint(value, 255, u)) return fail("bad plp " + value);
      // PLP is stored plus one, so plp=0 gives SubStreamID 1. For dvbt the value is reset to 0
      // after the loop.
      r.SubStreamID = static_cast<uint16_t>(u + 1);
    } else if (key == "specinv") {
      if (value == "1") r.SatModulation |= 3 << kSatModExtraShift;
    }
    // Other keys (pids, fe, ...) are the device's to add.
  }
  // freq and msys are checked after all keys are read, so the order of keys in the query does not
  // matter.
  if (freq < 0) return fail("no freq in the query");
  if (msys == "dvbs" || msys == "dvbs2") {
    r.TunerType = kTunerDVBS;
    // A satellite freq is taken as is and truncated, so "11727.5" gives 11727. Cable and
    // terrestrial values are scaled by 1000 and rounded, so "346.5" gives 346500.
    r.Frequency = static_cast<uint32_t>(freq);
    if (msys == "dvbs2") r.SatModulation |= kSatModSecondGen;
    // src 1 gives DiSEqC 0, src 2..4 give 4..6, and any larger src gives 7 with the src number in
    // DiSEqCValue.
    r.DiSEqC = src == 1 ? 0 : src <= 4 ? static_cast<uint8_t>(src + 2) : 7;
    if (r.DiSEqC == 7) r.DiSEqCValue = static_cast<uint16_t>(src);
  } else if (msys == "dvbc") {
    r.TunerType = kTunerDVBC;
    r.Frequency = static_cast<uint32_t>(freq * 1000 + 0.5);
  } else if (msys == "dvbt" || msys == "dvbt2") {
    r.TunerType = kTunerDVBT;
    r.Frequency = static_cast<uint32_t>(freq * 1000 + 0.5);
    if (msys == "dvbt2") r.SatModulation |= kSatModSecondGen;
    else r.SubStreamID = 0;
  } else {
    return fail(msys.empty() ? "no msys in the query" : "unknown msys " + msys);
  }
  return true;
}

TTuningRecord IPTVRecord(const TIPTVAddress& a, uint16_t sid) {
  TTuningRecord r;
  r.TunerType = kTunerIPTV;
  SetIPTVAddress(r, a);
  r.OrbitalPos = 7000;
  r.SID = sid;
  return r;
}

std::vector<TPlaylistEntry> ParsePlaylist(std::string_view text, int* skipped) {
  std::vector<TPlaylistEntry> out;
  // A leading three-byte marker is dropped before the first line is split.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string name, group;
  uint16_t sid = 0;
  int skip = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Lines are trimmed of spaces, tabs and a trailing CR before this test, so CRLF files and
    // indented lines parse the same.
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (StartsWithNoCase(line, "#EXTINF:")) {
        // Attributes may hold commas inside quotes: the name follows the
        // first comma outside quotes.
        bool quoted = false;
        size_t comma = std::string_view::npos;
        // Scanning starts after "#EXTINF:" (8 characters). A '"' toggles the quoted state, so a
        // comma inside group-title="a,b" does not end the attributes.
        for (size_t i = 8; i < line.size(); ++i) {
          if (line[i] == '"') quoted = !quoted;
          else if (line[i] == ',' && !quoted) {
            comma = i;
            break;
          }
        }
        name = comma == std::string_view::npos ? std::string() : CleanNetText(line.substr(comma + 1), 200);
        // group-title is searched only in the attributes before the name comma, so a channel name
        // containing that text does not set the group.
        group = CleanNetText(HeaderValue(line.substr(0, comma), "group-title=\"", "\""), 25);
      } else if (StartsWithNoCase(line, "#EXTVLCOPT:program=")) {
        uint32_t v = 0;
        if (ParseUint(line.substr(19), 65535, v)) sid = static_cast<uint16_t>(v);
      } else if (StartsWithNoCase(line, "#EXTGRP:")) {
        group = CleanNetText(line.substr(8), 25);
      }
      continue;
    }
    auto a = ParseStreamAddress(line);
    if (a && a->Kind != TStreamAddress::TKind::Rtsp) {
      TPlaylistEntry e;
      e.Url = CleanNetText(line, 512);
      // A URL without an #EXTINF name is listed under its own URL.
      e.Name = name.empty() ? e.Url : name;
      e.Group = group;
      e.Address = a->Iptv;
      e.ServiceId = sid;
      out.push_back(std::move(e));
    } else {
      ++skip;
    }
    name.clear();
    group.clear();
    sid = 0;
  }
  // skipped counts only URL lines that were not taken; comments and blank lines are not counted.
  if (skipped) *skipped = skip;
  return out;
}

std::unique_ptr<TBaseChannel> PlaylistChannel(const TPlaylistEntry& e) {
  return std::make_unique<TBaseChannel>(IPTVRecord(e.Address, e.ServiceId), "IPTV",
                                        e.Group.empty() ? std::string("IPTV") : e.Group, e.Name, nullptr);
}

}  // namespace orvane

namespace orvane {

bool IsPlaylistFile(const std::string& path) {
  const std::string lower = LowerAscii(path);
  // The suffix test is case-insensitive, so "List.M3U8" matches.
  auto ends = [&](std::string_view x) { return lower.size() >= x.size() && lower.compare(lower.size() - x.size(), x.size(), x) == 0; };
  return ends(".m3u") || ends(".m3u8");
}

int ImportPlaylist(TChannelList& list, const std::string& path, int* skipped, std::string* error) {
  // The 16 MiB limit is checked against the position after opening at the end (ios::ate), before
  // anything is read.
  constexpr std::streamoff kMax = 16 << 20;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    if (error) *error = path + " cannot be read";
    return -1;
  }
  if (in.tellg() > kMax) {
    if (error) *error = path + " is larger than 16 MiB";
    return -1;
  }
  // Seeks back to the start, then reads the whole file as bytes into one string.
  in.seekg(0);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int added = 0;
  for (const TPlaylistEntry& e : ParsePlaylist(text, skipped)) {
    list.Add(PlaylistChannel(e));
    ++added;
  }
  // Returns the number of channels added, or -1 only when the file cannot be opened or is too
  // large.
  return added;
}

}  // namespace orvane
