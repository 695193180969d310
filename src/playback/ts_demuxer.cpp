#include "playback/ts_demuxer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "si/bytes.h"

namespace orvane {

namespace {

constexpr uint32_t kPacket = 188;

// One header check at the start of the data with the parser of the kind.
bool CheckAudioHeader(uint8_t kind, uint8_t aacFraming, std::span<const uint8_t> d, TFormatInfo& info) {
  switch (kind) {
    case skMpegAudio: case skMp3Audio: return CheckMpegAudioHeader(d, info);
    case skAc3Audio: case skEac3Audio: return CheckAc3Header(d, info);
    case skAacAudio:
      if (aacFraming == 1) return CheckLatmHeader(d, info);
      if (aacFraming == 2) return CheckAdtsHeader(d, info);
      return false;
    case skAes3Audio: return CheckAes3Header(d, info);
    case skTrueHdAudio: return CheckTrueHdHeader(d, info);
    default: return false;
  }
}
constexpr int64_t kPtsJump = 270000;          // 3 s at 90 kHz
constexpr int64_t kClockJump = 81000000;      // 3 s at 27 MHz
constexpr int64_t kPtsStep = 3600;            // 40 ms at 90 kHz
constexpr int64_t kClockStep = 1080000;       // 40 ms at 27 MHz
constexpr int64_t kClockWrap = 600LL << 32;   // 2^33 * 300
constexpr auto kWait = std::chrono::milliseconds(1000);

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool ValidPid(uint16_t pid) { return pid >= 1 && pid <= 8190; }

uint8_t VideoKindFromCoding(uint16_t v) {
  switch (v & 0xE000) {
    case 0x0000: return skMpeg2Video;
    case 0x4000: return skHevcVideo;
    case 0x8000: return skH264Video;
    default: return skVideo;
  }
}

uint8_t AudioKindFromCoding(uint16_t v) {
  switch (v & 0xE000) {
    case 0x0000: return skMpegAudio;
    case 0x4000: return skAacAudio;
    case 0x8000: return skAc3Audio;
    case 0xC000: return skAes3Audio;
    default: return skAudio;
  }
}

// Clears a probe record without giving back the capacity of its set-up data.
void ClearProbe(TFormatInfo& f, uint8_t flags) {
  f.kind = skUnknown;
  f.flags = flags;
  f.extraData.clear();
  f.size1 = f.size2 = f.frameLength = f.aspectX = f.aspectY = f.frameRate = 0;
  f.profile = f.level = 0;
  f.interlaced = f.subFormat = f.layer = f.mode = f.surround = 0;
}

// Minimum header bytes of an audio frame by kind (elementary-stream input).
uint32_t MinHeaderBytes(uint8_t kind) {
  switch (kind) {
    case 17: case 21: case 24: case 25: return 4;
    case 18: case 26: case 27: case 28: return 8;
    case 19: return 12;
    case 20: return 11;
    case 23: return 3;
    default: return 0;
  }
}

}  // namespace

const char* DemuxErrorText(int code) {
  switch (code) {
    case kDemuxErrorNone: return "None";
    case kDemuxErrorBufferOverflow: return "Buffer overflow";
    case kDemuxErrorGap: return "PCR/PTS Gap";
    case kDemuxErrorGraphTooLate: return "Graph too late";
    default: return "";
  }
}

TDemuxSetup TDemuxSetup::Parse(std::span<const uint8_t, kSize> r) {
  TDemuxSetup s;
  s.Video = Le16(&r[0]);
  s.VideoPriority = r[2];
  s.VideoExtraHeader = r[3];
  s.Audio = Le16(&r[4]);
  s.AudioPriority = r[6];
  s.AudioExtraHeader = r[7];
  s.Pcr = Le16(&r[8]);
  s.MaxEntries = Le32(&r[12]);
  s.BufferSize = Le32(&r[16]);
  s.Flags = Le32(&r[20]);
  return s;
}

void TDemuxSetup::Write(std::span<uint8_t, kSize> r) const {
  std::fill(r.begin(), r.end(), 0);
  PutLe16(&r[0], Video);
  r[2] = VideoPriority;
  r[3] = VideoExtraHeader;
  PutLe16(&r[4], Audio);
  r[6] = AudioPriority;
  r[7] = AudioExtraHeader;
  PutLe16(&r[8], Pcr);
  PutLe32(&r[12], MaxEntries);
  PutLe32(&r[16], BufferSize);
  PutLe32(&r[20], Flags);
}

// ---- streams --------------------------------------------------------------

void TStreamData::Reset() {
  if (current) {
    ReleaseStreamBuffer(current);
    current = nullptr;
  }
  queue.Clear();
  counters = TStreamCounters{};
}

void TPESData::Reset() {
  TStreamData::Reset();
  headerCollected = 0;
  firstAfterReset = true;
  delivering = false;
  formatKnown = false;
  formatChanged = false;
  lastPts = NoTime;
  ptsOffset = 0;
  pesRemaining = kUnboundedPes;
  if (gateState == 3) gateState = 2;
  lastCC = 255;
  discontinuityPending = false;
  dataSeen = false;
  needFormatCheck = true;
  pendingPts = NoTime;
  pendingFlags = 0;
  pendingStart = false;
  awaitingStart = false;
  gateKeep = nullptr;
}

void TPESData::AcceptFormat(const TFormatInfo& found, bool video) {
  const TFormatInfo& previous = formatKnown ? format : pinFormat;
  uint32_t changes = video ? VideoChanges(previous, found) : AudioChanges(previous, found);
  if (formatKnown && changes == 0) {
    // Same format: keep the record (and its set-up data) as it is.
    needFormatCheck = false;
    return;
  }
  if (changes) {
    formatChanged = true;
    uint8_t st = owner_.State();
    uint32_t markMask = video ? 0x05u : 0x130u;
    if (st >= TTSDemuxer::kPaused && (changes & markMask)) {
      if (current) current->Flags |= kBufferFormatChange;
      owner_.Post(video ? 128 : 129, static_cast<int64_t>(changes));
    }
  }
  uint8_t keepFlags = format.flags;
  format = found;
  format.flags = keepFlags;
  formatKnown = true;
  needFormatCheck = false;
}

void TVideoData::Reset() {
  TPESData::Reset();
  windowPos = -1;
  windowSum = 0;
  windowFull = false;
}

bool TVideoData::ReadyToDeliver(const TStreamBuffer& b) {
  if (owner_.State() < TTSDemuxer::kPaused) return false;
  if (delivering) return true;
  if (b.Clock != NoTime && ((b.Flags & kBufferPesStart) || formatKnown)) delivering = true;
  return delivering;
}

void TVideoData::Examine(TStreamBuffer& b) {
  uint8_t kind = owner_.videoKind_;
  if (formatKnown && (kind == skH264Video || kind == skHevcVideo) && !owner_.options_.RecheckVideoFormat) return;
  std::span<const uint8_t> data(b.Payload(), b.Length);
  ClearProbe(probe_, needFormatCheck ? kFormatDetect : 0);
  bool found = false;
  if (kind == skMpeg2Video) {
    // The sequence header leads the PES; look further only when asked to.
    size_t limit = owner_.options_.Mpeg2InDepth ? data.size() : std::min<size_t>(16, data.size());
    for (size_t i = 0; i < limit && i + 4 <= data.size() && !found; ++i) {
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3)
        found = CheckMpeg2SequenceHeader(data.subspan(i), probe_);
    }
  } else if (kind == skH264Video || kind == skHevcVideo) {
    found = SearchVideoFormat(kind, data, probe_) >= 0;
  }
  if (found) AcceptFormat(probe_, true);
}

