/*
 * Copies transport stream bytes from a producer into fixed-size blocks and passes full blocks, as
 * Write commands in a FIFO, to a writer thread that does the disk I/O. Open, Seek and Close travel
 * through the same FIFO, each preceded by the partly filled block, so the file sees data and
 * commands in call order. Written blocks return to a pool that grows up to the memory budget. When
 * no block is free, the producer drops whole packets. With a budget of 0 or less there is no
 * thread, and each command runs at once on the caller's thread.
 */
#include "playback/async_file_stream.h"

#include "platform/sys/thread.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace orvane {

namespace {

constexpr int kInitialBlocks = 4;

// Nice +1 gives the writer thread a lower priority than its creator; a refusal is ignored.
void LowerThreadPriority() { sys::AdjustThreadNice(+1); }

}  // namespace

TAsyncFileStream::TAsyncFileStream(int64_t memoryBudget, size_t blockSize)
    : memoryBudget_(memoryBudget),
      blockSize_(std::max(kStreamPacketSize, blockSize / kStreamPacketSize * kStreamPacketSize)) {
  if (Synchronous()) return;
  for (int i = 0; i < kInitialBlocks; ++i) {
    // The first block is allocated even beyond the budget, later ones only within it. A budget of
    // 1000 with 940-byte blocks yields one block.
    if (i > 0 && static_cast<int64_t>(allocated_ + blockSize_) > memoryBudget_) break;
    auto block = std::make_unique<TBlock>();
    block->Data = std::make_unique<uint8_t[]>(blockSize_);
    allocated_ += blockSize_;
    pool_.push_back(std::move(block));
  }
  thread_ = std::thread([this] { Run(); });
}

TAsyncFileStream::~TAsyncFileStream() {
  // Close queues the last block and a Close command. Run drains every queued command before it
  // checks terminate_, so that data is written before the join returns.
  Close();
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(commandLock_);
      terminate_ = true;
    }
    wakeUp_.notify_all();
    thread_.join();
  }
  // Needed in synchronous mode, where no thread closed the file; Reset on an empty descriptor does
  // nothing.
  DoClose();
}

size_t TAsyncFileStream::AllocatedBytes() const {
  std::lock_guard<std::mutex> lock(poolLock_);
  return allocated_;
}

std::unique_ptr<TAsyncFileStream::TBlock> TAsyncFileStream::TakeBlock() {
  std::lock_guard<std::mutex> lock(poolLock_);
  if (!pool_.empty()) {
    auto block = std::move(pool_.back());
    pool_.pop_back();
    return block;
  }
  // A new block is allocated only within the budget. nothrow turns an allocation failure into
  // nullptr, which Write treats as out of memory.
  if (static_cast<int64_t>(allocated_ + blockSize_) > memoryBudget_) return nullptr;
  auto block = std::make_unique<TBlock>();
  block->Data.reset(new (std::nothrow) uint8_t[blockSize_]);
  if (!block->Data) return nullptr;
  allocated_ += blockSize_;
  return block;
}

void TAsyncFileStream::Queue(TCommand cmd) {
  if (Synchronous()) {
    Execute(cmd);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(commandLock_);
    commands_.push_back(std::move(cmd));
  }
  wakeUp_.notify_one();
}

void TAsyncFileStream::QueueCurrent() {
  if (!current_) return;
  // An empty block needs no disk write and goes straight back to the pool.
  if (current_->Used == 0) {
    std::lock_guard<std::mutex> lock(poolLock_);
    pool_.push_back(std::move(current_));
    return;
  }
  TCommand cmd{TCmdKind::Write};
  cmd.Block = std::move(current_);
  Queue(std::move(cmd));
}

void TAsyncFileStream::Open(const std::string& fileName, TOpenMode mode) {
  std::lock_guard<std::mutex> lock(producerLock_);
  QueueCurrent();
  // The producer counters restart with each Open; the writer's counters reset when the Open
  // command runs.
  total_ = 0;
  accepted_ = 0;
  dropRest_ = 0;
  inPacket_ = 0;
  TCommand cmd{TCmdKind::Open};
  cmd.Name = fileName;
  cmd.Mode = mode;
  Queue(std::move(cmd));
}

