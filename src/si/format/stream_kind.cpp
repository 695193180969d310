/*
 * Turns stream kind codes into display names through a table indexed by the code, using the first
 * entry for any code at or past kStreamKindCount. Sorts codes into video and audio by numeric
 * ranges, so each group has to stay contiguous in the enum.
 */
#include "si/format/stream_kind.h"

namespace orvane {

namespace {
// One name per code in enum order; codes 23 and 25 share a display name.
constexpr const char* kKindNames[kStreamKindCount] = {
    "Unknown",        "PAT",          "PMT",          "PCR",
    "Private Data",   "Video",        "Audio",        "DVD Subtitles",
    "DVB Subtitles",  "ISDB Subtitles", "BD Text Subtitles", "BD Presentation Graphics",
    "Videotext",      "MPEG2 Video",  "H.264 Video",  "HEVC Video",
    "VC1 Video",      "MPEG Audio",   "AC3 Audio",    "AAC Audio",
    "DTS Audio",      "MP3 Audio",    "PCM Audio",    "LPCM Audio",
    "AES3 Audio",     "LPCM Audio",   "DTS-HD Audio", "E-AC3 Audio",
    "Dolby TrueHD Audio",
};
}  // namespace

const char* StreamKindName(uint8_t kind) { return kind < kStreamKindCount ? kKindNames[kind] : kKindNames[0]; }

bool IsVideoKind(uint8_t kind) { return kind == skVideo || (kind >= skMpeg2Video && kind <= skVc1Video); }

bool IsAudioKind(uint8_t kind) { return kind == skAudio || (kind >= skMpegAudio && kind <= skTrueHdAudio); }

}  // namespace orvane
