#pragma once
// TSIParser: collects the sections of several PIDs and table ids at once and
// hands each accepted one, decoded, to its owner: the guide parsers (DVB EIT,
// ATSC PSIP) and orvane-cli's table dump.
//
// The owner registers (PID, table_id) pairs; packets of registered PIDs go to
// one section assembler per PID (TSectionAssembler, short sections taken,
// sections of up to 4096 bytes). A complete section is dispatched when its
// (PID, table_id) is registered, it is current (or a short section) and the
// owner's filter accepts it: the section object is created and checked
// (length, CRC where the table has one, fields inside the section) first,
// and only a valid one replaces the table's previous section and reaches the
// table handler. A bad section never destroys a good one. Every packet or
// section not taken is counted by reason.
//
// Threads: no lock inside; the owner serialises PushPacket, AddTable,
// RemoveTable and Reset.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "si/section_assembler.h"
#include "si/tables/base_section.h"

namespace orvane {

// One registered (PID, table_id) and its last decoded section.
struct TSITable {
  uint16_t Pid = 0;
  uint8_t TableId = 0;
  uint32_t Key = 0;  // PID * 65536 + table_id
  std::unique_ptr<TBaseSection> Section;
};

// Counters; every packet and section that is not taken is counted once.
struct TSIParserStats {
  uint64_t Packets = 0;          // packets offered
  uint64_t NoSync = 0;           // first byte not 0x47
  uint64_t ErrorPackets = 0;     // transport_error_indicator set
  uint64_t Unusable = 0;         // scrambled, no payload, adaptation field past the packet
  uint64_t Unregistered = 0;     // PID not registered
  uint64_t Duplicates = 0;       // repeated continuity counter
  uint64_t ContinuityGaps = 0;   // lost packets: section in progress discarded
  uint64_t PointerPastEnd = 0;   // pointer_field beyond the packet
  uint64_t Incomplete = 0;       // a section cut off by the next section start
  uint64_t ShortSections = 0;    // section_length too small for any section: the PID waits for a new start
  uint64_t Sections = 0;         // complete sections assembled
  uint64_t NotCurrent = 0;       // current_next_indicator 0
  uint64_t Filtered = 0;         // refused by the owner's filter
  uint64_t UnknownTable = 0;     // (PID, table_id) not registered, or no class for it
  uint64_t Truncated = 0;        // longer than the 4096-byte limit (cut there)
  uint64_t LengthErrors = 0;     // section_length impossible for the table
  uint64_t CrcErrors = 0;
  uint64_t Malformed = 0;        // fields or loops past the section's end
  uint64_t HandlerErrors = 0;    // the filter or handler threw
  uint64_t Dispatched = 0;       // valid sections handed to the table handler
};

class TSIParser {
 public:
  static constexpr size_t kMaxSection = 4096;

  // Called with each table whose section was replaced by a new valid one.
  using TTableHandler = std::function<void(TSITable& table)>;
  // Decides whether a complete section (bytes and PID) is decoded at all;
  // empty = accept every section.
  using TSectionFilter = std::function<bool(std::span<const uint8_t> section, uint16_t pid)>;

  explicit TSIParser(TTableHandler handler = {});
  ~TSIParser();
  TSIParser(const TSIParser&) = delete;
  TSIParser& operator=(const TSIParser&) = delete;

  TSectionFilter SectionFilter;
  // CRC checking of decoded sections (on by default).
  bool CheckCrc = true;

  void AddTable(uint16_t pid, uint8_t tableId);
  void RemoveTable(uint16_t pid, uint8_t tableId);
  // Feeds one 188-byte packet; true when its payload was taken.
  bool PushPacket(const uint8_t* packet);
  bool PushPacket(std::span<const uint8_t> packet) {
    return packet.size() >= 188 && PushPacket(packet.data());
  }
  // Forgets every PID's assembly state and every table's last section;
  // zeroes the counters.
  void Reset();
  // Reset, and forgets every registration.
  void Clear();

  // The parser's counters with those of every PID's assembler.
  TSIParserStats Stats() const;
  // Packets without sync byte (the error counter).
  uint64_t ErrorCount() const { return stats_.NoSync; }
  // The registered tables, by key.
  const std::map<uint32_t, TSITable>& Tables() const { return tables_; }
  const TSITable* Table(uint16_t pid, uint8_t tableId) const;

 private:
  struct TPidData;
  void Dispatch(uint16_t pid, std::span<const uint8_t> section);
  bool Registered(uint16_t pid, uint8_t tableId) const { return tables_.count(Key(pid, tableId)) != 0; }
  static uint32_t Key(uint16_t pid, uint8_t tableId) { return uint32_t(pid) << 16 | tableId; }

  TTableHandler handler_;
  std::map<uint16_t, std::unique_ptr<TPidData>> pids_;
  std::vector<std::unique_ptr<TPidData>> retired_;  // cleared while a handler ran
  uint64_t generation_ = 0;                         // Reset / Clear count
  uint64_t pushGeneration_ = 0;                     // generation_ when the packet came in
  int depth_ = 0;                                   // handlers running
  std::map<uint32_t, TSITable> tables_;
  TSIParserStats stats_;
};

}  // namespace orvane
