/*
 * Implements the scripted tuner and its helpers: each backend call appends a line to the shared
 * TFakeScript through Note, and script fields decide whether Open or Tune fail and whether Signal
 * reports a lock. Open and Close keep OpenIds in step, so only one backend per id can be open at a
 * time. FakeEntry and SatRecord build device entries and tuning records for tests.
 */
#include "devices/fake_device.h"

#include <algorithm>
#include <cstdio>

namespace orvane::test {

bool TFakeTunerBackend::Open(ITunerSink& sink) {
  s_.Note("open " + id_);
  // A listed id fails before OpenIds is touched, so a failed open leaves nothing behind but its
  // "open" note.
  if (std::find(s_.FailOpen.begin(), s_.FailOpen.end(), id_) != s_.FailOpen.end()) return false;
  // One tuner, one user: a second open while it is open is refused.
  if (!s_.OpenIds.insert(id_).second) return false;
  sink_ = &sink;
  return true;
}

void TFakeTunerBackend::Close() {
  // A backend that was never opened returns here without a note, so the destructor's Close adds
  // nothing after an explicit Close.
  if (!sink_) return;
  s_.Note("close " + id_);
  s_.OpenIds.erase(id_);
  sink_ = nullptr;
  tuned_ = 0;
}

bool TFakeTunerBackend::Tune(const TTuningRecord& r, bool diseqc) {
  s_.Note("tune " + id_ + " " + std::to_string(r.Frequency) + (diseqc ? " diseqc" : ""));
  // Cleared before the failure check, so after a failed tune Signal reports no lock.
  tuned_ = 0;
  if (s_.FailTunes > 0) {
    --s_.FailTunes;
    return false;
  }
  tuned_ = r.Frequency;
  return true;
}

bool TFakeTunerBackend::ApplyFilters(std::span<const uint16_t> pids) {
  ++s_.Applies;
  s_.LastPids.assign(pids.begin(), pids.end());
  return true;
}

TSignalStatus TFakeTunerBackend::Signal() {
  TSignalStatus st;
  st.Locked = tuned_ != 0 && (s_.OnAir.empty() || s_.OnAir.count(tuned_) > 0);
  st.Present = st.Locked;
  st.Level = st.Locked ? s_.Level : 0;
  return st;
}

namespace {

std::string Hex(std::span<const uint8_t> m) {
  std::string s;
  char buf[4];
  for (uint8_t b : m) {
    // Each byte becomes " %02X", three characters plus the terminator, which fits buf[4].
    std::snprintf(buf, sizeof buf, " %02X", b);
    s += buf;
  }
  return s;
}

// What the equipment on the cable makes of a DiSEqC message.
std::string Decode(std::span<const uint8_t> m) {
  if (m.size() >= 4 && m[0] == 0xE0 && m[2] == 0x38) {  // committed switch (DiSEqC 1.0)
    const uint8_t d = m[3];
    // Example: d = 0xF0 gives port (0xF0 >> 2) & 3 = 0, bit 1 clear so V, bit 0 clear so low.
    return "committed port " + std::to_string((d >> 2) & 3) + ((d & 2) ? " H" : " V") + ((d & 1) ? " high" : " low");
  }
  if (m.size() >= 5 && m[0] == 0xE0 && (m[2] == 0x5A || m[2] == 0x5C)) {  // EN 50494 channel change
    const int band = m[3] >> 5;
    // Example: m[3] = 0x64 and m[4] = 0xD2 give band 3 and word 210; a word of 0 reads as off.
    const int word = ((m[3] & 3) << 8) | m[4];
    return "unicable band " + std::to_string(band) + (word == 0 ? " off" : " word " + std::to_string(word));
  }
  return "raw" + Hex(m);
}

}  // namespace

bool TFakeTunerBackend::SendDiSEqC(std::span<const uint8_t> m) {
  s_.Note("diseqc " + id_ + Hex(m));
  s_.DiSEqC.push_back(Decode(m));
  return true;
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
  // 11778 is at least 11700, so it gets LNB 10600 and selection 1; 11000 gets 9750 and 0.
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