void TAsyncFileStream::Close() {
  std::lock_guard<std::mutex> lock(producerLock_);
  QueueCurrent();
  Queue(TCommand{TCmdKind::Close});
}

void TAsyncFileStream::Seek(uint64_t offset) {
  std::lock_guard<std::mutex> lock(producerLock_);
  QueueCurrent();
  TCommand cmd{TCmdKind::Seek};
  cmd.Offset = offset;
  Queue(std::move(cmd));
}

void TAsyncFileStream::Flush() {
  {
    std::lock_guard<std::mutex> lock(producerLock_);
    QueueCurrent();
  }
  if (Synchronous()) return;
  std::unique_lock<std::mutex> lock(commandLock_);
  // Run notifies idle_ after it empties the FIFO. busy_ covers a command already taken from the
  // FIFO but still executing.
  idle_.wait(lock, [this] { return commands_.empty() && !busy_; });
}

bool TAsyncFileStream::Write(const uint8_t* data, size_t count) {
  std::lock_guard<std::mutex> lock(producerLock_);
  total_ += count;
  if (Synchronous()) {
    accepted_ += count;
    DoWrite(data, count);
    return true;
  }
  bool complete = true;
  while (count > 0) {
    if (dropRest_ > 0) {
      // Finish dropping a packet whose head was dropped in an earlier call.
      const size_t k = std::min(dropRest_, count);
      droppedBytes_ += k;
      dropRest_ -= k;
      // inPacket_ tracks the position inside the packet so that a drop ends exactly at a packet
      // boundary.
      inPacket_ = (inPacket_ + k) % kStreamPacketSize;
      data += k;
      count -= k;
      complete = false;
      continue;
    }
    if (!current_) current_ = TakeBlock();
    if (!current_) {
      // Out of memory: drop the rest, always up to the end of a packet. Block
      // boundaries fall on packet boundaries, so nothing half is left behind.
      droppedBytes_ += count;
      inPacket_ = (inPacket_ + count) % kStreamPacketSize;
      // Example: 100 bytes into a packet, 50 more bytes are dropped. inPacket_ becomes 150 and
      // dropRest_ 38, so the next call drops 38 bytes before it accepts data at a packet start.
      dropRest_ = inPacket_ == 0 ? 0 : kStreamPacketSize - inPacket_;
      return false;
    }
    const size_t k = std::min(count, blockSize_ - current_->Used);
    // Stamped when the first byte enters an empty block, for the age check below.
    if (current_->Used == 0) blockStart_ = std::chrono::steady_clock::now();
    std::memcpy(current_->Data.get() + current_->Used, data, k);
    current_->Used += k;
    accepted_ += k;
    inPacket_ = (inPacket_ + k) % kStreamPacketSize;
    data += k;
    count -= k;
    if (current_->Used == blockSize_) QueueCurrent();
  }
  const int age = maxBlockAgeMs_.load();
  // Queuing only when inPacket_ is 0 keeps every block ending on a packet boundary, which the drop
  // logic above relies on.
  if (age > 0 && current_ && current_->Used > 0 && inPacket_ == 0 &&
      std::chrono::steady_clock::now() - blockStart_ >= std::chrono::milliseconds(age))
    QueueCurrent();
  return complete;
}