bool TVideoData::BufferDone() {
  if (!current) return false;
  if (current->Flags & kBufferPesStart) Examine(*current);
  return true;
}

void TVideoData::NoteDelivered(const TStreamBuffer& b) {
  if (b.Clock == NoTime || b.Length == 0) return;
  windowPos = (windowPos + 1) % kWindow;
  if (windowPos == kWindow - 1) windowFull = true;
  windowSum -= window[windowPos].first;
  window[windowPos] = {b.Length, b.Clock};
  windowSum += b.Length;
}

uint32_t TVideoData::BytesPerSecond() const {
  if (windowPos < 0) return 0;
  int oldest = windowFull ? (windowPos + 1) % kWindow : 0;
  int64_t span = window[windowPos].second - window[oldest].second;
  if (span <= 0) return 0;
  uint64_t bytes = windowSum - window[oldest].first;  // bytes that arrived after the oldest entry
  return static_cast<uint32_t>(bytes * 90000 / static_cast<uint64_t>(span));
}

bool TAudioData::ReadyToDeliver(const TStreamBuffer& b) {
  if (owner_.State() < TTSDemuxer::kPaused) return false;
  if (!delivering && formatKnown && (b.Flags & kBufferPesStart)) delivering = true;
  return delivering;
}

bool TAudioData::Examine(TStreamBuffer& b) {
  TTSDemuxer& d = owner_;
  std::span<const uint8_t> data(b.Payload(), b.Length);
  uint8_t flags = needFormatCheck ? kFormatDetect : 0;
  if (d.options_.AllMpegAudio) flags |= kFormatAllMpegAudio;
  if (d.inputForm_ == 2) flags |= kFormatElementaryInput;
  uint8_t kind = d.audioKind_;
  int pos = -1;
  if (formatKnown) {
    // A PES of a known stream starts with a frame: one header check, seeded
    // with the known record (LATM frames may reuse the previous configuration).
    probe_ = format;  // reuses probe_'s capacity: no allocation in the steady state
    probe_.flags = flags;
    if (CheckAudioHeader(kind, d.aacFraming_, data, probe_)) pos = 0;
  }
  if (pos < 0) {
    // Search with a confirming second header; AAC framing is found once and kept.
    ClearProbe(probe_, flags);
    if (kind == skAacAudio) {
      if (d.aacFraming_ != 1) {
        pos = SearchAdtsHeader(data, probe_);
        if (pos >= 0) d.aacFraming_ = 2;
      }
      if (pos < 0 && d.aacFraming_ != 2) {
        ClearProbe(probe_, flags);
        pos = SearchLatmHeader(data, probe_);
        if (pos >= 0) d.aacFraming_ = 1;
      }
      if (pos >= 0) d.detectedAacFraming_ = d.aacFraming_;
    } else {
      pos = SearchAudioFormat(kind, data, probe_);
    }
  }
  if (pos < 0) return false;
  int32_t oldRate = formatKnown ? format.ByteRate() : -1;
  AcceptFormat(probe_, false);
  if (format.ByteRate() > 0 && format.ByteRate() != oldRate) {
    uint64_t rate = static_cast<uint64_t>(format.ByteRate());
    if (d.blockingMode_)
      queue.SetByteLimit(rate * d.options_.MaxFileQueueMs / 1000);
    else if (d.options_.MaxLiveQueueMs > 0)
      queue.SetByteLimit(rate * d.options_.MaxLiveQueueMs / 1000);
  }
  return true;
}

bool TAudioData::BufferDone() {
  if (!current) return false;
  if (!(current->Flags & kBufferPesStart)) return true;
  if (lastPts != NoTime && current->Pts == NoTime) return true;
  return Examine(*current);
}

// ---- demultiplexer --------------------------------------------------------

TTSDemuxer::TTSDemuxer(IDemuxOwner* owner, IMainQueue* queue)
    : ownerFilter_(owner),
      mainQueue_(queue),
      raw_(*this, kStreamRaw),
      video_(*this, kStreamVideo),
      audio_(*this, kStreamAudio),
      pool_(TAllocator::Create(8192, 1000)) {}

TTSDemuxer::~TTSDemuxer() {
  ownerFilter_ = nullptr;  // the owner may already be on its way out
  Stop();
  // Buffers still held downstream keep the pool alive until they come back.
}

TBufferQueue& TTSDemuxer::Queue(int stream) {
  return stream == kStreamVideo ? video_.queue : stream == kStreamAudio ? audio_.queue : raw_.queue;
}

void TTSDemuxer::ResetLocked() {
  clock_ = NoTime;
  lastPcr_ = NoTime;
  clockOffset_ = 0;
  continuityErrors_ = 0;
  postedMask_ = 0;
  parseState_ = 0;
  ClearProbe(esFormat_, 0);
  workFill_ = 0;
  psRemaining_ = 0;
  psSkip_ = 0;
  psTarget_ = -1;
  tailLen_ = 0;
  synced_ = true;
  aacFrames_ = 0;
  raw_.Reset();
  video_.Reset();
  audio_.Reset();
  pool_->Empty();
  counters_ = TDemuxCounters{};
  if (ownerFilter_) ownerFilter_->ClockReference(NoTime);
}

int32_t TTSDemuxer::Setup(std::span<uint8_t, TDemuxSetup::kSize> record) {
  int32_t r = Setup(TDemuxSetup::Parse(record));
  uint32_t flags = Le32(&record[20]);
  PutLe32(&record[20], (flags & 0xFFFFu) | (uint32_t(kDemuxInterfaceVersion) << 16));
  return r;
}

