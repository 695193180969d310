#pragma once
// TRecording: the recording side of a timer. It takes a device from the pool
// as an owner of kind 4 (sharing it with live view on the same transponder),
// tunes it unless it already delivers the channel, makes the file, builds the
// PID list, starts the recorder and registers every listed PID with the
// device; a PMT follower adds the audio and subtitle streams a later PMT
// announces (and a PMT that moves). Scrambled packets are left out. Stop
// undoes it in the reverse order and hands the results to the listener.
//
// A recording ends by itself when its file fails (the disk is full, the file
// too large, the disk gone) or when the pool takes its device; only this
// recording stops, and the listener is told why.
//
// Threads: Start, Stop, CheckFileError and the listener run on the main
// thread, the thread the pool's devices were made on (it pumps the queue).
// OnPacket, and OnPmtChanged from it, run on the device's data thread under
// the device's lock; the PIDs a new PMT adds are posted to the main thread by
// the device. listLock_ guards the recording's PID list between the two.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channels/base_channel.h"
#include "common/main_queue.h"
#include "devices/dvb_device.h"
#include "recording/pid_list.h"
#include "recording/recorder.h"
#include "si/pmt_parser.h"

namespace orvane {

class TRecording;

enum class TRecordingEnd {
  None,        // running, or never started
  Stopped,     // Stop was called
  FileError,   // the file could not be written
  DeviceLost,  // the pool took the device (codes 3 and 4)
};
std::string_view RecordingEndName(TRecordingEnd end);  // "none", "stopped", "file error", "device lost"

struct TRecordingResult {
  std::string FileName;
  std::string Channel;
  TRecordingEnd End = TRecordingEnd::None;
  int Error = 0;          // errno of the file error, 0 without one
  std::string ErrorText;  // one line; empty without an error
  uint64_t Bytes = 0;     // on disk: whole packets only
  uint64_t Packets = 0;   // handed to the writer
  std::vector<TRecorder::TPidCount> Pids;
  uint64_t CcErrors = 0;
  uint64_t DroppedPackets = 0;    // the writer had no memory for them
  uint64_t FailedPackets = 0;     // a write failed; not on disk
  uint64_t ScrambledPackets = 0;  // left out
  uint64_t RefusedPids = 0;       // past the list's limit
  double Seconds = 0;             // from Start to the end
  // Ended by Stop with every packet on disk.
  bool Complete() const {
    return End == TRecordingEnd::Stopped && Error == 0 && DroppedPackets == 0 && FailedPackets == 0;
  }
};

// Told on the main thread whenever a started recording ends, however it ends.
// It may Start the recording again but must not destroy it.
class IRecordingListener {
 public:
  virtual ~IRecordingListener() = default;
  virtual void RecordingEnded(TRecording& recording, const TRecordingResult& result) = 0;
};

struct TRecordingStart {
  // The guide title for the file name (may be empty).
  std::string Title;
  // The path without extension; empty: CaptureFileName (title, channel name).
  // ".ts" is added, and "_01", ... when the name is taken.
  std::string FileBase;
  // The exact file to make instead (it must not exist); overrides FileBase.
  std::string FileName;
  // FileName is a device or a pipe that exists, written as it is (as a shell
  // redirection would); a regular file is refused.
  bool Direct = false;
  int64_t MemoryBudget = kRecordMemoryBudget;
  // None: "RecAllAudio", "RecTeletext", "RecDVBSub" of the settings.
  std::optional<TRecordSwitches> Switches;
};

class TRecording {
 public:
  // queue: where file errors found on the data thread travel (null: the
  // process queue; without one they are found by CheckFileError).
  TRecording(TDVBDevice& pool, IMainQueue* queue = nullptr, IRecordingListener* listener = nullptr);
  ~TRecording();  // Stop
  TRecording(const TRecording&) = delete;
  TRecording& operator=(const TRecording&) = delete;

  void SetListener(IRecordingListener* listener) { listener_ = listener; }

  // Starts recording the channel. False with LastError when no device could
  // be had or tuned or the file could not be made; nothing is held then.
  bool Start(const TBaseChannel& channel, const TRecordingStart& how = {});
  // Stops and tells the listener (End = Stopped); nothing when not running.
  void Stop();
  bool Running() const { return running_; }
  // The scheduler's tick: a recording whose file failed is stopped (only
  // this one) and the listener told. True when it stopped.
  bool CheckFileError();

  const std::string& LastError() const { return lastError_; }
  // The results of the last end; while running, the counts so far.
  TRecordingResult Result() const;
  const std::string& FileName() const { return recorder_.FileName(); }
  const TBaseChannel* Channel() const { return channel_.get(); }
  TDVBHardware* Device() const { return device_; }
  TDeviceOwner& Owner() { return owner_; }
  TRecorder& Recorder() { return recorder_; }
  const TRecorder& Recorder() const { return recorder_; }
  bool HasFollower() const { return follower_ != nullptr; }
  TPidList PidList() const;
  uint64_t ScrambledPackets() const { return scrambled_.load(); }

  // The recording side's operations, public for the scheduler and tests.
  // BuildPidList: the list of the channel's record (Start runs it).
  void BuildPidList();
  // The device callback for every listed PID (data thread): PAT and PMT go
  // to the follower first; a scrambled packet is not recorded (false).
  bool OnPacket(const uint8_t* packet);
  // The follower decoded a new PMT: add its new audio and subtitle PIDs.
  void OnPmtChanged();

  // Recordings running in this process (the record indicator, the close query).
  static int RunningCount();

 private:
  static void PacketCallback(void* self, const uint8_t* packet);
  void AddListed(uint16_t pid, uint8_t kind);  // data thread
  void End(TRecordingEnd why);
  void ReleaseDevice();
  void Fail(std::string why);

  TDVBDevice& pool_;
  IMainQueue* queue_;
  IRecordingListener* listener_;
  TQueueReceiver receiver_;
  TDeviceOwner owner_;
  std::unique_ptr<TBaseChannel> channel_;
  TRecordSwitches switches_;
  TDVBHardware* device_ = nullptr;
  TRecorder recorder_;
  std::unique_ptr<TPMTParser> follower_;  // data thread while registered
  uint16_t apid_ = 0;

  mutable std::mutex listLock_;
  TPidList pids_;

  bool running_ = false;
  bool ending_ = false;
  int64_t startMs_ = 0;
  std::atomic<uint64_t> scrambled_{0};
  std::atomic<uint64_t> refused_{0};  // PIDs past the list's limit
  std::atomic<uint64_t> generation_{0};  // file errors of an older Start are dropped
  std::string lastError_;
  TRecordingResult result_;
};

}  // namespace orvane
