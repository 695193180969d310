#pragma once
// TRecorder: copies the packets of a list of PIDs, unchanged and in arrival
// order, into a transport stream file through a TAsyncFileStream, and counts
// continuity errors per PID.
//
// Threads and locks: PushPacket runs on the device's data thread (inside the
// device's lock), AddPid on that thread too (from a new PMT) or on the main
// thread; Start, Stop and the counters on the main thread. lock_ guards the
// PID list, the continuity counters and the writer pointer; Stop clears
// `accepting_` before it takes the lock, so no packet enters afterwards, and
// closes the writer (which waits for the disk) only after releasing it: the
// data thread never waits for the disk, only for a copy into a block.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "playback/async_file_stream.h"
#include "recording/pid_list.h"

namespace orvane {

// Block sizes: services with video, radio (so that audio reaches the disk
// promptly). The writer rounds them down to whole packets.
inline constexpr size_t kRecordVideoBlockSize = 524288;
inline constexpr size_t kRecordRadioBlockSize = 24576;
// What the scheduler gives a recording to hold in blocks.
inline constexpr int64_t kRecordMemoryBudget = 104857600;

class TRecorder {
 public:
  TRecorder() = default;
  ~TRecorder();  // Stop
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;

  // Bytes the writer may hold in blocks; read by Start. A budget below two
  // blocks is raised to two: a recorder never writes on the data thread.
  void SetMemoryBudget(int64_t bytes) { memoryBudget_ = bytes; }
  int64_t MemoryBudget() const { return memoryBudget_; }

  // Takes the list (PIDs past kMaxRecordingPids are left out and counted),
  // chooses the block size, creates the writer and opens the file: Existing
  // for a file the caller made (CreateRecordingFile), Truncate otherwise.
  // A failed open shows later through HasFileError (the writer opens on its
  // own thread). Stops a recording in progress first.
  void Start(const TPidList& pids, const std::string& fileName,
             TAsyncFileStream::TOpenMode mode = TAsyncFileStream::TOpenMode::Truncate);
  // Appends a PID (last continuity counter none) unless it is listed; false
  // when it was not added (listed, invalid, or the list is full: counted).
  bool AddPid(uint16_t pid, uint8_t kind);
  // One 188-byte packet; returns whether the recorder was accepting. A
  // packet of an unlisted PID is ignored (and counted).
  bool PushPacket(const uint8_t* packet);
  // Stops taking packets, closes the file once everything queued is on disk
  // and keeps the writer's final counts.
  void Stop();

  // A writer exists and its open or a write failed.
  bool HasFileError() const;
  // errno of the open, else of the first failed write; 0 when none. Kept
  // after Stop until the next Start.
  int FileError() const;
  // Called once per Start, on the thread that first sees the writer's error
  // (the data thread, from PushPacket). It must not block: post a message.
  void SetFileErrorHandler(std::function<void(int error)> handler) { onFileError_ = std::move(handler); }

  bool Accepting() const { return accepting_.load(); }
  bool Recording() const { return recording_.load(); }
  const std::string& FileName() const { return fileName_; }
  // The writer's block size (whole packets); 0 before the first Start.
  size_t BlockSize() const { return blockSize_; }

  // The list with the packets taken per PID.
  struct TPidCount {
    TPidInfo Pid;
    uint64_t Packets = 0;
  };
  std::vector<TPidCount> Pids() const;
  uint64_t CcErrors() const { return ccErrors_.load(); }
  uint64_t Packets() const { return packets_.load(); }         // handed to the writer
  uint64_t IgnoredPackets() const { return ignored_.load(); }  // PIDs not listed
  uint64_t RefusedPids() const { return refusedPids_.load(); }
  // Whole packets the writer dropped for lack of memory, and those that did
  // not reach the disk because a write failed (live while recording, final
  // after Stop).
  uint64_t DroppedPackets() const;
  uint64_t FailedPackets() const;
  // Bytes on disk: the size of the finished file after Stop.
  uint64_t BytesWritten() const;

 private:
  int WriterError() const;  // lock_ held

  int64_t memoryBudget_ = kRecordMemoryBudget;
  std::atomic<bool> accepting_{false};
  std::atomic<bool> recording_{false};
  std::string fileName_;
  size_t blockSize_ = 0;
  std::function<void(int)> onFileError_;

  mutable std::mutex lock_;
  TPidList pids_;                  // capacity reserved: no allocation on the data thread
  std::vector<uint8_t> lastCc_;    // 255: none yet
  std::vector<uint64_t> pidPackets_;
  std::unique_ptr<TAsyncFileStream> writer_;
  bool errorReported_ = false;

  std::atomic<uint64_t> ccErrors_{0}, packets_{0}, ignored_{0}, refusedPids_{0};
  // The writer's counts, kept at Stop.
  uint64_t finalDropped_ = 0, finalFailed_ = 0, finalBytes_ = 0;
  int finalError_ = 0;
};

}  // namespace orvane
