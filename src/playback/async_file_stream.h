#pragma once
// TAsyncFileStream: writes a transport stream to a file on a thread of its own
// so that the producer (a device data thread) never waits for the disk. Used
// by timeshift and by the recorder.
//
// Data travels in blocks whose size is a whole number of 188-byte packets.
// When the memory budget is used up the producer drops whole packets only
// (counted in DroppedPackets), so the file never loses its packet alignment.
// A failed or short write (disk full, file too large) is recorded in
// WriteError, the file is cut back to the last whole packet and the packets
// that did not reach the disk are counted in FailedPackets.
//
// Threads: Write runs on the producer thread; Open, Seek, Close, Flush and the
// destructor on the owner's thread (they may be the same thread). The command
// FIFO and the block pool have a lock each; neither is held during disk I/O.
// A memory budget of 0 or less writes synchronously on the caller's thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/unique_fd.h"

namespace orvane {

// Bytes of one transport stream packet: the writer's unit of loss.
inline constexpr size_t kStreamPacketSize = 188;

class TAsyncFileStream {
 public:
  enum class TOpenMode {
    Truncate,  // create or truncate (a new recording)
    Existing,  // an existing regular file, not truncated, never through a symlink
  };

  // blockSize is rounded down to whole packets (at least one packet).
  TAsyncFileStream(int64_t memoryBudget, size_t blockSize);
  // Closes the file and joins the thread; runs no main-thread messages.
  ~TAsyncFileStream();
  TAsyncFileStream(const TAsyncFileStream&) = delete;
  TAsyncFileStream& operator=(const TAsyncFileStream&) = delete;

  // Queue the partly filled block first, then the command.
  void Open(const std::string& fileName, TOpenMode mode = TOpenMode::Truncate);
  void Close();
  void Seek(uint64_t offset);
  // Producer side; never blocks on the disk. Returns false when bytes were dropped.
  bool Write(const uint8_t* data, size_t count);
  // Queues the partly filled block and waits until every queued command ran.
  void Flush();
  // A block that has held data this long (ms) is queued at the next packet
  // boundary even when not full, so that a reader of the growing file is
  // never a whole block behind (timeshift). 0 (default): only full blocks.
  void SetMaxBlockAge(int ms) { maxBlockAgeMs_ = ms; }

  bool Synchronous() const { return memoryBudget_ <= 0; }
  size_t BlockSize() const { return blockSize_; }
  // errno of a failed open, 0 otherwise.
  int ErrorCode() const { return errorCode_.load(); }
  // errno of the first failed write since the last open, 0 otherwise.
  int WriteError() const { return writeError_.load(); }
  // Bytes handed to Write since the last open (dropped ones included).
  uint64_t Total() const { return total_.load(); }
  // Bytes accepted into blocks since the last open: the file offset the next
  // packet will have once everything queued is written.
  uint64_t Accepted() const { return accepted_.load(); }
  // Bytes on disk since the last open.
  uint64_t Written() const { return written_.load(); }
  uint64_t DroppedPackets() const { return droppedBytes_.load() / kStreamPacketSize; }
  uint64_t FailedPackets() const { return failedBytes_.load() / kStreamPacketSize; }
  size_t AllocatedBytes() const;

 private:
  struct TBlock {
    std::unique_ptr<uint8_t[]> Data;
    size_t Used = 0;
  };
  enum class TCmdKind { Open, Write, Close, Seek };
  struct TCommand {
    explicit TCommand(TCmdKind kind) : Kind(kind) {}
    TCmdKind Kind;
    std::unique_ptr<TBlock> Block;
    std::string Name;
    TOpenMode Mode = TOpenMode::Truncate;
    uint64_t Offset = 0;
  };

  std::unique_ptr<TBlock> TakeBlock();
  void Queue(TCommand cmd);
  void QueueCurrent();
  void Execute(TCommand& cmd);
  void DoOpen(const std::string& name, TOpenMode mode);
  void DoWrite(const uint8_t* data, size_t n);
  void DoClose();
  void Run();

  const int64_t memoryBudget_;
  const size_t blockSize_;

  std::mutex commandLock_;
  std::deque<TCommand> commands_;
  bool terminate_ = false;
  bool busy_ = false;
  std::condition_variable wakeUp_;
  std::condition_variable idle_;

  mutable std::mutex poolLock_;
  std::vector<std::unique_ptr<TBlock>> pool_;
  size_t allocated_ = 0;

  // Producer state, guarded by producerLock_ (Open and Close queue the
  // partly filled block from the owner's thread).
  std::mutex producerLock_;
  std::unique_ptr<TBlock> current_;
  size_t dropRest_ = 0;  // bytes of a partly dropped packet still to drop
  size_t inPacket_ = 0;  // offset within the current input packet
  std::atomic<int> maxBlockAgeMs_{0};
  std::chrono::steady_clock::time_point blockStart_{};

  // Writer state (writer thread, or the caller when synchronous).
  sys::TUniqueFd fd_;
  uint64_t filePos_ = 0;

  std::atomic<int> errorCode_{0};
  std::atomic<int> writeError_{0};
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> droppedBytes_{0};
  std::atomic<uint64_t> failedBytes_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace orvane
