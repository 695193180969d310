#include "si/section_assembler.h"

#include <algorithm>
#include <cstring>

#include "si/crc32.h"
#include "si/ts_packet.h"

namespace orvane {

TSectionAssembler::TSectionAssembler(int capacity, ISink& sink) : sink_(sink), capacity_(capacity > 0 ? capacity : 0) {
  if (capacity_ > 0) {
    buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity_));  // zero-filled
    checkCrc_ = true;
  } else {
    stopped_ = true;
  }
}

void TSectionAssembler::Reset() {
  synced_ = false;
  stopped_ = buffer_ == nullptr;
}

void TSectionAssembler::Assign(const TSectionAssembler& other) {
  checkCrc_ = other.checkCrc_;
  tableIdLow_ = other.tableIdLow_;
  tableIdHigh_ = other.tableIdHigh_;
  fillCount_ = std::clamp(other.fillCount_, 0, capacity_);
  sectionLength_ = std::clamp(other.sectionLength_, 0, capacity_);
  const int n = std::min(sectionLength_, other.capacity_);
  if (n > 0 && buffer_ && other.buffer_) std::memcpy(buffer_.get(), other.buffer_.get(), static_cast<size_t>(n));
}

int TSectionAssembler::DeclaredLength() const { return (((buffer_[1] & 0x0F) << 8) | buffer_[2]) + 3; }

int TSectionAssembler::CurrentSectionLength() const {
  if (fillCount_ < 3) return capacity_;
  return std::min(capacity_, DeclaredLength());
}

std::span<const uint8_t> TSectionAssembler::Section() const {
  if (!buffer_) return {};
  return {buffer_.get(), static_cast<size_t>(std::clamp(sectionLength_, 0, capacity_))};
}

void TSectionAssembler::PushPacket(const uint8_t* p) {
  ++stats_.Packets;
  if (stopped_) return;
  if (TsError(p)) {
    ++stats_.ErrorPackets;
    return;
  }
  if (TsScrambling(p) != 0 || !TsHasPayload(p)) {
    ++stats_.Unusable;
    return;
  }
  int pos = TsPayloadOffset(p);
  if (pos < 0) {  // an adaptation field longer than the packet
    ++stats_.Unusable;
    return;
  }
  const uint8_t cc = TsContinuity(p);
  if (TsPayloadStart(p)) {
    const int pointer = p[pos];
    ++pos;
    // A pointer past the packet makes the whole packet corrupt: nothing of
    // it is pushed, not even the tail it claims to hold.
    if (pos + pointer > kTsPacketSize) {
      ++stats_.PointerPastEnd;
      synced_ = false;
      return;
    }
    if (synced_) {
      const bool continuous = lastCC_ == ((cc - 1) & 0x0F);
      const bool gap = !continuous && lastCC_ != cc;
      if (pointer > 0 && continuous) stopped_ = PushBytes(p + pos, pointer);
      // What is left of the section in progress is lost: packets went
      // missing, or the next section began before it was complete.
      if (gap) {
        if (pointer > 0 || fillCount_ > 0) ++stats_.ContinuityGaps;
      } else if (continuous && synced_ && fillCount_ > 0) {
        ++stats_.Truncated;
      }
    }
    pos += pointer;
    if (pos >= kTsPacketSize) {
      synced_ = false;
      return;
    }
    fillCount_ = 0;
    lastCC_ = cc;
    synced_ = true;
  } else {
    if (!synced_) return;
    if (cc == lastCC_) {
      ++stats_.Duplicates;
      return;
    }
    lastCC_ = (lastCC_ + 1) & 0x0F;
    if (lastCC_ != cc) {
      ++stats_.ContinuityGaps;
      synced_ = false;
      return;
    }
  }
  if (!stopped_) stopped_ = PushBytes(p + pos, kTsPacketSize - pos);
}

bool TSectionAssembler::PushBytes(const uint8_t* bytes, int count) {
  bool result = false;
  if (!buffer_ || count <= 0) return false;
  int offset = 0;
  // Copy in pieces as room frees up, so that the start of the next section
  // in the same payload is never lost behind a nearly full buffer.
  for (;;) {
    const int n = std::min(count - offset, capacity_ - fillCount_);
    if (n > 0) {
      std::memcpy(buffer_.get() + fillCount_, bytes + offset, static_cast<size_t>(n));
      fillCount_ += n;
      offset += n;
    }
    while (synced_ && fillCount_ > 2) {
      const int declared = DeclaredLength();
      sectionLength_ = CurrentSectionLength();
      if (sectionLength_ < minSection_) {
        ++stats_.ShortSections;
        synced_ = false;
        break;
      }
      if (fillCount_ < sectionLength_) break;
      const bool oversized = declared > capacity_;
      const uint8_t tableId = buffer_[0];
      if (oversized) ++stats_.Oversized;
      if (!InRange(tableId)) {
        ++stats_.OutOfRange;
      } else if (sink_.WantsSections()) {
        if (checkCrc_ && !SectionCrcOk(buffer_.get(), sectionLength_)) {
          ++stats_.CrcErrors;
        } else {
          if (!result) ++stats_.Sections;
          try {
            if (sink_.OnSectionAssembled(Section(), result)) result = true;
          } catch (...) {
            ++stats_.HandlerExceptions;  // counts as "go on"
          }
        }
      }
      fillCount_ -= sectionLength_;
      if (oversized) {
        // The rest of an oversized section cannot be framed: wait for the
        // next section start instead of reading its tail as a new section.
        fillCount_ = 0;
        synced_ = false;
      } else if (fillCount_ > 0) {
        const uint8_t next = buffer_[sectionLength_];
        synced_ = InRange(next);
        if (!synced_ && next != 0xFF) ++stats_.OutOfRange;  // 0xFF is stuffing, not a drop
        if (synced_) std::memmove(buffer_.get(), buffer_.get() + sectionLength_, static_cast<size_t>(fillCount_));
      }
    }
    // Stop when everything is in, the stream ended, or a buffer too small
    // for any section stays full (the rest is dropped).
    if (offset >= count || !synced_ || fillCount_ >= capacity_) break;
  }
  if (result) return sink_.OnAssemblyStopped();
  return result;
}

}  // namespace orvane