void TAsyncFileStream::Execute(TCommand& cmd) {
  switch (cmd.Kind) {
    case TCmdKind::Open:
      DoOpen(cmd.Name, cmd.Mode);
      break;
    case TCmdKind::Write: {
      DoWrite(cmd.Block->Data.get(), cmd.Block->Used);
      cmd.Block->Used = 0;
      std::lock_guard<std::mutex> lock(poolLock_);
      const bool wasEmpty = pool_.empty();
      pool_.push_back(std::move(cmd.Block));
      // If the producer had used up the pool, one more block is added while the budget allows, so
      // the pool grows only when the producer runs out.
      if (wasEmpty && static_cast<int64_t>(allocated_ + blockSize_) <= memoryBudget_) {
        auto block = std::make_unique<TBlock>();
        block->Data.reset(new (std::nothrow) uint8_t[blockSize_]);
        if (block->Data) {
          allocated_ += blockSize_;
          pool_.push_back(std::move(block));
        }
      }
      break;
    }
    case TCmdKind::Close:
      DoClose();
      break;
    case TCmdKind::Seek:
      // filePos_ follows the file offset only when lseek succeeds; DoWrite aligns against it.
      if (fd_.Valid() && ::lseek(fd_.Get(), static_cast<off_t>(cmd.Offset), SEEK_SET) >= 0) filePos_ = cmd.Offset;
      break;
  }
}

void TAsyncFileStream::DoOpen(const std::string& name, TOpenMode mode) {
  // The counters are reset even when the open then fails, so old counts never mix with a new file.
  DoClose();
  written_ = 0;
  failedBytes_ = 0;
  writeError_ = 0;
  filePos_ = 0;
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
  if (mode == TOpenMode::Truncate) flags |= O_CREAT | O_TRUNC;
  sys::TUniqueFd fd(::open(name.c_str(), flags, 0644));
  if (!fd.Valid()) {
    errorCode_ = errno;
    return;
  }
  struct stat st {};
  // Existing mode also needs a regular file. Otherwise the descriptor closes on return and fd_
  // stays empty, so later writes count as failed.
  if (mode == TOpenMode::Existing && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    errorCode_ = EINVAL;
    return;
  }
  errorCode_ = 0;
  fd_ = std::move(fd);
}

void TAsyncFileStream::DoWrite(const uint8_t* data, size_t n) {
  if (!fd_.Valid()) {
    failedBytes_ += n;
    return;
  }
  size_t done = 0;
  int error = 0;
  while (done < n) {
    const ssize_t r = ::write(fd_.Get(), data + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (r == 0) {
      // A write returning 0 is treated as a full disk, so the loop cannot spin.
      error = ENOSPC;
      break;
    }
    done += static_cast<size_t>(r);
  }
  if (error == 0) {
    filePos_ += n;
    written_ += n;
    return;
  }
  // Keep the file aligned: cut a partly written packet off again.
  const uint64_t end = filePos_ + done;
  // Example: filePos_ 376, n 940, 300 bytes written. The end at 676 is cut back to 564, kept is
  // 188, and 752 bytes count as failed.
  const uint64_t aligned = end / kStreamPacketSize * kStreamPacketSize;
  if (aligned != end) {
    if (::ftruncate(fd_.Get(), static_cast<off_t>(aligned)) != 0) {
      // A device such as /dev/full cannot be truncated; nothing was kept there.
    }
    ::lseek(fd_.Get(), static_cast<off_t>(aligned), SEEK_SET);
  }
  const uint64_t kept = aligned > filePos_ ? aligned - filePos_ : 0;
  written_ += kept;
  failedBytes_ += n - kept;
  filePos_ = aligned;
  int expected = 0;
  // compare_exchange keeps only the first write error since the last open.
  writeError_.compare_exchange_strong(expected, error);
}

void TAsyncFileStream::DoClose() {
  fd_.Reset();
}

void TAsyncFileStream::Run() {
  LowerThreadPriority();
  std::unique_lock<std::mutex> lock(commandLock_);
  for (;;) {
    wakeUp_.wait(lock, [this] { return terminate_ || !commands_.empty(); });
    while (!commands_.empty()) {
      TCommand cmd = std::move(commands_.front());
      commands_.pop_front();
      busy_ = true;
      // The command lock is released during Execute so the producer can queue while the disk is
      // busy.
      lock.unlock();
      Execute(cmd);
      lock.lock();
      busy_ = false;
    }
    // Flush waiters are woken once the FIFO is empty.
    idle_.notify_all();
    if (terminate_) break;
  }
  done_ = true;
}

}  // namespace orvane
