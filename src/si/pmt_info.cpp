/*
 * Turns one PMT section into a TPmtInfo summary and provides small name helpers. DecodePmt first
 * reads the program-level descriptors, then walks each elementary stream twice: once to check its
 * descriptor loop's framing, then to act on its descriptors. TPmtDecoder appends audio, subtitle
 * and carousel entries into the summary being built, skipping repeated PIDs and dropping anything
 * past kMaxPmtTracks. All work goes into a copy of the output, which is written back only when the
 * whole section decodes. Only after that are the teletext descriptors handed to the callback.
 */
#include "si/pmt_info.h"

#include <algorithm>
#include <cstring>

#include "common/byte_reader.h"
#include "si/descriptor_loop.h"
#include "si/ts_packet.h"

namespace orvane {

namespace {

// An all-zero code means no language.
bool HasLanguage(const TLanguageCode& l) { return l[0] != 0 || l[1] != 0 || l[2] != 0; }

TLanguageCode LanguageFrom(std::span<const uint8_t> b) {
  return {static_cast<char>(b[0]), static_cast<char>(b[1]), static_cast<char>(b[2])};
}

// Compares the first four body bytes with a four-character id; a body shorter than four bytes
// never matches.
bool IsTag4(std::span<const uint8_t> body, const char* id) {
  return body.size() >= 4 && std::memcmp(body.data(), id, 4) == 0;
}

// Stream types outside this list are skipped by DecodePmt once their loop framing has been
// checked.
bool AcceptedStreamType(uint8_t t) {
  switch (t) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x0B:
    case 0x0F: case 0x11: case 0x1B: case 0x24: case 0x27: case 0x81: case 0x87:
      return true;
    default:
      return false;
  }
}

// Stream types whose language descriptor may name the audio track just added for that stream.
bool CarriesAudioLanguage(uint8_t t) {
  switch (t) {
    case 0x03: case 0x04: case 0x06: case 0x0F: case 0x11: case 0x81: case 0x87:
      return true;
    default:
      return false;
  }
}

// Several descriptors can name the same stream, so each Add is a no-op for a PID already listed.
// The first Add for a PID fixes its coding and format.
class TPmtDecoder {
 public:
  TPmtDecoder(TPmtInfo& info) : info_(info) {}

  void AddAudio(uint16_t pid, uint8_t code, TAudioFormat format) {
    for (int i = 0; i < info_.AudioCount; ++i)
      if (info_.AudioPids[i] == pid) return;
    if (info_.AudioCount >= kMaxPmtTracks) return;
    const int i = info_.AudioCount++;
    info_.AudioPids[i] = pid;
    info_.AudioTypes[i] = code;
    info_.AudioFormats[i] = format;
    // Clears the slot because it may still hold a language or RDS mark from an earlier decode:
    // DecodePmt resets the counts but not the arrays.
    info_.AudioLanguages[i] = {};
    info_.AudioRds[i] = 0;
    // Compares only with the track just before. For example, MPEG followed by AC-3 sets the flag,
    // but two MPEG tracks do not.
    if (i > 0 && info_.AudioTypes[i - 1] != code) info_.Flags |= kPmtFlagCodings;
  }

  void AddSubtitle(uint16_t pid, uint32_t kind, std::span<const uint8_t> body) {
    for (int i = 0; i < info_.SubtitleCount; ++i)
      if (info_.SubtitlePids[i] == pid) return;
    if (info_.SubtitleCount >= kMaxPmtTracks) return;
    const int i = info_.SubtitleCount++;
    info_.SubtitlePids[i] = pid;
    info_.SubtitleKinds[i] = kind;
    // The language is the first three body bytes when the body has more than two bytes; otherwise
    // it stays all zero.
    info_.SubtitleLanguages[i] = body.size() > 2 ? LanguageFrom(body) : TLanguageCode{};
  }

  void AddCarousel(uint16_t pid) {
    for (int i = 0; i < info_.CarouselCount; ++i)
      if (info_.CarouselPids[i] == pid) return;
    if (info_.CarouselCount >= kMaxPmtTracks) return;
    info_.CarouselPids[info_.CarouselCount++] = pid;
  }

