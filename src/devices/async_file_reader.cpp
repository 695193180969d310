/*
 * Reads a chain of regular files on a background thread and passes their bytes to the callback,
 * either as full buffers or, in packet mode, as single 188-byte packets cut by the framer. The
 * constructor and AddFile open files into files_. SetNextFile parks one descriptor in next_, which
 * Run appends once the listed files run dry. SetPosition picks a file and offset and sets
 * reposition_ so the thread drops what it holds. lock_ guards files_, current_, position_, next_
 * and reposition_ between the owner and the reader thread, while waitLock_ and wake_ let
 * RequestStop cut short the idle wait on a growing file.
 */
#include "devices/async_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane {

TAsyncFileReader::TAsyncFileReader(const std::string& fileName, uint64_t startOffset, int packetSize,
                                   TCallback callback, size_t bufferSize)
    : packetSize_(packetSize),
      packetMode_(packetSize == kTsPacketSize || packetSize == kTsPacketSize + 4),
      callback_(std::move(callback)),
      framer_(packetMode_ ? static_cast<size_t>(packetSize) : static_cast<size_t>(kTsPacketSize)) {
  // Packet mode keeps room for at least four packets (752 bytes for 188, 768 for 192), and
  // whole-buffer mode for at least 4096 bytes, so a bufferSize of 0 still gives a usable buffer.
  const size_t minSize = packetMode_ ? size_t(packetSize) * 4 : 4096;
  buffer_.resize(std::max(bufferSize, minSize));
  TFile f;
  if (OpenFile(fileName, startOffset, f)) {
    struct stat st {};
    if (fstat(f.Fd.Get(), &st) == 0) fileTime_ = st.st_mtim.tv_sec;
    // The start offset is clamped to the file size, so position_ begins at the byte actually
    // sought to. A failed seek is only recorded in error_: the file is still added and IsValid
    // stays true.
    if (lseek(f.Fd.Get(), static_cast<off_t>(std::min(startOffset, f.Size)), SEEK_SET) < 0)
      error_ = std::strerror(errno);
    position_ = std::min(startOffset, f.Size);
    files_.push_back(std::move(f));
  }
}

TAsyncFileReader::~TAsyncFileReader() { Stop(); }

// Fills out only on success. On failure error_ names the file and the reason, and out is left
// untouched.
bool TAsyncFileReader::OpenFile(const std::string& name, uint64_t start, TFile& out) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  sys::TUniqueFd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) {
    error_ = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = name + ": not a regular file";
    return false;
  }
  // Clears O_NONBLOCK once the file is known to be regular, so the reads in Run behave as ordinary
  // blocking reads.
  fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  out.Fd = std::move(fd);
  out.Start = start;
  out.Size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool TAsyncFileReader::AddFile(const std::string& name, uint64_t start) {
  TFile f;
  if (!OpenFile(name, start, f)) return false;
  // As in the constructor, the start is clamped to the file size, but here a failed seek drops the
  // file.
  if (lseek(f.Fd.Get(), static_cast<off_t>(std::min(start, f.Size)), SEEK_SET) < 0) return false;
  std::lock_guard<std::mutex> g(lock_);
  files_.push_back(std::move(f));
  return true;
}

// Only one pending file is kept, so a second call before Run takes the first replaces it. Start
// keeps the offset as given, while the seek uses the offset clamped to the size.
bool TAsyncFileReader::SetNextFile(int fdIn, uint64_t offset) {
  sys::TUniqueFd fd(fdIn);
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  lseek(fd.Get(), static_cast<off_t>(std::min<uint64_t>(offset, st.st_size)), SEEK_SET);
  std::lock_guard<std::mutex> g(lock_);
  next_ = TFile{std::move(fd), offset, static_cast<uint64_t>(st.st_size)};
  return true;
}

// Runs under lock_ from FileSize, Growing and SetPosition. Only a rise in size counts as growth; a
// smaller size just lowers Size. The nanosecond mtime feeds the second test in Growing.
void TAsyncFileReader::RefreshLastSize() const {
  if (files_.empty()) return;
  TFile& f = files_.back();
  struct stat st {};
  if (fstat(f.Fd.Get(), &st) != 0) return;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > f.Size) {
    grew_ = true;
    lastGrowth_ = std::chrono::steady_clock::now();
  }
  f.Size = size;
  lastMtime_ = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                     std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

uint64_t TAsyncFileReader::FileSize(int index) const {
  std::lock_guard<std::mutex> g(lock_);
  if (index < 0 || index >= static_cast<int>(files_.size())) return 0;
  if (index == static_cast<int>(files_.size()) - 1) RefreshLastSize();
  return files_[index].Size;
}

bool TAsyncFileReader::Growing() const {
  std::lock_guard<std::mutex> g(lock_);
  RefreshLastSize();
  // Grown while we read it, or written to just now (a recording that has not
  // grown since we opened it yet).
  const auto grace = std::chrono::milliseconds(growGraceMs_);
  // With the default 1500 ms, a file that grew 1 s ago counts as growing, and so does one whose
  // mtime is 1.2 s old even if it has not grown since it was opened.
  return (grew_ && std::chrono::steady_clock::now() - lastGrowth_ < grace) ||
         std::chrono::system_clock::now() - lastMtime_ < grace;
}