int32_t TTSDemuxer::Setup(const TDemuxSetup& s) {
  std::lock_guard<std::mutex> g(lock_);
  try {
    ResetLocked();
    DropBacklog();
    videoPid_ = audioPid_ = pcrPid_ = kNoPid;
    psPrivateId_ = 0;
    psPrivateMatch_ = true;
    video_.priorityMode = audio_.priorityMode = 0;
    audioPriorityPerKind_ = false;
    video_.extraHeaderBytes = s.VideoExtraHeader;
    audio_.extraHeaderBytes = s.AudioExtraHeader;

    uint16_t audio = s.Audio;
    if (s.Flags & kSetupProgramStream) {
      inputForm_ = 1;
      if (s.AudioPriority == 255)
        psPrivateMatch_ = false;
      else
        psPrivateId_ = s.AudioPriority;
    } else if (s.Flags & kSetupAudioElementary) {
      inputForm_ = 2;
      audio = static_cast<uint16_t>((audio & 0xE000) | 0x64);
    } else {
      inputForm_ = 0;
      if (s.AudioPriority == 1) {
        audio_.priorityMode = 1;
        audioPriorityPerKind_ = true;
      }
      if (s.VideoPriority == 1) video_.priorityMode = 1;
    }

    uint32_t bufferSize = s.BufferSize ? s.BufferSize : 8192;
    // In program-stream input the "PIDs" are stream ids (a full byte).
    uint16_t audioId = inputForm_ == 1 ? (audio & 0xFF) : (audio & 0x1FFF);
    uint16_t videoId = inputForm_ == 1 ? (s.Video & 0xFF) : (s.Video & 0x1FFF);
    uint8_t oldAudioKind = audioKind_, oldVideoKind = videoKind_;
    audioKindChanged_ = videoKindChanged_ = false;
    if (audio != kNoPid && ValidPid(audioId)) {
      audioPid_ = audioId;
      audioKind_ = AudioKindFromCoding(audio);
      if (audioKind_ == skAes3Audio) bufferSize = 65536;
      audioKindChanged_ = oldAudioKind != 0 && oldAudioKind != audioKind_;
      if (audioKindChanged_ && ownerFilter_) ownerFilter_->ExpectedKindChanged(kStreamAudio, audioKind_);
    }
    aacFraming_ = 0;
    if (s.Video != kNoPid && ValidPid(videoId)) {
      videoPid_ = videoId;
      videoKind_ = VideoKindFromCoding(s.Video);
      videoKindChanged_ = oldVideoKind != 0 && oldVideoKind != videoKind_;
      if (videoKindChanged_ && ownerFilter_) ownerFilter_->ExpectedKindChanged(kStreamVideo, videoKind_);
    }
    uint16_t pcr = s.Pcr & 0x1FFF;
    if (inputForm_ == 0 && s.Pcr != kNoPid && ValidPid(pcr) && pcr != videoPid_ && pcr != audioPid_) pcrPid_ = pcr;

    maxEntries_ = s.MaxEntries ? s.MaxEntries : 1000;
    bufferSize_ = bufferSize;
    for (TStreamData* st : {static_cast<TStreamData*>(&raw_), static_cast<TStreamData*>(&video_),
                            static_cast<TStreamData*>(&audio_)})
      st->queue.SetMaxEntries(maxEntries_);
    pool_->Configure(bufferSize_, maxEntries_);

    blockingMode_ = (s.Flags & kSetupBlockingMask) != 0;
    waitForeverOnAudio_ = (s.Flags & kSetupWaitForeverOnAudio) != 0;
    pool_->EnableEvent(blockingMode_);
    audio_.queue.EnableSpaceEvent(blockingMode_ && audioPid_ != kNoPid);
    video_.queue.EnableSpaceEvent(blockingMode_ && videoPid_ != kNoPid &&
                                  (waitForeverOnAudio_ || audioPid_ == kNoPid));
    if (inputForm_ != 0 && !work_) work_.reset(new uint8_t[kWorkSize]);
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  return kStatusOk;
}

void TTSDemuxer::SetBlockingMode(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  blockingMode_ = on;
  pool_->EnableEvent(on);
  audio_.queue.EnableSpaceEvent(on && audioPid_ != kNoPid);
  video_.queue.EnableSpaceEvent(on && videoPid_ != kNoPid && (waitForeverOnAudio_ || audioPid_ == kNoPid));
}

void TTSDemuxer::SetOptions(const TDemuxOptions& options) {
  std::lock_guard<std::mutex> g(lock_);
  options_ = options;
}

void TTSDemuxer::ChoosePacingQueue(bool videoFirst) {
  waitQueue_ = 0;
  bool v = video_.queue.HasSpaceEvent(), a = audio_.queue.HasSpaceEvent();
  if (!blockingMode_) return;
  if (videoFirst) {
    if (v) waitQueue_ = 1;
    else if (a) waitQueue_ = 2;
  } else {
    if (a) waitQueue_ = 2;
    else if (v) waitQueue_ = 1;
  }
}

void TTSDemuxer::Start() {
  std::lock_guard<std::mutex> g(lock_);
  if (State() != kStopped) return;
  // Without a stream source only the PES outputs count as connected: raw packets
  // would otherwise pile up in a queue that nobody takes from.
  connectedOutputs_ = ownerFilter_ ? ownerFilter_->ConnectedOutputs() : (kOutputVideo | kOutputAudio);
  if (!(connectedOutputs_ & kOutputVideo)) videoPid_ = kNoPid;
  if (!(connectedOutputs_ & kOutputAudio)) audioPid_ = kNoPid;
  if (ownerFilter_) {
    ownerFilter_->ExpectedFormat(kStreamVideo, video_.pinFormat);
    ownerFilter_->ExpectedFormat(kStreamAudio, audio_.pinFormat);
  }
  for (TStreamData* st : {static_cast<TStreamData*>(&raw_), static_cast<TStreamData*>(&video_),
                          static_cast<TStreamData*>(&audio_)}) {
    st->queue.SetByteLimit(UINT64_MAX);
    st->queue.SetAccepting(true);
  }
  ChoosePacingQueue(true);
  if (waitQueue_ == 1) video_.queue.SetByteLimit(0);
  state_.store(kPaused, std::memory_order_release);
  if (backlogState_ == TBacklog::Kept) {
    // The key frame found by detection, and what followed it, as if it arrived now.
    std::vector<uint8_t> backlog;
    backlog.swap(backlog_);
    const int64_t pcr = backlogPcr_;
    DropBacklog();
    replaying_ = true;
    try {
      if (pcr != NoTime) {
        lastPcr_ = pcr;
        ClockUpdate(pcr);
      }
      ReceiveTs(backlog.data(), backlog.size());
      counters_.ReplayedBytes += backlog.size();
    } catch (...) {
      ++counters_.Exceptions;
    }
    replaying_ = false;
  }
}

void TTSDemuxer::Run() {
  std::lock_guard<std::mutex> g(lock_);
  ChoosePacingQueue(false);
  state_.store(kRunning, std::memory_order_release);
}

void TTSDemuxer::Stop() {
  state_.store(kStopped, std::memory_order_release);
  for (TStreamData* st : {static_cast<TStreamData*>(&raw_), static_cast<TStreamData*>(&video_),
                          static_cast<TStreamData*>(&audio_)}) {
    st->queue.SetAccepting(false);
    st->queue.WakeAll();
  }
  pool_->Wake();
  std::lock_guard<std::mutex> g(lock_);
  ResetLocked();
  DropBacklog();
}

// ---- Receive --------------------------------------------------------------

int32_t TTSDemuxer::Receive(const uint8_t* data, size_t count) {
  if (State() == kStopped) {
    if (!backlogKept_.load(std::memory_order_acquire)) return kStatusFalse;
    // Between the end of detection and the start the input is kept for Start.
    std::lock_guard<std::mutex> g(lock_);
    if (State() == kStopped) return KeepChunk(data, count);
    // Started meanwhile: demultiplexed below, after the kept input.
  } else if (blockingMode_) {
    if (waitQueue_ == 1)
      video_.queue.WaitSpace(std::chrono::milliseconds(-1));
    else if (waitQueue_ == 2)
      audio_.queue.WaitSpace(waitForeverOnAudio_ ? std::chrono::milliseconds(-1) : kWait);
    if (State() == kStopped) return kStatusOk;
  }
  std::lock_guard<std::mutex> g(lock_);
  try {
    return ReceiveLocked(data, count);
  } catch (...) {
    // A failure inside demultiplexing is a failure, not a success.
    ++counters_.Exceptions;
    return kStatusFail;
  }
}

int32_t TTSDemuxer::KeepChunk(const uint8_t* data, size_t count) {
  if (backlogState_ != TBacklog::Kept) return kStatusFalse;
  if (count == 0 || !data) return kStatusOk;
  if (backlog_.size() + count > kBacklogLimit) {
    // The start is too far away: play from the next key frame instead.
    DropBacklog();
    return kStatusFalse;
  }
  backlog_.insert(backlog_.end(), data, data + count);
  return kStatusOk;
}

void TTSDemuxer::DropBacklog() {
  backlogState_ = TBacklog::Off;
  backlogKept_.store(false, std::memory_order_release);
  std::vector<uint8_t>().swap(backlog_);
  backlogPcr_ = NoTime;
}

void TTSDemuxer::KeepPacket(const uint8_t* p, bool videoStart, int64_t pcrBefore) {
  // Called after the packet went through the demultiplexer while detecting.
  if (backlog_.size() + kPacket > kBacklogLimit) {
    DropBacklog();
    return;
  }
  backlog_.insert(backlog_.end(), p, p + kPacket);
  if (backlogState_ != TBacklog::Collecting || video_.formatKnown) {
    // The format showed in the PES the backlog begins with (a PES start
    // examines the PES before it; a full buffer its own PES).
    backlogState_ = TBacklog::Anchored;
    return;
  }
  if (videoStart) {
    // The PES before did not show the format: keep from this start on.
    backlog_.erase(backlog_.begin(), backlog_.end() - kPacket);
    backlogPcr_ = pcrBefore;
  }
}

int32_t TTSDemuxer::ReceiveLocked(const uint8_t* data, size_t count) {
  if (count == 0 || !data) {
    Flush();
    return kStatusOk;
  }
  bool rejected = false;
  switch (inputForm_) {
    case 1: ReceiveProgramStream(data, count); break;
    case 2: ReceiveAudioElementary(data, count); break;
    default: {
      uint64_t before = video_.counters.ScrambledRejected + audio_.counters.ScrambledRejected;
      ReceiveTs(data, count);
      rejected = video_.counters.ScrambledRejected + audio_.counters.ScrambledRejected != before;
      break;
    }
  }
  return rejected ? kStatusFail : kStatusOk;
}

void TTSDemuxer::ReceiveTs(const uint8_t* data, size_t count) {
  const uint8_t* p = data;
  const uint8_t* end = data + count;
  // Complete a packet split across calls. The tail begins at a 0x47 that the
  // end of the last chunk could not confirm; look at it together with the new
  // bytes and take the first start confirmed by a 0x47 one packet later.
  if (tailLen_ > 0) {
    std::array<uint8_t, 3 * kPacket> scratch;
    size_t take = std::min<size_t>(count, 2 * kPacket);
    std::memcpy(scratch.data(), tail_.data(), tailLen_);
    std::memcpy(scratch.data() + tailLen_, p, take);
    const size_t have = tailLen_ + take;
    size_t q = 0;
    while (q < tailLen_ && !(scratch[q] == 0x47 && (q + kPacket >= have || scratch[q + kPacket] == 0x47))) ++q;
    counters_.SyncLossBytes += q;
    if (q >= tailLen_) {
      tailLen_ = 0;  // nothing usable in the tail: resynchronise in the new bytes
      synced_ = false;
    } else if (q + kPacket >= have) {
      // Not confirmed yet (the new chunk was small): keep waiting.
      std::memmove(tail_.data(), scratch.data() + q, have - q);
      tailLen_ = static_cast<uint32_t>(have - q);
      return;
    } else {
      size_t fromNew = q + kPacket - tailLen_;
      tailLen_ = 0;
      Packet(scratch.data() + q);
      synced_ = true;
      p += fromNew;
    }
  }
  while (p < end) {
    size_t left = static_cast<size_t>(end - p);
    if (p[0] == 0x47) {
      if (left > kPacket ? p[kPacket] == 0x47 : (left == kPacket && synced_)) {
        Packet(p);
        p += kPacket;
        synced_ = true;
        continue;
      }
      if (left <= kPacket) {  // cannot be confirmed before the next chunk
        std::memcpy(tail_.data(), p, left);
        tailLen_ = static_cast<uint32_t>(left);
        return;
      }
    }
    // Lost sync: look for 0x47 at q and at q + 188.
    synced_ = false;
    const uint8_t* q = p + 1;
    while (q < end) {
      q = static_cast<const uint8_t*>(std::memchr(q, 0x47, static_cast<size_t>(end - q)));
      if (!q) {
        q = end;
        break;
      }
      if (static_cast<size_t>(end - q) <= kPacket || q[kPacket] == 0x47) break;
      ++q;
    }
    counters_.SyncLossBytes += static_cast<uint64_t>(q - p);
    p = q;
  }
}

bool TTSDemuxer::Packet(const uint8_t* p) {
  if (backlogState_ == TBacklog::Off || State() != kDetecting) return Demultiplex(p);
  const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  const bool videoStart = pid == videoPid_ && (p[1] & 0x40) && (p[3] & 0x10) && !(p[3] & 0xC0);
  const int64_t pcrBefore = lastPcr_;
  const bool ok = Demultiplex(p);
  KeepPacket(p, videoStart, pcrBefore);
  return ok;
}

bool TTSDemuxer::Demultiplex(const uint8_t* p) {
  ++counters_.Packets;
  uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  TPESData* s = nullptr;
  bool pcrOnly = false;
  if (pid == videoPid_) s = &video_;
  else if (pid == audioPid_) s = &audio_;
  else if (pid == pcrPid_) pcrOnly = true;
  else {
    if ((connectedOutputs_ & kOutputRaw) && State() > kDetecting) AppendRaw(p);
    return true;
  }
  if (p[1] & 0x80) {  // transport_error_indicator: the packet cannot be trusted
    ++counters_.TransportErrors;
    return true;
  }
  if ((p[3] & 0x20) && p[4] > 6 && p[4] <= 183 && (p[5] & 0x10)) {
    lastPcr_ = DecodePcr(p + 6);
    ClockUpdate(lastPcr_);
    if (s) pcrPid_ = kNoPid;  // the PCR travels with a stream
  }
  if (pcrOnly) return true;
  return PesIntake(*s, p);
}

bool TTSDemuxer::PesIntake(TPESData& s, const uint8_t* p) {
  if ((p[3] & 0xC0) && s.lastCC == 255) {
    ++s.counters.ScrambledRejected;
    return false;
  }
  if (!(p[3] & 0x10)) return true;
  uint32_t start = 4;
  if (p[3] & 0x20) {
    if (p[4] > 182) return true;
    start = 5 + p[4];
  }
  uint8_t cc = p[3] & 0x0F;
  if (cc == s.lastCC) {
    ++s.counters.Duplicates;
    return true;
  }
  if (s.lastCC == 255) {
    if (State() == kDetecting) detectionTime_.exchange(0);
  } else if (cc != ((s.lastCC + 1) & 0x0F)) {
    ++continuityErrors_;
    ++s.counters.ContinuityErrors;
    s.discontinuityPending = true;
    if (s.current) {
      if (s.current->Flags & kBufferDiscontinuity) {
        ReleaseStreamBuffer(s.current);
        s.current = nullptr;
      } else {
        DeliverPes(s);
      }
    }
    s.pesRemaining = kUnboundedPes;
    s.headerCollected = 0;
    s.pendingStart = false;
  }
  s.lastCC = cc;
  ++s.counters.Packets;
  if ((s.priorityMode == 1 && !(p[1] & 0x20)) || (s.priorityMode == 2 && (p[1] & 0x20))) return true;
  const uint8_t* payload = p + start;
  uint32_t length = kPacket - start;
  bool begins = (p[1] & 0x40) && (length < 4 || (payload[0] == 0 && payload[1] == 0 && payload[2] == 1));
  if (length > 0) PesAssemble(s, payload, length, begins);
  return true;
}

void TTSDemuxer::PesAssemble(TPESData& s, const uint8_t* payload, uint32_t length, bool begins) {
  s.dataSeen = true;
  if (begins) {
    if (s.BufferDone()) DeliverPes(s);
    s.headerCollected = 0;
    s.pesRemaining = kUnboundedPes;
    s.pendingStart = false;
    s.awaitingStart = false;
  } else if (s.awaitingStart) {
    return;
  }
  if (begins || s.headerCollected > 0) {
    uint32_t have = s.headerCollected;
    if (have < 14) {
      uint32_t take = std::min<uint32_t>(14 - have, length);
      std::memcpy(s.headerBytes.data() + have, payload, take);
    }
    uint32_t avail = have + length;
    if (avail >= 3 && !(s.headerBytes[0] == 0 && s.headerBytes[1] == 0 && s.headerBytes[2] == 1)) {
      // Not a PES header after all: drop what was gathered.
      ++s.counters.MalformedPes;
      s.headerCollected = 0;
      s.awaitingStart = true;
      return;
    }
    if (avail < 9) {
      s.headerCollected = avail;
      return;
    }
    uint32_t headerSize = 9u + s.headerBytes[8] + s.extraHeaderBytes;
    if (inputForm_ == 1 && s.headerBytes[3] == 0xBD && psPrivateMatch_) headerSize += 4;
    if (avail < headerSize) {
      s.headerCollected = avail;
      return;
    }
    uint32_t skip = headerSize - have;
    payload += skip;
    length -= skip;
    int64_t rest = int64_t(ReadU16(&s.headerBytes[4])) + 6 - int64_t(headerSize);
    s.pesRemaining = (ReadU16(&s.headerBytes[4]) == 0 || rest <= 0) ? kUnboundedPes : static_cast<uint32_t>(rest);
    s.pendingFlags = kBufferPesStart | ((s.headerBytes[6] & 0x04) ? kBufferAligned : 0);
    s.pendingPts = PesTimestamp(s);
    s.pendingStart = true;
    s.headerCollected = 0;
    ++s.counters.PesPackets;
  }
  uint32_t n = std::min(length, s.pesRemaining);
  if (n > 0) {
    if (s.pendingStart) {
      s.pendingStart = false;
      Append(s, payload, n, s.pendingPts, s.pendingFlags);
    } else {
      Append(s, payload, n, NoTime, 0);
    }
  }
  if (s.pesRemaining != kUnboundedPes) {
    s.pesRemaining -= n;
    if (s.pesRemaining == 0) {
      if (s.BufferDone()) DeliverPes(s);
      s.pesRemaining = kUnboundedPes;
    }
  }
}

int64_t TTSDemuxer::PesTimestamp(TPESData& s) {
  const auto& h = s.headerBytes;
  if (!(h[7] & 0x80) || h[8] < 5) return NoTime;
  int64_t raw = DecodePesTimestamp(&h[9]);
  if (raw == NoTime) return NoTime;
  int64_t t = raw + s.ptsOffset;
  if (s.lastPts != NoTime && Abs64(t - s.lastPts) > kPtsJump) {
    bool fixed = false;
    for (int64_t wrap : {int64_t(1) << 32, int64_t(1) << 33, -(int64_t(1) << 32), -(int64_t(1) << 33)}) {
      if (Abs64(t + wrap - s.lastPts) <= kPtsJump) {
        s.ptsOffset += wrap;
        t += wrap;
        fixed = true;
        break;
      }
    }
    if (!fixed) {
      if (blockingMode_) {
        int64_t offset;
        if (audio_.lastPts != NoTime && Abs64(raw + audio_.ptsOffset - s.lastPts) <= kPtsJump)
          offset = audio_.ptsOffset;
        else if (video_.lastPts != NoTime && Abs64(raw + video_.ptsOffset - s.lastPts) <= kPtsJump)
          offset = video_.ptsOffset;
        else if (clock_ != NoTime && Abs64(raw + clockOffset_ / 300 - s.lastPts) <= kPtsJump)
          offset = clockOffset_ / 300;
        else
          offset = s.lastPts - raw + kPtsStep;
        s.ptsOffset = offset;
        t = raw + offset;
      } else if (options_.CheckTimestamps) {
        ReportError(kDemuxErrorGap);
      }
    }
  }
  s.lastPts = t;
  return t;
}

void TTSDemuxer::ClockUpdate(int64_t value) {
  if (value == NoTime) return;
  int64_t t = value + clockOffset_;
  if (t == clock_) return;
  if (clock_ != NoTime && Abs64(t - clock_) > kClockJump) {
    if (Abs64(t + kClockWrap - clock_) <= kClockJump) {
      clockOffset_ += kClockWrap;
      t += kClockWrap;
    } else if (blockingMode_) {
      int64_t offset;
      if (audio_.lastPts != NoTime && Abs64(value + audio_.ptsOffset * 300 - clock_) < kClockJump)
        offset = audio_.ptsOffset * 300;
      else if (video_.lastPts != NoTime && Abs64(value + video_.ptsOffset * 300 - clock_) < kClockJump)
        offset = video_.ptsOffset * 300;
      else
        offset = clock_ - value + kClockStep;
      clockOffset_ = offset;
      t = value + offset;
    } else if (options_.CheckTimestamps) {
      ReportError(kDemuxErrorGap);
    }
  }
  clock_ = t;
  // Kept input is not paced by the broadcast: the reference clock is told live values only.
  if (!blockingMode_ && ownerFilter_ && !replaying_) ownerFilter_->ClockReference(t);
}

TStreamBuffer* TTSDemuxer::GetBuffer() {
  TStreamBuffer* b = pool_->Get();
  if (!b && blockingMode_) b = pool_->Get(kWait);
  return b;
}

void TTSDemuxer::Append(TStreamData& s, const uint8_t* bytes, uint32_t length, int64_t pts, uint8_t flags) {
  auto* pes = s.index_ == kStreamRaw ? nullptr : static_cast<TPESData*>(&s);
  while (length > 0) {
    if (!s.current) {
      if (State() == kStopped) return;
      TStreamBuffer* b = GetBuffer();
      if (!b) {
        ReportError(kDemuxErrorBufferOverflow);
        s.counters.DroppedBytes += length;
        if (pes) pes->discontinuityPending = true;
        return;
      }
      b->Flags = flags;
      if (pes && pes->discontinuityPending) {
        b->Flags |= kBufferDiscontinuity;
        pes->discontinuityPending = false;
      }
      b->Pts = pts;
      b->Clock = clock_ != NoTime ? clock_ / 300 : audio_.lastPts;
      s.current = b;
    }
    TStreamBuffer* b = s.current;
    uint32_t m = std::min(length, b->Free());
    std::memcpy(b->Payload() + b->Length, bytes, m);
    b->Length += m;
    bytes += m;
    length -= m;
    if (b->Free() == 0) {
      if (pes) {
        pes->BufferDone();
        DeliverPes(*pes);
      } else {
        Deliver(s);
      }
    }
    pts = NoTime;
    flags = 0;
  }
}

void TTSDemuxer::AppendRaw(const uint8_t* packet) {
  if (!raw_.current) {
    TStreamBuffer* b = GetBuffer();
    if (!b) {
      ReportError(kDemuxErrorBufferOverflow);
      raw_.counters.DroppedBytes += kPacket;
      return;
    }
    b->Clock = clock_ != NoTime ? clock_ / 300 : NoTime;
    raw_.current = b;
  }
  TStreamBuffer* b = raw_.current;
  if (b->Free() >= kPacket) {
    std::memcpy(b->Payload() + b->Length, packet, kPacket);
    b->Length += kPacket;
  }
  if (b->Free() < kPacket) Deliver(raw_);
}

void TTSDemuxer::Deliver(TStreamData& s) {
  TStreamBuffer* b = s.current;
  if (!b) return;
  s.current = nullptr;
  bool over = false;
  if (!s.queue.Add(b, over)) {
    ReleaseStreamBuffer(b);
    return;
  }
  ++s.counters.Buffers;
  if (over && !blockingMode_ && audioKind_ != skAudio && audioKind_ != skAacAudio)
    ReportError(kDemuxErrorGraphTooLate);
}

void TTSDemuxer::DeliverPes(TPESData& s) {
  TStreamBuffer* b = s.current;
  if (!b) return;
  if (!s.ReadyToDeliver(*b)) {
    s.current = nullptr;
    ReleaseStreamBuffer(b);
    return;
  }
  if (s.rawCallback) s.rawCallback(b->Payload(), b->Length, b->Pts, b->Clock);
  bool deliver = false;
  switch (s.gateState) {
    case 0: deliver = true; break;
    case 1:
      b->Flags |= kBufferDiscontinuity;
      if (b->Flags & kBufferPesStart) {
        deliver = true;
        s.gateState = 0;
      }
      break;
    case 3:
      // The PES that was in progress when the gate began closing completes.
      if (b != s.gateKeep && (b->Flags & kBufferPesStart))
        s.gateState = 2;
      else
        deliver = true;
      break;
    default: break;
  }
  s.gateKeep = nullptr;
  if (deliver) {
    if (s.firstAfterReset) {
      b->Flags |= kBufferDiscontinuity;
      s.firstAfterReset = false;
    }
    if (&s == &video_) video_.NoteDelivered(*b);
  } else {
    b->Length = 0;
  }
  Deliver(s);
}

void TTSDemuxer::ReportError(int code) {
  if (State() != kRunning || code <= 0 || code >= kDemuxErrorCodes) return;
  lastError_ = code;
  ++errorCount_[code];
  uint32_t bit = 1u << code;
  if (notifyWindow_ != kNoReceiver && (notifyMask_ & bit) && !(postedMask_ & bit)) {
    postedMask_ |= bit;
    ++notifyCount_[code];
    Post(static_cast<uint64_t>(code), notifyCount_[code]);
  }
}

void TTSDemuxer::Post(uint64_t wParam, int64_t lParam) {
  if (notifyWindow_ == kNoReceiver) return;
  IMainQueue* q = mainQueue_ ? mainQueue_ : MainQueue();
  if (q) q->Post(notifyWindow_, messageNumber_, wParam, lParam);
}

void TTSDemuxer::Flush() {
  if (inputForm_ == 0 && tailLen_ == kPacket && tail_[0] == 0x47) Packet(tail_.data());
  tailLen_ = 0;
  if (inputForm_ == 1 && work_) {
    // The last bytes of a program-stream PES in progress.
    ScanProgramStream(true);
  }
  if (connectedOutputs_ & kOutputVideo) {
    if (video_.current) {
      video_.BufferDone();
      DeliverPes(video_);
    }
  }
  if (connectedOutputs_ & kOutputAudio) {
    if (audio_.current) {
      audio_.BufferDone();
      DeliverPes(audio_);
    }
  }
  if ((connectedOutputs_ & kOutputRaw) && raw_.current) Deliver(raw_);
  if (State() < kPaused) return;
  // End markers, so that the pins can end their streams.
  for (int i = 0; i < 3; ++i) {
    uint8_t bit = static_cast<uint8_t>(1u << i);
    if (!(connectedOutputs_ & bit)) continue;
    if (i == kStreamVideo && videoPid_ == kNoPid) continue;
    if (i == kStreamAudio && audioPid_ == kNoPid) continue;
    TStreamBuffer* b = GetBuffer();
    if (!b) {
      ReportError(kDemuxErrorBufferOverflow);
      continue;
    }
    b->Flags = kBufferEndOfStream;
    bool over = false;
    if (!Queue(i).Add(b, over)) ReleaseStreamBuffer(b);
  }
}

// ---- program stream -------------------------------------------------------

void TTSDemuxer::ReceiveProgramStream(const uint8_t* data, size_t count) {
  if (!work_) work_.reset(new uint8_t[kWorkSize]);
  // Appended in pieces: never beyond the work buffer's capacity.
  while (count > 0) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, kWorkSize - workFill_));
    std::memcpy(work_.get() + workFill_, data, n);
    workFill_ += n;
    data += n;
    count -= n;
    size_t used = ScanProgramStream(false);
    if (used == 0 && workFill_ == kWorkSize) used = workFill_;  // cannot happen with sane input; never stall
    std::memmove(work_.get(), work_.get() + used, workFill_ - used);
    workFill_ -= static_cast<uint32_t>(used);
  }
}

