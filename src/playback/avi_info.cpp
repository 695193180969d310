#include "playback/avi_info.h"

#include <cmath>
#include <cstring>

namespace orvane {

namespace {

uint32_t Le32(std::span<const uint8_t> b, size_t at, bool& ok) {
  if (at > b.size() || b.size() - at < 4) {
    ok = false;
    return 0;
  }
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t Le16(std::span<const uint8_t> b, size_t at, bool& ok) {
  if (at > b.size() || b.size() - at < 2) {
    ok = false;
    return 0;
  }
  return uint16_t(b[at] | b[at + 1] << 8);
}

bool Tag(std::span<const uint8_t> b, size_t at, const char* tag) {
  return at <= b.size() && b.size() - at >= 4 && std::memcmp(b.data() + at, tag, 4) == 0;
}

// The "strf" chunk of the second "strl" list inside the header list; -1 none.
long SecondStreamFormat(std::span<const uint8_t> b, uint32_t& size) {
  int lists = 0;
  for (size_t at = 12; at + 12 <= b.size() && at < (1u << 20);) {
    bool ok = true;
    const uint32_t len = Le32(b, at + 4, ok);
    if (!ok) return -1;
    if (Tag(b, at, "LIST")) {
      if (Tag(b, at + 8, "strl") && ++lists == 2) {
        // Chunks inside this list.
        const size_t end = at + 8 + size_t(len) < b.size() ? at + 8 + size_t(len) : b.size();
        for (size_t c = at + 12; c + 8 <= end;) {
          const uint32_t clen = Le32(b, c + 4, ok);
          if (!ok) return -1;
          if (Tag(b, c, "strf")) {
            size = clen;
            return long(c + 8);
          }
          c += 8 + size_t(clen) + (clen & 1);
        }
        return -1;
      }
      if (Tag(b, at + 8, "hdrl") || Tag(b, at + 8, "strl")) {
        at += 12;  // step into the list
        continue;
      }
    }
    at += 8 + size_t(len) + (len & 1);
  }
  return -1;
}

}  // namespace

int32_t AspectClassOf(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const long r = std::lround(double(width) / double(height) * 100.0);
  if (r < 100) return 0;
  if (r == 100) return 1;
  if (r <= 154) return 2;
  if (r <= 176) return 3;
  if (r <= 220) return 4;
  if (r <= 234) return 5;
  return 6;
}

bool ReadAviStreamInfo(std::span<const uint8_t> b, TStreamInfo& info) {
  info = TStreamInfo{};
  info.FrameRate = 25000;
  if (!Tag(b, 0, "RIFF") || !Tag(b, 8, "AVI ")) return false;
  bool ok = true;
  const uint32_t riffSize = Le32(b, 4, ok);
  const uint32_t usPerFrame = Le32(b, 32, ok);
  const uint32_t totalFrames = Le32(b, 48, ok);
  const uint32_t width = Le32(b, 64, ok);
  const uint32_t height = Le32(b, 68, ok);
  if (!ok) return false;
  info.Width = width <= 16384 ? int32_t(width) : 0;
  info.Height = height <= 16384 ? int32_t(height) : 0;
  if (usPerFrame > 0) {
    switch (std::lround(1e6 / double(usPerFrame))) {
      case 23: info.FrameRate = 23976; break;
      case 24: info.FrameRate = 24000; break;
      case 29: info.FrameRate = 29970; break;
      case 30: info.FrameRate = 30000; break;
      case 50: info.FrameRate = 50000; break;
      case 59: info.FrameRate = 59940; break;
      case 60: info.FrameRate = 60000; break;
      default: info.FrameRate = 25000; break;
    }
  }
  uint32_t fmtSize = 0;
  const long fmt = SecondStreamFormat(b, fmtSize);
  uint32_t audioBytesPerSecond = 0;
  if (fmt >= 0 && fmtSize >= 12) {
    bool fok = true;
    const uint16_t channels = Le16(b, size_t(fmt) + 2, fok);
    const uint32_t rate = Le32(b, size_t(fmt) + 4, fok);
    const uint32_t bps = Le32(b, size_t(fmt) + 8, fok);
    if (fok) {
      info.AudioChannels = channels;
      info.AudioSampleRate = int32_t(rate & 0x7FFFFFFF);
      info.AudioMode = channels == 1 ? 3 : channels == 2 ? 0 : 4;
      audioBytesPerSecond = bps;
      long kbit = std::lround(double(bps) * 8 / 1024);
      static const struct {
        long lo, hi, value;
      } kSnap[] = {{60, 68, 64},    {92, 100, 96},   {108, 116, 112}, {124, 132, 128},
                   {156, 164, 160}, {187, 196, 192}, {216, 228, 224}, {246, 260, 256}};
      for (const auto& s : kSnap)
        if (kbit >= s.lo && kbit <= s.hi) kbit = s.value;
      info.AudioBitrate = int32_t(kbit);
    }
  }
  // duration = frames / fps; no frames, no duration: no video bit rate.
  const double fps = info.FrameRate / 1000.0;
  const double duration = totalFrames > 0 ? double(totalFrames) / fps : 0.0;
  if (duration > 0) {
    const double videoBytesPerSecond = double(riffSize) / duration - double(audioBytesPerSecond);
    info.VideoBitrate = videoBytesPerSecond > 0 ? int32_t(std::lround(videoBytesPerSecond * 8 / 1024)) : 0;
  }
  info.AspectClass = AspectClassOf(info.Width, info.Height);
  return true;
}

}  // namespace orvane
