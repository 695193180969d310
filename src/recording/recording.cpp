#include "recording/recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "channels/pmt_apply.h"
#include "common/clock.h"
#include "common/log.h"
#include "recording/capture_file_name.h"
#include "si/ts_packet.h"

namespace orvane {

namespace {

constexpr const char* kClass = "TRecording";
constexpr uint32_t kMsgFileError = 1;  // wParam: the Start generation, lParam: errno

std::atomic<int> g_running{0};

// A device or pipe to write to as it is; never a regular file or a folder.
TRecordingFile DirectTarget(const std::string& path) {
  TRecordingFile f;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    f.Error = errno;
    f.ErrorText = path + ": " + std::strerror(errno);
  } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    f.Error = EEXIST;
    f.ErrorText = path + " is a file, not a device or a pipe";
  } else {
    f.Path = path;
  }
  return f;
}

}  // namespace

std::string_view RecordingEndName(TRecordingEnd end) {
  switch (end) {
    case TRecordingEnd::None: return "none";
    case TRecordingEnd::Stopped: return "stopped";
    case TRecordingEnd::FileError: return "file error";
    case TRecordingEnd::DeviceLost: return "device lost";
  }
  return "none";
}

int TRecording::RunningCount() { return g_running.load(); }

TRecording::TRecording(TDVBDevice& pool, IMainQueue* queue, IRecordingListener* listener)
    : pool_(pool), queue_(queue ? queue : MainQueue()), listener_(listener) {
  if (queue_)
    receiver_ = TQueueReceiver(*queue_, [this](const TMessage& m) {
      if (m.Msg == kMsgFileError && m.WParam == generation_.load()) CheckFileError();
    });
  owner_.Kind = kOwnerRecording;
  owner_.Name = kClass;
  owner_.GetChannel = [this]() -> const TBaseChannel* { return channel_.get(); };
  owner_.OnNotify = [this](int code) {
    if (code == kNotifyRelease || code == kNotifyClearList) End(TRecordingEnd::DeviceLost);
    return true;
  };
}

TRecording::~TRecording() {
  listener_ = nullptr;  // nobody to tell while going
  Stop();
  receiver_.Reset();
}

void TRecording::Fail(std::string why) {
  lastError_ = std::move(why);
  Log().Log(0, kClass, "Start", lastError_);
}

bool TRecording::Start(const TBaseChannel& channel, const TRecordingStart& how) {
  if (running_) Stop();
  lastError_.clear();
  channel_ = std::make_unique<TBaseChannel>(channel);
  const TTuningRecord& rec = channel_->Rec;
  switches_ = how.Switches ? *how.Switches : TRecordSwitches::FromSettings();

  device_ = pool_.Allocate(rec, &owner_);
  if (!device_) {
    Fail("no device can receive " + channel.Name());
    return false;
  }
  const TRecordingFile file = how.Direct ? DirectTarget(how.FileName)
                             : how.FileName.empty()
                                 ? CreateRecordingFile(how.FileBase.empty() ? CaptureFileName(how.Title, channel.Name())
                                                                            : how.FileBase)
                                 : CreateExactRecordingFile(how.FileName);
  if (file.Path.empty()) {
    Fail(file.ErrorText);
    ReleaseDevice();
    return false;
  }

  BuildPidList();
  result_ = TRecordingResult{};
  result_.FileName = file.Path;
  result_.Channel = channel.Name();
  scrambled_ = 0;
  refused_ = 0;
  recorder_.SetMemoryBudget(how.MemoryBudget);
  const uint64_t gen = ++generation_;
  recorder_.SetFileErrorHandler([this, gen](int error) { receiver_.Post(kMsgFileError, gen, error); });
  recorder_.Start(PidList(), file.Path,
                  how.Direct ? TAsyncFileStream::TOpenMode::Truncate : TAsyncFileStream::TOpenMode::Existing);

  // The PIDs are registered before a tune, so that the recording begins with
  // the first packet the tuner delivers (a file device sends the start of
  // its file while it tunes). A device we must tune has no other owner left:
  // no packet of an earlier tuning can slip in. A device that delivers the
  // channel already (live view on the same transponder) is shared as it is.
  const bool tune = !TDVBDevice::CanShare(*device_, rec);
  device_->BeginFilterUpdate();
  for (const TPidInfo& p : PidList()) device_->AddPIDFilter(p.Pid, 0, &PacketCallback, this);
  const bool tuned = !tune || device_->SetTuner(rec, false);
  if (!tuned) device_->RemovePIDFilter(kAllPids, &PacketCallback, this);
  device_->EndFilterUpdate();
  if (!tuned) {
    recorder_.Stop();
    follower_.reset();
    // The file we made for it holds nothing: it goes again.
    if (!how.Direct && recorder_.BytesWritten() == 0) ::unlink(file.Path.c_str());
    Fail("the device could not be tuned to " + channel.Name());
    ReleaseDevice();
    return false;
  }
  startMs_ = SteadyMs();
  running_ = true;
  ++g_running;
  Log().Log(2, kClass, "Start", channel.Name() + " to " + file.Path);
  return true;
}

