#pragma once
// TATSCEPGParser: the ATSC guide (A/65). The MGT on PID 0x1FFB names the PIDs
// of the event tables (EIT) and of their extended texts (ETT); the parser
// asks its device for those PIDs, follows MGT versions, and turns events and
// texts into guide events. Start times are GPS seconds: the GPS-UTC offset of
// the stream's STT is taken off (18 s until an STT says otherwise).
//
// Channels: an event belongs to the channel whose network id slot holds the
// event's source_id on the tuned transport stream. The owner gives the
// look-up (the program's reads its channel list under that list's lock); a
// parser without one uses the stream's own virtual channel table.
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "channels/channel_list.h"
#include "epg/epg_parser.h"

namespace orvane {

class TATSCEPGParser : public TBaseEPGParser {
 public:
  static constexpr size_t kMaxPids = 128;
  static constexpr size_t kMaxVersionEntries = 16384;
  static constexpr size_t kMaxPending = 4096;
  static constexpr uint8_t kDefaultGpsUtcOffset = 18;

  // (source_id, transport stream id, tuner type) -> the channel's key.
  using TChannelLookup = std::function<std::optional<TServiceKey>(uint16_t sourceId, uint16_t tid, uint8_t tunerType)>;
  // Asks the device to add (true) or drop (false) a PID.
  using TPidRequest = std::function<void(uint16_t pid, bool add)>;

  TATSCEPGParser(TEPGBuffer& store, TChannelLookup lookup = {}, TPidRequest pidRequest = {});
  std::vector<uint16_t> Pids() const override;
  size_t PendingTexts() const;
  uint8_t GpsUtcOffset() const;

 protected:
  void Started() override { Clear(); }
  void ResetTables() override;
  void OnTable(TSITable& table) override;

 private:
  struct TSectionMap {
    uint8_t Version = 255;
    std::bitset<256> Sections;
  };
  struct TPidEntry {
    bool IsEit = true;
    uint8_t MgtVersion = 255;
    bool Seen = false;
    std::map<uint32_t, TSectionMap> Tables;  // EIT: source_id; ETT: tid_ext << 16 | event_id
  };
  void Clear();
  bool Wanted(std::span<const uint8_t> s, uint16_t pid);
  void OnMgt(const TMasterGuideSection& s);
  void OnEit(const TATSCEventInformationSection& s);
  void OnEtt(const TExtendedTextSection& s);
  std::optional<TServiceKey> Channel(uint16_t sourceId);
  TSectionMap& Record(TPidEntry& p, uint32_t key);

  TChannelLookup lookup_;
  TPidRequest pidRequest_;
  uint8_t mgtVersion_ = 255;
  uint8_t gpsUtcOffset_ = kDefaultGpsUtcOffset;
  std::map<uint16_t, TPidEntry> pids_;
  std::map<std::pair<uint16_t, uint16_t>, std::string> pending_;  // (source_id, event_id) -> tagged text
  std::map<uint16_t, std::pair<uint16_t, uint16_t>> vct_;         // source_id -> (program, channel TSID)
};

// The program's look-up: a channel with that source in its network id slot,
// on the transport stream and tuner type, read under the list's lock.
TATSCEPGParser::TChannelLookup ChannelListLookup(const TChannelList& list, std::mutex& listLock);

}  // namespace orvane
