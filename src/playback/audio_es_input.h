#pragma once
// TAudioElementaryInput: the demultiplexer's bare audio elementary-stream
// input. Chunks of any size go into an 8192-byte work buffer; a frame header
// is searched with the parser of the audio kind (confirmed by the next one),
// then whole frames are cut one after the other and handed on with their
// duration; a header that does not parse drops the synchronisation.
//
// Threads: none of its own; the demultiplexer calls it under its lock.
#include <cstddef>
#include <cstdint>

#include "playback/scan_buffer.h"
#include "si/format/format_info.h"

namespace orvane {

class TAudioElementaryInput {
 public:
  class ISink {
   public:
    // One whole frame and its duration (27 MHz; 0 when the rate is unknown).
    virtual void OnAudioFrame(const uint8_t* frame, uint32_t length, int64_t duration27) = 0;

   protected:
    ~ISink() = default;
  };

  // What the demultiplexer's setup says about the stream.
  struct TStreamSetup {
    uint8_t Kind = 0;           // the audio kind (17 MPEG audio, 18 AC-3, 19 AAC, ...)
    bool AllMpegAudio = false;  // every MPEG audio layer, not only layer II
  };
  // The AAC framing, found once and kept: 0 not yet, 1 LATM, 2 ADTS. Current
  // is the setup's (cleared with it), Detected survives it.
  struct TAacFraming {
    uint8_t Current = 0;
    uint8_t Detected = 0;
  };

  explicit TAudioElementaryInput(ISink& sink) : sink_(sink) {}

  // Searching again, the format forgotten, the work buffer empty.
  void Reset();
  void Receive(const uint8_t* data, size_t count, const TStreamSetup& setup, TAacFraming& framing);
  uint64_t AacFrames() const { return aacFrames_; }

  // Minimum header bytes of an audio frame by kind.
  static uint32_t MinHeaderBytes(uint8_t kind);

 private:
  size_t Scan(const uint8_t* work, size_t fill, const TStreamSetup& setup, TAacFraming& framing);

  ISink& sink_;
  TScanBuffer work_;
  bool synced_ = false;  // a frame header was found: frames are cut one after the other
  TFormatInfo format_;   // the format being followed
  uint64_t aacFrames_ = 0;
};

}  // namespace orvane
