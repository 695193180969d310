/*
 * Implements a timeshift session. TimeshiftFolder resolves the folder setting. TTimeshiftFile
 * makes a private mkdtemp folder holding an exclusively created file, and remembers its device and
 * inode so that Remove deletes only that file. TTimeshiftReader polls the growing file with pread
 * on its own thread and hands whole units to a callback under its lock. TTimeshift creates the
 * file, then the asynchronous writer, then the reader; it publishes the writer under writerLock_
 * last, so Append on the data thread sees either no writer or a ready one. Stop and SetWriting
 * take the writer out under the lock and destroy it outside.
 */
#include "playback/timeshift.h"

#include "platform/sys/thread.h"
#include "common/clock.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvane {

namespace {

void LowerThreadPriority() { sys::AdjustThreadNice(+1); }

// Rounds down to a whole packet of kStreamPacketSize bytes; with 188-byte packets, 1000 becomes
// 940.
uint64_t AlignDown(uint64_t v) { return v / kStreamPacketSize * kStreamPacketSize; }

}  // namespace

// Backslashes become slashes, and a leading backslash makes the path relative to the program
// folder. That folder's trailing slash is dropped first, so the setting "\ts" with program folder
// "/opt/app/" gives "/opt/app/ts/".
std::string TimeshiftFolder(const std::string& setting, const std::string& programFolder,
                            const std::string& defaultFolder) {
  std::string path;
  if (setting.empty()) {
    path = defaultFolder;
  } else {
    path = setting;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (setting[0] == '\\') {
      std::string prog = programFolder;
      if (!prog.empty() && prog.back() == '/') prog.pop_back();
      path = prog + path;
    }
  }
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// ---------------------------------------------------------------------------

bool TTimeshiftFile::Create(const std::string& baseFolder) {
  // Remove first deletes any previous session's file. mkdtemp fills in the XXXXXX in place and
  // creates the folder with mode 0700.
  Remove();
  errorCode_ = 0;
  std::string base = baseFolder.empty() ? std::string("./") : baseFolder;
  if (base.back() != '/') base += '/';
  std::string tmpl = base + "orvane-timeshift-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    errorCode_ = errno;
    return false;
  }
  const std::string path = tmpl + "/" + kTimeshiftFileName;
  // O_EXCL with O_NOFOLLOW makes the open fail if anything, including a symlink, already exists at
  // the path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // errno is saved before close, unlink and rmdir can change it; a half-made file and the folder
    // are removed.
    errorCode_ = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    }
    ::rmdir(tmpl.c_str());
    return false;
  }
  ::close(fd);
  folder_ = tmpl;
  path_ = path;
  // The device and inode are recorded for the identity check in Remove.
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return true;
}

void TTimeshiftFile::Remove() {
  if (path_.empty()) return;
  struct stat st {};
  // lstat does not follow a symlink put in place of the file, so only the same regular file is
  // unlinked.
  if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlink(path_.c_str());
  ::rmdir(folder_.c_str());  // only succeeds when nothing else was put there
  // The members are cleared even when deletion failed, so Exists turns false.
  path_.clear();
  folder_.clear();
}

// ---------------------------------------------------------------------------

TTimeshiftReader::TTimeshiftReader(const std::string& fileName, size_t unit)
    : unit_(std::max(kStreamPacketSize, unit / kStreamPacketSize * kStreamPacketSize)), buffer_(unit_) {
  // The unit was rounded to whole packets of at least one packet (1000 becomes 940, 100 becomes
  // 188). The thread starts only if the open succeeded; otherwise IsValid is false.
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    errorCode_ = errno;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

TTimeshiftReader::~TTimeshiftReader() {
  stop_ = true;
  {
    // Locking and unlocking waitLock_ makes sure Run is not between its predicate check and its
    // sleep when the notify comes.
    std::lock_guard<std::mutex> lock(waitLock_);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void TTimeshiftReader::SetCallback(TCallback callback) {
  {
    // Run calls the callback while holding lock_, so taking it here waits for a running call to
    // finish; a call from inside the callback would block on lock_. have_ is cleared, which
    // discards a partial unit.
    std::lock_guard<std::mutex> lock(lock_);
    callback_ = std::move(callback);
    have_ = 0;
  }
  wake_.notify_all();
}

bool TTimeshiftReader::Attached() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<bool>(callback_);
}

uint64_t TTimeshiftReader::FileSize() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void TTimeshiftReader::Seek(uint64_t offset) {
  const uint64_t size = FileSize();
  // For example, with a 5 MiB file and an offset of 5 MiB, the limit is 4194304, and SeekExact
  // aligns it down to 4194280.
  const uint64_t limit = size > kTimeshiftTailReserve ? size - kTimeshiftTailReserve : 0;
  SeekExact(std::min(offset, limit));
}

void TTimeshiftReader::SeekExact(uint64_t offset) {
  std::lock_guard<std::mutex> lock(lock_);
  position_ = AlignDown(offset);
  // Bytes already read belong to the old position.
  have_ = 0;
}

void TTimeshiftReader::Run() {
  LowerThreadPriority();
  while (!stop_) {
    bool delivered = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (callback_) {
        // A short read keeps its bytes in have_, so the next pass continues at position_ + have_
        // without reading again. An error other than EINTR is handled like the end of data and is
        // retried after the wait.
        while (have_ < unit_) {
          const ssize_t r = ::pread(fd_, buffer_.data() + have_, unit_ - have_,
                                    static_cast<off_t>(position_.load() + have_));
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) break;
          have_ += static_cast<size_t>(r);
        }
        if (have_ == unit_) {
          callback_(buffer_.data(), unit_);
          // Position moves only by whole units, so it stays packet-aligned.
          position_ += unit_;
          have_ = 0;
          ++units_;
          delivered = true;
        }
      }
    }
    if (!delivered) {
      // The wait uses waitLock_, not lock_, so Seek and SetCallback are not held off during the 50
      // ms; stop and SetCallback cut it short.
      std::unique_lock<std::mutex> lock(waitLock_);
      wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_.load(); });
    }
  }
}

