#include "si/si_section.h"

#include <algorithm>
#include <cstring>

#include "si/crc32.h"
#include "si/ts_packet.h"

namespace orvane {

TSISection::TSISection(int capacity) : capacity_(capacity > 0 ? capacity : 0) {
  if (capacity_ > 0) {
    buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity_));  // zero-filled
    checkCrc_ = true;
  } else {
    stopped_ = true;
  }
}

TSISection::~TSISection() = default;

void TSISection::Reset() {
  synced_ = false;
  stopped_ = buffer_ == nullptr;
  HandledVersion = 255;
}

void TSISection::SetPid(uint16_t pid) {
  pid_ = pid;
  Reset();
}

void TSISection::Assign(const TSISection& other) {
  checkCrc_ = other.checkCrc_;
  pid_ = other.pid_;
  tableIdLow_ = other.tableIdLow_;
  tableIdHigh_ = other.tableIdHigh_;
  fillCount_ = std::clamp(other.fillCount_, 0, capacity_);
  sectionLength_ = std::clamp(other.sectionLength_, 0, capacity_);
  int n = std::min(sectionLength_, other.capacity_);
  if (n > 0 && buffer_ && other.buffer_) std::memcpy(buffer_.get(), other.buffer_.get(), static_cast<size_t>(n));
}

bool TSISection::PushPacket(std::span<const uint8_t> packet) {
  if (packet.size() != kTsPacketSize) return true;
  return PushPacket(packet.data());
}

bool TSISection::PushPacket(const uint8_t* p) {
  ++stats_.Packets;
  if (stopped_) return true;
  if (TsError(p)) {
    ++stats_.ErrorPackets;
    return true;
  }
  const uint8_t b3 = p[3];
  if ((b3 & 0xD0) != 0x10) {  // scrambled or no payload
    ++stats_.Unusable;
    return true;
  }
  int pos = 4;
  if (b3 & 0x20) {
    pos = 5 + p[4];
    if (pos >= kTsPacketSize) {
      ++stats_.Unusable;
      return true;
    }
  }
  const uint8_t cc = b3 & 0x0F;
  if (TsPayloadStart(p)) {
    const int pointer = p[pos];
    ++pos;
    // A pointer past the packet makes the whole packet corrupt: nothing of
    // it is pushed, not even the tail it claims to hold.
    if (pos + pointer > kTsPacketSize) {
      ++stats_.PointerPastEnd;
      synced_ = false;
      return true;
    }
    if (synced_ && pointer > 0) {
      if (lastCC_ == ((cc - 1) & 0x0F))
        stopped_ = PushBytes(p + pos, pointer);
      else if (lastCC_ != cc)
        ++stats_.ContinuityGaps;
    }
    pos += pointer;
    if (pos >= kTsPacketSize) {
      synced_ = false;
      return true;
    }
    fillCount_ = 0;
    lastCC_ = cc;
    synced_ = true;
  } else {
    if (!synced_) return true;
    if (cc == lastCC_) {
      ++stats_.Duplicates;
      return true;
    }
    lastCC_ = (lastCC_ + 1) & 0x0F;
    if (lastCC_ != cc) {
      ++stats_.ContinuityGaps;
      synced_ = false;
      return true;
    }
  }
  if (!stopped_) stopped_ = PushBytes(p + pos, kTsPacketSize - pos);
  return true;
}

int TSISection::CurrentSectionLength() const {
  if (fillCount_ < 3) return capacity_;
  int declared = (((buffer_[1] & 0x0F) << 8) | buffer_[2]) + 3;
  return std::min(capacity_, declared);
}

std::span<const uint8_t> TSISection::Section() const {
  if (!buffer_) return {};
  return {buffer_.get(), static_cast<size_t>(std::clamp(sectionLength_, 0, capacity_))};
}

bool TSISection::PushBytes(const uint8_t* bytes, int count) {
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
      const int declared = (((buffer_[1] & 0x0F) << 8) | buffer_[2]) + 3;
      sectionLength_ = CurrentSectionLength();
      if (sectionLength_ < 12) {
        ++stats_.ShortSections;
        synced_ = false;
        break;
      }
      if (fillCount_ < sectionLength_) break;
      const bool truncated = declared > capacity_;
      const uint8_t tableId = buffer_[0];
      if (truncated) ++stats_.Truncated;
      if (!InRange(tableId)) {
        ++stats_.OutOfRange;
      } else if (OnSection) {
        if (checkCrc_ && !SectionCrcOk(buffer_.get(), sectionLength_)) {
          ++stats_.CrcErrors;
        } else {
          currentNext_ = (buffer_[5] & 1) != 0;
          version_ = (buffer_[5] >> 1) & 0x1F;
          if (!result) {
            ++stats_.Sections;
            try {
              if (OnSection(*this, Section())) result = true;
            } catch (...) {
              // a failing handler counts as "go on"
            }
          }
        }
      }
      fillCount_ -= sectionLength_;
      if (truncated) {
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
  if (result && OnStopped) return OnStopped(*this);
  return result;
}

TPATSection::TPATSection(int capacity) : TSISection(capacity) {
  SetPidOnly(kPatPid);
  SetTableIdRange(0x00, 0x00);
}

TPMTSection::TPMTSection(uint16_t pid, uint16_t programNumber, int capacity)
    : TSISection(capacity), ProgramNumber(programNumber) {
  SetPidOnly(pid);
  SetTableIdRange(0x02, 0x02);
}

TSDTSection::TSDTSection(bool includeOther, int capacity) : TSISection(capacity) {
  SetPidOnly(kSdtPid);
  SetTableIdRange(0x42, includeOther ? 0x46 : 0x42);
}

uint16_t FindPmtPid(std::span<const uint8_t> pat, uint16_t programNumber) {
  if (programNumber == 0) return 0;
  const int sectionLength = static_cast<int>(pat.size());
  if (sectionLength - 12 <= 3) return 0;
  const int entries = (sectionLength - 12) / 4;
  for (int i = 0; i < entries; ++i) {
    const size_t at = 8 + static_cast<size_t>(i) * 4;
    const uint16_t program = static_cast<uint16_t>((pat[at] << 8) | pat[at + 1]);
    if (program == programNumber) return static_cast<uint16_t>(((pat[at + 2] & 0x1F) << 8) | pat[at + 3]);
  }
  return 0;
}

uint16_t FindPmtPid(const TPATSection& pat, uint16_t programNumber) {
  return FindPmtPid(pat.Section(), programNumber);
}

}  // namespace orvane
