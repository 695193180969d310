#pragma once
// TDVBHardware: the one kind of object every transport stream source is
// presented as. A device is tuned with a TTuningRecord and hands each packet
// its data thread delivers to the receivers registered for its PID.
//
// It is made of three parts:
// - this class: the entry's settings, open/close, the tuning rules (DiSEqC
//   decision, Unicable, retune interval, guide parser, CI module), the owner
//   list, and which thread applies a filter change;
// - the PID dispatcher (devices/pid_dispatcher.h): filter table, packet and
//   block receivers, packet framing, the PAT counter and the drop counters;
// - the tuner behind ITunerBackend (devices/tuner_backend.h): the file
//   device, the Linux DVB tuner, a test fake. The class operations below
//   (OpenDevice, Tune, StartStream, ...) go to the backend unless a class
//   overrides them.
//
// Threads and locks:
// - The creating thread (the main thread) opens, tunes, closes and owns the
//   owner list; it applies filter changes that other threads post to it
//   (messages 1175..1178 through IMainQueue, in order of arrival).
// - The data thread calls DeliverData. The dispatcher's lock guards the
//   filter table, the receivers and the PAT counter and is held while
//   receivers run.
// - RemovePIDFilter from a thread other than the creating one is applied at
//   once under that lock, so the receiver is never called after it returns. A
//   change made from inside a receiver never touches the chain being walked:
//   a removed receiver is only marked (and not called again), an added one is
//   posted to the creating thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/main_queue.h"
#include "common/message_receiver.h"
#include "channels/tuning_record.h"
#include "devices/device_entry.h"
#include "devices/diseqc/diseqc_control.h"
#include "devices/pid_dispatcher.h"
#include "devices/tuner_backend.h"

namespace orvane {

// Messages the device's message receiver handles (numbers kept from the
// window messages they were).
enum : uint32_t {
  kMsgGuideAddPid = 1025,
  kMsgGuideRemovePid = 1026,
  kMsgAddPidFilter = 1175,
  kMsgRemovePidFilter = 1176,
  kMsgBeginFilterUpdate = 1177,
  kMsgEndFilterUpdate = 1178,
};

// The guide parser a device starts after a tune (made by the guide subsystem).
class IDeviceGuideParser {
 public:
  virtual ~IDeviceGuideParser() = default;
  virtual void OnPacket(const uint8_t* packet) = 0;  // data thread, device lock held
};
// Makes a guide parser for a device: atsc false = DVB on PID 18, true = ATSC
// on PID 0x1FFB. Set once by the program; none set = no guide collection.
using TGuideParserFactory = std::function<std::unique_ptr<IDeviceGuideParser>(TDVBHardware& device, bool atsc)>;
void SetGuideParserFactory(TGuideParserFactory factory);

// The CI module of a device with a CI slot (made by the CI subsystem).
class IDeviceCIModule {
 public:
  virtual ~IDeviceCIModule() = default;
  virtual void OnTune(const TTuningRecord& record) = 0;
  virtual void Descramble(const TTuningRecord& record) = 0;
};

class TDVBHardware : public TCustomMessageReceiver, private ITunerSink {
 public:
  // queue: where filter changes of other threads travel to (the process queue
  // when null). The calling thread becomes the creating thread; it must be the
  // thread that pumps the queue. backend: the tuner (none: a class that
  // overrides the class operations itself).
  explicit TDVBHardware(const TDeviceEntry& entry, IMainQueue* queue = nullptr,
                        std::unique_ptr<ITunerBackend> backend = nullptr);
  virtual ~TDVBHardware();
  TDVBHardware(const TDVBHardware&) = delete;
  TDVBHardware& operator=(const TDVBHardware&) = delete;

  // --- lifecycle (creating thread) ---
  bool Open();
  void Close();
  bool IsOpen() const { return open_; }
  bool IsStreaming() const { return streaming_; }
  // Tunes the device; false when not open, the tuner type differs or the
  // class could not tune.
  bool SetTuner(const TTuningRecord& record, bool noGuide);
  virtual bool StartStream();
  virtual bool StopStream();

  // --- PID filters (any thread, see the header comment) ---
  bool AddPIDFilter(uint16_t pid, uint8_t priority, TPidCallback callback, void* context);
  bool RemovePIDFilter(uint16_t pid, TPidCallback callback, void* context);
  void BeginFilterUpdate();
  void EndFilterUpdate();
  bool IsPIDFiltered(uint16_t pid) const;
  std::vector<uint16_t> FilteredPIDs() const;
  // Guide parser PIDs (messages 1025/1026; any thread).
  void PostGuidePid(bool add, uint16_t pid);

