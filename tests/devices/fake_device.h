#pragma once
// A scripted tuner for pool, tuning and dispatch tests: TFakeTunerBackend
// records every call in a shared script (with the script clock's time),
// fails opens or tunes on request, refuses a second open of a tuner that is
// open already, locks only on transponders the script puts on air, and
// decodes the DiSEqC commands it is sent. TFakeHardware is a device over it.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "devices/device_entry.h"
#include "devices/dvb_hardware.h"
#include "devices/tuner_backend.h"

namespace orvane::test {

struct TFakeScript {
  std::vector<std::string> FailOpen;  // InstIDs whose open fails
  int FailTunes = 0;                  // the next n Tune calls fail
  std::vector<std::string> Calls;     // "open dev", "tune dev 11778 diseqc", "diseqc dev E0 10 38 F0", ...
  std::vector<int64_t> CallTimes;     // Clock's time of each call (0 without a clock)
  const IClock* Clock = nullptr;
  int Applies = 0;                    // ApplyFilters calls
  std::vector<uint16_t> LastPids;     // the PIDs of the last ApplyFilters
  std::set<std::string> OpenIds;      // tuners open now
  std::set<uint32_t> OnAir;           // frequencies that lock (empty: every successful tune)
  int Level = 75;                     // signal level while locked
  // DiSEqC as the equipment understood it: "committed port 2 H high",
  // "unicable band 3 off", "unicable band 3 word 1234", "raw E0 ...".
  std::vector<std::string> DiSEqC;

  void Note(std::string call) {
    Calls.push_back(std::move(call));
    CallTimes.push_back(Clock ? Clock->NowMs() : 0);
  }
};

class TFakeTunerBackend : public ITunerBackend {
 public:
  TFakeTunerBackend(std::string id, TFakeScript& script) : id_(std::move(id)), s_(script) {}
  ~TFakeTunerBackend() override { Close(); }
  bool Open(ITunerSink& sink) override;
  void Close() override;
  bool Tune(const TTuningRecord& r, bool sendDiSEqC) override;
  bool StartStream() override { return true; }
  bool StopStream() override { return true; }
  bool ApplyFilters(std::span<const uint16_t> pids) override;
  TSignalStatus Signal() override;
  bool SendDiSEqC(std::span<const uint8_t> message) override;

  // The test as the tuner's data thread.
  void Push(std::span<const uint8_t> data) {
    if (sink_) sink_->DeliverData(data);
  }
  bool IsOpen() const { return sink_ != nullptr; }

 private:
  std::string id_;
  TFakeScript& s_;
  ITunerSink* sink_ = nullptr;
  uint32_t tuned_ = 0;  // frequency of the last successful tune, 0: none
};

class TFakeHardware : public TDVBHardware {
 public:
  TFakeHardware(const TDeviceEntry& e, IMainQueue* q, TFakeScript& s)
      : TDVBHardware(e, q, std::make_unique<TFakeTunerBackend>(e.InstID, s)) {}
  ~TFakeHardware() override { Close(); }
  TFakeTunerBackend& Tuner() const { return static_cast<TFakeTunerBackend&>(*Backend()); }
};

class TFakeClass : public TDeviceClass {
 public:
  explicit TFakeClass(TFakeScript& s, uint8_t type = 1) : s_(s), type_(type) {}
  std::string_view ClassName() const override { return "TFakeHardware"; }
  std::string_view ClassID() const override { return "{00000000-0000-0000-0000-0000000000F1}"; }
  uint8_t DeviceType() const override { return type_; }
  std::unique_ptr<TDVBHardware> CreateHardware(const TDeviceEntry& e, IMainQueue* q) const override {
    return std::make_unique<TFakeHardware>(e, q, s_);
  }
  void EnumerateDevices(std::vector<TDeviceEntry>& list) const override;
  std::vector<TDeviceEntry> Present;  // what EnumerateDevices reports

 private:
  TFakeScript& s_;
  uint8_t type_;
};

// An enabled entry of the fake class.
TDeviceEntry FakeEntry(const TFakeClass& cls, const std::string& id, uint8_t tunerType = 1,
                       THardwareOptions options = {}, int32_t deviceNr = 0);
// A satellite record.
TTuningRecord SatRecord(uint32_t mhz, uint8_t pol = 0, uint16_t sid = 1, bool encrypted = false);

}  // namespace orvane::test
