/*
 * Packs a tuning record into a 64-bit channel id and back, reads and writes the "id|name" text
 * form, orders service keys, and implements TBaseChannel, which owns its audio tracks. A top-level
 * channel counts itself as sub-channel 0, so SubChannel indexes start at the main channel and
 * owned tracks follow; CopyMainInto keeps each track's tuning in step with the main channel while
 * the track keeps its own audio fields.
 */
#include "channels/base_channel.h"

#include <charconv>
#include <utility>

namespace orvane {

int64_t ChannelID(const TTuningRecord& rec) {
  // SID 100, tuner type 1, APID 257 gives 100 + 65536*(2*8192+257) = 1090584676: SID in bits 0-15,
  // APID in 16-28, type+1 in 29-31, as SplitChannelID reads them.
  uint32_t lo = rec.SID + 65536u * ((uint32_t(rec.TunerType + 1) * 8192u + rec.APID) % 65536u);
  uint32_t marker = (rec.Flags & kFlagVideo) ? 1 : 2;
  // StreamID fills bits 32-47, the 13-bit orbital position 48-60, and the marker (1 with video, 2
  // without) 61-63.
  uint32_t hi = rec.StreamID + 65536u * ((marker * 8192u + (rec.OrbitalPos & 8191u)) % 65536u);
  return int64_t((uint64_t(hi) << 32) | lo);
}

std::string ChannelIDString(int64_t id, std::string_view name) {
  std::string s = std::to_string(id);
  s += '|';
  s += name;
  return s;
}

// Text not starting with a number, or a number followed by anything but '|', becomes the name
// only; "123|ABC" gives id 123 and name "ABC".
TParsedChannelID ParseChannelIDString(std::string_view text) {
  TParsedChannelID out;
  if (text.empty()) return out;
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc()) {
    out.Name = std::string(text);
    return out;
  }
  size_t used = size_t(end - text.data());
  if (used < text.size()) {
    if (text[used] != '|') {
      out.Name = std::string(text);
      return out;
    }
    out.Name = std::string(text.substr(used + 1));
  }
  // When the top 32 bits read as a negative int32, only the low word is kept: -1 becomes
  // 4294967295.
  if (int32_t(uint64_t(id) >> 32) < 0) id = int64_t(uint64_t(id) & 0xFFFFFFFFu);
  out.ID = id;
  return out;
}

TChannelIDParts SplitChannelID(int64_t id) {
  uint64_t u = uint64_t(id);
  TChannelIDParts p;
  p.SID = uint16_t(u & 0xFFFF);
  p.APID = uint16_t((u >> 16) & 0x1FFF);
  p.TypePlusOne = uint8_t((u >> 29) & 7);
  p.TID = uint16_t((u >> 32) & 0xFFFF);
  p.Position = uint16_t((u >> 48) & 0x1FFF);
  p.VideoMarker = uint8_t((u >> 61) & 7);
  return p;
}

int TServiceKey::Compare(const TServiceKey& a, const TServiceKey& b) {
  uint32_t pa = a.Primary(), pb = b.Primary();
  if (pa != pb) return pa < pb ? -1 : 1;
  // A zero type byte (unknown tuner type) matches any type.
  bool typesEqual = a.TypePlusOne == 0 || b.TypePlusOne == 0 || a.TypePlusOne == b.TypePlusOne;
  if (!typesEqual) return a.TypePlusOne < b.TypePlusOne ? -1 : 1;
  // A zero network id on either side also matches any, so keys differing only there compare equal.
  if (a.NID != 0 && b.NID != 0 && a.NID != b.NID) return a.NID < b.NID ? -1 : 1;
  return 0;
}

TServiceKey ServiceKeyOf(const TTuningRecord& rec) {
  TServiceKey k;
  k.SID = rec.SID;
  k.TID = rec.StreamID;
  k.NID = rec.NetworkID;
  k.TypePlusOne = uint8_t(rec.TunerType + 1);
  return k;
}

TBaseChannel::TBaseChannel() = default;

TBaseChannel::TBaseChannel(const TTuningRecord& rec, std::string root, std::string category, std::string name,
                           TBaseChannel* parent)
    : Rec(rec), Parent(parent), name_(std::move(name)), category_(std::move(category)), root_(std::move(root)) {
  if (Rec.Group > 7) Rec.Group = 0;
  // A top-level channel becomes its own Parent and track 0.
  if (!parent) AddSelfAsTrack();
}

TBaseChannel::TBaseChannel(const TBaseChannel& other)
    : Rec(other.Rec),
      Number(other.Number),
      Parent(other.Parent),
      name_(other.name_),
      category_(other.category_),
      root_(other.root_) {
  // The copy becomes its own track 0 and gets fresh one-level copies of the tracks, parented to
  // the copy.
  AddSelfAsTrack();
  for (const auto& t : other.tracks_) {
    auto copy = std::make_unique<TBaseChannel>();
    copy->Rec = t->Rec;
    copy->Number = t->Number;
    copy->name_ = t->name_;
    copy->category_ = t->category_;
    copy->root_ = t->root_;
    copy->Parent = this;
    tracks_.push_back(std::move(copy));
  }
}

TBaseChannel::~TBaseChannel() = default;

void TBaseChannel::SetName(std::string name) {
  if (name != name_) name_ = std::move(name);
}

