#pragma once
// TAsyncFileReader: a thread that reads one or more files in order and hands
// their contents to a callback, either whole buffers or (packet mode: packet
// size 188 or 192) one 188-byte TS packet at a time, cut by the program's
// packet framer (si/ts_framer.h; bytes passed over are counted). The last
// file may still be growing (a recording or timeshift file being written).
//
// Threads: Start/Stop/AddFile/SetNextFile/SetPosition run on the owner's
// thread; the callback runs on the reader thread. lock_ guards the file list.
// The thread waits for a growing file on a condition variable that Stop
// signals.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/main_queue.h"
#include "platform/sys/unique_fd.h"
#include "si/ts_framer.h"

namespace orvane {

constexpr uint32_t kMsgReaderNextFile = 33767;

class TAsyncFileReader {
 public:
  // length 0 = end of data (after the last file, when it no longer grows).
  using TCallback = std::function<void(const uint8_t* data, size_t length)>;

  // Opens fileName; IsValid() tells whether that worked. bufferSize is the
  // read size (at least two packets).
  TAsyncFileReader(const std::string& fileName, uint64_t startOffset, int packetSize, TCallback callback,
                   size_t bufferSize = kTsPacketSize * 512);
  ~TAsyncFileReader();  // stops and joins
  TAsyncFileReader(const TAsyncFileReader&) = delete;
  TAsyncFileReader& operator=(const TAsyncFileReader&) = delete;

  bool IsValid() const { return !files_.empty(); }
  const std::string& LastError() const { return error_; }

  void Start();
  // Stops the thread and waits for it (not from inside the callback).
  void Stop();
  // Asks the thread to stop without waiting (from inside the callback too).
  void RequestStop();
  bool Running() const { return running_; }
  bool Finished() const { return finished_; }

  bool AddFile(const std::string& fileName, uint64_t startOffset);
  bool SetNextFile(int fd, uint64_t offset);  // takes ownership of fd
  bool SetPosition(int fileIndex, uint64_t offset);
  uint64_t Position() const;                  // bytes read over all files
  int64_t FileTime() const { return fileTime_; }  // first file's time (s since epoch)
  int FileCount() const;
  uint64_t FileSize(int index) const;         // re-read for the last file
  bool Growing() const;
  // Packet mode: bytes passed over to find the packet grid (damage, a start
  // offset inside a packet).
  uint64_t SkippedBytes() const { return framer_.SkippedBytes(); }

  // Where message kMsgReaderNextFile (wParam = file index) goes; none by default.
  void SetNotify(IMainQueue* queue, ReceiverId receiver) { queue_ = queue; notify_ = receiver; }
  void SetEndNotification(bool on) { endNotify_ = on; }
  // How long the last file counts as still growing after it grew or was
  // last written (ms).
  void SetGrowGrace(int ms) { growGraceMs_ = ms; }

 private:
  struct TFile {
    sys::TUniqueFd Fd;
    uint64_t Start = 0;
    uint64_t Size = 0;
  };
  void Run();
  bool OpenFile(const std::string& name, uint64_t start, TFile& out);
  void RefreshLastSize() const;
  void WaitIdle(int ms);

  mutable std::mutex lock_;
  mutable std::vector<TFile> files_;
  int current_ = 0;
  uint64_t position_ = 0;  // total bytes consumed
  TFile next_;             // pending next file (no fd: none)
  int packetSize_;
  bool packetMode_;
  TCallback callback_;
  std::vector<uint8_t> buffer_;
  size_t held_ = 0;        // whole-buffer mode: bytes in buffer_
  TTsFramer framer_;       // packet mode (reader thread)
  std::string error_;
  int64_t fileTime_ = 0;
  mutable std::chrono::steady_clock::time_point lastGrowth_{};
  mutable bool grew_ = false;
  mutable std::chrono::system_clock::time_point lastMtime_{};
  int growGraceMs_ = 1500;
  bool endNotify_ = true;
  IMainQueue* queue_ = nullptr;
  ReceiverId notify_ = kNoReceiver;
  bool reposition_ = false;

  std::thread thread_;
  std::atomic<bool> running_{false}, stop_{false}, finished_{false};
  std::mutex waitLock_;
  std::condition_variable wake_;
};

}  // namespace orvane
