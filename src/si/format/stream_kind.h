#pragma once
// Stream kind codes: the format identifiers shared by the PMT follower, the
// demultiplexer's format information and the stream information display.
// The numbers and names are fixed; they are stored and compared as bytes.
#include <cstdint>
#include <string>

namespace orvane {

enum TStreamKind : uint8_t {
  skUnknown = 0,
  skPAT = 1,
  skPMT = 2,
  skPCR = 3,
  skPrivateData = 4,
  skVideo = 5,
  skAudio = 6,
  skDvdSubtitles = 7,
  skDvbSubtitles = 8,
  skIsdbSubtitles = 9,
  skBdTextSubtitles = 10,
  skBdGraphics = 11,
  skVideotext = 12,
  skMpeg2Video = 13,
  skH264Video = 14,
  skHevcVideo = 15,
  skVc1Video = 16,
  skMpegAudio = 17,
  skAc3Audio = 18,
  skAacAudio = 19,
  skDtsAudio = 20,
  skMp3Audio = 21,
  skPcmAudio = 22,
  skLpcmAudio = 23,
  skAes3Audio = 24,
  skLpcmAudio2 = 25,
  skDtsHdAudio = 26,
  skEac3Audio = 27,
  skTrueHdAudio = 28,
};

inline constexpr uint8_t kStreamKindCount = 29;

// The fixed display name of a kind; "Unknown" for codes outside the table.
const char* StreamKindName(uint8_t kind);

// Video kinds: 5 and 13 to 16. Audio kinds: 6 and 17 to 28.
bool IsVideoKind(uint8_t kind);
bool IsAudioKind(uint8_t kind);

}  // namespace orvane
