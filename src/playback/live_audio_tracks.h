#pragma once
// TAudioTrackList: the audio tracks of the playing service as the PMT lists
// them, read by the main window while the data thread replaces them.
//
// Threads: Update runs on the data thread (from the PMT watcher), the readers
// on the main thread; lock_ guards the entries and the current index.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "si/pmt_info.h"

namespace orvane {

struct TAudioTrack {
  std::string Name;      // display name (the language's name)
  std::string Language;  // three letters, lower case
  uint16_t Pid = 0;
  uint8_t Coding = 0;    // audio code (low nibble) | video code (high nibble)
};

class TAudioTrackList {
 public:
  // Language code -> display name; LanguageEnglishName when not set.
  using TNamer = std::function<std::string(const std::string& code)>;
  explicit TAudioTrackList(TNamer namer = {});

  // Replaces the entries with the tracks of `info`; the entry with
  // `playingPid` becomes current (-1 when none has it). Returns the count.
  int Update(const TPmtInfo& info, uint16_t playingPid);
  void Clear();

  int Count() const;
  std::optional<TAudioTrack> Entry(int index) const;
  std::vector<TAudioTrack> Entries() const;
  int Current() const;
  void SetCurrent(int index);

 private:
  TNamer namer_;
  mutable std::mutex lock_;
  std::vector<TAudioTrack> tracks_;
  int current_ = -1;
};

}  // namespace orvane
