#pragma once
// TPmtInfo: the summary of one service's PMT (video, up to 24 audio tracks
// with language and coding, teletext, subtitles, PCR, data PIDs), and the
// PMT decoding that fills it.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

constexpr int kMaxPmtTracks = 24;

// Audio coding codes (low nibble of the record's codec byte).
enum : uint8_t { kPmtAudioMpeg = 0, kPmtAudioAc3 = 1, kPmtAudioAac = 2, kPmtAudioSmpte302M = 3 };
// Video coding codes (high nibble of the codec byte, stored shifted).
enum : uint8_t { kPmtVideoMpeg2 = 0x00, kPmtVideoH264 = 0x10, kPmtVideoHevc = 0x20 };

// Flags of TPmtInfo.
enum : uint8_t {
  kPmtFlagCa = 0x01,             // a CA descriptor is present
  kPmtFlagVideo = 0x08,          // the service has video
  kPmtFlagAudio = 0x10,          // the service has audio
  kPmtFlagLanguages = 0x20,      // named audio tracks carry different languages
  kPmtFlagCodings = 0x40,        // audio tracks carry different codings
};

// Subtitle stream kinds.
enum : uint32_t { kSubtitleDvb = 0, kSubtitleIsdb = 1 };

// The finer audio format of a track, beside its coding code (the probe and
// the stream display tell AC-3 from E-AC-3 and ADTS from LATM).
enum class TAudioFormat : uint8_t { Mpeg, Ac3, Eac3, Aac, Latm, Aes3 };
std::string_view AudioFormatName(TAudioFormat f);  // "mpeg", "ac3", "eac3", "aac", "latm", "aes3"

using TLanguageCode = std::array<char, 3>;  // ISO 639, all zero when none

struct TPmtInfo {
  std::array<uint16_t, kMaxPmtTracks> AudioPids{};
  std::array<TLanguageCode, kMaxPmtTracks> AudioLanguages{};
  std::array<uint8_t, kMaxPmtTracks> AudioTypes{};
  std::array<uint8_t, kMaxPmtTracks> AudioRds{};
  int32_t AudioCount = 0;
  uint16_t ServiceId = 0;
  uint16_t VideoPid = 0;
  uint16_t PmtPid = 0;
  uint16_t TeletextPid = 0;
  uint16_t PcrPid = 0;
  uint8_t VideoType = 0;
  uint8_t Flags = 0;
  std::array<char, 64> ChannelName{};  // at most 63 bytes, zero-terminated
  int32_t SubtitleCount = 0;
  std::array<uint16_t, kMaxPmtTracks> SubtitlePids{};
  std::array<TLanguageCode, kMaxPmtTracks> SubtitleLanguages{};
  std::array<uint32_t, kMaxPmtTracks> SubtitleKinds{};
  uint16_t AitPid = 0;
  uint16_t FreesatDataPid = 0;
  int32_t CarouselCount = 0;
  std::array<uint16_t, kMaxPmtTracks> CarouselPids{};

  // Not part of the summary proper: the finer format of each audio track.
  std::array<TAudioFormat, kMaxPmtTracks> AudioFormats{};

  void Clear() { *this = TPmtInfo{}; }
  std::string ChannelNameText() const;
  void SetChannelName(std::string_view name);  // cut to 63 bytes (never inside a UTF-8 sequence)
  bool HasAudioPid(uint16_t pid) const;
};

// Delivery mode value meaning ATSC (AC-3 stream types are taken without descriptors).
constexpr uint8_t kPmtModeAtsc = 3;

// Decodes one PMT section (table_id to CRC) into info. `mode` is the
// channel's delivery mode; a "GA94" registration switches it to ATSC.
// Teletext descriptors are passed to onTeletext (tag, length, body).
// Returns false, leaving info untouched, when the section is malformed: too
// short, not a PMT, or a loop running past its end. The CRC is not checked here.
bool DecodePmt(std::span<const uint8_t> section, TPmtInfo& info, uint8_t& mode,
               const std::function<void(std::span<const uint8_t>)>& onTeletext = {});

// The program-level name rule: trimmed; when longer than 5 characters and
// ending in ")", the part before the last "(" trimmed again.
std::string ServiceNameWithoutSuffix(std::string_view name);


}  // namespace orvane
