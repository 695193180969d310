/*
 * Derives a channel's stream flags and stream-source setup from its tuning record, then runs each
 * incoming chunk through a TS framer. Every framed packet is forwarded to the stream source in
 * contiguous runs and offered to the teletext sink, the subtitle finder, the selected subtitle
 * decoder and the PMT watcher. A complete PMT updates the audio track list and posts one
 * notification. sinkLock_ is held while a chunk is processed and while consumers are swapped, so
 * the main thread never replaces a consumer mid-chunk.
 */
#include "playback/live_packet_path.h"

#include "common/clock.h"
#include "channels/pmt_apply.h"

#include <chrono>
#include <span>

#include "si/text/languages.h"
#include "si/ts_framer.h"

namespace orvane {

TStreamFlags StreamFlags(const TTuningRecord& t) {
  TStreamFlags f;
  // The AC3 byte packs two codings: the low nibble is audio and the high nibble is video.
  const uint8_t audio = t.AC3 & 0x0F;
  const uint8_t video = t.AC3 >> 4;
  f.HasAudio = IsValidPID(t.APID);
  f.AudioIsAc3 = f.HasAudio && audio == kAudioAC3;
  f.AudioIsAac = f.HasAudio && audio == kAudioAAC;
  f.HasVideo = IsValidPID(t.VPID);
  f.VideoIsH264 = f.HasVideo && video == kVideoH264;
  f.VideoIsHevc = f.HasVideo && video == kVideoHEVC;
  f.HasTeletext = IsValidPID(t.TelePID);
  return f;
}

TDemuxSetup LiveStreamSetup(const TTuningRecord& t) {
  const TStreamFlags f = StreamFlags(t);
  TDemuxSetup s;
  // The coding rides in the PID's high bits: 0x8000 for H.264 or AC-3, 0x4000 for HEVC or AAC,
  // none otherwise. For example, VPID 0x100 with H.264 gives 0x8100.
  s.Video = f.HasVideo ? static_cast<uint16_t>(t.VPID | (f.VideoIsH264 ? 0x8000 : f.VideoIsHevc ? 0x4000 : 0))
                       : kNoPid;
  s.Audio = f.HasAudio ? static_cast<uint16_t>(t.APID | (f.AudioIsAc3 ? 0x8000 : f.AudioIsAac ? 0x4000 : 0))
                       : kNoPid;
  s.Pcr = IsValidPID(t.PCRPID) ? t.PCRPID : kNoPid;
  s.MaxEntries = 0;
  s.BufferSize = 0;
  s.Flags = kSetupWaitForeverOnAudio;
  return s;
}

uint32_t DetectionMask(const TStreamFlags& f, bool detectVideo, bool detectAudio) {
  uint32_t mask = 0;
  if (f.HasVideo && detectVideo) mask |= 1;
  // AAC audio always asks for audio detection, whatever detectAudio says, and this bit does not
  // check HasAudio.
  if (detectAudio || f.AudioIsAac) mask |= 2;
  return mask;
}

TAudioFamily AudioFamily(uint8_t coding) {
  switch (coding & 0x0F) {
    case kAudioAC3: return TAudioFamily::Ac3;
    case kAudioAAC: return TAudioFamily::Aac;
    default: return TAudioFamily::Other;
  }
}

TLivePacketPath::TLivePacketPath(const TTuningRecord& tuning, IMainQueue* queue, ReceiverId notifyWindow, TNow now,
                                 TAudioTrackList::TNamer namer)
    : now_(now ? std::move(now) : TNow(SteadyMs)),
      queue_(queue),
      notify_(notifyWindow),
      tuning_(tuning),
      audioPid_(tuning.APID),
      pmtPid_(IsValidPID(tuning.PMTPID) ? tuning.PMTPID : 0),
      teletextPid_(IsValidPID(tuning.TelePID) ? tuning.TelePID : 0),
      namer_(namer ? std::move(namer) : TAudioTrackList::TNamer([](const std::string& c) { return LanguageEnglishName(c); })),
      tracks_(namer_),
      framer_(std::make_unique<TTsFramer>(kTsPacketSize, TTsFramer::TStart::Aligned)) {
  // Starting the clock at construction keeps NoData false until kNoDataMs has passed without a
  // chunk.
  lastDataTick_ = now_();
  if (pmtPid_ != 0) StartPmtFollower(pmtWatcher_, tuning, {});
}

TLivePacketPath::~TLivePacketPath() = default;

uint64_t TLivePacketPath::SkippedBytes() const { return framer_->SkippedBytes(); }

void TLivePacketPath::SetReceive(TReceive receive) {
  std::lock_guard<std::mutex> lock(sinkLock_);
  receive_ = std::move(receive);
}

void TLivePacketPath::SetTeletextSink(ITeletextSink* sink) {
  std::lock_guard<std::mutex> lock(sinkLock_);
  teletext_ = sink;
}

void TLivePacketPath::SetSubtitleFinder(ISubtitleFinder* finder) {
  std::lock_guard<std::mutex> lock(sinkLock_);
  finder_ = finder;
}

void TLivePacketPath::ProcessPackets(const uint8_t* data, size_t count) {
  // The tick is stored before taking the lock, so a chunk that waits on the main thread still
  // counts as data.
  lastDataTick_ = now_();
  std::lock_guard<std::mutex> lock(sinkLock_);
  // The stream source gets the framed packets in runs, as contiguous as
  // they arrived; a run it rejects (scrambled) marks the chunk.
  const uint8_t* run = nullptr;
  size_t runLength = 0;
  bool accepted = true, sent = false;
  auto send = [&] {
    if (runLength > 0 && receive_) {
      // One rejected run marks the whole chunk: accepted stays false once any run fails.
      accepted = receive_(run, runLength) && accepted;
      sent = true;
    }
    // send also runs with no receiver, so runs are dropped but still reset.
    runLength = 0;
  };
  uint64_t n = 0;
  framer_->Feed(std::span<const uint8_t>(data, count), [&](const uint8_t* p) {
    ++n;
    // run starts as nullptr, so the first packet always opens a run. A packet that does not follow
    // the previous one in memory (bytes skipped by the framer, or a packet held across chunks)
    // closes the run. For example, packets at +0 and +188 and then +380 give runs of 376 and 188
    // bytes.
    if (run + runLength != p) {
      send();
      run = p;
    }
    runLength += kTsPacketSize;
    const uint16_t pid = TsPid(p);
    if (teletext_ && pid == teletextPid_ && teletextPid_ != 0) teletext_->OnTeletextPacket(p);
    if (finder_) finder_->OnSubtitlePacket(p);
    if (decoder_ && pid == decoderPid_) decoder_->OnSubtitlePacket(p);
    // The PAT (PID 0) and the PMT PID both go to the watcher. PushPacket returns true when a PMT
    // is complete.
    if (pmtPid_ != 0 && (pid == 0 || pid == pmtPid_) && pmtWatcher_.PushPacket(p)) PmtReceived(pmtWatcher_.Info());
  });
  send();
  // A chunk that yielded no packets, or had no receiver, leaves the scrambled state as it was.
  if (sent) scrambled_ = !accepted;
  packets_ += n;
}

bool TLivePacketPath::NoData(bool running) const { return running && now_() - lastDataTick_.load() > kNoDataMs; }

TTuningRecord TLivePacketPath::Tuning() const {
  std::lock_guard<std::mutex> lock(tuningLock_);
  return tuning_;
}

void TLivePacketPath::SetTuning(const TTuningRecord& tuning) {
  std::lock_guard<std::mutex> lock(tuningLock_);
  tuning_ = tuning;
  audioPid_ = tuning.APID;
}

TStreamFlags TLivePacketPath::Flags() const { return StreamFlags(Tuning()); }

void TLivePacketPath::PmtReceived(const TPmtInfo& info) {
  tracks_.Update(info, audioPid_.load());
  ++pmtCount_;
  // exchange makes the post happen once for the lifetime of this path, however many PMTs arrive.
  if (!tracksSent_.exchange(true) && queue_ && notify_ != kNoReceiver)
    queue_->Post(notify_, kNotifyMessage, kAudioTracksKnown, 0);
}

int TLivePacketPath::SubtitleCount() const {
  std::lock_guard<std::mutex> lock(sinkLock_);
  return finder_ ? static_cast<int>(finder_->Entries().size()) : 0;
}

std::string TLivePacketPath::SubtitleName(int index) const {
  std::vector<TSubtitleEntry> entries;
  {
    std::lock_guard<std::mutex> lock(sinkLock_);
    // Entries are copied under the lock and named outside it.
    if (finder_) entries = finder_->Entries();
  }
  if (index < 0 || index >= static_cast<int>(entries.size())) return {};
  const auto& e = entries[index];
  if (e.Kind == kSubtitleKindClosedCaption) return "Closed Caption: " + e.Language;
  return namer_(e.Language);
}

bool TLivePacketPath::SelectSubtitle(int index, ISubtitleDecoderFactory* factory) {
  if (index == currentSubtitle_) return true;
  std::vector<TSubtitleEntry> entries;
  std::unique_ptr<ISubtitleSink> old;
  uint16_t oldPid = 0;
  {
    std::lock_guard<std::mutex> lock(sinkLock_);
    if (finder_) entries = finder_->Entries();
    // An out-of-range index returns before anything changes, so the current decoder keeps running.
    if (index >= static_cast<int>(entries.size()) || index < -1) return false;
    // Detaching the decoder under the lock stops the data thread from feeding it before it is
    // destroyed.
    old = std::move(decoder_);
    oldPid = decoderPid_;
    decoderPid_ = 0;
  }
  old.reset();  // hides its pictures; destroyed outside the lock
  // Routing for the old PID stays on when it is the PMT PID, which the watcher still needs.
  if (oldPid != 0 && oldPid != pmtPid_) SetPidRouting(oldPid, false);
  // Subtitles count as off from here on, so a failed factory call below leaves them off.
  currentSubtitle_ = -1;
  if (index == -1) return true;
  const TSubtitleEntry& entry = entries[index];
  auto decoder = factory ? factory->Create(entry) : nullptr;
  if (!decoder) return false;
  {
    std::lock_guard<std::mutex> lock(sinkLock_);
    decoder_ = std::move(decoder);
    decoderPid_ = entry.Pid;
  }
  SetPidRouting(entry.Pid, true);
  currentSubtitle_ = index;
  return true;
}

}  // namespace orvane
