/*
 * Converts format records to and from media type descriptions that carry a wave-format block for
 * audio or a video-info block for video. MediaTypeForKind picks the major type, subtype and format
 * block for a stream kind. ToAudioMediaType and ToVideoMediaType then fill that block from a
 * record, and the From functions map a described type back to a new record. Numeric fields pass
 * through Saturate, which clamps to 0..max of the target type, so negative or oversized values
 * never wrap.
 */
#include "si/format/media_type.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {

namespace {

// These are block sizes in bytes: the basic wave format, and the MPEG and Dolby variants that add
// their own fields. Their excess over 18 is what ToAudioMediaType adds to extraSize.
constexpr uint32_t kWaveFormatSize = 18;
constexpr uint32_t kMpegWaveFormatSize = 40;
constexpr uint32_t kDolbyWaveFormatSize = 23;
constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagMpeg = 0x0050;
constexpr uint16_t kTagMp3 = 0x0055;
constexpr uint16_t kTagAac = 0x00FF;
constexpr uint16_t kTagLatm = 0x01FF;
constexpr uint16_t kTagAc3 = 0x2000;
constexpr uint16_t kTagDts = 0x2001;
constexpr uint16_t kTagExtensible = 0xFFFE;

template <typename T>
T Saturate(int64_t v) {
  // Example: Saturate<uint16_t>(-5) is 0 and Saturate<uint16_t>(70000) is 65535.
  return static_cast<T>(std::clamp<int64_t>(v, 0, static_cast<int64_t>(std::numeric_limits<T>::max())));
}

// Speaker mask for a channel count when the media type does not carry one.
uint32_t DefaultMask(int channels) {
  static constexpr uint32_t kMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
  // Channel counts outside 0..8 give an empty mask.
  return channels >= 0 && channels <= 8 ? kMasks[channels] : 0;
}

// Sets subFormat only for the two AAC tags, 1 for ADTS and 2 for LATM, matching the AAC framing
// numbers in TFormatInfo. Other tags leave it as the caller set it.
uint8_t KindFromWaveTag(uint32_t tag, uint8_t& subFormat) {
  switch (tag) {
    case kTagMpeg: return skMpegAudio;
    case kTagMp3: return skMp3Audio;
    case kTagAc3: return skAc3Audio;
    case kTagDts: return skDtsAudio;
    case kTagAac: subFormat = 1; return skAacAudio;
    case kTagLatm: subFormat = 2; return skAacAudio;
    case kTagPcm:
    case kTagExtensible: return skPcmAudio;
    default: return skUnknown;
  }
}

}  // namespace

uint32_t FormatBlockSize(TFormatType type) {
  switch (type) {
    case TFormatType::WaveFormat: return kWaveFormatSize;
    case TFormatType::MpegWaveFormat: return kMpegWaveFormatSize;
    case TFormatType::DolbyWaveFormat: return kDolbyWaveFormatSize;
    case TFormatType::VideoInfo2: return 112;      // extended video info (72) + bitmap header (40)
    case TFormatType::Mpeg2VideoInfo: return 128;  // the above + profile, level, flags, header length
    default: return 0;
  }
}

