#pragma once
// The format record of one elementary stream (video or audio), the change
// bits between two records, the aspect helpers, the display texts, and the
// elementary-stream header parsers that fill a record.
//
// The parsers read only inside the span they are given. A check parses one
// header at the start of the span; a search scans the span and returns the
// offset of the first confirmed header, or -1. Both change the record only
// on success. All of them are pure functions of their input and may run on
// any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "si/format/stream_kind.h"

namespace orvane {

// Input flags (TFormatInfo::flags).
inline constexpr uint8_t kFormatDetect = 0x01;           // collect codec set-up data into extraData
inline constexpr uint8_t kFormatAcceptUnconfirmed = 0x02;  // accept a header whose confirming one lies beyond the data
inline constexpr uint8_t kFormatAllMpegAudio = 0x04;     // accept every MPEG audio layer and version
inline constexpr uint8_t kFormatElementaryInput = 0x08;  // input is a bare audio elementary stream
inline constexpr uint8_t kFormatEac3Independent0 = 0x10;  // searching: only independent E-AC-3 substream 0

// Change bits returned by VideoChanges / AudioChanges.
inline constexpr uint32_t kChangeKind = 0x100;
inline constexpr uint32_t kChangeSize = 0x01;
inline constexpr uint32_t kChangeAspect = 0x02;
inline constexpr uint32_t kChangeFrameRate = 0x04;
inline constexpr uint32_t kChangeSampleRate = 0x10;
inline constexpr uint32_t kChangeChannels = 0x20;
inline constexpr uint32_t kChangeByteRate = 0x40;

// Speaker position bits of the channel mask.
inline constexpr uint32_t kSpeakerFrontLeft = 0x1;
inline constexpr uint32_t kSpeakerFrontRight = 0x2;
inline constexpr uint32_t kSpeakerFrontCenter = 0x4;
inline constexpr uint32_t kSpeakerLowFrequency = 0x8;

// MPEG-2 profile and level enumerations kept in TFormatInfo::profile/level.
enum TMpeg2Profile : int32_t { mpSimple = 1, mpMain = 2, mpSnrScalable = 3, mpSpatiallyScalable = 4, mpHigh = 5 };
enum TMpeg2Level : int32_t { mlLow = 1, mlMain = 2, mlHigh1440 = 3, mlHigh = 4 };

// One stream's format. The meaning of size1 .. frameRate depends on the kind:
//            video                         audio
// size1      width                         byte rate (bytes per second)
// size2      height                        sample rate (Hz)
// frameLength bit rate bit/s (MPEG-2)      bytes of one audio frame
// aspectX    display aspect numerator      channel count
// aspectY    display aspect denominator    speaker mask
// frameRate  frames per 1000 s             1 when dual mono, else 0
// profile/level/interlaced are video only; subFormat/layer/mode/surround are
// audio only (see the parsers for their meaning per kind).
struct TFormatInfo {
  uint8_t kind = skUnknown;
  uint8_t flags = 0;
  std::vector<uint8_t> extraData;
  int32_t size1 = 0;
  int32_t size2 = 0;
  int32_t frameLength = 0;
  int32_t aspectX = 0;
  int32_t aspectY = 0;
  int32_t frameRate = 0;
  // video
  int32_t profile = 0;
  int32_t level = 0;
  uint8_t interlaced = 0;
  // audio
  uint8_t subFormat = 0;  // MPEG version (1, 2, 3 = 2.5), AC-3 bsid, AAC framing (1 ADTS, 2 LATM), AES3 bits per sample
  uint8_t layer = 0;      // MPEG layer, AC-3 bsmod, AAC object type (LATM) / profile (ADTS)
  uint8_t mode = 0;       // MPEG mode, AC-3 acmod, AAC sampling-frequency index
  uint8_t surround = 0;   // AC-3 Dolby Surround

  // Named views of the per-kind slots.
  int32_t Width() const { return size1; }
  int32_t Height() const { return size2; }
  int32_t ByteRate() const { return size1; }
  int32_t SampleRate() const { return size2; }
  int32_t Channels() const { return aspectX; }
  uint32_t SpeakerMask() const { return static_cast<uint32_t>(aspectY); }
  bool DualMono() const { return frameRate != 0; }