  bool AddPacketReceiver(TDataCallback callback, void* context);
  bool RemovePacketReceiver(TDataCallback callback, void* context);
  bool AddBlockReceiver(TDataCallback callback, void* context);
  bool RemoveBlockReceiver(TDataCallback callback, void* context);

  // --- data thread ---
  void DeliverData(const uint8_t* data, size_t length) { DeliverData(std::span<const uint8_t>(data, data ? length : 0)); }
  void DeliverData(std::span<const uint8_t> data) override;
  // One whole packet; the caller holds no lock (it is taken here).
  void DispatchPacket(const uint8_t* packet) { dispatcher_.DispatchPacket(packet); }

  // --- state ---
  bool HasOption(THardwareOption o) const { return options_.Has(o); }
  void SetOption(THardwareOption o, bool on) { options_.Set(o, on); }
  // Clears the data-seen flag and waits until data arrives or the time is spent.
  bool WaitForData(int milliseconds) { return dispatcher_.WaitForData(milliseconds); }
  uint8_t NewPATCount() const { return dispatcher_.PatCount(); }
  bool DataArrived() const;
  const TTuningRecord& CurrentRecord() const { return current_; }
  bool HasCurrent() const { return haveCurrent_; }
  bool Tuning() const { return dispatcher_.Tuning(); }
  // Retune interval in ms for the live watchdog (0 = none).
  int64_t RetuneInterval() const { return retuneInterval_; }

  // Entry settings the device was created with.
  const std::string& Name() const { return name_; }
  const std::string& InstID() const { return instId_; }
  uint8_t DeviceType() const { return deviceType_; }
  int32_t DeviceNr() const { return deviceNr_; }
  uint8_t TunerType() const { return tunerType_; }
  int32_t Priority() const { return priority_; }
  int32_t Tag() const { return tag_; }
  uint8_t Groups() const { return groups_; }
  int32_t Retune() const { return retune_; }
  int32_t DiSEqCCount() const { return diseqcCount_; }
  int32_t SlotFrequency() const { return slotFrequency_; }
  uint8_t Slot() const { return slot_; }
  uint8_t UnicablePIN() const { return unicablePin_; }
  int32_t MaxPIDs() const { return maxPids_; }
  int32_t Vendor() const { return vendor_; }
  uint8_t SkipComponents() const { return skipComponents_; }
  uint8_t MaxCIChannels() const { return maxCIChannels_; }

  // --- owners (main thread; maintained by the pool) ---
  const std::vector<TDeviceOwner*>& Owners() const { return owners_; }
  int OwnerCount(uint8_t kind) const { return kind < kOwnerKindCount ? kindCount_[kind] : 0; }
  uint8_t OwnerKinds() const { return kindMask_; }
  bool HasOwner(const TDeviceOwner* owner) const;
  void AddOwner(TDeviceOwner* owner);
  void RemoveOwner(TDeviceOwner* owner);

  void SetCIModule(std::unique_ptr<IDeviceCIModule> module) { ciModule_ = std::move(module); }
  IDeviceCIModule* CIModule() const { return ciModule_.get(); }
  IDeviceGuideParser* GuideParser() const { return guide_.get(); }

  // Counters (any thread): packets dispatched, packets dropped for their
  // transport error bit, bytes passed over to find the packet grid,
  // receiver calls that ended in an exception.
  uint64_t PacketCount() const { return dispatcher_.Packets(); }
  uint64_t ErrorPackets() const { return dispatcher_.ErrorPackets(); }
  uint64_t SkippedBytes() const { return dispatcher_.SkippedBytes(); }
  uint64_t ReceiverFaults() const { return dispatcher_.ReceiverFaults(); }
  const TPidDispatcher& Dispatcher() const { return dispatcher_; }
  // The tuner (null for a class without a backend).
  ITunerBackend* Backend() const { return backend_.get(); }

  // --- class operations (virtual) ---
  // The base forwards the tuner operations to the backend; without one
  // OpenDevice fails and the rest do nothing.
  virtual bool ApplyFilters();
  virtual bool AfterOpen() { return true; }
  virtual void BeforeClose();
  virtual void CloseDevice();
  // Current PLP and the PLP ids the tuner reports; false when the class has none.
  virtual bool GetPLPInfo(int& current, std::vector<int>& ids);
  virtual void LNBLowVoltage();
  // Transmits one DiSEqC message, the 12-byte form of
  // devices/diseqc/diseqc_message.h; base: through the backend's command,
  // tone burst and voltage calls (TTunerDiSEqCSender).
  virtual bool SendDiSEqC(std::span<const uint8_t> message);
  // The waits of DiSEqC control (after a switch, between the elements of a
  // sequence, around a command); base: sleeps.
  virtual void DiSEqCWait(int milliseconds);
  virtual int64_t TickCount() const;
  virtual bool SignalPresent();
  virtual void OwnerRemoved(TDeviceOwner* owner) {}
  virtual bool OpenDevice();
  virtual bool Tune(const TTuningRecord& record, bool sendDiSEqC);
  virtual bool UpdateTuning(const TTuningRecord& record);
  virtual bool SignalLocked();
  virtual int SignalLevel();