void TRecording::BuildPidList() {
  TPidList list;
  follower_.reset();
  if (channel_) {
    const TTuningRecord& rec = channel_->Rec;
    apid_ = rec.APID;
    if (orvane::BuildPidList(rec, switches_, list)) {
      follower_ = std::make_unique<TPMTParser>();
      StartPmtFollower(*follower_, rec, channel_->Name());
    }
  }
  std::lock_guard<std::mutex> g(listLock_);
  pids_ = std::move(list);
  pids_.reserve(kMaxRecordingPids);
}

TPidList TRecording::PidList() const {
  std::lock_guard<std::mutex> g(listLock_);
  return pids_;
}

void TRecording::PacketCallback(void* self, const uint8_t* packet) { static_cast<TRecording*>(self)->OnPacket(packet); }

bool TRecording::OnPacket(const uint8_t* p) {
  const uint16_t pid = TsPid(p);
  if (follower_ && (pid == kPatPid || pid == follower_->Info().PmtPid)) {
    const bool fresh = follower_->PushPacket(p);
    // The PAT may move the PMT: the file must carry the new one too.
    if (pid == kPatPid && IsValidPID(follower_->Info().PmtPid)) AddListed(follower_->Info().PmtPid, kPidKindPmt);
    if (fresh) OnPmtChanged();
  }
  if (TsScrambling(p) != 0) {
    scrambled_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  recorder_.PushPacket(p);
  return true;
}

void TRecording::OnPmtChanged() {
  if (!follower_ || !device_ || !recorder_.Recording()) return;
  size_t refused = 0;
  const TPidList added = PidsFromPmt(follower_->Info(), apid_, switches_, PidList(), &refused);
  refused_.fetch_add(refused, std::memory_order_relaxed);
  // PIDs are never removed while recording: a track the PMT drops is kept.
  for (const TPidInfo& p : added) AddListed(p.Pid, p.Kind);
}

void TRecording::AddListed(uint16_t pid, uint8_t kind) {
  TAddPid r;
  {
    std::lock_guard<std::mutex> g(listLock_);
    r = AddPidInfo(pids_, pid, kind);
  }
  if (r == TAddPid::Full) refused_.fetch_add(1, std::memory_order_relaxed);
  if (r != TAddPid::Added) return;
  recorder_.AddPid(pid, kind);
  // From the data thread the device posts the add to its own thread.
  if (device_) device_->AddPIDFilter(pid, 0, &PacketCallback, this);
}

void TRecording::Stop() { End(TRecordingEnd::Stopped); }

bool TRecording::CheckFileError() {
  if (!running_ || !recorder_.HasFileError()) return false;
  End(TRecordingEnd::FileError);
  return true;
}

void TRecording::ReleaseDevice() {
  if (device_) pool_.Release(device_, &owner_);
  device_ = nullptr;
}

void TRecording::End(TRecordingEnd why) {
  if (!running_ || ending_) return;
  ending_ = true;
  // Once the PIDs are gone from the device no packet reaches us any more;
  // the follower and the list are then ours alone.
  if (device_) {
    device_->BeginFilterUpdate();
    device_->RemovePIDFilter(kAllPids, &PacketCallback, this);
    device_->EndFilterUpdate();
  }
  recorder_.Stop();
  follower_.reset();
  ReleaseDevice();
  running_ = false;
  --g_running;
  ++generation_;

  result_ = Result();
  result_.End = why;
  result_.Seconds = static_cast<double>(SteadyMs() - startMs_) / 1000.0;
  if (result_.Error != 0) {
    result_.ErrorText = result_.FileName + ": " + std::strerror(result_.Error);
    Log().Log(0, kClass, "Stop", result_.ErrorText);
  } else if (why == TRecordingEnd::DeviceLost) {
    result_.ErrorText = "the device was taken for another use";
    Log().Log(0, kClass, "Stop", result_.FileName + ": " + result_.ErrorText);
  }
  if (result_.DroppedPackets > 0)
    Log().Log(0, kClass, "Stop",
              result_.FileName + ": " + std::to_string(result_.DroppedPackets) + " packets dropped (the disk did not keep up)");
  ending_ = false;
  if (listener_) listener_->RecordingEnded(*this, result_);
}

TRecordingResult TRecording::Result() const {
  TRecordingResult r = result_;
  if (!running_ && r.End != TRecordingEnd::None) return r;
  r.Error = recorder_.FileError();
  r.Bytes = recorder_.BytesWritten();
  r.Packets = recorder_.Packets();
  r.Pids = recorder_.Pids();
  r.CcErrors = recorder_.CcErrors();
  r.DroppedPackets = recorder_.DroppedPackets();
  r.FailedPackets = recorder_.FailedPackets();
  r.ScrambledPackets = scrambled_.load();
  r.RefusedPids = recorder_.RefusedPids() + refused_.load();
  if (running_) r.Seconds = static_cast<double>(SteadyMs() - startMs_) / 1000.0;
  return r;
}

}  // namespace orvane
