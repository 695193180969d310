/*
 * Reads stream facts from the first bytes of an AVI file. ReadAviStreamInfo takes the picture
 * size, frame count and frame duration from fixed offsets of the main header. It finds the second
 * stream's format chunk through SecondStreamFormat to fill the audio fields. It then derives the
 * video bit rate from the file size, the duration and the audio byte rate, and AspectClassOf
 * classes the picture size.
 */
#include "playback/avi_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/byte_reader.h"

namespace orvane {

namespace {

bool Tag(std::span<const uint8_t> b, const char* tag) { return b.size() == 4 && std::memcmp(b.data(), tag, 4) == 0; }

// The body of the "strf" chunk of the second "strl" list inside the header
// list; empty when there is none. RIFF chunks are walked with sub-readers
// scoped to their declared sizes (cut to the bytes at hand), so a wrong size
// never reads into the chunk that follows.
std::span<const uint8_t> SecondStreamFormat(std::span<const uint8_t> b) {
  int lists = 0;
  TByteReader r(b);
  r.Skip(12);  // "RIFF", size, "AVI "
  // The walk stops after 1 MiB of headers, or when fewer bytes than a chunk header and list type
  // remain.
  while (r.Remaining() >= 12 && r.Position() < (1u << 20)) {
    const std::span<const uint8_t> id = r.Bytes(4);
    const uint32_t len = r.U32Le();
    if (Tag(id, "LIST")) {
      const std::span<const uint8_t> kind = r.Bytes(4);
      if (Tag(kind, "strl") && ++lists == 2) {
        // Chunks inside this list.
        TByteReader list(r.Bytes(std::min<size_t>(len >= 4 ? len - 4 : 0, r.Remaining())));
        while (list.Remaining() >= 8) {
          const std::span<const uint8_t> cid = list.Bytes(4);
          const uint32_t clen = list.U32Le();
          if (Tag(cid, "strf")) return list.Bytes(std::min<size_t>(clen, list.Remaining()));
          // RIFF chunks are padded to an even length, so a 5-byte chunk occupies 6 bytes.
          list.Skip(std::min<size_t>(size_t(clen) + (clen & 1), list.Remaining()));
        }
        return {};
      }
      // Header and stream lists are entered by reading on from their first child chunk instead of
      // skipping their bodies.
      if (Tag(kind, "hdrl") || Tag(kind, "strl")) continue;  // step into the list
      r.Skip(std::min<size_t>(len >= 4 ? size_t(len) - 4 + (len & 1) : 0, r.Remaining()));
      continue;
    }
    // A chunk reaching past the bytes at hand ends the walk.
    if (size_t(len) + (len & 1) > r.Remaining()) break;
    r.Skip(size_t(len) + (len & 1));
  }
  return {};
}

}  // namespace

int32_t AspectClassOf(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  // Example: 1920x1080 gives 177.8, rounded to 178, class 4; 720x576 gives 125, class 2.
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
  TByteReader r(b);
  const std::span<const uint8_t> riff = r.Bytes(4);
  const uint32_t riffSize = r.U32Le();
  if (!Tag(riff, "RIFF") || !Tag(r.Bytes(4), "AVI ")) return false;
  // Offsets count from the start of the file: after the 12 bytes already read, skipping 20 reaches
  // byte 32.
  r.Skip(32 - 12);
  const uint32_t usPerFrame = r.U32Le();  // main header: dwMicroSecPerFrame at 32
  r.Skip(48 - 36);
  const uint32_t totalFrames = r.U32Le();  // dwTotalFrames at 48
  r.Skip(64 - 52);
  const uint32_t width = r.U32Le();  // dwWidth at 64
  const uint32_t height = r.U32Le();
  if (r.Failed()) return false;
  info.Width = width <= 16384 ? int32_t(width) : 0;
  info.Height = height <= 16384 ? int32_t(height) : 0;
  if (usPerFrame > 0) {
    // Example: 40000 µs per frame rounds to 25 fps, and 20000 µs to 50 fps.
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
  const std::span<const uint8_t> fmt = SecondStreamFormat(b);
  uint32_t audioBytesPerSecond = 0;
  // Channels, rate and bytes per second fill the 10 bytes after the 2-byte tag, so 12 bytes are
  // needed.
  if (fmt.size() >= 12) {
    TByteReader f(fmt);  // WAVEFORMATEX
    f.Skip(2);           // wFormatTag
    const uint16_t channels = f.U16Le();
    const uint32_t rate = f.U32Le();
    const uint32_t bps = f.U32Le();
    if (f.Ok()) {
      info.AudioChannels = channels;
      // The mask keeps the rate within int32.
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
    // Example: riffSize 100000000 over 25000 frames at 25 fps is 1000 s, or 100000 bytes per
    // second. Less 24000 for audio leaves 76000, which is 594 after × 8 / 1024.
    const double videoBytesPerSecond = double(riffSize) / duration - double(audioBytesPerSecond);
    info.VideoBitrate = videoBytesPerSecond > 0 ? int32_t(std::lround(videoBytesPerSecond * 8 / 1024)) : 0;
  }
  info.AspectClass = AspectClassOf(info.Width, info.Height);
  return true;
}

}  // namespace orvane
