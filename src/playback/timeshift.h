#pragma once
// Timeshift: live packets are written to "Timeshift.ts" by a TAsyncFileStream
// and played back from it by a TTimeshiftReader that chases the growing file.
//
// The file lives in a folder of Orvane's own, made fresh for each timeshift
// session under the timeshift path ("orvane-timeshift-XXXXXX", mode 0700), so
// that Orvane never truncates or deletes a file it did not create: removal
// checks that the file is still the one it created (device and inode).
//
// Threads: TTimeshift's Start/Stop/SetWriting/Attach/Detach/Seek run on the
// owner's (main) thread; Append on the device data thread, which only ever
// copies into the writer's memory blocks (writerLock_ is held for that copy
// and for swapping the writer pointer, never across disk I/O or a join). The
// reader's callback runs on the reader thread.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback/async_file_stream.h"

namespace orvane {

inline constexpr const char* kTimeshiftFileName = "Timeshift.ts";
inline constexpr uint64_t kTimeshiftTailReserve = 1 << 20;  // kept before the end by a seek
inline constexpr size_t kTimeshiftUnitVideo = 128 * kStreamPacketSize;  // 24064
inline constexpr size_t kTimeshiftUnitAudio = 32 * kStreamPacketSize;   // 6016
inline constexpr int64_t kTimeshiftBudgetVideo = 2 << 20;
inline constexpr size_t kTimeshiftBlockVideo = 512 << 10;
// Radio writes on the writer thread too (the data thread never waits for the
// disk), with a smaller budget.
// The reader is never more than this behind the writer (a partly filled
// block goes to the disk after it).
inline constexpr int kTimeshiftMaxBlockAgeMs = 100;
inline constexpr int64_t kTimeshiftBudgetAudio = 512 << 10;
inline constexpr size_t kTimeshiftBlockAudio = 8 * kTimeshiftUnitAudio;  // 48128

// The folder timeshift files go under: the setting [Recorder] "TimshiftPath"
// ("\" separators allowed; a leading "\" means the program folder), or
// `defaultFolder` when it is empty. The result ends with "/".
std::string TimeshiftFolder(const std::string& setting, const std::string& programFolder,
                            const std::string& defaultFolder);

// One timeshift file: a fresh private folder under `baseFolder` with an empty
// "Timeshift.ts" in it. Remove (and the destructor) deletes the file only when
// it is still the file created here, and the folder only when it is empty.
class TTimeshiftFile {
 public:
  TTimeshiftFile() = default;
  ~TTimeshiftFile() { Remove(); }
  TTimeshiftFile(const TTimeshiftFile&) = delete;
  TTimeshiftFile& operator=(const TTimeshiftFile&) = delete;

  // False with ErrorCode set (errno) when the folder or file cannot be made.
  bool Create(const std::string& baseFolder);
  void Remove();
  bool Exists() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }
  int ErrorCode() const { return errorCode_; }

 private:
  std::string folder_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int errorCode_ = 0;
};

// Reads a growing file in units of `unit` bytes on a thread of lowered
// priority and passes each complete unit to the callback; while no complete
// unit is there it waits 50 ms and tries again. Without a callback it waits.
class TTimeshiftReader {
 public:
  using TCallback = std::function<void(const uint8_t* data, size_t count)>;

  TTimeshiftReader(const std::string& fileName, size_t unit);
  ~TTimeshiftReader();
  TTimeshiftReader(const TTimeshiftReader&) = delete;
  TTimeshiftReader& operator=(const TTimeshiftReader&) = delete;

  bool IsValid() const { return fd_ >= 0; }
  int ErrorCode() const { return errorCode_; }
  size_t Unit() const { return unit_; }

  // Attaches (or with an empty callback detaches) the consumer. A partly read
  // unit is discarded. When it returns, the old callback is not running and
  // will not run again; never call it from inside the callback.
  void SetCallback(TCallback callback);
  bool Attached() const;
  // Moves to `offset`, kept at least kTimeshiftTailReserve before the current
  // end of the file (0 when the file is smaller) and aligned down to a packet.
  void Seek(uint64_t offset);
  // Moves to `offset` aligned down to a packet, even past the current end:
  // the reader then waits until the writer got there (resume after pause).
  void SeekExact(uint64_t offset);
  uint64_t Position() const { return position_.load(); }
  uint64_t FileSize() const;
  uint64_t UnitsDelivered() const { return units_.load(); }

 private:
  void Run();

  const size_t unit_;
  int fd_ = -1;
  int errorCode_ = 0;
  mutable std::mutex lock_;  // callback, position and the partial unit
  TCallback callback_;
  std::vector<uint8_t> buffer_;
  size_t have_ = 0;
  std::atomic<uint64_t> position_{0};
  std::atomic<uint64_t> units_{0};
  std::mutex waitLock_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A timeshift session: the file, its writer and its reader, and the ticks of
// the start and the end of writing. `now` gives milliseconds (steady).
class TTimeshift {
 public:
  using TNow = std::function<int64_t()>;
  explicit TTimeshift(std::string baseFolder, TNow now = {});
  ~TTimeshift();
  TTimeshift(const TTimeshift&) = delete;
  TTimeshift& operator=(const TTimeshift&) = delete;

  // Creates the file, the writer (on its own thread, a smaller budget for
  // radio) and the reader without a callback; writing is on. False (and
  // nothing set up) when the file cannot be created; see ErrorCode.
  bool Start(bool hasVideo);
  // Frees reader and writer and deletes the file.
  void Stop();
  bool On() const { return reader_ != nullptr; }
  bool Writing() const { return writing_.load(); }
  // On restarts the session (a new file); off stops writing and keeps the file.
  void SetWriting(bool on);
  int ErrorCode() const { return errorCode_; }
  const std::string& Path() const { return file_.Path(); }

  // Device data thread: appends packets while writing.
  void Append(const uint8_t* data, size_t count);
  // Waits until everything appended so far is in the file (owner's thread).
  void Flush();
  bool WritesOnThread() const;

  TTimeshiftReader* Reader() const { return reader_.get(); }
  // Bytes of the live end: everything accepted by the writer so far.
  uint64_t LiveEnd() const;
  uint64_t FileSize() const { return reader_ ? reader_->FileSize() : 0; }
  uint64_t DroppedPackets() const;  // memory drops and failed writes
  int WriteError() const;
  // Duration (s) from the start of writing to its end (or now).
  double DurationSeconds() const;
  int64_t StartTick() const { return startTick_; }
  int64_t EndTick() const { return endTick_; }
  bool HasVideo() const { return hasVideo_; }

 private:
  std::string baseFolder_;
  TNow now_;
  bool hasVideo_ = true;
  TTimeshiftFile file_;
  mutable std::mutex writerLock_;
  std::unique_ptr<TAsyncFileStream> writer_;
  std::unique_ptr<TTimeshiftReader> reader_;
  std::atomic<bool> writing_{false};
  uint64_t droppedBefore_ = 0;  // counts of writers already freed
  int64_t startTick_ = 0;
  int64_t endTick_ = 0;
  int errorCode_ = 0;
};

}  // namespace orvane