TMediaType MediaTypeForKind(uint8_t kind) {
  TMediaType mt;
  if (IsVideoKind(kind)) {
    mt.major = TMajorType::Video;
    // VideoInfo2 is the default block; only MPEG-2 video takes the larger Mpeg2VideoInfo block.
    mt.formatType = TFormatType::VideoInfo2;
    switch (kind) {
      case skMpeg2Video: mt.subtype = TMediaSubtype::Mpeg2Video; mt.formatType = TFormatType::Mpeg2VideoInfo; break;
      case skH264Video: mt.subtype = TMediaSubtype::H264; break;
      case skHevcVideo: mt.subtype = TMediaSubtype::Hevc; break;
      case skVc1Video: mt.subtype = TMediaSubtype::Vc1; break;
      default: break;
    }
    return mt;
  }
  if (IsAudioKind(kind)) {
    mt.major = TMajorType::Audio;
    mt.formatType = TFormatType::WaveFormat;
    switch (kind) {
      case skMpegAudio: mt.subtype = TMediaSubtype::MpegAudio; mt.formatType = TFormatType::MpegWaveFormat; break;
      case skMp3Audio: mt.subtype = TMediaSubtype::Mp3; mt.formatType = TFormatType::MpegWaveFormat; break;
      case skAc3Audio: mt.subtype = TMediaSubtype::Ac3; mt.formatType = TFormatType::DolbyWaveFormat; break;
      case skEac3Audio: mt.subtype = TMediaSubtype::Eac3; mt.formatType = TFormatType::DolbyWaveFormat; break;
      case skTrueHdAudio: mt.subtype = TMediaSubtype::TrueHd; mt.formatType = TFormatType::DolbyWaveFormat; break;
      // AAC starts as ADTS; ToAudioMediaType switches it to LATM when the record's subFormat says
      // so.
      case skAacAudio: mt.subtype = TMediaSubtype::AacAdts; break;
      case skDtsAudio: mt.subtype = TMediaSubtype::Dts; break;
      case skDtsHdAudio: mt.subtype = TMediaSubtype::DtsHd; break;
      case skPcmAudio: mt.subtype = TMediaSubtype::Pcm; break;
      case skLpcmAudio:
      case skLpcmAudio2: mt.subtype = TMediaSubtype::Lpcm; break;
      case skAes3Audio: mt.subtype = TMediaSubtype::Aes3; break;
      default: break;
    }
    return mt;
  }
  return mt;
}

bool ToAudioMediaType(const TFormatInfo& info, TMediaType& mt) {
  // A record needs a channel count, a sample rate and an audio kind; otherwise mt is left
  // untouched.
  if (info.aspectX <= 0 || info.size2 <= 0 || !IsAudioKind(info.kind)) return false;
  // Starts from the wave block already in mt, so fields that are not set below keep their values.
  TWaveFormat w = mt.wave;
  w.samplesPerSec = static_cast<uint32_t>(info.size2);
  w.channels = Saturate<uint16_t>(info.aspectX);
  w.avgBytesPerSec = Saturate<uint32_t>(info.size1);
  w.blockAlign = Saturate<uint16_t>(info.frameLength);
  // Codec-specific fields are written only when mt's format block is big enough to hold them.
  // Calling this on a type built for another kind leaves them out and adds nothing to extraSize.
  uint32_t blockSize = FormatBlockSize(mt.formatType);
  uint32_t specific = 0;
  switch (info.kind) {
    case skMpegAudio:
    case skMp3Audio:
      if (blockSize >= kMpegWaveFormatSize) {
        static constexpr uint16_t kLayers[4] = {0, 1, 2, 4};
        static constexpr uint16_t kModes[4] = {1, 2, 4, 8};
        // layer and mode are masked to 2 bits and mapped to single-bit codes, so layer 3 becomes 4
        // and mode 2 becomes 4.
        w.headLayer = kLayers[info.layer & 3];
        // size1 is bytes per second, so headBitrate is in bits per second: 16000 B/s gives 128000.
        w.headBitrate = Saturate<uint32_t>(int64_t{info.size1} * 8);
        w.headMode = kModes[info.mode & 3];
        specific = kMpegWaveFormatSize - kWaveFormatSize;
      }
      break;
    case skAc3Audio:
    case skEac3Audio:
    case skTrueHdAudio:
      if (blockSize >= kDolbyWaveFormatSize) {
        w.bsid = info.subFormat;
        w.lfe = (info.SpeakerMask() & kSpeakerLowFrequency) ? 1 : 0;
        specific = kDolbyWaveFormatSize - kWaveFormatSize;
      }
      break;
    case skAacAudio:
      if (info.subFormat == 1) {
        mt.subtype = TMediaSubtype::AacAdts;
        w.formatTag = kTagAac;
      } else if (info.subFormat == 2) {
        mt.subtype = TMediaSubtype::AacLatm;
        w.formatTag = kTagLatm;
      }
      break;
    case skPcmAudio:
    case skLpcmAudio:
    case skLpcmAudio2:
    case skAes3Audio:
      w.bitsPerSample = info.subFormat;
      // A PCM record may name its wave format tag in mode; an 8-bit value is
      // never the extensible tag, so it also names the subtype.
      if (info.kind == skPcmAudio && info.mode != 0) {
        w.formatTag = info.mode;
        mt.subtype = TMediaSubtype::WaveTag;
        mt.subtypeCode = info.mode;
      }
      break;
    default:
      break;
  }
  // extraSize counts the codec-specific bytes plus the set-up data. For MPEG audio with 10 bytes
  // of extraData that is 22 + 10 = 32.
  w.extraSize = Saturate<uint16_t>(int64_t{specific} + static_cast<int64_t>(info.extraData.size()));
  mt.wave = w;
  mt.extra = info.extraData;
  return true;
}

