#include "si/format/pes_payload.h"

#include <algorithm>

#include "common/byte_reader.h"

namespace orvane {

namespace {

// Stream ids whose PES packets carry no optional header (ISO/IEC 13818-1 table 2-21).
bool HasOptionalHeader(uint8_t streamId) {
  switch (streamId) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF: return false;
    default: return true;
  }
}
}  // namespace

// The input is a file read from its start: a first chunk that begins with a
// sync byte is taken as in step.
TPesPayloadCollector::TPesPayloadCollector(uint16_t pid, size_t limit)
    : pid_(pid), limit_(limit), framer_(kTsPacketSize, TTsFramer::TStart::Aligned) {}

void TPesPayloadCollector::Push(std::span<const uint8_t> bytes) {
  if (Full()) return;
  framer_.Feed(bytes, [this](const uint8_t* p) {
    if (!Full()) Packet(p);
  });
  counters_.skippedBytes = framer_.SkippedBytes();
}

void TPesPayloadCollector::Packet(const uint8_t* p) {
  if (TsPid(p) != pid_) return;
  ++counters_.packets;
  const bool pusi = TsPayloadStart(p);
  if (TsError(p) || TsScrambling(p) != 0) {
    ++counters_.errorPackets;
    inPes_ = inHeader_ = false;
    lastCc_ = -1;
    return;
  }
  const int cc = TsContinuity(p);
  size_t offset = 4;
  if (TsHasAdaptation(p)) {
    const size_t afl = p[4];
    if (afl > 183) {
      ++counters_.badAdaptation;
      return;
    }
    offset = 5 + afl;
  }
  if (!TsHasPayload(p)) return;  // no payload, CC does not advance
  if (lastCc_ >= 0) {
    if (cc == lastCc_) return;  // duplicate packet
    if (cc != ((lastCc_ + 1) & 0x0F)) {
      ++counters_.continuityGaps;
      inPes_ = inHeader_ = false;
    }
  }
  lastCc_ = cc;
  if (offset < kTsPacketSize) PesBytes(p + offset, kTsPacketSize - offset, pusi);
}

void TPesPayloadCollector::PesBytes(const uint8_t* p, size_t n, bool start) {
  if (start) {
    inPes_ = false;
    inHeader_ = true;
    header_.clear();
  }
  if (inHeader_) {
    size_t take = std::min(n, size_t{9 + 255} - header_.size());
    header_.insert(header_.end(), p, p + take);
    // The header gathered so far: start code, stream id, PES_packet_length,
    // then (for most stream ids) two flag bytes and PES_header_data_length.
    TByteReader h(header_);
    const uint32_t startCode = h.U24();
    if (h.Ok() && startCode != 1) {
      ++counters_.badPesHeaders;
      inHeader_ = false;
      return;
    }
    const uint8_t streamId = h.U8();
    h.Skip(2);  // PES_packet_length
    if (h.Failed()) return;  // fewer than 6 bytes yet
    size_t headerSize = 6;
    if (HasOptionalHeader(streamId)) {
      h.Skip(2);
      const uint8_t dataLength = h.U8();
      if (h.Failed()) return;  // fewer than 9 bytes yet
      headerSize = 9 + dataLength;
    }
    if (header_.size() < headerSize) return;
    // Bytes of this packet after the header are payload.
    size_t consumedBefore = header_.size() - take;
    size_t fromThis = headerSize - consumedBefore;
    inHeader_ = false;
    inPes_ = true;
    pesStarts_.push_back(payload_.size());
    p += fromThis;
    n -= fromThis;
  }
  if (!inPes_ || n == 0) return;
  size_t room = limit_ - std::min(limit_, payload_.size());
  payload_.insert(payload_.end(), p, p + std::min(n, room));
}

}  // namespace orvane
