#pragma once
// TLivePacketPath: the packet path of the live and file renderers, below the
// playback graph. It hands each chunk to the stream source, routes teletext
// and subtitle packets to their consumers, follows the service's PMT, keeps
// the audio track list and posts the audio track notification once per
// channel, and tells when the data stopped.
//
// Threads: ProcessPackets runs on the device data thread or the timeshift
// reader thread (never both at once: the renderer detaches the reader before
// it feeds from the device again). The wiring setters, SelectSubtitle and the
// readers run on the main thread. sinkLock_ (the renderer's subtitle lock)
// guards the teletext sink, the subtitle finder and the decoder; the track
// list has its own lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/main_queue.h"
#include "channels/tuning_record.h"
#include "playback/live_audio_tracks.h"
#include "playback/live_sinks.h"
#include "playback/ts_demuxer.h"
#include "si/pmt_parser.h"

namespace orvane {

class TTsFramer;

// What a channel's tuning record says about its streams.
struct TStreamFlags {
  bool HasAudio = false, AudioIsAc3 = false, AudioIsAac = false;
  bool HasVideo = false, VideoIsH264 = false, VideoIsHevc = false;
  bool HasTeletext = false;
};
TStreamFlags StreamFlags(const TTuningRecord& tuning);

// The stream source's setup for live playback: PIDs with their coding bits,
// default queue sizes, flags 0x100, never a blocking flag.
TDemuxSetup LiveStreamSetup(const TTuningRecord& tuning);
// Detection mask: 1 video (with video and detectVideo), 2 audio (detectAudio
// or AAC audio).
uint32_t DetectionMask(const TStreamFlags& flags, bool detectVideo, bool detectAudio);
// Audio codec family for re-rendering: AC-3, AAC or other (MPEG, SMPTE 302M).
enum class TAudioFamily { Other, Ac3, Aac };
TAudioFamily AudioFamily(uint8_t codingByte);

inline constexpr uint64_t kAudioTracksKnown = 1335;  // wParam of the notification
inline constexpr int64_t kNoDataMs = 1000;

class TLivePacketPath {
 public:
  using TNow = std::function<int64_t()>;  // milliseconds, steady
  // The stream source's Receive: false when it rejected the chunk (scrambled).
  using TReceive = std::function<bool(const uint8_t* data, size_t count)>;
  // Registers (on) or unregisters the renderer's packet callback for a PID.
  using TPidRouting = std::function<bool(uint16_t pid, bool on)>;

  // Starts the PMT watcher when the PMT PID is valid. The audio track
  // notification goes to `notifyWindow` through `queue` (none when null).
  TLivePacketPath(const TTuningRecord& tuning, IMainQueue* queue, ReceiverId notifyWindow, TNow now = {},
                  TAudioTrackList::TNamer namer = {});
  ~TLivePacketPath();
  TLivePacketPath(const TLivePacketPath&) = delete;
  TLivePacketPath& operator=(const TLivePacketPath&) = delete;

  // Wiring (main thread).
  void SetReceive(TReceive receive);
  void SetTeletextSink(ITeletextSink* sink);
  void SetSubtitleFinder(ISubtitleFinder* finder);
  void SetPidRouting(TPidRouting routing) { routing_ = std::move(routing); }
  bool SetPidRouting(uint16_t pid, bool on) { return routing_ && IsValidPID(pid) && routing_(pid, on); }

  // Data thread: chunks of packets. The framer passes over what is not a
  // packet (counted in SkippedBytes); a packet split across chunks is held
  // until its end arrives.
  void ProcessPackets(const uint8_t* data, size_t count);

  // No chunk for more than a second while running.
  bool NoData(bool running) const;
  bool Scrambled() const { return scrambled_.load(); }
  uint64_t PacketCount() const { return packets_.load(); }
  uint64_t SkippedBytes() const;

  // The channel record as playing now (SelectAudio replaces the audio part).
  TTuningRecord Tuning() const;
  void SetTuning(const TTuningRecord& tuning);
  TStreamFlags Flags() const;

  TAudioTrackList& AudioTracks() { return tracks_; }
  bool AudioTracksSent() const { return tracksSent_.load(); }
  // Data thread (from the PMT watcher); public for the file renderer.
  void PmtReceived(const TPmtInfo& info);
  int PmtCount() const { return pmtCount_.load(); }

  // Subtitles (main thread).
  int SubtitleCount() const;
  std::string SubtitleName(int index) const;
  int CurrentSubtitle() const { return currentSubtitle_; }
  // -1 turns subtitles off. False when the index is out of range or the
  // factory made no decoder (subtitles are then off).
  bool SelectSubtitle(int index, ISubtitleDecoderFactory* factory);

 private:
  TNow now_;
  IMainQueue* queue_;
  ReceiverId notify_;
  mutable std::mutex tuningLock_;
  TTuningRecord tuning_;
  std::atomic<uint16_t> audioPid_{0};
  uint16_t pmtPid_ = 0;
  uint16_t teletextPid_ = 0;
  TReceive receive_;
  TPidRouting routing_;
  TPMTParser pmtWatcher_;
  TAudioTrackList::TNamer namer_;
  TAudioTrackList tracks_;

  mutable std::mutex sinkLock_;
  ITeletextSink* teletext_ = nullptr;
  ISubtitleFinder* finder_ = nullptr;
  std::unique_ptr<ISubtitleSink> decoder_;
  uint16_t decoderPid_ = 0;
  int currentSubtitle_ = -1;

  std::atomic<int64_t> lastDataTick_{0};
  std::atomic<bool> scrambled_{false};
  std::atomic<bool> tracksSent_{false};
  std::atomic<int> pmtCount_{0};
  std::atomic<uint64_t> packets_{0};
  // The device hands over whole packets: in step from the first byte (sinkLock_).
  std::unique_ptr<TTsFramer> framer_;
};

}  // namespace orvane