bool ToVideoMediaType(const TFormatInfo& info, TMediaType& mt) {
  // Only a width and a video kind are required; a zero height passes and gives imageSize 0.
  if (info.size1 <= 0 || !IsVideoKind(info.kind)) return false;
  TVideoFormat v = mt.video;
  v.width = info.size1;
  v.height = info.size2;
  v.bitRate = Saturate<uint32_t>(info.frameLength);
  static constexpr uint32_t kInterlace[3] = {0, 0x1, 0x4};
  // interlaced 0, 1 and 2 map to flags 0, 0x1 and 0x4; any larger value falls back to 0x1.
  v.interlaceFlags = info.interlaced < 3 ? kInterlace[info.interlaced] : 0x1;
  v.pictAspectX = Saturate<uint32_t>(info.aspectX);
  v.pictAspectY = Saturate<uint32_t>(info.aspectY);
  // A record without a frame rate has no frame duration (never a division by 0).
  v.avgTimePerFrame = info.frameRate > 0 ? 10000000000LL / info.frameRate : 0;
  // imageSize assumes 3 bytes per pixel, computed in 64 bits and clamped: 1920x1080 gives 6220800.
  v.imageSize = Saturate<uint32_t>(int64_t{info.size1} * std::max(info.size2, 0) * 3);
  // The MPEG-2 block carries profile and level with a fixed bitmap header size, while the other
  // block counts extraData into the header size.
  if (mt.formatType == TFormatType::Mpeg2VideoInfo) {
    v.profile = Saturate<uint32_t>(info.profile);
    v.level = Saturate<uint32_t>(info.level);
    v.bitmapHeaderSize = 40;
  } else {
    v.bitmapHeaderSize = Saturate<uint32_t>(40 + static_cast<int64_t>(info.extraData.size()));
  }
  mt.video = v;
  mt.extra = info.extraData;
  return true;
}