int TAsyncFileReader::FileCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(files_.size());
}

uint64_t TAsyncFileReader::Position() const {
  std::lock_guard<std::mutex> g(lock_);
  return position_;
}

bool TAsyncFileReader::SetPosition(int index, uint64_t offset) {
  std::lock_guard<std::mutex> g(lock_);
  if (index < 0 || index >= static_cast<int>(files_.size())) return false;
  if (index == static_cast<int>(files_.size()) - 1) RefreshLastSize();
  TFile& f = files_[index];
  offset = std::min(offset, f.Size);
  // Example with packet size 192: offset 1000 becomes 1000 - 1000 % 192 = 960, so reading restarts
  // on a packet boundary.
  if (packetMode_) offset -= offset % static_cast<uint64_t>(packetSize_);
  if (lseek(f.Fd.Get(), static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  current_ = index;
  uint64_t total = 0;
  // position_ is the sum of the earlier files' sizes plus the offset. With sizes 1000 and 2000,
  // index 1 and offset 500 in whole-buffer mode, it is 1500.
  for (int i = 0; i < index; ++i) total += files_[i].Size;
  position_ = total + offset;
  reposition_ = true;  // the thread drops what it holds
  finished_ = false;
  return true;
}

void TAsyncFileReader::Start() {
  // Files must be open before the thread runs, because Run indexes files_[current_]. A previous
  // thread that has already left Run is joined before a new one starts.
  if (running_ || files_.empty()) return;
  if (thread_.joinable()) thread_.join();
  stop_ = false;
  finished_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TAsyncFileReader::RequestStop() {
  stop_ = true;
  // The notify happens under waitLock_, so a thread between testing stop_ in WaitIdle's predicate
  // and going to sleep cannot miss it.
  std::lock_guard<std::mutex> g(waitLock_);
  wake_.notify_all();
}

void TAsyncFileReader::Stop() {
  RequestStop();
  // From the reader thread itself the join is skipped, since a thread cannot join itself; that
  // thread ends once Run sees stop_.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  running_ = false;
}

void TAsyncFileReader::WaitIdle(int ms) {
  std::unique_lock<std::mutex> g(waitLock_);
  wake_.wait_for(g, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void TAsyncFileReader::Run() {
  // Packets go to the callback until a stop is asked for; the rest of a
  // chunk is then dropped with the thread.
  auto deliver = [this](const uint8_t* packet) {
    if (!stop_) callback_(packet, kTsPacketSize);
  };
  while (!stop_) {
    int fd;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (reposition_) {
        reposition_ = false;
        held_ = 0;
        framer_.Reset();
      }
      fd = files_[current_].Fd.Get();
    }
    // The framer keeps partial packets itself, so packet mode reads into the whole buffer each
    // time. Whole-buffer mode appends after held_, so the callback gets only full buffers until
    // the end of data.
    const size_t room = packetMode_ ? buffer_.size() : buffer_.size() - held_;
    ssize_t n = read(fd, buffer_.data() + (packetMode_ ? 0 : held_), room);
    // Other read errors fall through to the same handling as end of file.
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      {
        std::lock_guard<std::mutex> g(lock_);
        // position_ counts bytes read, not bytes delivered, so framer leftovers and held_ are
        // already included.
        position_ += static_cast<uint64_t>(n);
      }
      if (packetMode_) {
        framer_.Feed(std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(n)), deliver);
        continue;
      }
      held_ += static_cast<size_t>(n);
      if (held_ == buffer_.size()) {
        callback_(buffer_.data(), held_);
        held_ = 0;
      }
      continue;
    }
    // Nothing read: next file, pending file, growing file or the end.
    bool moved = false;
    int index = -1;
    {
      std::lock_guard<std::mutex> g(lock_);
      // A file reached here was already seeked to its start offset by AddFile or SetNextFile.
      if (current_ + 1 < static_cast<int>(files_.size())) {
        ++current_;
        moved = true;
      } else if (next_.Fd.Valid()) {
        files_.push_back(std::move(next_));
        next_ = TFile{};
        ++current_;
        moved = true;
      }
      index = current_;
    }
    if (moved) {
      if (queue_ && notify_ != kNoReceiver) queue_->Post(notify_, kMsgReaderNextFile, static_cast<uint64_t>(index));
      continue;
    }
    // While the last file still grows, or end notification is off, the thread polls every 50 ms;
    // RequestStop ends the wait early.
    if (Growing() || !endNotify_) {
      WaitIdle(50);
      continue;
    }
    // End of data: what is left, then length 0.
    if (packetMode_) {
      framer_.Flush(deliver);
    } else if (held_ > 0) {
      callback_(buffer_.data(), held_);
    }
    held_ = 0;
    // After a stop no end marker is sent.
    if (stop_) break;
    callback_(nullptr, 0);
    bool again;
    {
      std::lock_guard<std::mutex> g(lock_);
      // SetPosition called from inside the end-marker callback sets reposition_ and clears
      // finished_, so the loop resumes reading from the new place.
      again = reposition_;  // the callback asked to go on from another place
    }
    if (!again) {
      finished_ = true;
      break;
    }
  }
  // Cleared on every exit, so Start can run the thread again.
  running_ = false;
}

}  // namespace orvane
