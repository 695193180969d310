/*
 * Cuts an MPEG program stream into the PES bytes of the followed streams. Receive appends chunks
 * to the scan buffer, which calls Scan on the held bytes and keeps whatever Scan did not consume.
 * remaining_, skip_, target_ and begins_ carry a PES in progress across calls. Flush only drains
 * that PES.
 */
#include "playback/program_stream_input.h"

#include <algorithm>

#include "common/byte_reader.h"
#include "playback/demux_streams.h"
#include "si/timestamps.h"

namespace orvane {

void TProgramStreamInput::SetSubStream(uint8_t subStream) {
  // 255 turns sub-stream matching off. Any other value turns it on, and 0 learns the id from the
  // first 0xBD packet.
  privateMatch_ = subStream != 255;
  privateId_ = subStream == 255 ? 0 : subStream;
}

void TProgramStreamInput::Reset() {
  work_.Clear();
  remaining_ = 0;
  skip_ = 0;
  target_ = -1;
}

void TProgramStreamInput::Receive(const uint8_t* data, size_t count, uint16_t videoId, uint16_t audioId) {
  work_.Append(data, count, [&](uint8_t* w, size_t fill) { return Scan(w, fill, false, videoId, audioId); });
}

void TProgramStreamInput::Flush(uint16_t videoId, uint16_t audioId) {
  work_.ScanHeld([&](uint8_t* w, size_t fill) { return Scan(w, fill, true, videoId, audioId); });
}

size_t TProgramStreamInput::Scan(uint8_t* w, size_t fill, bool flush, uint16_t videoId, uint16_t audioId) {
  size_t pos = 0;
  // Holds 24 bytes back until more data or the flush arrives, so a header is parsed only when it
  // is whole.
  const size_t keep = flush ? 0 : 24;
  while (fill - pos > keep) {
    if (skip_ > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(skip_, fill - pos));
      pos += n;
      skip_ -= n;
      // Skipped bytes belong to the PES, so remaining_ falls with them.
      remaining_ -= n;
      continue;
    }
    if (remaining_ > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(remaining_, fill - pos));
      if (target_ >= 0) sink_.OnProgramStreamPes(target_, w + pos, n, begins_);
      // Only the first piece fed for a PES is marked as its beginning.
      begins_ = false;
      pos += n;
      remaining_ -= n;
      continue;
    }
    if (flush) break;
    // Next start code 00 00 01 xx with xx >= 0xB9.
    size_t i = pos;
    bool found = false;
    while (i + 4 <= fill) {
      // A byte above 1 at i+2 rules out a start code at i, i+1 and i+2.
      if (w[i + 2] > 1) {
        i += 3;
        continue;
      }
      if (w[i] == 0 && w[i + 1] == 0 && w[i + 2] == 1 && w[i + 3] >= 0xB9) {
        found = true;
        break;
      }
      ++i;
    }
    if (!found) {
      const size_t left = fill - pos;
      // Keeps the last 3 bytes, which may begin a start code: fill 100 at pos 0 returns 97.
      return fill - std::min<size_t>(left, 3);
    }
    pos = i;
    if (fill - pos < 24) break;
    // At least 24 bytes from the start code on: every field below is in reach.
    TByteReader r(w + pos, fill - pos);
    r.Skip(3);
    const uint8_t code = r.U8();
    if (code == 0xB9) {  // program end
      pos += 4;
    } else if (code == 0xBA) {
      if ((r.PeekU8() & 0xC0) == 0x40) {  // MPEG-2 pack header
        const std::span<const uint8_t> scr = r.Bytes(6);
        r.Skip(3);  // program_mux_rate, marker bits
        const uint8_t stuffing = r.U8() & 0x07;
        sink_.OnSystemClock(DecodeScr(scr));
        // The stuffing length is the low 3 bits, so 14 to 21 bytes are consumed.
        pos += 14u + stuffing;
      } else {  // MPEG-1 pack header
        pos += 12;
      }
    } else if (code == 0xBB) {  // system header
      // The whole system header is skipped: 6 bytes of start code and length field plus its
      // length.
      remaining_ = skip_ = 6u + r.U16();
      target_ = -1;
    } else {
      const uint32_t length = r.U16();
      const uint8_t flags1 = r.U8();
      const uint8_t flags2 = r.U8();
      const uint8_t headerLength = r.U8();
      // remaining_ counts the whole packet from the start code, so a length of 2000 gives 2006. A
      // packet matching none of the cases below keeps target_ -1 and is consumed without being
      // fed.
      remaining_ = length + 6;
      target_ = -1;
      begins_ = true;
      const bool mpeg2 = (flags1 & 0xC0) == 0x80;
      const uint32_t hdr = mpeg2 ? 9u + headerLength : 6u;
      if (mpeg2 && code == videoId && code >= 0xE0 && code <= 0xEF) {
        target_ = kStreamVideo;
      } else if (mpeg2 && code == audioId && code >= 0xC0 && code <= 0xDF) {
        target_ = kStreamAudio;
      } else if (mpeg2 && code == 0xBD && audioId == 0xBD) {
        // pos stays at the start code and is returned, so the packet is scanned again once the
        // sub-stream id has arrived.
        if (pos + hdr >= fill) {
          remaining_ = 0;
          break;  // wait for the sub-stream id
        }
        const uint8_t sub = w[pos + hdr];
        // The first 0xBD packet fixes the sub-stream. An id in 0x80..0x87 is followed from then
        // on; anything else turns matching off, and then every 0xBD packet is followed.
        if (privateMatch_ && privateId_ == 0) {
          if (sub >= 0x80 && sub <= 0x87)
            privateId_ = sub;
          else
            privateMatch_ = false;
        }
        if (!privateMatch_ || sub == privateId_) target_ = kStreamAudio;
      }
      if (target_ >= 0) {
        const bool hasPts = (flags2 & 0x80) && headerLength >= 5;
        if (hasPts) {
          w[pos + 4] = 0;  // the program stream feeds the PES; its length is ours to follow
          w[pos + 5] = 0;
        } else {
          // Without a PTS, the PES header is dropped and only the payload is fed, marked as not
          // beginning.
          skip_ = std::min<uint32_t>(hdr, remaining_);
          begins_ = false;
        }
      }
    }
  }
  return std::min(pos, fill);
}

}  // namespace orvane