size_t TTSDemuxer::ScanProgramStream(bool flush) {
  uint8_t* w = work_.get();
  size_t pos = 0;
  const size_t fill = workFill_;
  const size_t keep = flush ? 0 : 24;
  while (fill - pos > keep) {
    if (psSkip_ > 0) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(psSkip_, fill - pos));
      pos += n;
      psSkip_ -= n;
      psRemaining_ -= n;
      continue;
    }
    if (psRemaining_ > 0) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(psRemaining_, fill - pos));
      if (psTarget_ >= 0) {
        TPESData& s = psTarget_ == kStreamVideo ? static_cast<TPESData&>(video_) : static_cast<TPESData&>(audio_);
        uint8_t bit = psTarget_ == kStreamVideo ? kOutputVideo : kOutputAudio;
        if (connectedOutputs_ & bit) PesAssemble(s, w + pos, n, psBegins_);
      }
      psBegins_ = false;
      pos += n;
      psRemaining_ -= n;
      continue;
    }
    if (flush) break;
    // Next start code 00 00 01 xx with xx >= 0xB9.
    size_t i = pos;
    bool found = false;
    while (i + 4 <= fill) {
      if (w[i + 2] > 1) { i += 3; continue; }
      if (w[i] == 0 && w[i + 1] == 0 && w[i + 2] == 1 && w[i + 3] >= 0xB9) { found = true; break; }
      ++i;
    }
    if (!found) {
      size_t left = fill - pos;
      return fill - std::min<size_t>(left, 3);
    }
    pos = i;
    if (fill - pos < 24) break;
    uint8_t code = w[pos + 3];
    if (code == 0xB9) {
      pos += 4;
    } else if (code == 0xBA) {
      if ((w[pos + 4] & 0xC0) == 0x40) {  // MPEG-2 pack header
        lastPcr_ = DecodeScr(w + pos + 4);
        ClockUpdate(lastPcr_);
        pos += 14 + (w[pos + 13] & 0x07);
      } else {  // MPEG-1 pack header
        pos += 12;
      }
    } else if (code == 0xBB) {
      psRemaining_ = psSkip_ = 6u + ReadU16(w + pos + 4);
      psTarget_ = -1;
    } else {
      uint32_t len = ReadU16(w + pos + 4);
      psRemaining_ = len + 6;
      psTarget_ = -1;
      psBegins_ = true;
      bool mpeg2 = (w[pos + 6] & 0xC0) == 0x80;
      uint32_t hdr = mpeg2 ? 9u + w[pos + 8] : 6u;
      if (mpeg2 && code == videoPid_ && code >= 0xE0 && code <= 0xEF) psTarget_ = kStreamVideo;
      else if (mpeg2 && code == audioPid_ && code >= 0xC0 && code <= 0xDF) psTarget_ = kStreamAudio;
      else if (mpeg2 && code == 0xBD && audioPid_ == 0xBD) {
        if (pos + hdr >= fill) {
          psRemaining_ = 0;
          break;  // wait for the sub-stream id
        }
        uint8_t sub = w[pos + hdr];
        if (psPrivateMatch_ && psPrivateId_ == 0) {
          if (sub >= 0x80 && sub <= 0x87) psPrivateId_ = sub;
          else psPrivateMatch_ = false;
        }
        if (!psPrivateMatch_ || sub == psPrivateId_) psTarget_ = kStreamAudio;
      }
      if (psTarget_ >= 0) {
        bool hasPts = (w[pos + 7] & 0x80) && w[pos + 8] >= 5;
        if (hasPts) {
          w[pos + 4] = 0;  // the program stream feeds the PES; its length is ours to follow
          w[pos + 5] = 0;
        } else {
          psSkip_ = std::min<uint32_t>(hdr, psRemaining_);
          psBegins_ = false;
        }
      }
    }
  }
  return std::min(pos, fill);
}

