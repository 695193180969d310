/*
 * Writes the transport packets of chosen PIDs to a file through an asynchronous writer, counting
 * packets per PID, continuity errors and packets of other PIDs. Start replaces any running
 * recording. PushPacket, AddPid and the readers share lock_, while accepting_ lets PushPacket turn
 * packets away without taking it. Stop takes the writer out under the lock, closes it outside the
 * lock and keeps its last counters, which the readers report once the writer is gone.
 */
#include "recording/recorder.h"

#include <algorithm>

#include "si/ts_packet.h"

namespace orvane {

namespace {
constexpr uint8_t kNoCc = 255;
}

TRecorder::~TRecorder() { Stop(); }

void TRecorder::Start(const TPidList& pids, const std::string& fileName, TAsyncFileStream::TOpenMode mode) {
  // The previous recording is closed first, and its kept results are then cleared below.
  Stop();
  fileName_ = fileName;
  ccErrors_ = 0;
  packets_ = 0;
  ignored_ = 0;
  refusedPids_ = 0;
  finalDropped_ = finalFailed_ = finalBytes_ = 0;
  finalError_ = 0;
  const bool video = std::any_of(pids.begin(), pids.end(), [](const TPidInfo& p) { return IsVideoPidKind(p.Kind); });
  const size_t block = video ? kRecordVideoBlockSize : kRecordRadioBlockSize;
  // The budget is at least two blocks: with a budget of 0 and a block of B, 2 * B is used.
  const int64_t budget = std::max<int64_t>(memoryBudget_, 2 * static_cast<int64_t>(block));
  auto writer = std::make_unique<TAsyncFileStream>(budget, block);
  blockSize_ = writer->BlockSize();
  writer->Open(fileName, mode);
  {
    std::lock_guard<std::mutex> g(lock_);
    pids_.clear();
    pids_.reserve(kMaxRecordingPids);
    lastCc_.assign(0, kNoCc);
    lastCc_.reserve(kMaxRecordingPids);
    pidPackets_.clear();
    pidPackets_.reserve(kMaxRecordingPids);
    for (const TPidInfo& p : pids) {
      // Duplicate PIDs and those past the limit are skipped; pids_, lastCc_ and pidPackets_ keep
      // the same length and order.
      if (HasPid(pids_, p.Pid)) continue;
      if (pids_.size() >= kMaxRecordingPids) {
        ++refusedPids_;
        continue;
      }
      pids_.push_back(p);
      lastCc_.push_back(kNoCc);
      pidPackets_.push_back(0);
    }
    writer_ = std::move(writer);
    errorReported_ = false;
  }
  // Packets are taken only from here on, once the writer and the lists are in place.
  recording_ = true;
  accepting_ = true;
}

bool TRecorder::AddPid(uint16_t pid, uint8_t kind) {
  std::lock_guard<std::mutex> g(lock_);
  switch (AddPidInfo(pids_, pid, kind)) {
    case TAddPid::Added:
      lastCc_.push_back(kNoCc);
      pidPackets_.push_back(0);
      return true;
    case TAddPid::Full:
      ++refusedPids_;
      return false;
    default:
      return false;
  }
}

bool TRecorder::PushPacket(const uint8_t* p) {
  if (!accepting_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> g(lock_);
  // Checked again under the lock, because Stop may have run between the first check and taking the
  // lock.
  if (!accepting_.load(std::memory_order_relaxed) || !writer_) return false;
  const uint16_t pid = TsPid(p);
  size_t i = 0;
  while (i < pids_.size() && pids_[i].Pid != pid) ++i;
  // Packets of unlisted PIDs are counted but still return true; false means no recording is taking
  // packets.
  if (i == pids_.size()) {
    ignored_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  if (TsHasPayload(p)) {
    // A repeated counter is a duplicate packet, not an error.
    const uint8_t cc = TsContinuity(p);
    const uint8_t last = lastCc_[i];
    // After 15 the counter wraps to 0; e.g. last 15 with cc 2 counts one error, while cc 15 or cc
    // 0 counts none.
    if (last != kNoCc && cc != last && cc != ((last + 1) & 0x0F)) ccErrors_.fetch_add(1, std::memory_order_relaxed);
    lastCc_[i] = cc;
  }
  ++pidPackets_[i];
  packets_.fetch_add(1, std::memory_order_relaxed);
  writer_->Write(p, kTsPacketSize);
  // A file error goes to onFileError_ only once per Start.
  if (!errorReported_) {
    if (const int e = WriterError()) {
      errorReported_ = true;
      if (onFileError_) onFileError_(e);
    }
  }
  return true;
}

void TRecorder::Stop() {
  // Cleared before taking the lock, so new PushPacket calls return at once.
  accepting_ = false;
  std::unique_ptr<TAsyncFileStream> writer;
  {
    // A PushPacket in progress finishes first.
    std::lock_guard<std::mutex> g(lock_);
    if (writer_) finalError_ = WriterError();
    writer = std::move(writer_);
  }
  if (writer) {
    writer->Close();
    writer->Flush();
    finalError_ = writer->ErrorCode() ? writer->ErrorCode() : writer->WriteError();
    finalDropped_ = writer->DroppedPackets();
    finalFailed_ = writer->FailedPackets();
    finalBytes_ = writer->Written();
    writer.reset();
  }
  recording_ = false;
}

int TRecorder::WriterError() const {
  if (!writer_) return 0;
  if (const int e = writer_->ErrorCode()) return e;
  return writer_->WriteError();
}

bool TRecorder::HasFileError() const {
  std::lock_guard<std::mutex> g(lock_);
  return WriterError() != 0;
}

int TRecorder::FileError() const {
  std::lock_guard<std::mutex> g(lock_);
  return writer_ ? WriterError() : finalError_;
}

std::vector<TRecorder::TPidCount> TRecorder::Pids() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<TPidCount> out;
  out.reserve(pids_.size());
  for (size_t i = 0; i < pids_.size(); ++i) out.push_back(TPidCount{pids_[i], pidPackets_[i]});
  return out;
}

uint64_t TRecorder::DroppedPackets() const {
  std::lock_guard<std::mutex> g(lock_);
  return writer_ ? writer_->DroppedPackets() : finalDropped_;
}

uint64_t TRecorder::FailedPackets() const {
  std::lock_guard<std::mutex> g(lock_);
  return writer_ ? writer_->FailedPackets() : finalFailed_;
}

uint64_t TRecorder::BytesWritten() const {
  std::lock_guard<std::mutex> g(lock_);
  return writer_ ? writer_->Written() : finalBytes_;
}

}  // namespace orvane
