#pragma once
// TSubInfo, the subtitle finder: follows the PMT of the playing service and
// keeps its subtitle tracks and subtitle kind. DVB subtitles and BD graphics
// come from the PMT alone; for ISDB captions and ATSC closed captions it
// also looks into the candidate streams (at most 16 watched PIDs): the caption
// management data of an ISDB caption PES names the languages, the caption
// channels in the user data of MPEG-2 video name the ATSC tracks. Probes look
// only at the bytes a packet holds.
//
// Threads: PushPacket (and OnPid, OnTracksChanged from inside it) on the
// device data thread; GetTracks/Entries and Kind from any thread (the track
// list has the finder's own lock). Start and destruction on the owner's
// thread while no packet is being pushed.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "playback/live_sinks.h"
#include "si/si_section.h"
#include "subtitles/sub_types.h"

namespace orvane {

inline constexpr size_t kSubMaxProbes = 16;

struct TSubInfoStats {
  std::atomic<uint64_t> Pmts{0};            // PMT sections of our service
  std::atomic<uint64_t> OtherPrograms{0};   // PMT sections of other services
  std::atomic<uint64_t> ProbesRefused{0};   // a 17th candidate PID
  std::atomic<uint64_t> ProbePackets{0};
  std::atomic<uint64_t> ProbeDropped{0};    // duplicates, gaps, no payload, bad adaptation
};

class TSubInfo : public TPMTSection, public ISubtitleFinder {
 public:
  using TOnPid = std::function<void(TSubInfo& finder, uint16_t pid, bool on)>;
  TSubInfo(uint16_t pmtPid, bool acceptCaptions, TOnPid onPid, uint16_t programNumber);
  ~TSubInfo() override;

  void Start(uint16_t pmtPid, uint16_t programNumber, bool acceptCaptions);
  // Packets of the PMT PID and of watched PIDs; others are ignored.
  bool PushPacket(const uint8_t* packet);
  TSubInfoArray GetTracks() const;
  TSubKind Kind() const { return kind_.load(); }
  uint16_t ProgramNumberFollowed() const { return programNumber_; }
  std::vector<uint16_t> WatchedPids() const;
  const TSubInfoStats& Stats() const { return stats_; }
  // Data thread: the track list changed.
  std::function<void()> OnTracksChanged;

  // ISubtitleFinder.
  void OnSubtitlePacket(const uint8_t* packet) override { PushPacket(packet); }
  std::vector<TSubtitleEntry> Entries() const override;

  // The probes' decoders, on whole buffers (public for tests and fuzzing).
  // Caption management data in an ISDB caption PES: calls add(tag + 1, code, dmf).
  static void ProbeCaptionManagement(std::span<const uint8_t> pes,
                                     const std::function<void(uint32_t key, const char* lang, uint8_t dmf)>& add);
  // ATSC cc_data in a user data structure ("GA94" ...): calls add(channel).
  static void ProbeCcData(std::span<const uint8_t> userData, const std::function<void(uint32_t channel)>& add);

 private:
  struct TProbe {
    uint16_t Pid = 0;
    bool Synced = false;
    uint8_t LastCC = 255;
    size_t Fill = 0, Expected = 0;
    int Zeros = 0;
    bool ExpectCode = false, Collecting = false;
    std::array<uint8_t, 1024> Buffer{};
  };
  bool OnPmt(std::span<const uint8_t> section);
  void Watch(uint16_t pid);
  void UnwatchAll();
  void AddTrack(const TSubTrack& track);
  void ClearTracks();
  void PushProbe(TProbe& probe, const uint8_t* packet);
  void ScanUserData(TProbe& probe, const uint8_t* payload, size_t size);

  TOnPid onPid_;
  uint16_t programNumber_ = 0;
  uint16_t pmtPid_ = 0;
  bool acceptCaptions_ = true;
  std::atomic<TSubKind> kind_{TSubKind::None};
  uint8_t pmtVersion_ = 255;
  uint16_t captionVideoPid_ = 0;
  mutable std::mutex lock_;
  TSubInfoArray tracks_;
  std::vector<std::unique_ptr<TProbe>> probes_;
  TSubInfoStats stats_;
};

}  // namespace orvane
