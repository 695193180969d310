/*
 * Chooses where the packet path is fed from: device packets always go to the timeshift file, and
 * they reach the path directly only while not playing from the file. Otherwise the timeshift
 * reader's callback feeds the path. Each transport operation detaches the reader and sets the
 * graph state before switching the feed and the source's blocking mode. state_ records the
 * transport's own state, which can be a pause while the graph is stopped.
 */
#include "playback/live_transport.h"

#include <algorithm>

namespace orvane {

TLiveTransport::TLiveTransport(TLivePacketPath& path, ILiveGraph& graph, std::string timeshiftFolder,
                               TTimeshift::TNow now)
    : path_(path), graph_(graph), timeshift_(std::move(timeshiftFolder), std::move(now)) {}

TLiveTransport::~TLiveTransport() {
  Detach();
  timeshift_.Stop();
}

bool TLiveTransport::OnPacket(const uint8_t* packet) {
  timeshift_.Append(packet, 188);
  // playingFromFile_ is atomic because it is read here on the device thread and set on the main
  // thread.
  if (!playingFromFile_) path_.ProcessPackets(packet, 188);
  return true;
}

void TLiveTransport::Attach() {
  if (auto* reader = timeshift_.Reader())
    reader->SetCallback([this](const uint8_t* data, size_t count) { path_.ProcessPackets(data, count); });
}

void TLiveTransport::Detach() {
  if (auto* reader = timeshift_.Reader()) reader->SetCallback({});
}

void TLiveTransport::FeedFromFile(bool on) {
  playingFromFile_ = on;
  graph_.SetBlockingMode(on);
}

bool TLiveTransport::Run() {
  // If timeshift was switched off, Run falls back to live.
  if (playingFromFile_ && !timeshift_.On()) FeedFromFile(false);  // no file to play from
  const bool ok = graph_.RunGraph();
  // The reader is attached only after the graph runs, so file packets never arrive at a graph that
  // is still stopped.
  if (playingFromFile_) Attach();
  state_ = kRunning;
  return ok;
}

bool TLiveTransport::Pause() {
  // With timeshift off, Pause tries to start it. If that fails, the graph is only paused and the
  // call returns false.
  if (!timeshift_.On() && !SetTimeshift(true)) {
    // Without a timeshift file the picture only holds still.
    graph_.PauseGraph();
    state_ = kPaused;
    return false;
  }
  bool ok;
  if (playingFromFile_) {
    Detach();
    ok = graph_.PauseGraph();
  } else {
    ok = graph_.PauseGraph();
    // Both calls are made even if the pause fails, and their results are combined.
    ok = graph_.StopGraph() && ok;
    // Resume where the live stream stands now, even while those packets are
    // still on their way to the disk.
    if (auto* reader = timeshift_.Reader()) reader->SeekExact(timeshift_.LiveEnd());
    FeedFromFile(true);
  }
  state_ = kPaused;
  return ok;
}

bool TLiveTransport::Stop() {
  Detach();
  const bool ok = graph_.StopGraph();
  state_ = kStopped;
  if (timeshift_.On()) {
    // Rewinds to the file's start, so the next Run plays the recording from its beginning.
    timeshift_.Reader()->Seek(0);
    FeedFromFile(true);
  } else {
    FeedFromFile(false);
  }
  return ok;
}

bool TLiveTransport::SetPosition(double fraction) {
  const bool wasRunning = state_ == kRunning;
  Detach();
  bool ok = graph_.StopGraph();
  if (fraction < 1.0 && timeshift_.On()) {
    // A negative fraction is clamped to 0. For example, 0.5 of a 100 MB file seeks to byte
    // 50,000,000.
    const double f = std::max(0.0, fraction);
    timeshift_.Reader()->Seek(static_cast<uint64_t>(f * static_cast<double>(timeshift_.FileSize())));
    FeedFromFile(true);
  } else {
    FeedFromFile(false);
  }
  if (wasRunning) {
    ok = Run() && ok;
  } else {
    state_ = kStopped;
  }
  return ok;
}

double TLiveTransport::Position() const {
  if (!playingFromFile_ || !timeshift_.On()) return 1.0;
  const uint64_t size = timeshift_.FileSize();
  // An empty file reports position 0 rather than dividing by zero.
  if (size == 0) return 0.0;
  return std::min(1.0, static_cast<double>(timeshift_.Reader()->Position()) / static_cast<double>(size));
}

void TLiveTransport::Times(double& duration, double& position) const {
  duration = timeshift_.DurationSeconds();
  position = duration * Position();
}

bool TLiveTransport::SeekSeconds(double seconds) {
  const double duration = timeshift_.DurationSeconds();
  // With no recorded duration there is nothing to seek in. For example, 30 s of 120 s gives
  // fraction 0.25.
  if (duration <= 0) return false;
  return SetPosition(seconds / duration);
}

bool TLiveTransport::SetTimeshift(bool on) {
  if (on == timeshift_.On()) return true;
  // Playback returns to live first, so the reader stops before the file is deleted.
  if (playingFromFile_) SetPosition(1.0);
  Detach();
  timeshift_.Stop();  // deletes the file
  if (!on) return true;
  return timeshift_.Start(path_.Flags().HasVideo);
}

bool TLiveTransport::SetTimeshiftWriting(bool on) {
  if (!on) {
    timeshift_.SetWriting(false);
    return true;
  }
  // A new session replaces the file: never keep reading the old one.
  if (playingFromFile_) SetPosition(1.0);
  Detach();
  return timeshift_.Start(path_.Flags().HasVideo);
}

}  // namespace orvane