  // --- satellite equipment ---
  // The device's DiSEqC control (its DiSEqC count and single-cable settings).
  const TDiSEqCControl& DiSEqC() const { return diseqc_; }
  // Sends the DiSEqC of a record as the tuner is given it (after the
  // single-cable transform) through SendDiSEqC and DiSEqCWait. The base Tune
  // does so (with tone and voltage) through the backend; a class with a Tune
  // of its own calls it when asked to send DiSEqC. True when all was sent.
  bool SendChannelDiSEqC(const TTuningRecord& tuned);

 protected:
  // Unicable hooks.
  // The record the tuner must be given (base: the single-cable transform);
  // nothing when the transponder cannot be reached through the user band,
  // and then the device is not tuned.
  virtual std::optional<TTuningRecord> UnicableRecord(const TTuningRecord& record) {
    return diseqc_.UnicableRecord(record);
  }
  // How often Tune runs for a Unicable record (base 2).
  virtual int UnicableTuneCalls() const { return 2; }
  // Whether the user-band power-off needs a horizontal tune first (base yes).
  virtual bool UnicableOffNeedsTune() const { return true; }
  // Whether the positioner command for a value depends on the band (base:
  // its "Commands2" sequence patches band or polarisation).
  virtual bool PositionerNeedsBand(uint16_t value) const { return diseqc_.PositionerNeedsBand(value); }
  bool IsCreatingThread() const { return std::this_thread::get_id() == OwnerThread(); }
  bool HandleMessage(const TMessage& m) override;

 public:
  // Whether SetTuner must send DiSEqC for this record.
  bool DiSEqCNeeded(const TTuningRecord& record) const;

 private:
  class TSender;
  struct TPendingOp {
    uint64_t Seq;
    uint32_t Msg;
    uint16_t Pid;
    uint8_t Priority;
    TPidCallback Callback;
    void* Context;
  };

  void PostOp(uint32_t msg, uint16_t pid, uint8_t priority, TPidCallback cb, void* ctx);
  void FilterChanged();  // creating thread: ApplyFilters unless an update is open
  void ClearFilters();
  void RaiseThreadPriority();
  void CoreTune(const TTuningRecord& record, bool sendDiSEqC, bool& ok);
  void StartGuideParser(const TTuningRecord& record, bool noGuide);
  static void GuideTrampoline(void* ctx, const uint8_t* packet);

  // Entry settings.
  std::string name_, instId_;
  uint8_t deviceType_, tunerType_;
  int32_t deviceNr_;
  THardwareOptions options_;
  int32_t priority_, tag_;
  uint8_t groups_;
  int32_t retune_;
  uint8_t skipComponents_, maxCIChannels_;
  int32_t diseqcCount_, slotFrequency_;
  uint8_t slot_, unicablePin_;
  int32_t maxPids_, vendor_;
  TDiSEqCControl diseqc_;

  TPidDispatcher dispatcher_;
  // Declared after the dispatcher: destroyed (and its data thread stopped)
  // before the dispatcher it delivers to.
  std::unique_ptr<ITunerBackend> backend_;

  bool open_ = false;
  std::atomic<bool> streaming_{false};
  std::atomic<bool> sessionStarted_{false};  // priority raised for this streaming session
  TTuningRecord current_;
  bool haveCurrent_ = false;
  int64_t retuneInterval_ = 0;
  int64_t openedAtMs_ = 0;

  std::vector<TDeviceOwner*> owners_;
  std::array<int, kOwnerKindCount> kindCount_{};
  uint8_t kindMask_ = 0;

  // Filter update bracket and posted operations (creating thread).
  int updateDepth_ = 0;
  bool changedInUpdate_ = false;
  std::mutex opsLock_;
  std::deque<TPendingOp> ops_;
  uint64_t nextSeq_ = 1;

  std::unique_ptr<IDeviceGuideParser> guide_;
  uint16_t guidePid_ = 0;
  std::unique_ptr<IDeviceCIModule> ciModule_;
};

}  // namespace orvane
