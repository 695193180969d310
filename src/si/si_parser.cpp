#include "si/si_parser.h"

#include "si/ts_packet.h"

namespace orvane {

// One PID: its section assembler, whose sections come back to Dispatch.
struct TSIParser::TPidData final : TSectionAssembler::ISink {
  TPidData(TSIParser& parser, uint16_t pid) : Parser(parser), Pid(pid), Assembler(int(kMaxSection), *this) {
    // Every table_id but stuffing; short sections too; the CRC is checked by
    // the section objects, for the tables that carry one.
    Assembler.SetTableIdRange(0x00, 0xFE);
    Assembler.SetMinSectionLength(3);
    Assembler.SetCheckCrc(false);
  }
  bool OnSectionAssembled(std::span<const uint8_t> section, bool) override {
    if (Parser.generation_ == Parser.pushGeneration_) Parser.Dispatch(Pid, section);
    return false;
  }
  TSIParser& Parser;
  uint16_t Pid;
  TSectionAssembler Assembler;
};

TSIParser::TSIParser(TTableHandler handler) : handler_(std::move(handler)) {}
TSIParser::~TSIParser() = default;

void TSIParser::AddTable(uint16_t pid, uint8_t tableId) {
  pid &= 0x1FFF;
  auto& d = pids_[pid];
  if (!d) d = std::make_unique<TPidData>(*this, pid);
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
  // New assemblers: their counters start from zero with the parser's.
  for (auto& [pid, d] : pids_) {
    retired_.push_back(std::move(d));
    d = std::make_unique<TPidData>(*this, pid);
  }
  for (auto& [key, t] : tables_) t.Section.reset();
  stats_ = {};
}

void TSIParser::Clear() {
  Reset();
  tables_.clear();
  // A handler may clear the parser while a PID's assembler is working: keep
  // the assemblers alive until the next packet.
  for (auto& [pid, d] : pids_) retired_.push_back(std::move(d));
  pids_.clear();
}

TSIParserStats TSIParser::Stats() const {
  TSIParserStats s = stats_;
  auto add = [&s](const TSectionStats& a) {
    s.ErrorPackets += a.ErrorPackets;
    s.Unusable += a.Unusable;
    s.Duplicates += a.Duplicates;
    s.ContinuityGaps += a.ContinuityGaps;
    s.PointerPastEnd += a.PointerPastEnd;
    s.ShortSections += a.ShortSections;
    s.Incomplete += a.Truncated;
  };
  for (const auto& [pid, d] : pids_) add(d->Assembler.Stats());
  return s;
}

bool TSIParser::PushPacket(const uint8_t* p) {
  if (!retired_.empty() && depth_ == 0) retired_.clear();
  ++stats_.Packets;
  if (p[0] != kTsSyncByte) {
    ++stats_.NoSync;
    return false;
  }
  auto it = pids_.find(TsPid(p));
  if (it == pids_.end()) {
    ++stats_.Unregistered;
    return false;
  }
  TPidData& d = *it->second;
  const TSectionStats before = d.Assembler.Stats();
  const bool wasSynced = d.Assembler.Synced();
  pushGeneration_ = generation_;
  d.Assembler.PushPacket(p);
  // The payload was taken unless the assembler dropped the packet (counted)
  // or was waiting for a section start.
  const TSectionStats& after = d.Assembler.Stats();
  const bool dropped = after.ErrorPackets != before.ErrorPackets || after.Unusable != before.Unusable ||
                       after.Duplicates != before.Duplicates || after.PointerPastEnd != before.PointerPastEnd ||
                       (!TsPayloadStart(p) && (!wasSynced || after.ContinuityGaps != before.ContinuityGaps));
  return !dropped;
}

void TSIParser::Dispatch(uint16_t pid, std::span<const uint8_t> section) {
  ++stats_.Sections;
  auto it = tables_.find(Key(pid, section[0]));
  if (it == tables_.end() || !IsKnownTableId(section[0])) {
    ++stats_.UnknownTable;
    return;
  }
  const size_t declared = section.size() >= 3 ? (size_t(section[1] & 0x0F) << 8 | section[2]) + 3 : 0;
  if (declared > section.size()) {  // cut at the 4096-byte limit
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
