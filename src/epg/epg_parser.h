#pragma once
// The guide parsers a device runs while it is tuned: TEPGParser for the DVB
// EIT (PID 0x12), TATSCEPGParser for the ATSC MGT and the EIT and ETT PIDs
// the MGT lists. Both assemble and check sections through TSIParser, turn
// each event into a TEPGClass and hand it to the guide store.
//
// A table version is taken as received only once one of its sections has
// passed the CRC check, so a damaged section is read again when it repeats.
// The per-table version records and the pending ATSC texts are bounded.
//
// Threads: packets arrive on the device's data thread, SetChannel and Stop on
// the thread that tunes. The parser's lock serialises both with the delivery
// to the store (lock order: parser, then store), so no event of the old
// channel reaches the store after Stop returns.
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channels/tuning_record.h"
#include "epg/epg_buffer.h"
#include "epg/premiere_portal.h"
#include "si/si_parser.h"

namespace orvane {

class TEventInformationSection;
class TMasterGuideSection;
class TATSCEventInformationSection;
class TExtendedTextSection;
class TSystemTimeSection;

struct TEPGParserStats {
  uint64_t Sections = 0;         // sections handled (CRC good, version new)
  uint64_t Events = 0;           // events handed to the store
  uint64_t Untitled = 0;         // events without a title, dropped
  uint64_t StoreErrors = 0;      // the store threw; the event is lost
  uint64_t VersionOverflow = 0;  // version records forgotten at their cap
  uint64_t NoChannel = 0;        // ATSC events of a source no channel carries
  uint64_t PendingDropped = 0;   // ATSC texts never matched, or over the cap
};

class TBaseEPGParser {
 public:
  explicit TBaseEPGParser(TEPGBuffer& store);
  virtual ~TBaseEPGParser();
  TBaseEPGParser(const TBaseEPGParser&) = delete;
  TBaseEPGParser& operator=(const TBaseEPGParser&) = delete;

  // Starts the parser for a tuned channel (stops it first).
  void SetChannel(const TTuningRecord& record);
  // Stops taking packets and forgets every version record.
  void Stop();
  bool Stopped() const;
  // One 188-byte packet; false while stopped.
  bool PushPacket(const uint8_t* packet);
  // The PIDs whose packets the parser wants now.
  virtual std::vector<uint16_t> Pids() const = 0;

  TEPGParserStats Stats() const;
  TSIParserStats SectionStats() const;

 protected:
  virtual void Started() {}
  virtual void ResetTables() {}
  // A new valid section of a registered table; called with the lock held.
  virtual void OnTable(TSITable& table) = 0;
  // Hands an event to the store; called with the lock held.
  void Deliver(const TEPGClass& e, uint32_t sourceMask);

  mutable std::mutex mutex_;
  bool stopped_ = true;
  TServiceKey key_;
  TTuningRecord record_{};
  TEPGBuffer& store_;
  TSIParser si_;
  TEPGParserStats stats_;
};

// DVB: EIT present/following and schedule of the actual and other streams.
class TEPGParser : public TBaseEPGParser {
 public:
  static constexpr size_t kMaxVersionEntries = 16384;

  TEPGParser(TEPGBuffer& store, uint16_t pid = 0x12, TPremierePortal* portal = nullptr);
  std::vector<uint16_t> Pids() const override { return {pid_}; }
  // Lets the present/following section of the service be taken again.
  void ForgetPresentFollowing(uint16_t sid, uint16_t tsid, uint16_t onid);
  size_t VersionEntries() const;

 protected:
  void Started() override;
  void ResetTables() override;
  void OnTable(TSITable& table) override;

 private:
  struct TVersionEntry {
    uint8_t Version = 255;
    std::bitset<256> Sections;
  };
  static uint64_t VersionKey(uint8_t tableId, uint16_t sid, uint16_t tsid, uint16_t onid) {
    return uint64_t(tableId) << 48 | uint64_t(sid) << 32 | uint64_t(tsid) << 16 | onid;
  }
  bool Wanted(std::span<const uint8_t> section);
  void OnSection(const TEventInformationSection& s);

  uint16_t pid_;
  TPremierePortal* portal_;
  std::map<uint64_t, TVersionEntry> versions_;
};

// Turns the text rules of the DVB event descriptors into the event's texts:
// long descriptions with their item lines, and the series rules that split
// a short text off a lone description. Exposed for tests.
void FinishDvbTexts(TEPGClass& e, const std::vector<TEPGText>& extendedTexts,
                    const std::vector<std::string>& itemLines);

}  // namespace orvane