// ---------------------------------------------------------------------------

TTimeshift::TTimeshift(std::string baseFolder, TNow now) : baseFolder_(std::move(baseFolder)), now_(std::move(now)) {
  if (!now_) now_ = SteadyMs;
}

TTimeshift::~TTimeshift() { Stop(); }

bool TTimeshift::Start(bool hasVideo) {
  Stop();
  // hasVideo_ is kept even if Start fails, so SetWriting(true) restarts with the same kind of
  // session.
  hasVideo_ = hasVideo;
  if (!file_.Create(baseFolder_)) {
    errorCode_ = file_.ErrorCode();
    return false;
  }
  auto writer = hasVideo ? std::make_unique<TAsyncFileStream>(kTimeshiftBudgetVideo, kTimeshiftBlockVideo)
                         : std::make_unique<TAsyncFileStream>(kTimeshiftBudgetAudio, kTimeshiftBlockAudio);
  writer->SetMaxBlockAge(kTimeshiftMaxBlockAgeMs);
  writer->Open(file_.Path(), TAsyncFileStream::TOpenMode::Existing);
  auto reader = std::make_unique<TTimeshiftReader>(file_.Path(), hasVideo ? kTimeshiftUnitVideo : kTimeshiftUnitAudio);
  if (!reader->IsValid()) {
    errorCode_ = reader->ErrorCode();
    writer.reset();
    file_.Remove();
    return false;
  }
  errorCode_ = 0;
  startTick_ = now_();
  endTick_ = 0;
  droppedBefore_ = 0;
  reader_ = std::move(reader);
  {
    // The writer is published last, and writing_ turns on after it, so Append uses it only once
    // the reader exists.
    std::lock_guard<std::mutex> lock(writerLock_);
    writer_ = std::move(writer);
  }
  writing_ = true;
  return true;
}

void TTimeshift::Stop() {
  // writing_ is cleared first so Append stops without waiting for the lock. The writer is
  // destroyed outside the lock so its join does not block Append.
  writing_ = false;
  std::unique_ptr<TAsyncFileStream> writer;
  {
    std::lock_guard<std::mutex> lock(writerLock_);
    writer = std::move(writer_);
  }
  writer.reset();  // joins outside the lock
  reader_.reset();
  file_.Remove();
  startTick_ = endTick_ = 0;
}

void TTimeshift::SetWriting(bool on) {
  // Turning writing on restarts everything: a new file, with the ticks and drop counts reset.
  if (on) {
    Start(hasVideo_);
    return;
  }
  if (!writing_) return;
  writing_ = false;
  std::unique_ptr<TAsyncFileStream> writer;
  {
    std::lock_guard<std::mutex> lock(writerLock_);
    writer = std::move(writer_);
  }
  if (writer) {
    writer->Flush();
    // The drop counts of the writer being freed are kept in droppedBefore_, so DroppedPackets
    // still includes them; the reader and the file stay.
    droppedBefore_ += writer->DroppedPackets() + writer->FailedPackets();
  }
  writer.reset();
  // Setting endTick_ freezes DurationSeconds.
  endTick_ = now_();
}

void TTimeshift::Append(const uint8_t* data, size_t count) {
  if (!writing_) return;
  std::lock_guard<std::mutex> lock(writerLock_);
  // writer_ is checked under the lock because Stop may have taken it after writing_ was read.
  if (writer_) writer_->Write(data, count);
}

void TTimeshift::Flush() {
  // The writer is only freed on this (the owner's) thread, so waiting for the
  // disk happens outside the lock the data thread takes.
  TAsyncFileStream* writer;
  {
    std::lock_guard<std::mutex> lock(writerLock_);
    writer = writer_.get();
  }
  if (writer) writer->Flush();
}

bool TTimeshift::WritesOnThread() const {
  std::lock_guard<std::mutex> lock(writerLock_);
  return writer_ && !writer_->Synchronous();
}

uint64_t TTimeshift::LiveEnd() const {
  {
    std::lock_guard<std::mutex> lock(writerLock_);
    // With a writer, this is the accepted count, which can be ahead of the file; after writing
    // stopped, it is the file size.
    if (writer_) return writer_->Accepted();
  }
  return FileSize();
}

uint64_t TTimeshift::DroppedPackets() const {
  std::lock_guard<std::mutex> lock(writerLock_);
  return droppedBefore_ + (writer_ ? writer_->DroppedPackets() + writer_->FailedPackets() : 0);
}

int TTimeshift::WriteError() const {
  std::lock_guard<std::mutex> lock(writerLock_);
  // The writer's ErrorCode takes precedence over WriteError.
  return writer_ ? (writer_->ErrorCode() != 0 ? writer_->ErrorCode() : writer_->WriteError()) : 0;
}

double TTimeshift::DurationSeconds() const {
  if (!On()) return 0;
  // For example, a start of 10000 with the time now at 12500 gives 2.5 s; if writing stopped at
  // 14000, it stays at 4.0 s.
  const int64_t end = endTick_ != 0 ? endTick_ : now_();
  return static_cast<double>(end - startTick_) / 1000.0;
}

}  // namespace orvane