void TBaseChannel::SetCategory(std::string category) {
  if (category == category_) return;
  category_ = std::move(category);
  for (auto& t : tracks_) t->category_ = category_;
}

void TBaseChannel::SetRoot(std::string root) {
  if (root == root_) return;
  root_ = std::move(root);
  for (auto& t : tracks_) t->root_ = root_;
}

int TBaseChannel::SubChannelCount() const { return (selfIsTrack0_ ? 1 : 0) + int(tracks_.size()); }

const TBaseChannel* TBaseChannel::SubChannel(int i) const {
  if (i < 0) return nullptr;
  if (selfIsTrack0_) {
    if (i == 0) return this;
    --i;
  }
  return size_t(i) < tracks_.size() ? tracks_[size_t(i)].get() : nullptr;
}

TBaseChannel* TBaseChannel::SubChannel(int i) {
  return const_cast<TBaseChannel*>(std::as_const(*this).SubChannel(i));
}

void TBaseChannel::AddSelfAsTrack() {
  if (selfIsTrack0_) return;
  selfIsTrack0_ = true;
  Parent = this;
  Rec.Flags &= uint8_t(~kFlagSubChannel);
}

void TBaseChannel::CopyMainInto(TBaseChannel& track, bool keepVideoType) const {
  if (&track == this) return;
  const TTuningRecord own = track.Rec;
  track.Rec = Rec;
  track.Rec.APID = own.APID;
  track.Rec.Flags = own.Flags;
  track.Rec.Volume = own.Volume;
  track.Rec.Audiochannel = own.Audiochannel;
  track.Rec.Language = own.Language;
  if (keepVideoType) {
    // The track keeps its audio type and follows the main channel's video type.
    track.Rec.AC3 = uint8_t((own.AC3 & 0x0F) | (Rec.AC3 & 0xF0));
    track.Rec.Flags = uint8_t((own.Flags & ~kFlagEncrypted) | (Rec.Flags & kFlagEncrypted));
  } else {
    track.Rec.AC3 = own.AC3;
  }
  track.Rec.Flags |= kFlagSubChannel;
  track.root_ = root_;
  track.category_ = category_;
  track.Number = Number;
  track.Parent = const_cast<TBaseChannel*>(this);
}

TBaseChannel* TBaseChannel::AddSubChannel(std::unique_ptr<TBaseChannel> track) {
  if (!track) return nullptr;
  AddSelfAsTrack();
  // A match, possibly the main channel, keeps its volume, audio channel and EPG flag, takes the
  // new record and name, and the passed object is destroyed.
  int found = FindSubChannelByAPID(track->Rec.APID);
  TBaseChannel* stored;
  if (found < 0) {
    stored = track.get();
    tracks_.push_back(std::move(track));
  } else {
    stored = SubChannel(found);
    const uint8_t volume = stored->Rec.Volume, audioChannel = stored->Rec.Audiochannel, epg = stored->Rec.EPGFlag;
    stored->Rec = track->Rec;
    stored->Rec.Volume = volume;
    stored->Rec.Audiochannel = audioChannel;
    stored->Rec.EPGFlag = epg;
    stored->name_ = track->name_;
    track.reset();
  }
  if (stored == this) {
    Rec.Flags &= uint8_t(~kFlagSubChannel);
  } else {
    CopyMainInto(*stored, false);
  }
  return stored;
}

void TBaseChannel::UpdateSubChannels() {
  for (auto& t : tracks_) CopyMainInto(*t, true);
}

bool TBaseChannel::DeleteSubChannel(int i) {
  // The main channel cannot be deleted; with it as track 0, i=2 erases tracks_[1].
  if (i < 1) return false;
  size_t at = size_t(i - (selfIsTrack0_ ? 1 : 0));
  if (at >= tracks_.size()) return false;
  tracks_.erase(tracks_.begin() + std::ptrdiff_t(at));
  return true;
}

bool TBaseChannel::SwapSubChannels(int i, int j) {
  TBaseChannel* a = SubChannel(i);
  TBaseChannel* b = SubChannel(j);
  if (!a || !b || a == b) return false;
  // Only records and names change places; the flags are then fixed so whatever sits at index 0 is
  // not marked as a sub-channel.
  std::swap(a->Rec, b->Rec);
  std::swap(a->name_, b->name_);
  TBaseChannel* first = SubChannel(0);
  for (TBaseChannel* t : {a, b}) {
    if (t == first)
      t->Rec.Flags &= uint8_t(~kFlagSubChannel);
    else
      t->Rec.Flags |= kFlagSubChannel;
  }
  return true;
}

int TBaseChannel::FindSubChannelByAPID(uint16_t apid) const {
  for (int i = 0, n = SubChannelCount(); i < n; ++i)
    if (SubChannel(i)->Rec.APID == apid) return i;
  return -1;
}

bool TBaseChannel::HasSubChannelNamed(std::string_view name) const {
  if (SubChannelCount() == 0) return name_ == name;
  for (int i = 0, n = SubChannelCount(); i < n; ++i)
    if (SubChannel(i)->name_ == name) return true;
  return false;
}

bool TBaseChannel::HasAC3() const {
  if (SubChannelCount() == 0) return AudioType(Rec) == kAudioAC3;
  for (int i = 0, n = SubChannelCount(); i < n; ++i)
    if (AudioType(SubChannel(i)->Rec) == kAudioAC3) return true;
  return false;
}

}  // namespace orvane
