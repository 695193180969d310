#include "si/si_parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "si/ts_packet.h"

namespace orvane {

// Assembly state of one PID: a fixed buffer allocated once, so no packet
// or section allocates here.
struct TSIParser::TPidData {
  uint16_t Pid = 0;
  std::array<uint8_t, kBufferSize> Buffer{};
  size_t Fill = 0;
  uint8_t LastCC = 0;
  bool Synced = false;
  bool Overflowed = false;  // bytes of the section in progress did not fit
};

TSIParser::TSIParser(TTableHandler handler) : handler_(std::move(handler)) {}
TSIParser::~TSIParser() = default;

void TSIParser::AddTable(uint16_t pid, uint8_t tableId) {
  pid &= 0x1FFF;
  auto& d = pids_[pid];
  if (!d) {
    d = std::make_unique<TPidData>();
    d->Pid = pid;
  }
  const uint32_t key = Key(pid, tableId);
  if (!tables_.count(key)) {
    TSITable t;
    t.Pid = pid;
    t.TableId = tableId;
    t.Key = key;
    tables_.emplace(key, std::move(t));
  }
}

void TSIParser::RemoveTable(uint16_t pid, uint8_t tableId) { tables_.erase(Key(pid & 0x1FFF, tableId)); }

const TSITable* TSIParser::Table(uint16_t pid, uint8_t tableId) const {
  auto it = tables_.find(Key(pid, tableId));
  return it == tables_.end() ? nullptr : &it->second;
}

void TSIParser::Reset() {
  ++generation_;
  for (auto& [pid, d] : pids_) {
    d->Fill = 0;
    d->Synced = false;
    d->Overflowed = false;
  }
  for (auto& [key, t] : tables_) t.Section.reset();
  stats_ = {};
}

void TSIParser::Clear() {
  Reset();
  tables_.clear();
  // A handler may clear the parser while a PID's buffer is being read: keep
  // the buffers alive until the next packet.
  for (auto& [pid, d] : pids_) retired_.push_back(std::move(d));
  pids_.clear();
}

bool TSIParser::PushPacket(const uint8_t* p) {
  if (!retired_.empty() && depth_ == 0) retired_.clear();
  ++stats_.Packets;
  if (p[0] != kTsSyncByte) {
    ++stats_.NoSync;
    return false;
  }
  if (TsError(p)) {
    ++stats_.ErrorPackets;
    return false;
  }
  if (TsScrambling(p) != 0 || !TsHasPayload(p)) {
    ++stats_.Unusable;
    return false;
  }
  auto it = pids_.find(TsPid(p));
  if (it == pids_.end()) {
    ++stats_.Unregistered;
    return false;
  }
  TPidData& d = *it->second;
  size_t pos = TsHasAdaptation(p) ? 5 + size_t(p[4]) : 4;
  if (pos >= size_t(kTsPacketSize)) {
    ++stats_.Unusable;
    d.Synced = false;
    return false;
  }
  const uint8_t cc = TsContinuity(p);
  if (TsPayloadStart(p)) {
    const size_t pointer = p[pos++];
    if (d.Synced) {
      if (cc == ((d.LastCC + 1) & 0x0F)) {
        if (pointer > 0) Append(d, p + pos, std::min(pointer, size_t(kTsPacketSize) - pos));
        // A section still in progress is cut off by the new one.
        if (d.Synced && d.Fill > 0) ++stats_.Incomplete;
      } else if (pointer > 0 || d.Fill > 0) {
        ++stats_.ContinuityGaps;  // the tail of the section in progress is lost
      }
    }
    pos += pointer;
    if (pos >= size_t(kTsPacketSize)) {
      ++stats_.PointerPastEnd;
      d.Synced = false;
      return false;
    }
    d.Fill = 0;
    d.Overflowed = false;
    d.LastCC = cc;
    d.Synced = true;
  } else {
    if (!d.Synced) return false;  // waiting for a section start
    if (cc == d.LastCC) {
      ++stats_.Duplicates;
      return false;
    }
    d.LastCC = (d.LastCC + 1) & 0x0F;
    if (d.LastCC != cc) {
      ++stats_.ContinuityGaps;
      d.Synced = false;
      return false;
    }
  }
  Append(d, p + pos, size_t(kTsPacketSize) - pos);
  return true;
}

void TSIParser::Append(TPidData& d, const uint8_t* bytes, size_t count) {
  const size_t take = std::min(count, kBufferSize - d.Fill);
  if (take < count) d.Overflowed = true;
  std::memcpy(d.Buffer.data() + d.Fill, bytes, take);
  d.Fill += take;
  while (d.Synced && d.Fill >= 3) {
    const uint8_t* s = d.Buffer.data();
    if (s[0] == 0xFF) {  // stuffing: the packet's sections have ended
      d.Synced = false;
      break;
    }
    const size_t declared = (size_t(s[1] & 0x0F) << 8 | s[2]) + 3;
    const size_t length = std::min(declared, kMaxSection);
    if (d.Fill < length) break;
    const uint64_t generation = generation_;
    if (declared > kMaxSection) {
      // Longer than any SI section may be: count it and wait for the next
      // section start, since the bytes after the cut are no section.
      Dispatch(d.Pid, {s, length}, true);
      if (generation == generation_) d.Synced = false;
      break;
    }
    Dispatch(d.Pid, {s, length}, false);
    if (generation != generation_) break;  // the handler reset the parser
    const size_t rest = d.Fill - length;
    d.Synced = false;
    if (rest > 0 && Registered(d.Pid, s[length])) {
      std::memmove(d.Buffer.data(), s + length, rest);
      d.Fill = rest;
      d.Synced = true;
    }
  }
}

void TSIParser::Dispatch(uint16_t pid, std::span<const uint8_t> section, bool truncated) {
  ++stats_.Sections;
  auto it = tables_.find(Key(pid, section[0]));
  if (it == tables_.end() || !IsKnownTableId(section[0])) {
    ++stats_.UnknownTable;
    return;
  }
  if (truncated) {
    ++stats_.Truncated;
    return;
  }
  const bool longForm = (section[1] & 0x80) != 0;
  if (longForm && section.size() >= 6 && !(section[5] & 0x01)) {
    ++stats_.NotCurrent;
    return;
  }
  try {
    if (SectionFilter && !SectionFilter(section, pid)) {
      ++stats_.Filtered;
      return;
    }
  } catch (...) {
    ++stats_.HandlerErrors;
    return;
  }
  // Decode and check the new section before the old one is let go.
  std::unique_ptr<TBaseSection> s;
  try {
    s = CreateSection(pid, section, CheckCrc);
  } catch (...) {
    ++stats_.HandlerErrors;
    return;
  }
  if (!s->Valid) {
    switch (s->Error) {
      case TSectionError::Crc: ++stats_.CrcErrors; break;
      case TSectionError::Truncated: ++stats_.Truncated; break;
      case TSectionError::Length: ++stats_.LengthErrors; break;
      default: ++stats_.Malformed; break;
    }
    return;
  }
  it->second.Section = std::move(s);
  ++stats_.Dispatched;
  if (!handler_) return;
  ++depth_;
  try {
    handler_(it->second);
  } catch (...) {
    ++stats_.HandlerErrors;
  }
  --depth_;
}

}  // namespace orvane
