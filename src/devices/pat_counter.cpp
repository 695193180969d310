#include "devices/pat_counter.h"

#include <algorithm>

#include "si/crc32.h"

namespace orvane {

namespace {
constexpr size_t kMaxSection = 1024;
}

void TPatCounter::Reset() {
  section_.clear();
  need_ = 0;
  collecting_ = false;
  lastCc_ = -1;
  last_.clear();
}

bool TPatCounter::Feed(const uint8_t* p) {
  const bool pusi = p[1] & 0x40;
  const int afc = (p[3] >> 4) & 3;
  const int cc = p[3] & 0x0F;
  if (!(afc & 1)) return false;  // no payload
  size_t pos = 4;
  if (afc == 3) pos += 1 + p[4];
  if (pos >= 188) return false;
  const bool continuous = lastCc_ >= 0 && cc == ((lastCc_ + 1) & 0x0F);
  lastCc_ = cc;
  bool result = false;
  if (pusi) {
    const size_t pointer = p[pos];
    ++pos;
    // The end of a section started in an earlier packet.
    if (collecting_ && continuous && pointer > 0 && pos + pointer <= 188) {
      section_.insert(section_.end(), p + pos, p + pos + std::min(pointer, need_ - section_.size()));
      if (section_.size() >= need_) result = Complete();
    }
    collecting_ = false;
    section_.clear();
    pos += pointer;
    if (pos >= 188) return result;
    collecting_ = true;
    need_ = 0;
  } else if (!collecting_ || !continuous) {
    collecting_ = false;
    section_.clear();
    return false;
  }
  while (pos < 188 && collecting_) {
    if (section_.empty() && p[pos] == 0xFF) {  // stuffing after the last section
      collecting_ = false;
      break;
    }
    size_t take = 188 - pos;
    if (need_ == 0) {
      // Need the three header bytes to know the length.
      size_t hdr = std::min<size_t>(3 - std::min<size_t>(section_.size(), 3), take);
      section_.insert(section_.end(), p + pos, p + pos + hdr);
      pos += hdr;
      if (section_.size() < 3) break;
      need_ = 3 + (((section_[1] & 0x0F) << 8) | section_[2]);
      if (need_ > kMaxSection || need_ < 12) {
        ++bad_;
        collecting_ = false;
        section_.clear();
        break;
      }
      take = 188 - pos;
    }
    size_t chunk = std::min(take, need_ - section_.size());
    section_.insert(section_.end(), p + pos, p + pos + chunk);
    pos += chunk;
    if (section_.size() == need_) {
      result = Complete() || result;
      section_.clear();
      need_ = 0;  // a further section may follow in this packet
    }
  }
  return result;
}

bool TPatCounter::Complete() {
  if (section_.size() < 12 || section_[0] != 0x00 || !SectionCrcOk(section_.data(), static_cast<int>(section_.size()))) {
    ++bad_;
    return false;
  }
  if (section_[6] != 0) return false;  // only section number 0 counts
  if (section_ == last_) return false;
  last_ = section_;
  return true;
}

}  // namespace orvane
