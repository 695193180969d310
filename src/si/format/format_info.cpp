/*
 * Compares, classifies and describes format records, and sends header parsing to the parser for a
 * stream kind. The change functions OR one bit for each group of fields that differs, reading
 * size1..frameRate with their video or audio meaning. AspectRatio feeds AspectClass, which
 * NormaliseAspect and VideoText use to snap to or print the standard ratio. KindText builds the
 * codec and channel part that AudioText and VideoText extend. The Search and Check dispatchers
 * only switch on the kind and pass the parser's result through.
 */
#include "si/format/format_info.h"

#include <cmath>
#include <cstdio>
#include <numeric>

namespace orvane {

void Clear(TFormatInfo& info) { info = TFormatInfo{}; }

uint32_t VideoChanges(const TFormatInfo& o, const TFormatInfo& n) {
  uint32_t bits = 0;
  if (o.kind != n.kind) bits |= kChangeKind;
  if (o.size1 != n.size1 || o.size2 != n.size2) bits |= kChangeSize;
  if (o.aspectX != n.aspectX || o.aspectY != n.aspectY) bits |= kChangeAspect;
  if (o.frameRate != n.frameRate) bits |= kChangeFrameRate;
  return bits;
}

uint32_t AudioChanges(const TFormatInfo& o, const TFormatInfo& n) {
  uint32_t bits = 0;
  if (o.kind != n.kind) bits |= kChangeKind;
  if (o.size2 != n.size2) bits |= kChangeSampleRate;
  if (o.aspectX != n.aspectX) bits |= kChangeChannels;
  if (o.size1 != n.size1) bits |= kChangeByteRate;
  return bits;
}

double AspectRatio(const TFormatInfo& info) {
  if (info.aspectY != 0) {
    double q = static_cast<double>(info.aspectX) / info.aspectY;
    // A stored 1:1 counts as no aspect, so aspectX = aspectY = 1 on 720x576 falls back to the
    // pixel ratio 1.25.
    if (q != 1.0) return q;
  }
  // A zero dimension, or exactly one negative one, gives 4:3. The 64-bit product keeps large sizes
  // from overflowing.
  if (int64_t{info.size1} * info.size2 < 1) return 4.0 / 3.0;
  return static_cast<double>(info.size1) / info.size2;
}

int AspectClass(const TFormatInfo& info) {
  if (info.aspectY <= 0) return 0;
  // Ratios are compared in hundredths with tolerance bands. For example, 16:9 is 1.7778, which
  // rounds to 178 and falls in 173..181, so it is class 3.
  double r = std::round(100.0 * AspectRatio(info));
  if (r >= 130 && r <= 136) return 1;
  if (r >= 152 && r <= 158) return 2;
  if (r >= 173 && r <= 181) return 3;
  if (r >= 218 && r <= 224) return 4;
  if (r >= 232 && r <= 238) return 5;
  return 0;
}

namespace {
constexpr int32_t kClassPairs[6][2] = {{0, 0}, {4, 3}, {14, 9}, {16, 9}, {221, 100}, {235, 100}};
constexpr const char* kClassTexts[6] = {"", "4:3", "14:9", "16:9", "2.21:1", "2.35:1"};

// 48000 -> "48", 44100 -> "44.1", 29970 -> "29.97": value / 1000 without
// trailing zeros.
std::string Thousandths(int64_t v) {
  char buf[32];
  // Example: 29970 splits into whole 29 and frac 970, prints as 29.970 and is trimmed to 29.97.
  int64_t whole = v / 1000, frac = v % 1000;
  if (frac < 0) frac = -frac;
  if (frac == 0) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(whole));
  } else {
    // %03lld keeps the fraction's leading zeros, so 44100 prints as 44.100 and trims to 44.1.
    // Because frac is non-zero, the trimming stops before the dot.
    std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(whole), static_cast<long long>(frac));
    std::string s(buf);
    while (s.back() == '0') s.pop_back();
    return s;
  }
  return buf;
}

std::string ChannelText(const TFormatInfo& info) {
  int ch = info.aspectX;
  if (ch <= 0) return {};
  if (ch == 1) return "Mono";
  if (ch == 2) {
    std::string s;
    // MPEG mode 1 is joint stereo. Otherwise a non-zero frameRate marks dual mono in an audio
    // record.
    if ((info.kind == skMpegAudio || info.kind == skMp3Audio) && info.mode == 1)
      s = "J. Stereo";
    else if (info.frameRate != 0)
      s = "Dual Ch.";
    else
      s = "Stereo";
    if (info.kind == skAc3Audio && info.surround) s += " Surround";
    return s;
  }
  // Three or more channels print as full-range.LFE. For example, 6 channels with the LFE bit in
  // the mask give 5.1, and without it 6.0.
  int lfe = (info.SpeakerMask() & kSpeakerLowFrequency) ? 1 : 0;
  return std::to_string(ch - lfe) + "." + std::to_string(lfe);
}
}  // namespace

