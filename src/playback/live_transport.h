#pragma once
// TLiveTransport: the transport of live playback with timeshift. It decides
// where the packet path is fed from (the device, or the timeshift reader
// chasing the file the device's packets are written to) and steers the graph
// through ILiveGraph: Run, Pause, Stop, SetPosition (a fraction of the file,
// 1 = live), Position, Times, SeekSeconds, and switching timeshift and its
// writing on and off. The live renderer drives its GStreamer graph with it.
//
// Threads: OnPacket runs on the device data thread; everything else on the
// main thread. The reader's callback runs on the reader thread; it is
// detached (and has returned) before the device feeds the path again.
#include <atomic>
#include <cstdint>
#include <string>

#include "playback/live_packet_path.h"
#include "playback/timeshift.h"

namespace orvane {

// The graph operations the transport needs.
class ILiveGraph {
 public:
  virtual ~ILiveGraph() = default;
  virtual bool RunGraph() = 0;
  virtual bool PauseGraph() = 0;
  virtual bool StopGraph() = 0;
  // The stream source's blocking mode: on while fed from the file.
  virtual void SetBlockingMode(bool on) = 0;
};

class TLiveTransport {
 public:
  enum TState { kStopped = 0, kPaused = 1, kRunning = 2 };

  TLiveTransport(TLivePacketPath& path, ILiveGraph& graph, std::string timeshiftFolder,
                 TTimeshift::TNow now = {});
  ~TLiveTransport();
  TLiveTransport(const TLiveTransport&) = delete;
  TLiveTransport& operator=(const TLiveTransport&) = delete;

  // Device data thread: one 188-byte packet. Always true.
  bool OnPacket(const uint8_t* packet);

  bool Run();
  // Starts timeshift when it is off and keeps the live position: playback
  // resumes with the packet that arrived at the moment of the pause.
  bool Pause();
  // With timeshift on the next Run plays from the start of the file; without
  // it the next Run plays live.
  bool Stop();
  // Below 1: that fraction of the file (kept 1 MiB before its end); 1 or
  // more: live. Runs again when it was running.
  bool SetPosition(double fraction);
  double Position() const;
  double Duration() const { return 1.0; }
  // Seconds: duration of the timeshift recording and the position in it.
  void Times(double& duration, double& position) const;
  bool SeekSeconds(double seconds);

  bool TimeshiftOn() const { return timeshift_.On(); }
  bool SetTimeshift(bool on);
  bool TimeshiftWriting() const { return timeshift_.Writing(); }
  bool SetTimeshiftWriting(bool on);
  bool PlayingFromFile() const { return playingFromFile_.load(); }
  int State() const { return state_; }
  int TimeshiftError() const { return timeshift_.ErrorCode(); }
  uint64_t DroppedPackets() const { return timeshift_.DroppedPackets(); }
  const TTimeshift& Timeshift() const { return timeshift_; }

 private:
  void Attach();
  void Detach();
  void FeedFromFile(bool on);

  TLivePacketPath& path_;
  ILiveGraph& graph_;
  TTimeshift timeshift_;
  std::atomic<bool> playingFromFile_{false};
  int state_ = kStopped;
};

}  // namespace orvane
