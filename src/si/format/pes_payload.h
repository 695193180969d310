#pragma once
// Collects the elementary-stream bytes of one PID from a transport stream:
// PES headers removed, PES starts remembered. A small, self-contained
// extractor for probing a stream's format (orvane-cli format); playback uses
// the demultiplexer instead.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "si/ts_framer.h"

namespace orvane {

class TPesPayloadCollector {
 public:
  // Stops collecting once `limit` elementary-stream bytes are held.
  explicit TPesPayloadCollector(uint16_t pid, size_t limit = size_t{4} << 20);

  // Takes any number of transport stream bytes, in pieces of any size,
  // framed by the shared packet framer (which resynchronises after damage).
  void Push(std::span<const uint8_t> bytes);

  const std::vector<uint8_t>& Payload() const { return payload_; }
  // Offsets into Payload() where a PES packet's payload begins.
  const std::vector<size_t>& PesStarts() const { return pesStarts_; }
  bool Full() const { return payload_.size() >= limit_; }

  // Counters of what was skipped.
  struct TCounters {
    uint64_t packets = 0;         // packets of the PID taken
    uint64_t skippedBytes = 0;    // bytes the framer passed over while looking for sync
    uint64_t errorPackets = 0;    // transport_error_indicator set, or scrambled
    uint64_t badAdaptation = 0;   // adaptation_field_length past the packet
    uint64_t continuityGaps = 0;  // continuity_counter jumps (PES in progress dropped)
    uint64_t badPesHeaders = 0;   // PES start without 00 00 01 or with a header past its data
  };
  const TCounters& Counters() const { return counters_; }

 private:
  void Packet(const uint8_t* p);
  void PesBytes(const uint8_t* p, size_t n, bool start);

  uint16_t pid_;
  size_t limit_;
  TTsFramer framer_;
  std::vector<uint8_t> header_;    // PES header being gathered
  std::vector<uint8_t> payload_;
  std::vector<size_t> pesStarts_;
  bool inPes_ = false;             // inside a PES whose header is done
  bool inHeader_ = false;          // gathering a PES header
  int lastCc_ = -1;
  TCounters counters_;
};

}  // namespace orvane
