#pragma once
// Media types as neutral structures: what an output pin offers or expects,
// in the shape of the classic wave-format and video-info format blocks,
// without any media framework's headers. The GStreamer caps mapping reads
// and writes these; TFormatInfo converts to and from them.
#include <cstdint>
#include <vector>

#include "si/format/format_info.h"

namespace orvane {

enum class TMajorType : uint8_t { Unknown, Audio, Video, Stream };

enum class TMediaSubtype : uint8_t {
  Unknown,
  // audio
  MpegAudio,  // MPEG-1/2 audio payload (layers I and II; layer III when the block says so)
  Mp3,
  Ac3,
  Eac3,
  TrueHd,
  Dts,
  DtsHd,
  AacAdts,
  AacLatm,
  AacRaw,
  Pcm,
  Lpcm,
  Aes3,
  WaveTag,  // a subtype named by a wave format tag (subtypeCode)
  // video
  Mpeg2Video,
  H264,
  Hevc,
  Vc1,
  // stream
  TransportStream,
};

// Which format block the media type carries.
enum class TFormatType : uint8_t {
  None,
  WaveFormat,       // the plain wave format (18 bytes)
  MpegWaveFormat,   // wave format + MPEG-1 audio fields (40 bytes)
  DolbyWaveFormat,  // wave format + 5 bytes: bsid and LFE (23 bytes)
  VideoInfo2,       // extended video info + bitmap header
  Mpeg2VideoInfo,   // extended video info + profile, level and sequence header
};

// Size of the fixed part of a format block in bytes (0 for None).
uint32_t FormatBlockSize(TFormatType type);

struct TWaveFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;  // bytes after the plain wave format: kind-specific part + extra data
  // MpegWaveFormat
  uint16_t headLayer = 0;  // 1, 2, 4 for layers I, II, III
  uint32_t headBitrate = 0;
  uint16_t headMode = 0;   // 1 stereo, 2 joint stereo, 4 dual channel, 8 mono
  // DolbyWaveFormat
  uint8_t bsid = 0;
  uint8_t lfe = 0;

  bool operator==(const TWaveFormat&) const = default;
};

struct TVideoFormat {
  int32_t width = 0;   // source/target rectangles and bitmap size
  int32_t height = 0;
  uint32_t bitRate = 0;
  uint32_t interlaceFlags = 0;  // 0 progressive, 0x1 interlaced, 0x4 field-based
  uint32_t pictAspectX = 0;
  uint32_t pictAspectY = 0;
  int64_t avgTimePerFrame = 0;  // 100 ns units; 0 unknown
  uint32_t imageSize = 0;
  uint32_t bitmapHeaderSize = 40;
  // Mpeg2VideoInfo
  uint32_t profile = 0;
  uint32_t level = 0;

  bool operator==(const TVideoFormat&) const = default;
};

struct TMediaType {
  TMajorType major = TMajorType::Unknown;
  TMediaSubtype subtype = TMediaSubtype::Unknown;
  uint32_t subtypeCode = 0;  // the wave format tag of a WaveTag subtype
  TFormatType formatType = TFormatType::None;
  TWaveFormat wave;
  TVideoFormat video;
  // Bytes after the fixed block: the codec set-up data (for Mpeg2VideoInfo
  // the sequence header).
  std::vector<uint8_t> extra;

  bool operator==(const TMediaType&) const = default;
};

// The media type an output pin offers for a stream kind before any format is
// known: major type, subtype and the format block it carries.
TMediaType MediaTypeForKind(uint8_t kind);

// Fill the format block of mt (its major type, subtype and format type stay,
// except for the AAC framing) from a record. False when the record is not
// complete enough (audio: channels and sample rate above 0 and an audio
// kind; video: width above 0 and a video kind); mt is then unchanged.
bool ToAudioMediaType(const TFormatInfo& info, TMediaType& mt);
bool ToVideoMediaType(const TFormatInfo& info, TMediaType& mt);

// The reverse: what a pin's media type says about the stream. False when the
// subtype names no known kind or the block is missing.
bool FromAudioMediaType(const TMediaType& mt, TFormatInfo& info);
bool FromVideoMediaType(const TMediaType& mt, TFormatInfo& info);

}  // namespace orvane
