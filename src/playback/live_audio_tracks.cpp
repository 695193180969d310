/*
 * Builds the audio track list from a PMT snapshot and hands it to readers under one mutex. Update
 * does all per-track work (lower-casing the language, naming it, packing the coding byte) on a
 * local vector before taking lock_, so readers wait only for the swap. Every reader returns
 * copies, so no reference to the entries outlives the lock.
 */
#include "playback/live_audio_tracks.h"

#include <algorithm>
#include <cctype>

#include "si/text/languages.h"

namespace orvane {

TAudioTrackList::TAudioTrackList(TNamer namer) : namer_(std::move(namer)) {
  // An empty namer falls back to LanguageEnglishName, so Update can always call namer_.
  if (!namer_) namer_ = [](const std::string& code) { return LanguageEnglishName(code); };
}

int TAudioTrackList::Update(const TPmtInfo& info, uint16_t playingPid) {
  std::vector<TAudioTrack> tracks;
  int current = -1;
  // The clamp keeps a negative or oversized AudioCount within 0..kMaxPmtTracks before the
  // per-track arrays are indexed.
  const int count = std::clamp(info.AudioCount, 0, kMaxPmtTracks);
  for (int i = 0; i < count; ++i) {
    TAudioTrack t;
    for (char c : info.AudioLanguages[i]) {
      // The language field may be NUL-terminated before its end; characters after the terminator
      // are ignored.
      if (c == 0) break;
      t.Language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    t.Name = namer_(t.Language);
    t.Pid = info.AudioPids[i];
    // Example: audio type 0x03 and video type 0x1B give (0x03) | (0x10) = 0x13.
    t.Coding = static_cast<uint8_t>((info.AudioTypes[i] & 0x0F) | (info.VideoType & 0xF0));
    // When several tracks share the playing PID, the first one becomes current.
    if (t.Pid == playingPid && current < 0) current = i;
    tracks.push_back(std::move(t));
  }
  std::lock_guard<std::mutex> lock(lock_);
  tracks_ = std::move(tracks);
  current_ = current;
  return static_cast<int>(tracks_.size());
}

void TAudioTrackList::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  tracks_.clear();
  current_ = -1;
}

int TAudioTrackList::Count() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(tracks_.size());
}

std::optional<TAudioTrack> TAudioTrackList::Entry(int index) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (index < 0 || index >= static_cast<int>(tracks_.size())) return std::nullopt;
  return tracks_[index];
}

std::vector<TAudioTrack> TAudioTrackList::Entries() const {
  std::lock_guard<std::mutex> lock(lock_);
  return tracks_;
}

int TAudioTrackList::Current() const {
  std::lock_guard<std::mutex> lock(lock_);
  return current_;
}

void TAudioTrackList::SetCurrent(int index) {
  std::lock_guard<std::mutex> lock(lock_);
  // -1 is accepted as "no current track"; any other out-of-range index is silently ignored.
  if (index >= -1 && index < static_cast<int>(tracks_.size())) current_ = index;
}

}  // namespace orvane
