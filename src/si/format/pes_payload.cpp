#include "si/format/pes_payload.h"

#include <algorithm>

namespace orvane {

namespace {
constexpr size_t kPacket = 188;

// Stream ids whose PES packets carry no optional header (ISO/IEC 13818-1 table 2-21).
bool HasOptionalHeader(uint8_t streamId) {
  switch (streamId) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF: return false;
    default: return true;
  }
}
}  // namespace

TPesPayloadCollector::TPesPayloadCollector(uint16_t pid, size_t limit) : pid_(pid), limit_(limit) {}

void TPesPayloadCollector::Push(std::span<const uint8_t> bytes) {
  partial_.insert(partial_.end(), bytes.begin(), bytes.end());
  size_t pos = 0;
  const size_t n = partial_.size();
  while (pos + kPacket <= n && !Full()) {
    if (partial_[pos] != 0x47) {
      ++pos;
      ++counters_.skippedBytes;
      continue;
    }
    // Where following packets are present, they must start with sync too.
    bool lost = (pos + 2 * kPacket <= n && partial_[pos + kPacket] != 0x47) ||
                (pos + 3 * kPacket <= n && partial_[pos + 2 * kPacket] != 0x47);
    if (lost) {
      ++pos;
      ++counters_.skippedBytes;
      continue;
    }
    Packet(partial_.data() + pos);
    pos += kPacket;
  }
  if (Full()) pos = n;
  partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void TPesPayloadCollector::Packet(const uint8_t* p) {
  uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  if (pid != pid_) return;
  ++counters_.packets;
  bool pusi = p[1] & 0x40;
  if ((p[1] & 0x80) || (p[3] & 0xC0)) {  // transport error or scrambled
    ++counters_.errorPackets;
    inPes_ = inHeader_ = false;
    lastCc_ = -1;
    return;
  }
  int afc = (p[3] >> 4) & 3;
  int cc = p[3] & 0x0F;
  size_t offset = 4;
  if (afc & 2) {
    size_t afl = p[4];
    if (afl > 183) {
      ++counters_.badAdaptation;
      return;
    }
    offset = 5 + afl;
  }
  if (!(afc & 1)) return;  // no payload, CC does not advance
  if (lastCc_ >= 0) {
    if (cc == lastCc_) return;  // duplicate packet
    if (cc != ((lastCc_ + 1) & 0x0F)) {
      ++counters_.continuityGaps;
      inPes_ = inHeader_ = false;
    }
  }
  lastCc_ = cc;
  if (offset < kPacket) PesBytes(p + offset, kPacket - offset, pusi);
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
    if (header_.size() >= 3 && (header_[0] || header_[1] || header_[2] != 1)) {
      ++counters_.badPesHeaders;
      inHeader_ = false;
      return;
    }
    if (header_.size() < 6) return;
    size_t headerSize = 6;
    if (HasOptionalHeader(header_[3])) {
      if (header_.size() < 9) return;
      headerSize = 9 + header_[8];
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
