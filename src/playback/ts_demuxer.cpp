/*
 * Demultiplexes producer input, which is a transport stream, a program stream or an audio
 * elementary stream, into video and audio PES buffers and raw packet buffers. These are taken from
 * a shared pool and queued for three outputs. Every path runs under lock_: Receive feeds the
 * framer or parser, Packet and Demultiplex pick the PID, PesIntake checks continuity, and
 * PesAssemble collects headers and payload. Append fills buffers, and DeliverPes applies the gates
 * before Deliver queues them. Timestamps pass through timestamps_. The state goes Stopped, then
 * Detecting (Detect), then Paused (Start), then Running (Run). Video input kept during detection
 * is replayed at Start.
 */
#include "playback/ts_demuxer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "common/byte_reader.h"
#include "common/clock.h"
#include "si/ts_framer.h"
#include "si/ts_packet.h"

namespace orvane {

namespace {

// Bounded wait, used for a pool buffer in blocking mode and for audio queue space unless audio
// waits forever.
constexpr auto kWait = std::chrono::milliseconds(1000);

// The top three bits of the coding word pick the kind. Example: 0x8100 & 0xE000 = 0x8000, so
// H.264. Other patterns give the generic skVideo.
uint8_t VideoKindFromCoding(uint16_t v) {
  switch (v & 0xE000) {
    case 0x0000: return skMpeg2Video;
    case 0x4000: return skHevcVideo;
    case 0x8000: return skH264Video;
    default: return skVideo;
  }
}

// Same scheme for audio. The patterns 0x2000, 0x6000, 0xA000 and 0xE000 fall back to the generic
// skAudio.
uint8_t AudioKindFromCoding(uint16_t v) {
  switch (v & 0xE000) {
    case 0x0000: return skMpegAudio;
    case 0x4000: return skAacAudio;
    case 0x8000: return skAc3Audio;
    case 0xC000: return skAes3Audio;
    default: return skAudio;
  }
}


}  // namespace

// Codes outside the four known ones give an empty string.
const char* DemuxErrorText(int code) {
  switch (code) {
    case kDemuxErrorNone: return "None";
    case kDemuxErrorBufferOverflow: return "Buffer overflow";
    case kDemuxErrorGap: return "PCR/PTS Gap";
    case kDemuxErrorGraphTooLate: return "Graph too late";
    default: return "";
  }
}

// Little-endian layout: video coding at 0, its priority and extra header at 2 and 3, audio at 4 to
// 7 in the same shape, and PCR at 8. Two reserved bytes follow, then max entries at 12, buffer
// size at 16 and flags at 20.
TDemuxSetup TDemuxSetup::Parse(std::span<const uint8_t, kSize> record) {
  TByteReader r(record);
  TDemuxSetup s;
  s.Video = r.U16Le();
  s.VideoPriority = r.U8();
  s.VideoExtraHeader = r.U8();
  s.Audio = r.U16Le();
  s.AudioPriority = r.U8();
  s.AudioExtraHeader = r.U8();
  s.Pcr = r.U16Le();
  r.Skip(2);
  s.MaxEntries = r.U32Le();
  s.BufferSize = r.U32Le();
  s.Flags = r.U32Le();
  return s;  // the fixed extent holds every field
}

// Mirrors Parse and writes zero into the two reserved bytes.
void TDemuxSetup::Write(std::span<uint8_t, kSize> record) const {
  TByteWriter w(record);
  w.U16Le(Video);
  w.U8(VideoPriority);
  w.U8(VideoExtraHeader);
  w.U16Le(Audio);
  w.U8(AudioPriority);
  w.U8(AudioExtraHeader);
  w.U16Le(Pcr);
  w.U16Le(0);
  w.U32Le(MaxEntries);
  w.U32Le(BufferSize);
  w.U32Le(Flags);
}

// ---- demultiplexer --------------------------------------------------------

TTSDemuxer::TTSDemuxer(IDemuxOwner* owner, IMainQueue* queue)
    : ownerFilter_(owner),
      mainQueue_(queue),
      raw_(*this, kStreamRaw),
      video_(*this, kStreamVideo),
      audio_(*this, kStreamAudio),
      pool_(TAllocator::Create(8192, 1000)),
      // The producer hands over whole packets: in step from the first byte.
      framer_(std::make_unique<TTsFramer>(kTsPacketSize, TTsFramer::TStart::Aligned)) {}

// Clearing the owner first makes ResetLocked inside Stop skip its ClockReference call.
TTSDemuxer::~TTSDemuxer() {
  ownerFilter_ = nullptr;  // the owner may already be on its way out
  Stop();
  // Buffers still held downstream keep the pool alive until they come back.
}

// Any index other than video or audio selects the raw queue.
TBufferQueue& TTSDemuxer::Queue(int stream) {
  return stream == kStreamVideo ? video_.queue : stream == kStreamAudio ? audio_.queue : raw_.queue;
}

// Needs lock_ held. It restores every parser, timeline and stream to its start and empties the
// pool. The framer's skip count is noted so that Counters reports sync loss since this reset only.
void TTSDemuxer::ResetLocked() {
  timestamps_.Reset();
  lastPcr_ = NoTime;
  continuityErrors_ = 0;
  postedMask_ = 0;
  framer_->Reset();
  framerSkippedAtReset_ = framer_->SkippedBytes();
  programStream_.Reset();
  audioElementary_.Reset();
  raw_.Reset();
  video_.Reset();
  audio_.Reset();
  pool_->Empty();
  counters_ = TDemuxCounters{};
  if (ownerFilter_) ownerFilter_->ClockReference(NoTime);
}

// The record is written back even when Setup fails. Its Flags keep their low 16 bits, and the high
// 16 carry the interface version.
int32_t TTSDemuxer::Setup(std::span<uint8_t, TDemuxSetup::kSize> record) {
  TDemuxSetup s = TDemuxSetup::Parse(record);
  const int32_t r = Setup(s);
  s.Flags = (s.Flags & 0xFFFFu) | (uint32_t(kDemuxInterfaceVersion) << 16);
  s.Write(record);
  return r;
}

// A full reset under the lock. PIDs, priority modes and kinds are chosen again from the record
// each time.
int32_t TTSDemuxer::Setup(const TDemuxSetup& s) {
  std::lock_guard<std::mutex> g(lock_);
  try {
    ResetLocked();
    DropBacklog();
    videoPid_ = audioPid_ = pcrPid_ = kNoPid;
    programStream_.SetSubStream(0);
    video_.priorityMode = audio_.priorityMode = 0;
    audioPriorityPerKind_ = false;
    video_.extraHeaderBytes = s.VideoExtraHeader;
    audio_.extraHeaderBytes = s.AudioExtraHeader;

    uint16_t audio = s.Audio;
    if (s.Flags & kSetupProgramStream) {
      inputForm_ = 1;
      programStream_.SetSubStream(s.AudioPriority);
    } else if (s.Flags & kSetupAudioElementary) {
      inputForm_ = 2;
      // Audio elementary input keeps only the coding bits and uses the fixed id 0x64.
      audio = static_cast<uint16_t>((audio & 0xE000) | 0x64);
    } else {
      inputForm_ = 0;
      // Priority filtering applies only to transport stream input. In mode 1 only packets with
      // transport_priority set are kept.
      if (s.AudioPriority == 1) {
        audio_.priorityMode = 1;
        audioPriorityPerKind_ = true;
      }
      if (s.VideoPriority == 1) video_.priorityMode = 1;
    }

    // A zero size selects 8192 bytes, and AES3 audio raises it to 65536 below.
    uint32_t bufferSize = s.BufferSize ? s.BufferSize : 8192;
    // In program-stream input the "PIDs" are stream ids (a full byte).
    uint16_t audioId = inputForm_ == 1 ? (audio & 0xFF) : (audio & 0x1FFF);
    uint16_t videoId = inputForm_ == 1 ? (s.Video & 0xFF) : (s.Video & 0x1FFF);
    uint8_t oldAudioKind = audioKind_, oldVideoKind = videoKind_;
    audioKindChanged_ = videoKindChanged_ = false;
    // A kind change is reported only when an earlier kind existed (nonzero), not on the first
    // setup.
    if (audio != kNoPid && IsValidPid(audioId)) {
      audioPid_ = audioId;
      audioKind_ = AudioKindFromCoding(audio);
      if (audioKind_ == skAes3Audio) bufferSize = 65536;
      audioKindChanged_ = oldAudioKind != 0 && oldAudioKind != audioKind_;
      if (audioKindChanged_ && ownerFilter_) ownerFilter_->ExpectedKindChanged(kStreamAudio, audioKind_);
    }
    // Reset on every setup, whatever the input form.
    aacFraming_.Current = 0;
    if (s.Video != kNoPid && IsValidPid(videoId)) {
      videoPid_ = videoId;
      videoKind_ = VideoKindFromCoding(s.Video);
      videoKindChanged_ = oldVideoKind != 0 && oldVideoKind != videoKind_;
      if (videoKindChanged_ && ownerFilter_) ownerFilter_->ExpectedKindChanged(kStreamVideo, videoKind_);
    }
    uint16_t pcr = s.Pcr & 0x1FFF;
    // A separate PCR PID is kept only for transport stream input and only when it differs from
    // both PES PIDs. Otherwise the PCR is read from those streams' own packets.
    if (inputForm_ == 0 && s.Pcr != kNoPid && IsValidPid(pcr) && pcr != videoPid_ && pcr != audioPid_) pcrPid_ = pcr;

    // Zero entries means 1000.
    maxEntries_ = s.MaxEntries ? s.MaxEntries : 1000;
    bufferSize_ = bufferSize;
    for (TStreamData* st : {static_cast<TStreamData*>(&raw_), static_cast<TStreamData*>(&video_),
                            static_cast<TStreamData*>(&audio_)})
      st->queue.SetMaxEntries(maxEntries_);
    pool_->Configure(bufferSize_, maxEntries_);

    // Pacing: the audio queue always signals space when audio exists. The video queue signals only
    // when audio waits forever or there is no audio, so the producer does not wait on a video
    // queue while audio starves.
    blockingMode_ = (s.Flags & kSetupBlockingMask) != 0;
    waitForeverOnAudio_ = (s.Flags & kSetupWaitForeverOnAudio) != 0;
    timestamps_.SetBlocking(blockingMode_);
    pool_->EnableEvent(blockingMode_);
    audio_.queue.EnableSpaceEvent(blockingMode_ && audioPid_ != kNoPid);
    video_.queue.EnableSpaceEvent(blockingMode_ && videoPid_ != kNoPid &&
                                  (waitForeverOnAudio_ || audioPid_ == kNoPid));
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  return kStatusOk;
}

// The same pacing switch as at the end of Setup, without the reset.
void TTSDemuxer::SetBlockingMode(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  blockingMode_ = on;
  timestamps_.SetBlocking(on);
  pool_->EnableEvent(on);
  audio_.queue.EnableSpaceEvent(on && audioPid_ != kNoPid);
  video_.queue.EnableSpaceEvent(on && videoPid_ != kNoPid && (waitForeverOnAudio_ || audioPid_ == kNoPid));
}

void TTSDemuxer::SetOptions(const TDemuxOptions& options) {
  std::lock_guard<std::mutex> g(lock_);
  options_ = options;
  timestamps_.SetCheckTimestamps(options.CheckTimestamps);
}

// waitQueue_ is 0 for no pacing, 1 for video and 2 for audio. Start prefers video, Run prefers
// audio. Outside blocking mode it stays 0.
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

// Only a stopped demultiplexer starts.
void TTSDemuxer::Start() {
  std::lock_guard<std::mutex> g(lock_);
  if (State() != kStopped) return;
  // Without a stream source only the PES outputs count as connected: raw packets
  // would otherwise pile up in a queue that nobody takes from.
  connectedOutputs_ = ownerFilter_ ? ownerFilter_->ConnectedOutputs() : (kOutputVideo | kOutputAudio);
  // A disconnected output loses its PID, so its packets take the raw path when raw is connected
  // and are dropped otherwise.
  if (!(connectedOutputs_ & kOutputVideo)) videoPid_ = kNoPid;
  if (!(connectedOutputs_ & kOutputAudio)) audioPid_ = kNoPid;
  if (ownerFilter_) {
    ownerFilter_->ExpectedFormat(kStreamVideo, video_.pinFormat);
    ownerFilter_->ExpectedFormat(kStreamAudio, audio_.pinFormat);
  }
  for (TStreamData* st : {static_cast<TStreamData*>(&raw_), static_cast<TStreamData*>(&video_),
                          static_cast<TStreamData*>(&audio_)}) {
    // Every queue starts with no byte limit and accepts buffers.
    st->queue.SetByteLimit(UINT64_MAX);
    st->queue.SetAccepting(true);
  }
  ChoosePacingQueue(true);
  // Set after the loop, so it overrides the unlimited limit for the video queue while video paces
  // the producer.
  if (waitQueue_ == 1) video_.queue.SetByteLimit(0);
  state_.store(kPaused, std::memory_order_release);
  stateCv_.notify_all();
  // The backlog is swapped out before DropBacklog so the bytes survive the drop. Its PCR is
  // applied first so replayed buffers carry a clock. replaying_ keeps those values from the
  // owner's reference clock. A failure is counted and Start still returns.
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
  stateCv_.notify_all();
}

// States are compared numerically, so any later state also satisfies the wait.
bool TTSDemuxer::WaitForState(uint8_t state, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(lock_);
  return stateCv_.wait_for(g, timeout, [&] { return State() >= state; });
}

// The state is stored, and queues and pool woken, before taking lock_. This lets a producer
// blocked in WaitSpace (outside the lock) or in a pool wait (inside it) return, so the lock can be
// acquired.
void TTSDemuxer::Stop() {
  state_.store(kStopped, std::memory_order_release);
  for (TStreamData* st : {static_cast<TStreamData*>(&raw_), static_cast<TStreamData*>(&video_),
                          static_cast<TStreamData*>(&audio_)}) {
    st->queue.SetAccepting(false);
    st->queue.WakeAll();
  }
  pool_->Wake();
  std::lock_guard<std::mutex> g(lock_);
  stateCv_.notify_all();  // a detection in progress ends
  ResetLocked();
  DropBacklog();
}

// ---- Receive --------------------------------------------------------------

int32_t TTSDemuxer::Receive(const uint8_t* data, size_t count) {
  // A stopped demultiplexer takes input only while a backlog is kept. The state is checked again
  // under the lock in case Start ran in between.
  if (State() == kStopped) {
    if (!backlogKept_.load(std::memory_order_acquire)) return kStatusFalse;
    // Between the end of detection and the start the input is kept for Start.
    std::lock_guard<std::mutex> g(lock_);
    if (State() == kStopped) return KeepChunk(data, count);
    // Started meanwhile: demultiplexed below, after the kept input.
  } else if (blockingMode_) {
    // Pacing waits run without the lock, so consumers and Stop can proceed. The wait on video has
    // no timeout.
    if (waitQueue_ == 1)
      video_.queue.WaitSpace(std::chrono::milliseconds(-1));
    else if (waitQueue_ == 2)
      audio_.queue.WaitSpace(waitForeverOnAudio_ ? std::chrono::milliseconds(-1) : kWait);
    // A Stop during the wait drops the chunk but reports success.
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

// Input is kept only in the Kept state, and an empty chunk is accepted. Going over kBacklogLimit
// discards the whole backlog and clears backlogKept_, so later stopped Receives return false at
// once.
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

// Swapping with an empty vector also releases the reserved capacity.
void TTSDemuxer::DropBacklog() {
  backlogState_ = TBacklog::Off;
  backlogKept_.store(false, std::memory_order_release);
  std::vector<uint8_t>().swap(backlog_);
  backlogPcr_ = NoTime;
}

// Collecting becomes Anchored once the video format is known, and every later packet is simply
// appended.
void TTSDemuxer::KeepPacket(const uint8_t* p, bool videoStart, int64_t pcrBefore) {
  // Called after the packet went through the demultiplexer while detecting.
  if (backlog_.size() + kTsPacketSize > kBacklogLimit) {
    DropBacklog();
    return;
  }
  backlog_.insert(backlog_.end(), p, p + kTsPacketSize);
  if (backlogState_ != TBacklog::Collecting || video_.formatKnown) {
    // The format showed in the PES the backlog begins with (a PES start
    // examines the PES before it; a full buffer its own PES).
    backlogState_ = TBacklog::Anchored;
    return;
  }
  // Example: while collecting, the backlog holds the packets of one PES and a new video PES start
  // arrives. Everything except this packet is erased, and the PCR seen before it becomes the
  // replay clock.
  if (videoStart) {
    // The PES before did not show the format: keep from this start on.
    backlog_.erase(backlog_.begin(), backlog_.end() - kTsPacketSize);
    backlogPcr_ = pcrBefore;
  }
}

// An empty or null chunk is a flush. Transport stream input fails when this chunk had any
// scrambled packet rejected.
int32_t TTSDemuxer::ReceiveLocked(const uint8_t* data, size_t count) {
  if (count == 0 || !data) {
    Flush();
    return kStatusOk;
  }
  bool rejected = false;
  switch (inputForm_) {
    case 1: programStream_.Receive(data, count, videoPid_, audioPid_); break;
    case 2: audioElementary_.Receive(data, count, {audioKind_, options_.AllMpegAudio}, aacFraming_); break;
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
  // The producer hands over whole packets, so the framer starts in step; a
  // packet split across calls is held until its end arrives.
  framer_->Feed(std::span<const uint8_t>(data, count), [this](const uint8_t* p) { Packet(p); });
}

// pcrBefore is read before Demultiplex because this very packet may carry a newer PCR.
bool TTSDemuxer::Packet(const uint8_t* p) {
  if (backlogState_ == TBacklog::Off || State() != kDetecting) return Demultiplex(p);
  const uint16_t pid = TsPid(p);
  const bool videoStart = pid == videoPid_ && TsPayloadStart(p) && TsHasPayload(p) && TsScrambling(p) == 0;
  const int64_t pcrBefore = lastPcr_;
  const bool ok = Demultiplex(p);
  KeepPacket(p, videoStart, pcrBefore);
  return ok;
}

bool TTSDemuxer::Demultiplex(const uint8_t* p) {
  ++counters_.Packets;
  const uint16_t pid = TsPid(p);
  TPESData* s = nullptr;
  bool pcrOnly = false;
  if (pid == videoPid_) s = &video_;
  else if (pid == audioPid_) s = &audio_;
  else if (pid == pcrPid_) pcrOnly = true;
  else {
    // Unselected PIDs go to the raw output only after detection. Nothing is queued for raw while
    // detecting.
    if ((connectedOutputs_ & kOutputRaw) && State() > kDetecting) AppendRaw(p);
    return true;
  }
  // A packet with the error indicator is dropped entirely, including any PCR it carries.
  if (TsError(p)) {  // the packet cannot be trusted
    ++counters_.TransportErrors;
    return true;
  }
  // An adaptation field longer than 6 holds the flags byte and the 6-byte PCR, and at most 183
  // fits the packet. Bit 0x10 of byte 5 is PCR_flag.
  if (TsHasAdaptation(p) && p[4] > 6 && p[4] <= 183 && (p[5] & 0x10)) {  // PCR_flag
    lastPcr_ = DecodePcr(p + 6);
    ClockUpdate(lastPcr_);
    // Once a PES PID carries the PCR, the separate PCR PID is dropped, and its packets then take
    // the unselected path.
    if (s) pcrPid_ = kNoPid;  // the PCR travels with a stream
  }
  if (pcrOnly) return true;
  return PesIntake(*s, p);
}

// Scrambled packets are rejected only while the stream has accepted no packet yet (lastCC 255).
// The false result is counted by ReceiveLocked.
bool TTSDemuxer::PesIntake(TPESData& s, const uint8_t* p) {
  if (TsScrambling(p) != 0 && s.lastCC == 255) {
    ++s.counters.ScrambledRejected;
    return false;
  }
  if (!TsHasPayload(p)) return true;
  uint32_t start = 4;
  if (TsHasAdaptation(p)) {
    // With an adaptation length above 182 no payload remains. Example: length 7 puts the payload
    // at byte 12, 176 bytes long.
    if (p[4] > 182) return true;
    start = 5 + p[4];
  }
  const uint8_t cc = TsContinuity(p);
  // A repeated continuity counter is a duplicate packet and is skipped.
  if (cc == s.lastCC) {
    ++s.counters.Duplicates;
    return true;
  }
  // A stream's first packet restarts the detection time, and waking the wait lets Detect recompute
  // its deadline.
  if (s.lastCC == 255) {
    if (State() == kDetecting) {
      detectionStartMs_ = SteadyMs();  // the detection time starts again
      DetectionProgress();
    }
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
  const bool priority = (p[1] & 0x20) != 0;  // transport_priority
  // Mode 1 keeps only packets with priority set, mode 2 only those without. Continuity is checked
  // before this, so filtered packets do not cause breaks.
  if ((s.priorityMode == 1 && !priority) || (s.priorityMode == 2 && priority)) return true;
  const uint8_t* payload = p + start;
  uint32_t length = kTsPacketSize - start;
  // A payload start counts as a PES start only with the 00 00 01 prefix. Payloads under 4 bytes
  // are accepted here and checked in PesAssemble.
  bool begins = TsPayloadStart(p) && (length < 4 || (payload[0] == 0 && payload[1] == 0 && payload[2] == 1));
  if (length > 0) PesAssemble(s, payload, length, begins);
  return true;
}

// The header is gathered into headerBytes across packets, at most 14 bytes: 9 fixed and 5 for the
// PTS. headerCollected counts the bytes seen so far.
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
    // The check runs once three bytes exist, possibly from two packets.
    if (avail >= 3 && !(s.headerBytes[0] == 0 && s.headerBytes[1] == 0 && s.headerBytes[2] == 1)) {
      // Not a PES header after all: drop what was gathered.
      ++s.counters.MalformedPes;
      s.headerCollected = 0;
      s.awaitingStart = true;
      return;
    }
    // Byte 8, PES_header_data_length, is needed before the header size is known.
    if (avail < 9) {
      s.headerCollected = avail;
      return;
    }
    // Example: byte 8 = 5 with no extra bytes gives 14. A private stream 1 (0xBD) with a substream
    // selected in program stream input adds 4, giving 18.
    uint32_t headerSize = 9u + s.headerBytes[8] + s.extraHeaderBytes;
    if (inputForm_ == 1 && s.headerBytes[3] == 0xBD && programStream_.SubStreamSelected()) headerSize += 4;
    if (avail < headerSize) {
      s.headerCollected = avail;
      return;
    }
    // The part of this payload that still belongs to the header. Example: 6 bytes from the
    // previous packet and a header size of 14 gives a skip of 8.
    uint32_t skip = headerSize - have;
    payload += skip;
    length -= skip;
    TByteReader header(s.headerBytes);
    header.Skip(4);  // start code, stream id
    const uint16_t pesLength = header.U16();
    // PES_packet_length counts the bytes after the 6-byte prefix. Example: 1000 with a 14-byte
    // header leaves 992 payload bytes. A length of 0, or a header at least as long, means the PES
    // is unbounded.
    const int64_t rest = int64_t(pesLength) + 6 - int64_t(headerSize);
    s.pesRemaining = (pesLength == 0 || rest <= 0) ? kUnboundedPes : static_cast<uint32_t>(rest);
    // Bit 0x04 of byte 6 is data_alignment_indicator.
    s.pendingFlags = kBufferPesStart | ((s.headerBytes[6] & 0x04) ? kBufferAligned : 0);
    s.pendingPts = PesTimestamp(s);
    s.pendingStart = true;
    s.headerCollected = 0;
    ++s.counters.PesPackets;
  }
  // Bytes past the end of a bounded PES in this packet are discarded. Only the first append of a
  // PES carries its PTS and flags.
  uint32_t n = std::min(length, s.pesRemaining);
  if (n > 0) {
    if (s.pendingStart) {
      s.pendingStart = false;
      Append(s, payload, n, s.pendingPts, s.pendingFlags);
    } else {
      Append(s, payload, n, NoTime, 0);
    }
  }
  // A bounded PES is delivered as soon as its last byte arrives, not at the next start.
  if (s.pesRemaining != kUnboundedPes) {
    s.pesRemaining -= n;
    if (s.pesRemaining == 0) {
      if (s.BufferDone()) DeliverPes(s);
      s.pesRemaining = kUnboundedPes;
    }
  }
}

// Needs the PTS flag (0x80 of byte 7) and at least 5 header bytes. The PTS is at bytes 9 to 13.
int64_t TTSDemuxer::PesTimestamp(TPESData& s) {
  const auto& h = s.headerBytes;
  if (!(h[7] & 0x80) || h[8] < 5) return NoTime;  // no PTS (the DTS is never used)
  const TTimestampCorrector::TResult r =
      timestamps_.Pts(s.Track(), DecodePesTimestamp(std::span<const uint8_t>(h).subspan(9, 5)));
  if (r.Gap) ReportError(kDemuxErrorGap);
  return r.Time;
}

// The owner's reference clock gets only changed values, only in live mode, and never during
// replay.
void TTSDemuxer::ClockUpdate(int64_t value) {
  const TTimestampCorrector::TResult r = timestamps_.Clock(value);
  if (r.Gap) ReportError(kDemuxErrorGap);
  // Kept input is not paced by the broadcast: the reference clock is told live values only.
  if (r.Time != NoTime && !blockingMode_ && ownerFilter_ && !replaying_) ownerFilter_->ClockReference(r.Time);
}

// The 27 MHz clock divided by 300 gives 90 kHz. PES buffers fall back to the audio PTS; raw
// buffers get NoTime.
int64_t TTSDemuxer::BufferClock(bool audioFallback) const {
  const int64_t clock = timestamps_.ClockTime();
  if (clock != NoTime) return clock / 300;
  return audioFallback ? timestamps_.LastPts(TTimestampCorrector::TTrack::Audio) : NoTime;
}

// Outside blocking mode a missing buffer fails at once. In blocking mode it waits up to kWait.
TStreamBuffer* TTSDemuxer::GetBuffer() {
  TStreamBuffer* b = pool_->Get();
  if (!b && blockingMode_) b = pool_->Get(kWait);
  return b;
}

// Data is split over as many buffers as it needs, and only the first gets the PTS and flags.
// Without a buffer, the rest is counted as dropped and the next buffer of a PES stream gets the
// discontinuity flag.
void TTSDemuxer::Append(TStreamData& s, const uint8_t* bytes, uint32_t length, int64_t pts, uint8_t flags) {
  auto* pes = s.index_ == kStreamRaw ? nullptr : static_cast<TPESData*>(&s);
  while (length > 0) {
    if (!s.current) {
      // A Stop drops the remaining bytes without counting them.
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
      b->Clock = BufferClock(true);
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

// A raw buffer is queued once it cannot hold another packet. For example, an 8192-byte capacity
// would hold 43 packets (8084 bytes) and leave 108.
void TTSDemuxer::AppendRaw(const uint8_t* packet) {
  if (!raw_.current) {
    TStreamBuffer* b = GetBuffer();
    if (!b) {
      ReportError(kDemuxErrorBufferOverflow);
      raw_.counters.DroppedBytes += kTsPacketSize;
      return;
    }
    b->Clock = BufferClock(false);
    raw_.current = b;
  }
  TStreamBuffer* b = raw_.current;
  if (b->Free() >= kTsPacketSize) {
    std::memcpy(b->Payload() + b->Length, packet, kTsPacketSize);
    b->Length += kTsPacketSize;
  }
  if (b->Free() < kTsPacketSize) Deliver(raw_);
}

// A queue that no longer accepts gets the buffer back into the pool.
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
  // An over-full queue is reported as too late only in live mode, and not for the generic or AAC
  // audio kinds.
  if (over && !blockingMode_ && audioKind_ != skAudio && audioKind_ != skAacAudio)
    ReportError(kDemuxErrorGraphTooLate);
}

// Gates: 0 open, 1 opening, 2 closed, 3 closing. The raw callback sees every ready buffer whatever
// the gate. Buffers the gate holds back are still queued, emptied to zero length.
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
    // While opening, buffers are flagged as discontinuous and held until one starts a PES, which
    // opens the gate.
    case 1:
      b->Flags |= kBufferDiscontinuity;
      if (b->Flags & kBufferPesStart) {
        deliver = true;
        s.gateState = 0;
      }
      break;
    // Example: the gate closes while buffer B is current. B and the continuations of its PES are
    // delivered, and the first later PES-start buffer closes the gate. gateKeep is cleared after
    // the first check, so it protects only B.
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

// Outside Running, and for codes out of range, nothing is recorded. Each code is counted every
// time but posted once, until SetNotify or ResetLocked clears postedMask_. lParam carries that
// code's post count.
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
  // Without the queue given at construction, the global main queue is used.
  IMainQueue* q = mainQueue_ ? mainQueue_ : MainQueue();
  if (q) q->Post(notifyWindow_, messageNumber_, wParam, lParam);
}

// First the framer's or parser's held bytes are pushed through, then partial buffers are
// delivered. End-of-stream buffers follow only when Paused or Running. Output bit 1<<i is tested
// for stream index i, and a stream whose PID was cleared gets no end marker.
void TTSDemuxer::Flush() {
  if (inputForm_ == 0) framer_->Flush([this](const uint8_t* p) { Packet(p); });
  if (inputForm_ == 1) programStream_.Flush(videoPid_, audioPid_);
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

// ---- program stream and audio elementary stream input ----------------------

void TTSDemuxer::TInputSink::OnProgramStreamPes(int stream, const uint8_t* data, uint32_t length, bool begins) {
  // Program stream PES bytes use the same assembler as transport stream input. Outputs that are
  // not connected are ignored.
  const uint8_t bit = stream == kStreamVideo ? kOutputVideo : kOutputAudio;
  if (!(d_.connectedOutputs_ & bit)) return;
  TPESData& s = stream == kStreamVideo ? static_cast<TPESData&>(d_.video_) : static_cast<TPESData&>(d_.audio_);
  d_.PesAssemble(s, data, length, begins);
}

// The SCR is treated as a PCR.
void TTSDemuxer::TInputSink::OnSystemClock(int64_t scr) {
  d_.lastPcr_ = scr;
  d_.ClockUpdate(scr);
}

void TTSDemuxer::TInputSink::OnAudioFrame(const uint8_t* frame, uint32_t length, int64_t duration27) {
  // Each frame is one PES start, timed by the clock the frames themselves advance.
  TTSDemuxer& d = d_;
  // Example: with no clock yet, it starts at 0. A frame of 648000 ticks at 27 MHz gets PTS 0, and
  // the next gets 2160 at 90 kHz.
  if (d.lastPcr_ == NoTime) d.lastPcr_ = 0;
  const int64_t pts = d.lastPcr_ / 300;
  if (d.audio_.current && d.audio_.BufferDone()) d.DeliverPes(d.audio_);
  d.audio_.dataSeen = true;
  ++d.audio_.counters.PesPackets;
  d.Append(d.audio_, frame, length, pts, kBufferPesStart);
  // The frame PTS is set directly, bypassing correction.
  d.timestamps_.SetLastPts(TTimestampCorrector::TTrack::Audio, pts);
  d.lastPcr_ += duration27;
  d.ClockUpdate(d.lastPcr_);
}

void TTSDemuxer::DetectionProgress() {
  if (State() == kDetecting) stateCv_.notify_all();
}

// ---- control --------------------------------------------------------------

int32_t TTSDemuxer::Detect(uint32_t& mask, uint32_t timeoutMs) {
  BeginDetect(mask);
  {
    // Wait until the requested formats are known or the detection time runs
    // out; the producer wakes this wait when a format is found or the time
    // starts again (a stream's first packet), Stop when it stops.
    std::unique_lock<std::mutex> g(lock_);
    // The deadline is recomputed each pass because a stream's first packet moves
    // detectionStartMs_. Mask bit 1 is video, bit 2 audio.
    for (;;) {
      const uint32_t known = (video_.formatKnown ? 1u : 0u) | (audio_.formatKnown ? 2u : 0u);
      const int64_t deadline = detectionStartMs_ + int64_t(timeoutMs);
      const int64_t now = SteadyMs();
      if ((known & mask) == mask || now >= deadline || State() != kDetecting) break;
      stateCv_.wait_for(g, std::chrono::milliseconds(deadline - now));
    }
  }
  return EndDetect(mask);
}

// Both outputs count as connected during detection so that both PES streams are parsed. A backlog
// is collected only for transport stream video whose format is not yet known.
void TTSDemuxer::BeginDetect(uint32_t mask) {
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
  detectionStartMs_ = SteadyMs();
  DropBacklog();
  if ((mask & 1u) && inputForm_ == 0 && videoPid_ != kNoPid && !video_.formatKnown) {
    backlogState_ = TBacklog::Collecting;
    backlog_.reserve(256u << 10);
  }
}

// On return the mask keeps only the requested streams whose format changed. The status is OK only
// when every requested format is known.
int32_t TTSDemuxer::EndDetect(uint32_t& mask) {
  std::lock_guard<std::mutex> g(lock_);
  const uint32_t known = (video_.formatKnown ? 1u : 0u) | (audio_.formatKnown ? 2u : 0u);
  uint32_t requested = mask;
  if (!video_.formatChanged) mask &= ~1u;
  if (!audio_.formatChanged) mask &= ~2u;
  state_.store(kStopped, std::memory_order_release);
  // The framer's partly received packet is copied now, before ResetLocked clears it. The next
  // chunk, kept by KeepChunk, continues that packet.
  if (backlogState_ == TBacklog::Anchored) {
    // A packet begun in the last chunk completes in the next one.
    const std::span<const uint8_t> held = framer_->HeldBytes();
    backlog_.insert(backlog_.end(), held.begin(), held.end());
    backlogState_ = TBacklog::Kept;
    backlogKept_.store(true, std::memory_order_release);
  } else {
    DropBacklog();
  }
  // Keep the detected formats across the reset: the caller reads them next.
  TFormatInfo v = video_.format, a = audio_.format;
  ResetLocked();
  video_.format = std::move(v);
  audio_.format = std::move(a);
  return (known & requested) == requested ? kStatusOk : kStatusFalse;
}

// LastErrorCount is the count for the last reported code. A gate counts as open while open or
// closing, since buffers still flow. Rates are reported only while Running.
void TTSDemuxer::Statistics(TSourceStats& out) {
  std::lock_guard<std::mutex> g(lock_);
  out.LastError = static_cast<uint32_t>(lastError_);
  out.LastErrorCount = errorCount_[lastError_];
  out.ContinuityErrors = continuityErrors_;
  out.VideoQueued = static_cast<uint32_t>(video_.queue.Count());
  out.AudioQueued = static_cast<uint32_t>(audio_.queue.Count());
  out.BuffersAllocated = pool_->AllocatedCount();
  out.VideoPts = timestamps_.LastPts(TTimestampCorrector::TTrack::Video);
  out.AudioPts = timestamps_.LastPts(TTimestampCorrector::TTrack::Audio);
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

// Example: closing an open gate (0) makes it closing (3) and records the current buffer. Reopening
// before a new PES start returns it to 0. Reopening from closed (2) goes to opening (1).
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

// Clearing postedMask_ lets each code be posted once more.
void TTSDemuxer::SetNotify(ReceiverId window, uint32_t messageNumber, uint32_t notifyMask) {
  std::lock_guard<std::mutex> g(lock_);
  notifyWindow_ = window;
  messageNumber_ = messageNumber;
  notifyMask_ = notifyMask;
  postedMask_ = 0;
}

// Kind 0 is audio, 1 video, 2 clock with audio fallback; the result is in 100 ns units. Example:
// 27,000,000 clock ticks × 10 / 27 = 10,000,000, and 90,000 PTS ticks × 1000 / 9 gives the same.
std::optional<int64_t> TTSDemuxer::CurrentTime(int kind) {
  std::lock_guard<std::mutex> g(lock_);
  int64_t t90 = NoTime;
  switch (kind) {
    case 0: t90 = timestamps_.LastPts(TTimestampCorrector::TTrack::Audio); break;
    case 1: t90 = timestamps_.LastPts(TTimestampCorrector::TTrack::Video); break;
    case 2:
      if (timestamps_.ClockTime() != NoTime) return timestamps_.ClockTime() * 10 / 27;
      t90 = timestamps_.LastPts(TTimestampCorrector::TTrack::Audio);
      break;
    default: return std::nullopt;
  }
  if (t90 == NoTime) return std::nullopt;
  return t90 * 1000 / 9;
}

// Runs without lock_, so a consumer can wait in Take while the producer works. Only Paused and
// Running hand out buffers.
TStreamBuffer* TTSDemuxer::NextBuffer(int stream, std::chrono::milliseconds wait) {
  if (stream < 0 || stream > 2) return nullptr;
  if (State() < kPaused) return nullptr;
  return Queue(stream).Take(wait);
}

TDemuxCounters TTSDemuxer::Counters() {
  std::lock_guard<std::mutex> g(lock_);
  TDemuxCounters c = counters_;
  // Sync loss is counted since the last reset.
  c.SyncLossBytes = framer_->SkippedBytes() - framerSkippedAtReset_;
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
