#pragma once
// A channel: a TV or radio service (or a network stream or file) with its
// tuning record and its audio tracks. A main channel holds itself as track 0
// and owns one further TBaseChannel per additional audio track; a track owns
// only its APID, codec byte, flags, volume, audio channel, language and name,
// everything else is copied from the main channel.
//
// Names, roots and categories are UTF-8 in memory; the channel list file
// converts them to and from its 8-bit code page.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/tuning_record.h"

namespace orvane {

// 64-bit channel identity and its text form "<decimal id>|<name>".
int64_t ChannelID(const TTuningRecord& rec);
std::string ChannelIDString(int64_t id, std::string_view name);

struct TParsedChannelID {
  int64_t ID = 0;
  std::string Name;
};
TParsedChannelID ParseChannelIDString(std::string_view text);

// The parts of a ChannelID as a search uses them.
struct TChannelIDParts {
  uint16_t SID = 0;
  uint16_t APID = 0;       // 13 bits
  uint8_t TypePlusOne = 0; // 3 bits, 0 = any type
  uint16_t TID = 0;
  uint16_t Position = 0;   // 13 bits
  uint8_t VideoMarker = 0; // 3 bits
};
TChannelIDParts SplitChannelID(int64_t id);

// Service key: SID, TID, NID and tuner type + 1. Compare is NOT a strict weak
// ordering (a zero type byte or a zero NID matches anything on a tie), so it
// must not drive std::set/std::sort; TChannelList keeps its index sorted by
// Primary() only and applies Compare within a run of equal primaries.
struct TServiceKey {
  uint16_t SID = 0;
  uint16_t TID = 0;
  uint16_t NID = 0;
  uint8_t TypePlusOne = 0;
  uint8_t Zero = 0;

  uint32_t Primary() const { return uint32_t(SID) + uint32_t(TID) * 65536u; }
  // <0, 0, >0 with the tie rules described above.
  static int Compare(const TServiceKey& a, const TServiceKey& b);
};
TServiceKey ServiceKeyOf(const TTuningRecord& rec);

class TBaseChannel {
 public:
  TBaseChannel();  // record all zero, Number -1, texts "unknown", no tracks
  // Main channel or track from stored data. Without a parent the channel adds
  // itself as track 0; with a parent it is left for the parent to add.
  TBaseChannel(const TTuningRecord& rec, std::string root, std::string category, std::string name,
               TBaseChannel* parent);
  // Copy: Number, record, texts; holds itself as track 0 and a copy of each
  // further track of the source.
  TBaseChannel(const TBaseChannel& other);
  TBaseChannel& operator=(const TBaseChannel&) = delete;
  ~TBaseChannel();

  const std::string& Name() const { return name_; }
  const std::string& Category() const { return category_; }
  const std::string& Root() const { return root_; }
  void SetName(std::string name);
  void SetCategory(std::string category);  // also into every further track
  void SetRoot(std::string root);          // also into every further track

  // Tracks. Index 0 is the main channel itself.
  int SubChannelCount() const;
  TBaseChannel* SubChannel(int i);
  const TBaseChannel* SubChannel(int i) const;
  // Makes this channel its own parent and track 0 (no effect when it is).
  void AddSelfAsTrack();
  // Adds a track (or merges it into the track with the same APID, which keeps
  // its own Volume, Audiochannel and EPGFlag). Returns the stored track.
  TBaseChannel* AddSubChannel(std::unique_ptr<TBaseChannel> track);
  // Copies the main record into tracks 1..n after it changed.
  void UpdateSubChannels();
  bool DeleteSubChannel(int i);  // i >= 1
  bool SwapSubChannels(int i, int j);
  int FindSubChannelByAPID(uint16_t apid) const;  // index or -1
  bool HasSubChannelNamed(std::string_view name) const;
  bool HasAC3() const;

  int64_t ChannelID() const { return orvane::ChannelID(Rec); }
  std::string ChannelIDString() const { return orvane::ChannelIDString(ChannelID(), name_); }
  TServiceKey ServiceKey() const { return ServiceKeyOf(Rec); }
  bool IsEncrypted() const { return orvane::IsEncrypted(Rec); }
  int ServiceKind() const { return orvane::ServiceKind(Rec); }
  uint8_t EPGFlag() const { return Rec.EPGFlag; }
  bool IsMainChannel() const { return Parent == this; }

  TTuningRecord Rec;
  int32_t Number = -1;
  TBaseChannel* Parent = nullptr;  // main channel; itself once it is track 0
  uint8_t Matched = 0;             // transient mark of the PMT update

 private:
  void CopyMainInto(TBaseChannel& track, bool keepVideoType) const;

  std::string name_ = "unknown";
  std::string category_ = "unknown";
  std::string root_ = "unknown";
  bool selfIsTrack0_ = false;
  std::vector<std::unique_ptr<TBaseChannel>> tracks_;  // tracks 1..n
};

}  // namespace orvane