 private:
  TPmtInfo& info_;
};

}  // namespace

// The trailing return covers values outside the enum.
std::string_view AudioFormatName(TAudioFormat f) {
  switch (f) {
    case TAudioFormat::Mpeg: return "mpeg";
    case TAudioFormat::Ac3: return "ac3";
    case TAudioFormat::Eac3: return "eac3";
    case TAudioFormat::Aac: return "aac";
    case TAudioFormat::Latm: return "latm";
    case TAudioFormat::Aes3: return "aes3";
  }
  return "mpeg";
}

// Stops at the first zero byte, or after all 64 bytes if none is zero.
std::string TPmtInfo::ChannelNameText() const {
  return std::string(ChannelName.data(), strnlen(ChannelName.data(), ChannelName.size()));
}

void TPmtInfo::SetChannelName(std::string_view name) {
  // Leaves room for the terminator. name[n] is the first byte dropped; if it is a continuation
  // byte (10xxxxxx), the character began earlier and is dropped whole. For example, with a
  // two-byte character at bytes 62–63, n goes from 63 to 62.
  size_t n = std::min<size_t>(name.size(), ChannelName.size() - 1);
  // Never end inside a UTF-8 sequence.
  if (n < name.size())
    while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;
  // Zeroing first writes the terminator and clears the tail of a longer previous name.
  ChannelName = {};
  std::memcpy(ChannelName.data(), name.data(), n);
}

bool TPmtInfo::HasAudioPid(uint16_t pid) const {
  // Also bounded by kMaxPmtTracks, so an out-of-range count cannot read past the array.
  for (int i = 0; i < AudioCount && i < kMaxPmtTracks; ++i)
    if (AudioPids[i] == pid) return true;
  return false;
}

// Strips bytes up to and including space from both ends. The uint8_t cast keeps bytes of 0x80 and
// above, so UTF-8 text stays intact.
static std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<uint8_t>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// For example, "  News (HD) " trims to "News (HD)"; that is longer than 5 and ends in ')', so the
// result is "News". "A (B)" is exactly 5 bytes and is kept as is.
std::string ServiceNameWithoutSuffix(std::string_view name) {
  std::string_view s = Trim(name);
  if (s.size() > 5 && s.back() == ')') {
    size_t open = s.rfind('(');
    if (open != std::string_view::npos) s = Trim(s.substr(0, open));
  }
  return std::string(s);
}

