/*
 * Cuts a bare audio elementary stream into whole frames. Receive appends each chunk to the scan
 * buffer, which calls Scan on the filled bytes. Scan first finds a header with the kind's search
 * routine, then checks each header that follows at the expected position, and passes each complete
 * frame with its 27 MHz duration to the sink. synced_ and format_ persist between calls, and the
 * shared AAC framing is chosen once and reused afterwards; Reset returns the input to searching.
 */
#include "playback/audio_es_input.h"

#include <algorithm>
#include <span>

namespace orvane {

// Kinds not listed get 0, and Scan then waits for at least one byte.
uint32_t TAudioElementaryInput::MinHeaderBytes(uint8_t kind) {
  switch (kind) {
    case 17: case 21: case 24: case 25: return 4;
    case 18: case 26: case 27: case 28: return 8;
    case 19: return 12;
    case 20: return 11;
    case 23: return 3;
    default: return 0;
  }
}

void TAudioElementaryInput::Reset() {
  synced_ = false;
  ClearFormatInfo(format_, 0);
  work_.Clear();
  aacFrames_ = 0;
}

void TAudioElementaryInput::Receive(const uint8_t* data, size_t count, const TStreamSetup& setup,
                                    TAacFraming& framing) {
  work_.Append(data, count, [&](const uint8_t* w, size_t fill) { return Scan(w, fill, setup, framing); });
}

size_t TAudioElementaryInput::Scan(const uint8_t* w, size_t fill, const TStreamSetup& setup, TAacFraming& framing) {
  size_t pos = 0;
  const uint8_t kind = setup.Kind;
  const uint8_t esFlags = kFormatElementaryInput | (setup.AllMpegAudio ? kFormatAllMpegAudio : 0);
  const uint32_t minHeader = MinHeaderBytes(kind);
  // Other kinds have no header parser: once synced, all available bytes are passed on as one frame
  // each time Scan runs.
  const bool hasParser = kind == skMpegAudio || kind == skMp3Audio || kind == skAc3Audio || kind == skEac3Audio ||
                         kind == skAacAudio;
  while (pos < fill) {
    const std::span<const uint8_t> rest(w + pos, fill - pos);
    if (!synced_) {
      if (!hasParser) {
        synced_ = true;
        continue;
      }
      int found = -1;
      ClearFormatInfo(format_, esFlags);
      if (kind == skAacAudio) {
        // ADTS is tried unless LATM is already established, then LATM unless ADTS is. The record
        // is cleared again so the LATM search does not start from what the ADTS attempt left.
        if (framing.Current != 1) {
          found = SearchAdtsHeader(rest, format_);
          if (found >= 0) framing.Detected = framing.Current = 2;
        }
        if (found < 0 && framing.Current != 2) {
          ClearFormatInfo(format_, kFormatElementaryInput);
          found = SearchLatmHeader(rest, format_);
          if (found >= 0) framing.Detected = framing.Current = 1;
        }
      } else {
        found = SearchAudioFormat(kind, rest, format_);
      }
      if (found < 0) {
        // Keep the tail: a header there may be confirmed by the next chunk.
        const size_t keep = TScanBuffer::kSize / 2;
        // Example: with kSize 8192, keep is 4096, so fill 6000 at pos 0 returns 1904 and the last
        // 4096 bytes stay for the next search.
        return std::max(pos, fill > keep ? fill - keep : size_t(0));
      }
      pos += static_cast<size_t>(found);
      synced_ = true;
      continue;
    }
    const size_t avail = fill - pos;
    // A kind whose minHeader is 0 still needs one byte, so an empty remainder never reaches the
    // header check.
    if (avail < std::max<uint32_t>(minHeader, 1)) break;
    uint32_t frameLength;
    if (hasParser) {
      // format_ holds the previous frame's record: LATM frames may reuse its configuration.
      format_.flags = esFlags;
      if (!CheckAudioFormat(kind, framing.Detected, rest, format_) || format_.frameLength <= 0) {
        synced_ = false;  // lost sync
        ++pos;
        continue;
      }
      frameLength = static_cast<uint32_t>(format_.frameLength);
    } else {
      frameLength = static_cast<uint32_t>(avail);
    }
    if (frameLength > TScanBuffer::kSize) {  // cannot ever complete in the work buffer
      synced_ = false;
      ++pos;
      continue;
    }
    if (frameLength > avail) break;  // incomplete: wait
    int64_t duration = 0;
    if (kind == skAacAudio) {
      ++aacFrames_;
      // Example: size2 48000 gives 27648000000 / 48000 = 576000 ticks.
      if (format_.size2 > 0) duration = 27648000000LL / format_.size2;  // 1024 samples
    } else if (format_.size1 > 0) {
      // Example: a 768-byte frame with size1 32000 gives 768 × 27000000 / 32000 = 648000 ticks.
      duration = int64_t(frameLength) * 27000000 / format_.size1;
    }
    sink_.OnAudioFrame(w + pos, frameLength, duration);
    pos += frameLength;
  }
  return pos;
}

}  // namespace orvane