// ---- audio elementary stream ----------------------------------------------

bool TTSDemuxer::AudioFrameHeader(const uint8_t* p, size_t avail, TFormatInfo& info) {
  // info holds the previous frame's record: LATM frames may reuse its configuration.
  info.flags = kFormatElementaryInput | (options_.AllMpegAudio ? kFormatAllMpegAudio : 0);
  return CheckAudioHeader(audioKind_, detectedAacFraming_, std::span<const uint8_t>(p, avail), info);
}

void TTSDemuxer::ReceiveAudioElementary(const uint8_t* data, size_t count) {
  if (!work_) work_.reset(new uint8_t[kWorkSize]);
  while (count > 0) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, kWorkSize - workFill_));
    std::memcpy(work_.get() + workFill_, data, n);
    workFill_ += n;
    data += n;
    count -= n;
    size_t used = ScanAudioElementary();
    if (used == 0 && workFill_ == kWorkSize) used = workFill_;  // full without a frame: discard
    std::memmove(work_.get(), work_.get() + used, workFill_ - used);
    workFill_ -= static_cast<uint32_t>(used);
  }
}

size_t TTSDemuxer::ScanAudioElementary() {
  uint8_t* w = work_.get();
  size_t pos = 0;
  const size_t fill = workFill_;
  uint32_t minHeader = MinHeaderBytes(audioKind_);
  bool hasParser = audioKind_ == skMpegAudio || audioKind_ == skMp3Audio || audioKind_ == skAc3Audio ||
                   audioKind_ == skEac3Audio || audioKind_ == skAacAudio;
  while (pos < fill) {
    std::span<const uint8_t> rest(w + pos, fill - pos);
    if (parseState_ == 0) {
      if (!hasParser) {
        parseState_ = 1;
        continue;
      }
      TFormatInfo& f = esFormat_;
      int found = -1;
      ClearProbe(f, kFormatElementaryInput | (options_.AllMpegAudio ? kFormatAllMpegAudio : 0));
      if (audioKind_ == skAacAudio) {
        if (aacFraming_ != 1) {
          found = SearchAdtsHeader(rest, f);
          if (found >= 0) detectedAacFraming_ = aacFraming_ = 2;
        }
        if (found < 0 && aacFraming_ != 2) {
          ClearProbe(f, kFormatElementaryInput);
          found = SearchLatmHeader(rest, f);
          if (found >= 0) detectedAacFraming_ = aacFraming_ = 1;
        }
      } else {
        found = SearchAudioFormat(audioKind_, rest, f);
      }
      if (found < 0) {
        // Keep the tail: a header there may be confirmed by the next chunk.
        size_t keep = kWorkSize / 2;
        return std::max(pos, fill > keep ? fill - keep : size_t(0));
      }
      pos += static_cast<size_t>(found);
      parseState_ = 1;
      continue;
    }
    size_t avail = fill - pos;
    if (avail < std::max<uint32_t>(minHeader, 1)) break;
    uint32_t frameLength;
    TFormatInfo& f = esFormat_;
    if (hasParser) {
      if (!AudioFrameHeader(w + pos, avail, f) || f.frameLength <= 0) {
        parseState_ = 0;  // lost sync
        ++pos;
        continue;
      }
      frameLength = static_cast<uint32_t>(f.frameLength);
    } else {
      frameLength = static_cast<uint32_t>(avail);
    }
    if (frameLength > kWorkSize) {  // cannot ever complete in the work buffer
      parseState_ = 0;
      ++pos;
      continue;
    }
    if (frameLength > avail) break;  // incomplete: wait
    if (lastPcr_ == NoTime) lastPcr_ = 0;
    int64_t pts = lastPcr_ / 300;
    if (audio_.current && audio_.BufferDone()) DeliverPes(audio_);
    audio_.dataSeen = true;
    ++audio_.counters.PesPackets;
    Append(audio_, w + pos, frameLength, pts, kBufferPesStart);
    audio_.lastPts = pts;
    pos += frameLength;
    if (audioKind_ == skAacAudio) {
      ++aacFrames_;
      if (f.size2 > 0) lastPcr_ += 27648000000LL / f.size2;
    } else if (f.size1 > 0) {
      lastPcr_ += int64_t(frameLength) * 27000000 / f.size1;
    }
    ClockUpdate(lastPcr_);
  }
  return pos;
}

