#pragma once
// A scripted device class for pool and tuning tests: records every call and
// fails opens or tunes on request.
#include <string>
#include <vector>

#include "devices/device_entry.h"
#include "devices/dvb_hardware.h"

namespace orvane::test {

struct TFakeScript {
  std::vector<std::string> FailOpen;  // InstIDs whose OpenDevice fails
  int FailTunes = 0;                  // the next n Tune calls fail
  std::vector<std::string> Calls;     // "open dev", "tune dev 11778 diseqc=1", ...
  int Applies = 0;                    // ApplyFilters calls
};

class TFakeHardware : public TDVBHardware {
 public:
  TFakeHardware(const TDeviceEntry& e, IMainQueue* q, TFakeScript& s) : TDVBHardware(e, q), s_(s) {}
  ~TFakeHardware() override { Close(); }
  bool OpenDevice() override;
  void CloseDevice() override { s_.Calls.push_back("close " + InstID()); }
  bool StartStream() override { return true; }
  bool StopStream() override { return true; }
  bool Tune(const TTuningRecord& r, bool diseqc) override;
  bool ApplyFilters() override {
    ++s_.Applies;
    return true;
  }
  bool SendDiSEqC(std::span<const uint8_t> m) override;

 private:
  TFakeScript& s_;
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
