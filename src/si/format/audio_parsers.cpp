// Audio elementary-stream header parsers: MPEG audio, AC-3/E-AC-3, TrueHD/MLP,
// AAC in ADTS and LATM, SMPTE 302M.
#include <algorithm>
#include <cstring>

#include "si/format/bit_reader.h"
#include "si/format/format_info.h"

namespace orvane {

namespace {

// Saturates a 64-bit intermediate to the int32_t range. The rate and length products below are
// formed in 64 bits and can exceed that range.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Channel count and speaker mask of an AC-3 audio coding mode.
constexpr int kAcmodChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// Both tables are indexed by acmod 0–7. CheckAc3Header adds one channel and kSpeakerLowFrequency
// on top of these when lfe is set.
constexpr uint32_t kAcmodMask[8] = {0x3, 0x4, 0x3, 0x7, 0x103, 0x107, 0x33, 0x37};

// AAC channel configuration 0..7 -> speaker mask.
constexpr uint32_t kAacMask[8] = {0x3, 0x4, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x63F};
// Indexed by the 4-bit sampling frequency index, where entries 13–15 are 0. ADTS rejects indexes
// from 13 up, while LATM maps 13 and 14 to 48000 and reads an explicit 24-bit rate for 15.
constexpr int32_t kAacRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Bytes per second when one frame spans 1024 samples, rounded to nearest: a 768-byte frame at
// 48000 Hz gives (768 * 48000 + 512) / 1024 = 36000.
int32_t AacByteRate(int64_t frameLength, int64_t sampleRate) {
  return Clamp32((frameLength * sampleRate + 512) / 1024);
}

// Shared search: scan for a header, then confirm it with a second one exactly
// one frame later. `agree` compares the first record with the second.
// Searches report positions as int: data beyond that is not looked at.
TBytes Searchable(TBytes data) {
  // Cuts the view to INT32_MAX bytes, so every position a search returns fits its int result.
  return data.size() > size_t{INT32_MAX} ? data.first(size_t{INT32_MAX}) : data;
}

// Shared search: scan for a header (`sync` is a cheap test of its first two
// bytes), then confirm it with a second one exactly one frame later. `agree`
// compares the first record with the second.
template <typename Sync, typename Check, typename Agree>
int SearchConfirmed(TBytes data, TFormatInfo& info, size_t minHeader, uint8_t extraFlags, Sync sync, Check check,
                    Agree agree) {
  data = Searchable(data);
  // The working copies go without the set-up data, which these parsers never
  // change: it is moved out for the search and back afterwards.
  std::vector<uint8_t> extra = std::move(info.extraData);
  // The moved-from vector is cleared, so the working copies start with no set-up data whatever
  // state the move left behind.
  info.extraData.clear();
  TFormatInfo first = info;
  // extraFlags (AC-3 passes its independent-substream demand here) reach the check of the first
  // header only.
  first.flags = static_cast<uint8_t>(info.flags | extraFlags);
  // Each caller passes a minHeader of at least 4, so data[pos + 1] stays in range.
  for (size_t pos = 0; pos + minHeader <= data.size(); ++pos) {
    if (!sync(data[pos], data[pos + 1])) continue;
    TFormatInfo cand = first;
    if (!check(data.subspan(pos), cand)) continue;
    // A candidate with no positive length cannot point to a second header, so it is skipped.
    if (cand.frameLength <= 0) continue;
    size_t next = pos + static_cast<size_t>(cand.frameLength);
    // The second header must start inside the data with at least minHeader bytes after it.
    // Otherwise the candidate is accepted only when the caller set kFormatAcceptUnconfirmed.
    if (next <= data.size() && data.size() - next >= minHeader) {
      TFormatInfo second;
      second.flags = info.flags;  // the search-only flags apply to the first header
      if (!check(data.subspan(next), second) || !agree(cand, second)) continue;
    } else if (!(info.flags & kFormatAcceptUnconfirmed)) {
      continue;  // the confirming header lies beyond the data
    }
    // On success info takes the candidate with the caller's own flags and the set-up data
    // restored, and the header's offset is returned. With no match, info keeps its fields and -1
    // is returned.
    cand.flags = info.flags;
    cand.extraData = std::move(extra);
    info = std::move(cand);
    return static_cast<int>(pos);
  }
  info.extraData = std::move(extra);
  return -1;
}

}  // namespace

// ---- MPEG audio ------------------------------------------------------------

namespace {
// kbit/s by [version row][layer-1][index]; row 0 MPEG-1, row 1 MPEG-2/2.5.
constexpr int16_t kMpegBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
constexpr int32_t kMpegRates[3] = {44100, 48000, 32000};
}  // namespace

// Tests the 11-bit frame sync, rejects the reserved version and layer codes, and writes info only
// once the header has passed every test.
bool CheckMpegAudioHeader(TBytes d, TFormatInfo& info) {
  if (d.size() < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) return false;
  int versionBits = (d[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  int layerBits = (d[1] >> 1) & 3;    // 1 III, 2 II, 3 I
  if (versionBits == 1 || layerBits == 0) return false;
  int layer = 4 - layerBits;
  // version is 1 for MPEG-1, 2 for MPEG-2 and 3 for MPEG-2.5, so version - 1 is the right shift
  // that halves or quarters the sample rate.
  int version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
  bool accepted;
  // Unless kFormatAllMpegAudio is set, only MPEG-1 layer II is taken, plus layer III when
  // kFormatElementaryInput is set.
  if (info.flags & kFormatAllMpegAudio)
    accepted = true;
  else
    accepted = (version == 1 && layer == 2) || ((info.flags & kFormatElementaryInput) && layer == 3);
  if (!accepted) return false;
  int kbps = kMpegBitrates[version == 1 ? 0 : 1][layer - 1][d[2] >> 4];
  int rateIndex = (d[2] >> 2) & 3;
  // Bitrate indexes 0 and 15 both hold 0 in the table and are refused, as is the reserved rate
  // index 3.
  if (kbps == 0 || rateIndex == 3) return false;
  // Example: rate index 1 with MPEG-2 gives 48000 >> 1 = 24000.
  int32_t sampleRate = kMpegRates[rateIndex] >> (version - 1);
  int padding = (d[2] >> 1) & 1;
  int64_t byteRate = int64_t{kbps} * 125;
  int64_t frameLength;
  if (layer == 1)
    frameLength = (96 * byteRate / sampleRate + padding) * 4;  // slots of 4 bytes
  else if (layer == 3 && version != 1)
    frameLength = 576 * byteRate / sampleRate + padding;
  else
    frameLength = 1152 * byteRate / sampleRate + padding;
  int mode = d[3] >> 6;
  info.kind = layer == 3 ? skMp3Audio : skMpegAudio;
  info.size1 = Clamp32(byteRate);
  info.size2 = sampleRate;
  info.frameLength = Clamp32(frameLength);
  // As in the other parsers, aspectX and aspectY hold the channel count and speaker mask. Mode 3
  // gives one channel and modes 0–2 give two; frameRate is 1 only for mode 2.
  info.aspectX = mode < 3 ? 2 : 1;
  info.aspectY = mode < 3 ? 0x3 : 0x4;
  info.frameRate = mode == 2 ? 1 : 0;
  info.subFormat = static_cast<uint8_t>(version);
  info.layer = static_cast<uint8_t>(layer);
  info.mode = static_cast<uint8_t>(mode);
  info.surround = 0;
  return true;
}

int SearchMpegAudioHeader(TBytes data, TFormatInfo& info) {
  bool es = info.flags & kFormatElementaryInput;
  auto sync = [](uint8_t a, uint8_t b) { return a == 0xFF && (b & 0xE0) == 0xE0; };
  // Both headers must agree in sample rate and channel count. The byte rate must match as well,
  // except for elementary input.
  return SearchConfirmed(data, info, 4, 0, sync, CheckMpegAudioHeader, [es](const TFormatInfo& a, const TFormatInfo& b) {
    return a.size2 == b.size2 && a.aspectX == b.aspectX && (es || a.size1 == b.size1);
  });
}

// ---- AC-3 / E-AC-3 ------------------------------------------------------------

namespace {
constexpr int16_t kAc3Kbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr int32_t kAc3Rates[3] = {48000, 44100, 32000};
constexpr int kEac3Blocks[4] = {1, 2, 3, 6};

// Bytes of one AC-3 sync frame (A/52 table 5.18).
int Ac3FrameBytes(int fscod, int frmsizecod) {
  // Each pair of frmsizecod values shares one bitrate, so frmsizecod >> 1 indexes the 19-entry
  // table. CheckAc3Header refuses codes above 37, which keeps the index at 18 or below.
  int kbps = kAc3Kbps[frmsizecod >> 1];
  switch (fscod) {
    case 0: return kbps * 4;
    // At 44100 Hz the frame size is fractional, and the odd code of a pair adds one 16-bit word.
    // At 128 kbit/s, code 16 gives 278 words (556 bytes) and code 17 gives 558 bytes; 48000 Hz
    // gives 512 bytes and 32000 Hz gives 768.
    case 1: return (kbps * 320 / 147 + (frmsizecod & 1)) * 2;
    default: return kbps * 6;
  }
}
}  // namespace

bool CheckAc3Header(TBytes d, TFormatInfo& info) {
  if (d.size() < 6 || d[0] != 0x0B || d[1] != 0x77) return false;
  // bsid, the top 5 bits of byte 5, picks the syntax before anything else is read: 8 or below is
  // AC-3, 11 to 16 is E-AC-3, and any other value is refused.
  int bsid = d[5] >> 3;
  // The bit reader starts after the two sync bytes.
  TBitReader r(d.subspan(2));
  int32_t sampleRate, frameLength, blocks;
  int acmod, lfe, bsmod = 0, surround = 0;
  uint8_t kind;
  if (bsid <= 8) {
    r.SkipBits(16);  // crc1
    int fscod = r.ReadBits(2);
    int frmsizecod = r.ReadBits(6);
    if (fscod == 3 || frmsizecod > 37) return false;
    r.SkipBits(5);  // bsid
    bsmod = r.ReadBits(3);
    acmod = r.ReadBits(3);
    // The optional mix-level fields depend on acmod and must be skipped to reach the lfe bit. For
    // acmod 2, the 2-bit field read sets surround when it equals 2.
    if ((acmod & 1) && acmod != 1) r.SkipBits(2);  // cmixlev
    if (acmod & 4) r.SkipBits(2);                  // surmixlev
    if (acmod == 2) surround = r.ReadBits(2) == 2 ? 1 : 0;
    lfe = r.ReadBit();
    sampleRate = kAc3Rates[fscod];
    frameLength = Ac3FrameBytes(fscod, frmsizecod);
    blocks = 6;
    kind = skAc3Audio;
  } else if (bsid >= 11 && bsid <= 16) {
    int strmtyp = r.ReadBits(2);
    int substreamid = r.ReadBits(3);
    // With kFormatEac3Independent0, which SearchAc3Header passes for the first header only, stream
    // types 1 and 3 and every non-zero substream are refused, so the search anchors on substream
    // 0.
    if ((info.flags & kFormatEac3Independent0) && (strmtyp == 1 || strmtyp == 3 || substreamid != 0)) return false;
    // The field counts 16-bit words minus one: 383 gives (383 + 1) * 2 = 768 bytes.
    frameLength = (static_cast<int32_t>(r.ReadBits(11)) + 1) * 2;
    int fscod = r.ReadBits(2);
    int numblkscod = r.ReadBits(2);
    if (fscod == 3) {
      if (numblkscod == 3) return false;
      // fscod 3 takes the rate from the numblkscod field instead and halves it: 0 gives 24000, 1
      // gives 22050 and 2 gives 16000.
      sampleRate = kAc3Rates[numblkscod] / 2;
      blocks = 6;  // reduced sample rates always carry six blocks
    } else {
      sampleRate = kAc3Rates[fscod];
      blocks = kEac3Blocks[numblkscod];
    }
    acmod = r.ReadBits(3);
    lfe = r.ReadBit();
    kind = skEac3Audio;
  } else {
    return false;
  }
  // A header cut short by the end of d leaves the reader failed, and it is refused before info is
  // touched.
  if (r.Failed()) return false;
  // With 256 samples per block, kbit/s reduces to bytes * rate / (blocks * 32000), rounded.
  // Example: 512 bytes at 48000 Hz with 6 blocks gives (24576000 + 96000) / 192000 = 128 kbit/s,
  // stored as 16000 B/s.
  int64_t kbps = (int64_t{frameLength} * sampleRate + blocks * 16000) / (int64_t{blocks} * 32000);
  info.kind = kind;
  info.size1 = Clamp32(kbps * 125);
  info.size2 = sampleRate;
  info.frameLength = frameLength;
  // The channel count includes the LFE channel; subFormat, layer and mode hold bsid, bsmod and
  // acmod.
  info.aspectX = kAcmodChannels[acmod] + lfe;
  info.aspectY = static_cast<int32_t>(kAcmodMask[acmod] | (lfe ? kSpeakerLowFrequency : 0));
  info.frameRate = acmod == 0 ? 1 : 0;
  info.subFormat = static_cast<uint8_t>(bsid);
  info.layer = static_cast<uint8_t>(bsmod);
  info.mode = static_cast<uint8_t>(acmod);
  info.surround = static_cast<uint8_t>(surround);
  return true;
}

int SearchAc3Header(TBytes data, TFormatInfo& info) {
  auto sync = [](uint8_t a, uint8_t b) { return a == 0x0B && b == 0x77; };
  // The minimum header is 8 bytes, and the confirming frame must share the sample rate and bsid.
  return SearchConfirmed(data, info, 8, kFormatEac3Independent0, sync, CheckAc3Header,
                         [](const TFormatInfo& a, const TFormatInfo& b) {
                           return a.size2 == b.size2 && a.subFormat == b.subFormat;
                         });
}

// ---- Dolby TrueHD / MLP ---------------------------------------------------------

namespace {
struct TTrueHdSpeakers {
  int channels;
  uint32_t mask;
};
constexpr TTrueHdSpeakers kTrueHdBits[13] = {{2, 0x3},    {1, 0x4},     {1, 0x8},    {2, 0x600}, {2, 0x5000},
                                             {2, 0xC0},   {2, 0x30},    {1, 0x100},  {1, 0x800}, {2, 0},
                                             {2, 0x28000}, {1, 0x2000}, {1, 0}};
}  // namespace

bool CheckTrueHdHeader(TBytes d, TFormatInfo& info) {
  // Needs the three fixed sync bytes plus a fourth byte of 0xBA or 0xBB. The two values select
  // different layouts for the rate code and the channel assignment.
  if (d.size() < 4 || d[0] != 0xF8 || d[1] != 0x72 || d[2] != 0x6F || (d[3] != 0xBA && d[3] != 0xBB)) return false;
  TBitReader r(d.subspan(4));
  int code;
  uint32_t assignment;
  if (d[3] == 0xBA) {
    code = r.ReadBits(4);
    r.SkipBits(8);
    uint32_t six = r.ReadBits(5);
    r.SkipBits(2);
    uint32_t eight = r.ReadBits(13);
    // A non-zero 13-bit assignment is preferred over the 5-bit one.
    assignment = eight ? eight : six;
  } else {
    r.SkipBits(8);
    code = r.ReadBits(4);
    r.SkipBits(15);
    assignment = r.ReadBits(5);
  }
  if (code == 15) return false;
  // Skips to the 15-bit peak field. A header shorter than the bits read fails the reader and is
  // refused.
  r.SkipBits(6 * 8 + 1);
  int64_t peak = r.ReadBits(15);
  if (r.Failed()) return false;
  // Bit 3 of the code picks the 44100 family and the low bits double the rate: code 1 gives 96000
  // and code 9 gives 88200.
  int32_t sampleRate = ((code & 8) ? 44100 : 48000) << (code & 7);
  int channels = 0;
  uint32_t mask = 0;
  // Each set assignment bit adds its channels and ORs in its mask from kTrueHdBits; bits above 12
  // are ignored.
  for (int i = 0; i < 13; ++i) {
    if (assignment & (1u << i)) {
      channels += kTrueHdBits[i].channels;
      mask |= kTrueHdBits[i].mask;
    }
  }
  info.kind = skTrueHdAudio;
  // Example: peak 1000 at 48000 Hz gives (48000000 + 64) / 128 = 375000.
  info.size1 = Clamp32((peak * sampleRate + 64) / 128);
  info.size2 = sampleRate;
  // frameLength stays 0 because the search never steps from one header to the next.
  info.frameLength = 0;
  info.aspectX = channels;
  info.aspectY = static_cast<int32_t>(mask);
  info.frameRate = 0;
  info.subFormat = 0;
  info.layer = 0;
  info.mode = 0;
  info.surround = 0;
  return true;
}

int SearchTrueHdHeader(TBytes data, TFormatInfo& info) {
  data = Searchable(data);
  // Major syncs are not at fixed distances; the sync pattern itself is the check.
  for (size_t pos = 0; pos + 4 <= data.size(); ++pos) {
    // The three fixed bytes are tested first; the pos + 4 bound keeps the fourth byte that
    // CheckTrueHdHeader reads in range.
    if (data[pos] != 0xF8 || data[pos + 1] != 0x72 || data[pos + 2] != 0x6F) continue;
    TFormatInfo cand = info;
    if (CheckTrueHdHeader(data.subspan(pos), cand)) {
      info = std::move(cand);
      return static_cast<int>(pos);
    }
  }
  return -1;
}

// ---- AAC in ADTS ---------------------------------------------------------------

bool CheckAdtsHeader(TBytes d, TFormatInfo& info) {
  // The mask checks the 12 sync bits and requires both layer bits to be 0, ignoring the ID and
  // protection bits.
  if (d.size() < 7 || d[0] != 0xFF || (d[1] & 0xF6) != 0xF0) return false;
  int profile = d[2] >> 6;
  int sfi = (d[2] >> 2) & 0xF;
  if (sfi >= 13) return false;
  // The 3-bit channel configuration straddles bytes 2 and 3, and the 13-bit frame length spans
  // bytes 3 to 5.
  int config = ((d[2] & 1) << 2) | (d[3] >> 6);
  int32_t frameLength = ((d[3] & 3) << 11) | (d[4] << 3) | (d[5] >> 5);
  if (frameLength < 8) return false;
  int32_t sampleRate = kAacRates[sfi];
  info.kind = skAacAudio;
  info.size1 = AacByteRate(frameLength, sampleRate);
  info.size2 = sampleRate;
  info.frameLength = frameLength;
  // Configuration 0 is reported as 2 channels with frameRate 1, configuration 7 as 8 channels, and
  // the rest as their own number. subFormat 1 marks ADTS and 2 marks LATM.
  info.aspectX = config == 0 ? 2 : config == 7 ? 8 : config;
  info.aspectY = static_cast<int32_t>(kAacMask[config]);
  info.frameRate = config == 0 ? 1 : 0;
  info.subFormat = 1;
  info.layer = static_cast<uint8_t>(profile);
  info.mode = static_cast<uint8_t>(sfi);
  info.surround = 0;
  return true;
}

int SearchAdtsHeader(TBytes data, TFormatInfo& info) {
  auto sync = [](uint8_t a, uint8_t b) { return a == 0xFF && (b & 0xF6) == 0xF0; };
  return SearchConfirmed(data, info, 7, 0, sync, CheckAdtsHeader, [](const TFormatInfo& a, const TFormatInfo& b) {
    return a.size2 == b.size2 && a.aspectX == b.aspectX;
  });
}

// ---- AAC in LATM ---------------------------------------------------------------

bool CheckLatmHeader(TBytes d, TFormatInfo& info) {
  // The 11-bit sync sits in byte 0 and the top 3 bits of byte 1. The 13-bit length that follows
  // counts the bytes after the 3-byte header, so a frame is muxLength + 3 bytes.
  if (d.size() < 3 || d[0] != 0x56 || (d[1] & 0xE0) != 0xE0) return false;
  TBitReader r(d);
  r.SkipBits(11);  // sync 0x2B7
  int32_t muxLength = r.ReadBits(13);
  if (muxLength <= 4) return false;
  TFormatInfo out = info;
  // Only a frame carrying its own configuration sets the rate, channels, object type and index;
  // any other frame reuses the values already in info.
  if (r.ReadBit() == 0) {  // useSameStreamMux == 0: StreamMuxConfig follows
    int version = r.ReadBit();
    if (version == 1) {
      if (r.ReadBit() == 1) return false;  // audioMuxVersionA
      r.SkipLatmValue();                  // taraBufferFullness
    }
    // allStreamsSameTimeFraming 1, numSubFrames 0, numProgram 0, numLayer 0
    if (r.ReadBits(14) != 0x2000) return false;
    if (version == 1) r.ReadLatmValue();  // ascLen
    int objectType = r.ReadBits(5);
    // Object type 31 is an escape: the type becomes 32 plus the next 6 bits.
    if (objectType == 31) objectType = 32 + r.ReadBits(6);
    int sfi = r.ReadBits(4);
    int32_t sampleRate;
    if (sfi == 15)
      sampleRate = static_cast<int32_t>(r.ReadBits(24));
    else if (sfi >= 13)
      sampleRate = 48000;
    else
      sampleRate = kAacRates[sfi];
    int config = r.ReadBits(4);
    if (r.Failed() || sampleRate <= 0) return false;
    out.size2 = sampleRate;
    out.aspectX = config == 7 ? 8 : config;
    // Configurations above 7 leave aspectY as it was.
    if (config <= 7) out.aspectY = static_cast<int32_t>(kAacMask[config]);
    out.layer = static_cast<uint8_t>(std::min(objectType, 255));
    out.mode = static_cast<uint8_t>(sfi);
  } else if (info.kind != skAacAudio || info.subFormat != 2 || info.size2 <= 0) {
    return false;  // no configuration known yet
  }
  if (r.Failed()) return false;
  out.kind = skAacAudio;
  out.subFormat = 2;
  out.frameLength = muxLength + 3;
  // Example: muxLength 765 gives a 768-byte frame, which is 36000 B/s at 48000 Hz.
  out.size1 = AacByteRate(out.frameLength, out.size2);
  out.frameRate = 0;
  out.surround = 0;
  info = std::move(out);
  return true;
}

int SearchLatmHeader(TBytes data, TFormatInfo& info) {
  data = Searchable(data);
  for (size_t pos = 0; pos + 3 <= data.size(); ++pos) {
    if (data[pos] != 0x56 || (data[pos + 1] & 0xE0) != 0xE0) continue;
    // The top bit of byte 3 is useSameStreamMux, and such frames are skipped here. When byte 3
    // lies beyond the data, the kind reset below makes CheckLatmHeader refuse the frame instead.
    if (pos + 3 < data.size() && (data[pos + 3] & 0x80)) continue;  // useSameStreamMux: no configuration
    TFormatInfo cand = info;
    cand.kind = skUnknown;  // a frame without its own configuration does not count
    if (!CheckLatmHeader(data.subspan(pos), cand)) continue;
    size_t next = pos + static_cast<size_t>(cand.frameLength);
    bool confirmed;
    // Confirmation only looks for the sync bits one frame later. A frame that reaches the end of
    // the data needs kFormatAcceptUnconfirmed.
    if (next + 2 <= data.size())
      confirmed = data[next] == 0x56 && (data[next + 1] & 0xE0) == 0xE0;
    else
      confirmed = info.flags & kFormatAcceptUnconfirmed;
    if (!confirmed) continue;
    // With kFormatDetect, the whole first frame, clipped to the data, replaces extraData.
    if (info.flags & kFormatDetect) {
      size_t n = std::min<size_t>(cand.frameLength, data.size() - pos);
      cand.extraData.assign(data.begin() + pos, data.begin() + pos + n);
    }
    cand.flags = info.flags;
    info = std::move(cand);
    return static_cast<int>(pos);
  }
  return -1;
}

// ---- SMPTE 302M ------------------------------------------------------------------

bool CheckAes3Header(TBytes d, TFormatInfo& info) {
  if (d.size() < 4) return false;
  // The first two bytes give the payload size, and the top two bits of byte 2 give the channel
  // pairs: values 0 to 3 give 2 to 8 channels.
  int32_t packetSize = (d[0] << 8) | d[1];
  int channels = 2 + 2 * (d[2] >> 6);
  int bitsCode = (d[3] >> 4) & 3;
  // Bits code 3 and a non-zero low nibble in byte 3 are refused; codes 0–2 give 16, 20 or 24 bits.
  if (bitsCode == 3 || (d[3] & 0x0F) != 0) return false;
  int bits = 16 + 4 * bitsCode;
  constexpr uint32_t kMasks[4] = {0x3, 0x33, 0x3F, 0xFF};
  info.kind = skAes3Audio;
  // Each channel sample takes bits + 4 bits at 48000 samples/s, so bytes/s = (bits + 4) * channels
  // * 48000 / 8. Example: 16-bit stereo gives 240000.
  info.size1 = (bits + 4) * channels * 6000;
  info.size2 = 48000;
  info.frameLength = packetSize + 4;
  info.aspectX = channels;
  info.aspectY = static_cast<int32_t>(kMasks[(d[2] >> 6)]);
  info.frameRate = 0;
  info.subFormat = static_cast<uint8_t>(bits);
  info.layer = 0;
  info.mode = 0;
  info.surround = 0;
  return true;
}

int SearchAes3Header(TBytes data, TFormatInfo& info) {
  TFormatInfo cand = info;
  if (!CheckAes3Header(data, cand)) return -1;
  int bits = cand.subFormat;
  // unit is the size in bytes of one sample across all channels: 16-bit stereo gives 20 * 2 / 8 =
  // 5.
  size_t unit = static_cast<size_t>((bits + 4) * cand.aspectX / 8);
  // The frame-start flag is tested in byte 3 of the unit for 24-bit samples and in byte 2
  // otherwise, using bit 0x01 for 20-bit samples and 0x10 otherwise.
  size_t at = bits == 24 ? 3 : 2;
  uint8_t mask = bits == 20 ? 0x01 : 0x10;
  // The first sample unit that carries the frame-start bit must be followed
  // by one without it: a header that lies has random bits there.
  for (size_t pos = 4; pos + unit <= data.size(); pos += unit) {
    if (!(data[pos + at] & mask)) continue;
    size_t next = pos + unit;
    // A flagged unit with no full unit after it ends the search with -1; the loop does not move
    // on.
    if (next + unit > data.size()) return -1;
    if (data[next + at] & (mask << 1)) return -1;
    // On success frameLength becomes the unit size, not the packet size, and 0 is returned, so the
    // header must sit at the start of data.
    cand.frameLength = static_cast<int32_t>(unit);
    cand.flags = info.flags;
    info = std::move(cand);
    return 0;
  }
  return -1;
}

}  // namespace orvane