bool FromAudioMediaType(const TMediaType& mt, TFormatInfo& info) {
  if (mt.major != TMajorType::Audio) return false;
  const TWaveFormat& w = mt.wave;
  uint8_t subFormat = 0;
  uint8_t kind = skUnknown;
  switch (mt.subtype) {
    case TMediaSubtype::MpegAudio:
      // An MPEG audio subtype whose MPEG block names layer code 4 is taken as MP3.
      kind = (mt.formatType == TFormatType::MpegWaveFormat && w.headLayer == 4) ? skMp3Audio : skMpegAudio;
      break;
    case TMediaSubtype::Mp3: kind = skMp3Audio; break;
    case TMediaSubtype::Ac3: kind = skAc3Audio; break;
    case TMediaSubtype::Eac3: kind = skEac3Audio; break;
    case TMediaSubtype::TrueHd: kind = skTrueHdAudio; break;
    case TMediaSubtype::Dts: kind = skDtsAudio; break;
    case TMediaSubtype::DtsHd: kind = skDtsHdAudio; break;
    case TMediaSubtype::AacAdts: kind = skAacAudio; subFormat = 1; break;
    case TMediaSubtype::AacLatm: kind = skAacAudio; subFormat = 2; break;
    case TMediaSubtype::AacRaw: kind = skAacAudio; break;
    case TMediaSubtype::Pcm: kind = skPcmAudio; break;
    case TMediaSubtype::Lpcm: kind = skLpcmAudio; break;
    case TMediaSubtype::Aes3: kind = skAes3Audio; break;
    case TMediaSubtype::WaveTag: kind = KindFromWaveTag(mt.subtypeCode, subFormat); break;
    default: break;
  }
  // On failure info is left unchanged; on success the whole record is replaced, keeping only its
  // flags.
  if (kind == skUnknown || mt.formatType == TFormatType::None) return false;
  TFormatInfo out;
  out.flags = info.flags;
  out.kind = kind;
  out.size1 = Saturate<int32_t>(w.avgBytesPerSec);
  out.size2 = Saturate<int32_t>(w.samplesPerSec);
  out.frameLength = w.blockAlign;
  out.aspectX = w.channels;
  uint32_t mask = DefaultMask(w.channels);
  out.subFormat = subFormat;
  switch (kind) {
    case skMpegAudio:
    case skMp3Audio:
      if (mt.formatType == TFormatType::MpegWaveFormat) {
        // Reverses the layer and mode codes of ToAudioMediaType, turning unknown codes into 0.
        // Mode 2 sets the dual-mono marker in frameRate.
        out.layer = w.headLayer == 4 ? 3 : w.headLayer == 2 ? 2 : w.headLayer == 1 ? 1 : 0;
        out.mode = w.headMode == 8 ? 3 : w.headMode == 4 ? 2 : w.headMode == 2 ? 1 : 0;
        out.frameRate = out.mode == 2 ? 1 : 0;
      }
      break;
    case skAc3Audio:
    case skEac3Audio:
    case skTrueHdAudio:
      if (mt.formatType == TFormatType::DolbyWaveFormat) {
        out.subFormat = w.bsid;
        // With the LFE flag the mask is built for one channel fewer plus the LFE bit, so 6
        // channels give the 5-channel mask with 0x8 added.
        if (w.lfe) mask = DefaultMask(w.channels - 1) | kSpeakerLowFrequency;
      }
      break;
    case skPcmAudio:
    case skLpcmAudio:
    case skAes3Audio:
      out.subFormat = static_cast<uint8_t>(std::min<uint16_t>(w.bitsPerSample, 255));
      break;
    default:
      break;
  }
  out.aspectY = static_cast<int32_t>(mask);
  out.extraData = mt.extra;
  info = std::move(out);
  return true;
}

bool FromVideoMediaType(const TMediaType& mt, TFormatInfo& info) {
  if (mt.major != TMajorType::Video) return false;
  uint8_t kind;
  switch (mt.subtype) {
    case TMediaSubtype::Mpeg2Video: kind = skMpeg2Video; break;
    case TMediaSubtype::H264: kind = skH264Video; break;
    case TMediaSubtype::Hevc: kind = skHevcVideo; break;
    case TMediaSubtype::Vc1: kind = skVc1Video; break;
    default: return false;
  }
  if (mt.formatType != TFormatType::VideoInfo2 && mt.formatType != TFormatType::Mpeg2VideoInfo) return false;
  const TVideoFormat& v = mt.video;
  TFormatInfo out;
  out.flags = info.flags;
  out.kind = kind;
  out.size1 = v.width;
  out.size2 = v.height;
  out.frameLength = Saturate<int32_t>(v.bitRate);
  out.aspectX = Saturate<int32_t>(v.pictAspectX);
  out.aspectY = Saturate<int32_t>(v.pictAspectY);
  // This is the inverse of the frame duration above: 400000 gives round(10^10 / 400000) = 25000
  // frames per 1000 s.
  out.frameRate = v.avgTimePerFrame > 0 ? Saturate<int32_t>(std::llround(1e10 / double(v.avgTimePerFrame))) : 0;
  // The 0x4 flag wins over 0x1, giving interlaced 2, then 1, else 0.
  out.interlaced = (v.interlaceFlags & 0x4) ? 2 : (v.interlaceFlags & 0x1) ? 1 : 0;
  if (mt.formatType == TFormatType::Mpeg2VideoInfo) {
    out.profile = Saturate<int32_t>(v.profile);
    out.level = Saturate<int32_t>(v.level);
  }
  out.extraData = mt.extra;
  // Ratios close to a standard one are snapped to its pair, so 1778:1000 becomes 16:9.
  NormaliseAspect(out);
  info = std::move(out);
  return true;
}

}  // namespace orvane
