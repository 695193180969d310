#include "devices/fake_device.h"

#include <algorithm>

#include "devices/diseqc/diseqc_message.h"

namespace orvane::test {

bool TFakeHardware::OpenDevice() {
  s_.Calls.push_back("open " + InstID());
  return std::find(s_.FailOpen.begin(), s_.FailOpen.end(), InstID()) == s_.FailOpen.end();
}

bool TFakeHardware::Tune(const TTuningRecord& r, bool diseqc) {
  s_.Calls.push_back("tune " + InstID() + " " + std::to_string(r.Frequency) + (diseqc ? " diseqc" : ""));
  if (s_.FailTunes > 0) {
    --s_.FailTunes;
    return false;
  }
  return true;
}

bool TFakeHardware::SendDiSEqC(std::span<const uint8_t> block) {
  // "diseqc dev E0 10 38 F4": the DiSEqC bytes of the 12-byte message.
  const auto m = TDiSEqCMessage::FromBytes(block);
  s_.Calls.push_back("diseqc " + InstID() + (m ? " " + DiSEqCHex(*m) : std::string(" bad message")));
  return m.has_value();
}

void TFakeClass::EnumerateDevices(std::vector<TDeviceEntry>& list) const {
  for (const auto& e : Present) list.push_back(e.CloneSettings());
}

TDeviceEntry FakeEntry(const TFakeClass& cls, const std::string& id, uint8_t tunerType, THardwareOptions options,
                       int32_t deviceNr) {
  TDeviceEntry e;
  cls.InitEntry(e);
  e.Name = "Fake " + id;
  e.InstID = id;
  e.SectionName = id;
  e.TunerType = tunerType;
  e.Options = options;
  e.DeviceNr = deviceNr;
  e.DiSEqCCount = 1;
  return e;
}

TTuningRecord SatRecord(uint32_t mhz, uint8_t pol, uint16_t sid, bool encrypted) {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = mhz;
  r.Symbolrate = 27500;
  r.LNB = mhz >= 11700 ? 10600 : 9750;
  r.LNBSelection = mhz >= 11700 ? 1 : 0;
  r.Polarity = pol;
  r.OrbitalPos = 192;
  r.SID = sid;
  r.VPID = 0x100 + sid;
  r.APID = 0x200 + sid;
  if (encrypted) r.Flags |= kFlagEncrypted;
  SetAVFlags(r);
  return r;
}

}  // namespace orvane::test