// ---- control --------------------------------------------------------------

int32_t TTSDemuxer::Detect(uint32_t& mask, uint32_t timeoutMs) {
  {
    std::lock_guard<std::mutex> g(lock_);
    state_.store(kDetecting, std::memory_order_release);
    connectedOutputs_ = kOutputVideo | kOutputAudio;
    if (ownerFilter_) {
      ownerFilter_->ExpectedFormat(kStreamVideo, video_.pinFormat);
      ownerFilter_->ExpectedFormat(kStreamAudio, audio_.pinFormat);
    }
    video_.needFormatCheck = audio_.needFormatCheck = true;
    video_.format.flags |= kFormatDetect;
    audio_.format.flags |= kFormatDetect;
    detectionTime_.store(0);
    DropBacklog();
    if ((mask & 1u) && inputForm_ == 0 && videoPid_ != kNoPid && !video_.formatKnown) {
      backlogState_ = TBacklog::Collecting;
      backlog_.reserve(256u << 10);
    }
  }
  uint32_t known = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
      std::lock_guard<std::mutex> g(lock_);
      known = (video_.formatKnown ? 1u : 0u) | (audio_.formatKnown ? 2u : 0u);
    }
    int64_t t = detectionTime_.fetch_add(10) + 10;
    if (t >= timeoutMs || (known & mask) == mask) break;
  }
  std::lock_guard<std::mutex> g(lock_);
  uint32_t requested = mask;
  if (!video_.formatChanged) mask &= ~1u;
  if (!audio_.formatChanged) mask &= ~2u;
  state_.store(kStopped, std::memory_order_release);
  if (backlogState_ == TBacklog::Anchored) {
    // A packet begun in the last chunk completes in the next one.
    backlog_.insert(backlog_.end(), tail_.begin(), tail_.begin() + tailLen_);
    backlogState_ = TBacklog::Kept;
    backlogKept_.store(true, std::memory_order_release);
  } else {
    DropBacklog();
  }
  // Keep the detected formats across the reset: the caller reads them next.
  TFormatInfo v = video_.format, a = audio_.format;
  bool vk = video_.formatKnown, ak = audio_.formatKnown;
  ResetLocked();
  video_.format = std::move(v);
  audio_.format = std::move(a);
  (void)vk;
  (void)ak;
  return (known & requested) == requested ? kStatusOk : kStatusFalse;
}