bool DecodePmt(std::span<const uint8_t> s, TPmtInfo& out, uint8_t& modeInOut,
               const std::function<void(std::span<const uint8_t>)>& onTeletext) {
  TByteReader head(s);
  const uint8_t tableId = head.U8();
  const size_t total = (head.U16() & 0x0FFFu) + 3u;
  // Sixteen bytes are the 12 bytes from table_id through program_info_length plus the 4-byte CRC.
  if (s.size() < 16 || tableId != 0x02 || total < 16 || total > s.size()) return false;
  // From program_number to the CRC.
  TByteReader body(s.subspan(3, total - 3 - 4));
  body.Skip(5);  // program_number, version, section numbers

  // Starting from out keeps fields this decode never sets, such as ServiceId, PmtPid and
  // ChannelName. The per-section lists are emptied below.
  TPmtInfo info = out;
  uint8_t mode = modeInOut;
  info.AudioCount = info.SubtitleCount = info.CarouselCount = 0;
  info.TeletextPid = info.VideoPid = info.AitPid = info.FreesatDataPid = 0;
  info.VideoType = 0;
  // The CA and languages flags are recomputed from this section. The audio and video flags are
  // settled after the loop.
  info.Flags &= static_cast<uint8_t>(~(kPmtFlagCa | kPmtFlagLanguages));
  info.PcrPid = body.U16() & 0x1FFF;
  const std::span<const uint8_t> programInfo = body.Bytes(body.U16() & 0x0FFF);
  if (body.Failed()) return false;

  // A "GA94" registration switches the mode before any stream is read, so the AC-3 stream types
  // below are then taken without descriptors. False from ForEachDescriptor means a malformed loop,
  // and the section is rejected.
  bool ok = ForEachDescriptor(programInfo, [&](uint8_t tag, std::span<const uint8_t>, std::span<const uint8_t> d) {
    if (tag == 0x05 && d.size() == 4 && IsTag4(d, "GA94")) mode = kPmtModeAtsc;
    if (tag == 0x09) info.Flags |= kPmtFlagCa;
  });
  if (!ok) return false;

  // Teletext descriptors are handed out only once the whole section decoded.
  std::array<std::span<const uint8_t>, 16> teletext{};
  size_t teletextCount = 0;

  TPmtDecoder dec(info);
  // Each elementary stream entry is a stream type, a 13-bit PID and an ES_info loop with a 12-bit
  // length.
  while (!body.AtEnd()) {
    const uint8_t type = body.U8();
    const uint16_t pid = body.U16() & 0x1FFF;
    const std::span<const uint8_t> loop = body.Bytes(body.U16() & 0x0FFF);
    if (body.Failed()) return false;
    // Check the loop's framing even for streams that are skipped.
    if (!ForEachDescriptor(loop, [](uint8_t, std::span<const uint8_t>, std::span<const uint8_t>) {}))
      return false;
    if (!AcceptedStreamType(type) || !IsValidPid(pid)) continue;

    // Outside ATSC mode, types 0x81 and 0x87 add a track only through one of their descriptors
    // below.
    const bool atsc = mode == kPmtModeAtsc;
    switch (type) {
      case 0x01: case 0x02:
        // The first video stream wins; later ones are ignored.
        if (info.VideoPid == 0) { info.VideoPid = pid; info.VideoType = kPmtVideoMpeg2; }
        break;
      case 0x1B:
        if (info.VideoPid == 0) { info.VideoPid = pid; info.VideoType = kPmtVideoH264; }
        break;
      case 0x24: case 0x27:
        if (info.VideoPid == 0) { info.VideoPid = pid; info.VideoType = kPmtVideoHevc; }
        break;
      case 0x03: case 0x04: dec.AddAudio(pid, kPmtAudioMpeg, TAudioFormat::Mpeg); break;
      case 0x0F: dec.AddAudio(pid, kPmtAudioAac, TAudioFormat::Aac); break;
      case 0x11: dec.AddAudio(pid, kPmtAudioAac, TAudioFormat::Latm); break;
      case 0x81: if (atsc) dec.AddAudio(pid, kPmtAudioAc3, TAudioFormat::Ac3); break;
      case 0x87: if (atsc) dec.AddAudio(pid, kPmtAudioAc3, TAudioFormat::Eac3); break;
      default: break;
    }
    const bool ac3Type = type == 0x81 || type == 0x87;
    // The format used when a descriptor does not settle it: E-AC-3 for type 0x87, AC-3 otherwise.
    const TAudioFormat dolby = type == 0x87 ? TAudioFormat::Eac3 : TAudioFormat::Ac3;
    // Per-stream state, reset for each stream. The FSAT mark must come before a 0xD1 descriptor in
    // the same loop to count.
    TLanguageCode language{};
    bool freesat = false;
    // The framing was already checked above, so the result is ignored.
    ForEachDescriptor(loop, [&](uint8_t tag, std::span<const uint8_t> whole, std::span<const uint8_t> body) {
      switch (tag) {
        case 0x05:
          if (body.size() < 4) break;
          // An "EAC3" id gives E-AC-3 even under type 0x81.
          if (ac3Type && (IsTag4(body, "AC-3") || IsTag4(body, "EAC3")))
            dec.AddAudio(pid, kPmtAudioAc3, IsTag4(body, "EAC3") ? TAudioFormat::Eac3 : dolby);
          else if (type == 0x06 && IsTag4(body, "BSSD"))
            dec.AddAudio(pid, kPmtAudioSmpte302M, TAudioFormat::Aes3);
          break;
        case 0x09:
          if (type != 0x05) info.Flags |= kPmtFlagCa;
          break;
        case 0x0A:
          if (body.size() < 3) break;
          language = LanguageFrom(body);
          // For the AC-3 types, a language descriptor alone is enough to add the track.
          if (ac3Type) dec.AddAudio(pid, kPmtAudioAc3, dolby);
          break;
        case 0x13:
          if (type >= 0x0B && type <= 0x0D) dec.AddCarousel(pid);
          break;
        case 0x46: case 0x56:
          if (type != 0x06) break;
          if (info.TeletextPid == 0) info.TeletextPid = pid;
          // Unlike tag 0x0A, which always overwrites, a teletext language fills in only when no
          // language was seen earlier in this loop.
          if (!HasLanguage(language) && body.size() > 2) language = LanguageFrom(body);
          // Stores the whole descriptor, tag and length included. Descriptors beyond 16 are
          // dropped.
          if (teletextCount < teletext.size()) teletext[teletextCount++] = whole;
          break;
        case 0x52:
          if (type == 0x06 && !body.empty() && body[0] == 0x30) dec.AddSubtitle(pid, kSubtitleIsdb, body);
          else if (type == 0x0B) dec.AddCarousel(pid);
          break;
        case 0x59:
          if (type == 0x06) dec.AddSubtitle(pid, kSubtitleDvb, body);
          break;
        case 0x5F:
          if (type == 0x05 && IsTag4(body, "FSAT")) freesat = true;
          break;
        case 0x6A: case 0x7A:
          if (type == 0x06 || ac3Type)
            dec.AddAudio(pid, kPmtAudioAc3, tag == 0x7A ? TAudioFormat::Eac3 : dolby);
          break;
        case 0x6B:
          if ((type == 0x03 || type == 0x04) && !body.empty() && (body[0] & 0x40) && info.AudioCount > 0)
            info.AudioRds[info.AudioCount - 1] = 1;
          break;
        case 0x6F:
          if (type == 0x05) info.AitPid = pid;
          break;
        case 0x81:
          if (ac3Type && body.size() > 2) dec.AddAudio(pid, kPmtAudioAc3, dolby);
          break;
        case 0xCC:
          if (type == 0x87 && body.size() > 1) dec.AddAudio(pid, kPmtAudioAc3, TAudioFormat::Eac3);
          break;
        case 0xD1:
          if (freesat && body.size() == 1 && body[0] == 1 && info.FreesatDataPid == 0) info.FreesatDataPid = pid;
          break;
        default:
          break;
      }
    });
    // The stream's language names the track this stream added (a teletext
    // language never lands on an earlier audio track).
    if (CarriesAudioLanguage(type) && HasLanguage(language) && info.AudioCount > 0) {
      // The language goes only to a track that belongs to this PID and has none yet, so the first
      // language wins.
      const int last = info.AudioCount - 1;
      if (info.AudioPids[last] == pid && !HasLanguage(info.AudioLanguages[last])) {
        info.AudioLanguages[last] = language;
        // For example, an earlier track named "deu" followed by "eng" sets the languages flag; two
        // "eng" tracks do not.
        for (int i = 0; i < last; ++i)
          if (HasLanguage(info.AudioLanguages[i]) && info.AudioLanguages[i] != language)
            info.Flags |= kPmtFlagLanguages;
      }
    }
  }

  // Each flag is cleared only when the other kind is present. A section with neither audio nor
  // video keeps both flags from before.
  if (info.AudioCount > 0) info.Flags |= kPmtFlagAudio;
  else if (info.VideoPid != 0) info.Flags &= static_cast<uint8_t>(~kPmtFlagAudio);
  if (info.VideoPid != 0) info.Flags |= kPmtFlagVideo;
  else if (info.AudioCount > 0) info.Flags &= static_cast<uint8_t>(~kPmtFlagVideo);

  // The section is committed here; nothing above has touched out or modeInOut.
  out = info;
  modeInOut = mode;
  // The spans point into the section, so the callback must copy what it keeps.
  if (onTeletext)
    for (size_t i = 0; i < teletextCount; ++i) onTeletext(teletext[i]);
  return true;
}

}  // namespace orvane