  bool operator==(const TFormatInfo&) const = default;
};

// Resets a record to all zero with empty extraData.
void Clear(TFormatInfo& info);

uint32_t VideoChanges(const TFormatInfo& oldInfo, const TFormatInfo& newInfo);
uint32_t AudioChanges(const TFormatInfo& oldInfo, const TFormatInfo& newInfo);

// Display aspect as a number (see AspectClass for the classes).
double AspectRatio(const TFormatInfo& info);
// 0 none, 1 4:3, 2 14:9, 3 16:9, 4 2.21:1, 5 2.35:1.
int AspectClass(const TFormatInfo& info);
// Replaces aspectX/aspectY by the standard pair of the class when there is one.
void NormaliseAspect(TFormatInfo& info);

std::string KindText(const TFormatInfo& info);
std::string AudioText(const TFormatInfo& info);
std::string VideoText(const TFormatInfo& info);

// ---- Header parsers ----------------------------------------------------
using TBytes = std::span<const uint8_t>;

// MPEG-1/2/2.5 audio, layers I-III (ISO/IEC 11172-3, 13818-3).
bool CheckMpegAudioHeader(TBytes data, TFormatInfo& info);
int SearchMpegAudioHeader(TBytes data, TFormatInfo& info);

// AC-3 and E-AC-3 sync frames (ATSC A/52).
bool CheckAc3Header(TBytes data, TFormatInfo& info);
int SearchAc3Header(TBytes data, TFormatInfo& info);

// Dolby TrueHD / MLP major sync.
bool CheckTrueHdHeader(TBytes data, TFormatInfo& info);
int SearchTrueHdHeader(TBytes data, TFormatInfo& info);

// AAC in ADTS (ISO/IEC 14496-3).
bool CheckAdtsHeader(TBytes data, TFormatInfo& info);
int SearchAdtsHeader(TBytes data, TFormatInfo& info);

// AAC in LATM/LOAS (AudioSyncStream, ISO/IEC 14496-3).
bool CheckLatmHeader(TBytes data, TFormatInfo& info);
int SearchLatmHeader(TBytes data, TFormatInfo& info);

// SMPTE 302M (AES3 in MPEG-2 TS) PES payload header.
bool CheckAes3Header(TBytes data, TFormatInfo& info);
int SearchAes3Header(TBytes data, TFormatInfo& info);

// MPEG-2 video sequence header (+ sequence extension) (ISO/IEC 13818-2).
bool CheckMpeg2SequenceHeader(TBytes data, TFormatInfo& info);
int SearchMpeg2SequenceHeader(TBytes data, TFormatInfo& info);

// H.264 sequence parameter set after a 00 00 00 01 start code.
bool CheckH264Sps(TBytes data, TFormatInfo& info);
int SearchH264Sps(TBytes data, TFormatInfo& info);

// HEVC sequence parameter set after a 00 00 00 01 start code.
bool CheckHevcSps(TBytes data, TFormatInfo& info);
int SearchHevcSps(TBytes data, TFormatInfo& info);

// Searches with the parser that belongs to the kind (video: 13, 14, 15;
// audio: 17/21 MPEG, 18/27 AC-3, 19 AAC ADTS then LATM, 24 AES3, 28 TrueHD).
// Returns the offset of the header found or -1 (also for kinds without parser).
int SearchVideoFormat(uint8_t kind, TBytes data, TFormatInfo& info);
int SearchAudioFormat(uint8_t kind, TBytes data, TFormatInfo& info);
// One header check at the start of the data with the parser of the kind; AAC
// with the framing found before (1 LATM, 2 ADTS; 0 none yet: false).
bool CheckAudioFormat(uint8_t kind, uint8_t aacFraming, TBytes data, TFormatInfo& info);

// Clears a record for a new search, keeping the capacity of its set-up data
// (examination in the steady state does not allocate).
void ClearFormatInfo(TFormatInfo& info, uint8_t flags);

}  // namespace orvane
