#pragma once
// TProgramStreamInput: the demultiplexer's MPEG program-stream input. Chunks
// of any size go into an 8192-byte work buffer that is scanned for pack
// headers (their SCR drives the clock), system headers (skipped) and PES
// packets; the PES packets of the followed video and audio stream ids go to
// the demultiplexer's PES assembler, everything else is skipped.
//
// Threads: none of its own; the demultiplexer calls it under its lock.
#include <cstddef>
#include <cstdint>

#include "playback/scan_buffer.h"

namespace orvane {

class TProgramStreamInput {
 public:
  class ISink {
   public:
    // Bytes of a followed PES (stream kStreamVideo or kStreamAudio); `begins`
    // when its header starts with these bytes.
    virtual void OnProgramStreamPes(int stream, const uint8_t* data, uint32_t length, bool begins) = 0;
    // The system clock reference of a pack header (27 MHz).
    virtual void OnSystemClock(int64_t scr) = 0;

   protected:
    ~ISink() = default;
  };

  explicit TProgramStreamInput(ISink& sink) : sink_(sink) {}

  // The private stream 1 (0xBD) sub-stream to follow: 0 the first AC-3
  // sub-stream (0x80..0x87) found, 255 none (every 0xBD packet).
  void SetSubStream(uint8_t subStream);
  // Empties the work buffer and forgets the PES in progress.
  void Reset();
  // Scans a chunk. The followed stream ids: video 0xE0..0xEF, audio
  // 0xC0..0xDF or 0xBD; any other value follows nothing.
  void Receive(const uint8_t* data, size_t count, uint16_t videoId, uint16_t audioId);
  // The end of the input: the last bytes of a PES in progress.
  void Flush(uint16_t videoId, uint16_t audioId);
  // 0xBD PES headers carry 4 more bytes (the sub-stream header) while a
  // sub-stream is selected.
  bool SubStreamSelected() const { return privateMatch_; }

 private:
  size_t Scan(uint8_t* work, size_t fill, bool flush, uint16_t videoId, uint16_t audioId);

  ISink& sink_;
  TScanBuffer work_;
  uint32_t remaining_ = 0;  // bytes of the PES in progress
  uint32_t skip_ = 0;       // bytes of the PES in progress to drop before feeding
  int target_ = -1;         // stream the PES in progress feeds, -1 none
  bool begins_ = false;
  uint8_t privateId_ = 0;
  bool privateMatch_ = true;
};

}  // namespace orvane