void TTSDemuxer::Statistics(TSourceStats& out) {
  std::lock_guard<std::mutex> g(lock_);
  out.LastError = static_cast<uint32_t>(lastError_);
  out.LastErrorCount = errorCount_[lastError_];
  out.ContinuityErrors = continuityErrors_;
  out.VideoQueued = static_cast<uint32_t>(video_.queue.Count());
  out.AudioQueued = static_cast<uint32_t>(audio_.queue.Count());
  out.BuffersAllocated = pool_->AllocatedCount();
  out.VideoPts = video_.lastPts;
  out.AudioPts = audio_.lastPts;
  out.LastPcr = lastPcr_;
  uint32_t f = 0;
  if (connectedOutputs_ & kOutputVideo) f |= kStatsVideoConnected;
  if (connectedOutputs_ & kOutputAudio) f |= kStatsAudioConnected;
  if (video_.gateState == 0 || video_.gateState == 3) f |= kStatsVideoGate;
  if (audio_.gateState == 0 || audio_.gateState == 3) f |= kStatsAudioGate;
  if (video_.dataSeen) f |= kStatsVideoData;
  if (audio_.dataSeen) f |= kStatsAudioData;
  if (video_.delivering) f |= kStatsVideoDelivering;
  if (audio_.delivering) f |= kStatsAudioDelivering;
  if (video_.formatKnown) f |= kStatsVideoFormat;
  if (audio_.formatKnown) f |= kStatsAudioFormat;
  out.Flags = f;
  bool running = State() == kRunning;
  out.VideoByteRate = running ? video_.BytesPerSecond() : 0;
  out.AudioBitrate = running && audio_.formatKnown ? static_cast<uint32_t>(audio_.format.ByteRate()) * 8 : 0;
  out.VideoFormat = video_.format;
  out.AudioFormat = audio_.format;
  out.VideoPid = videoPid_;
  out.AudioPid = audioPid_;
}