void NormaliseAspect(TFormatInfo& info) {
  int c = AspectClass(info);
  if (c > 0) {
    info.aspectX = kClassPairs[c][0];
    info.aspectY = kClassPairs[c][1];
  }
}

std::string KindText(const TFormatInfo& info) {
  std::string name = StreamKindName(info.kind);
  if (!IsAudioKind(info.kind)) return name;
  std::string ch = ChannelText(info);
  // A record without channels has no channel text and no trailing blank.
  std::string s = ch.empty() ? name : name + " " + ch;
  // subFormat holds the AC-3 bsid here, and values above 10 get the E- prefix.
  if (info.kind == skAc3Audio && info.subFormat > 10) s = "E-" + s;
  if (info.kind == skAacAudio) {
    if (info.subFormat == 1) s = "ADTS " + s;
    else if (info.subFormat == 2) s = "LATM " + s;
  }
  return s;
}

std::string AudioText(const TFormatInfo& info) {
  std::string s = KindText(info);
  if (info.size2 > 0) s += ", " + Thousandths(info.size2) + " kHz";
  if (info.size1 > 0) {
    // size1 is bytes per second, so times 8 and rounded to the nearest thousand it gives kbps:
    // 24000 B/s gives (192000 + 500) / 1000 = 192.
    int64_t kbps = (int64_t{info.size1} * 8 + 500) / 1000;
    s += ", " + std::to_string(kbps) + " kbps";
  }
  return s;
}

std::string VideoText(const TFormatInfo& info) {
  std::string s = KindText(info) + ", ";
  int c = AspectClass(info);
  if (c > 0) {
    s += kClassTexts[c];
  } else {
    int64_t x = info.aspectX, y = info.aspectY;
    // Unclassed ratios are reduced by their gcd, so 1000:800 prints as 5:4.
    int64_t g = std::gcd(x, y);
    if (g > 1) {
      x /= g;
      y /= g;
    }
    s += std::to_string(x) + ":" + std::to_string(y);
  }
  s += ", " + std::to_string(info.size1) + "x" + std::to_string(info.size2);
  if (info.frameRate > 0) s += ", " + Thousandths(info.frameRate) + " fps";
  return s;
}

int SearchVideoFormat(uint8_t kind, TBytes data, TFormatInfo& info) {
  switch (kind) {
    case skMpeg2Video: return SearchMpeg2SequenceHeader(data, info);
    case skH264Video: return SearchH264Sps(data, info);
    case skHevcVideo: return SearchHevcSps(data, info);
    default: return -1;
  }
}

int SearchAudioFormat(uint8_t kind, TBytes data, TFormatInfo& info) {
  switch (kind) {
    case skMpegAudio:
    case skMp3Audio: return SearchMpegAudioHeader(data, info);
    case skAc3Audio:
    case skEac3Audio: return SearchAc3Header(data, info);
    case skAacAudio: {
      int p = SearchAdtsHeader(data, info);
      // AAC tries ADTS first and falls back to LATM only when no ADTS header is found.
      return p >= 0 ? p : SearchLatmHeader(data, info);
    }
    case skAes3Audio: return SearchAes3Header(data, info);
    case skTrueHdAudio: return SearchTrueHdHeader(data, info);
    default: return -1;
  }
}

bool CheckAudioFormat(uint8_t kind, uint8_t aacFraming, TBytes data, TFormatInfo& info) {
  switch (kind) {
    case skMpegAudio:
    case skMp3Audio: return CheckMpegAudioHeader(data, info);
    case skAc3Audio:
    case skEac3Audio: return CheckAc3Header(data, info);
    case skAacAudio:
      // aacFraming numbers 1 as LATM and 2 as ADTS, the reverse of the AAC numbering in subFormat.
      if (aacFraming == 1) return CheckLatmHeader(data, info);
      if (aacFraming == 2) return CheckAdtsHeader(data, info);
      return false;
    case skAes3Audio: return CheckAes3Header(data, info);
    case skTrueHdAudio: return CheckTrueHdHeader(data, info);
    default: return false;
  }
}

// Unlike Clear, which replaces the whole record, this resets the fields in place and sets flags to
// the given value.
void ClearFormatInfo(TFormatInfo& f, uint8_t flags) {
  f.kind = skUnknown;
  f.flags = flags;
  f.extraData.clear();
  f.size1 = f.size2 = f.frameLength = f.aspectX = f.aspectY = f.frameRate = 0;
  f.profile = f.level = 0;
  f.interlaced = f.subFormat = f.layer = f.mode = f.surround = 0;
}

}  // namespace orvane