void TTSDemuxer::SetRawCallbacks(TRawCallback video, TRawCallback audio) {
  std::lock_guard<std::mutex> g(lock_);
  video_.rawCallback = std::move(video);
  audio_.rawCallback = std::move(audio);
}

void TTSDemuxer::SetGates(uint32_t mask) {
  std::lock_guard<std::mutex> g(lock_);
  for (TPESData* s : {static_cast<TPESData*>(&video_), static_cast<TPESData*>(&audio_)}) {
    bool open = (mask & (s == &video_ ? 1u : 2u)) != 0;
    uint8_t& gs = s->gateState;
    if (open) {
      if (gs == 2) gs = 1;
      else if (gs == 3) gs = 0;
    } else {
      if (gs == 0) {
        gs = 3;
        s->gateKeep = s->current;
      } else if (gs == 1) {
        gs = 2;
      }
    }
  }
}

TDemuxRates TTSDemuxer::Rates() {
  std::lock_guard<std::mutex> g(lock_);
  TDemuxRates r;
  if (State() != kRunning) return r;
  r.VideoBytesPerSecond = video_.BytesPerSecond();
  if (audio_.formatKnown) r.AudioBitrate = static_cast<uint32_t>(audio_.format.ByteRate()) * 8;
  return r;
}

void TTSDemuxer::SetNotify(ReceiverId window, uint32_t messageNumber, uint32_t notifyMask) {
  std::lock_guard<std::mutex> g(lock_);
  notifyWindow_ = window;
  messageNumber_ = messageNumber;
  notifyMask_ = notifyMask;
  postedMask_ = 0;
}

std::optional<int64_t> TTSDemuxer::CurrentTime(int kind) {
  std::lock_guard<std::mutex> g(lock_);
  int64_t t90 = NoTime;
  switch (kind) {
    case 0: t90 = audio_.lastPts; break;
    case 1: t90 = video_.lastPts; break;
    case 2:
      if (clock_ != NoTime) return clock_ * 10 / 27;
      t90 = audio_.lastPts;
      break;
    default: return std::nullopt;
  }
  if (t90 == NoTime) return std::nullopt;
  return t90 * 1000 / 9;
}

TStreamBuffer* TTSDemuxer::NextBuffer(int stream, std::chrono::milliseconds wait) {
  if (stream < 0 || stream > 2) return nullptr;
  if (State() < kPaused) return nullptr;
  return Queue(stream).Take(wait);
}

TDemuxCounters TTSDemuxer::Counters() {
  std::lock_guard<std::mutex> g(lock_);
  TDemuxCounters c = counters_;
  c.Stream[kStreamVideo] = video_.counters;
  c.Stream[kStreamAudio] = audio_.counters;
  c.Stream[kStreamRaw] = raw_.counters;
  return c;
}

uint32_t TTSDemuxer::ErrorCount(int code) {
  std::lock_guard<std::mutex> g(lock_);
  return code >= 0 && code < kDemuxErrorCodes ? errorCount_[code] : 0;
}

}  // namespace orvane
