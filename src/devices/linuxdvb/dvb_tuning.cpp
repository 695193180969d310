/*
 * Maps tuning records to Linux DVB property lists and turns frontend statistics into percentages.
 * DefaultTuneProperties picks a delivery system the frontend offers, builds the base list with
 * TuneProperties, then inserts second-generation values just before DTV_TUNE; the tuner device can
 * run the same steps with its own FEC and modulation mappings. Most table lookups fall back to the
 * AUTO value when an index is out of range.
 */
#include "devices/linuxdvb/dvb_tuning.h"

#include <sys/ioctl.h>
#include <linux/dvb/frontend.h>

#include <algorithm>
#include <cmath>

#include "devices/diseqc/lnb.h"

namespace orvane {

namespace {
// An empty offer list means the frontend's systems are unknown, so every system counts as offered.
bool Offers(std::span<const uint32_t> offered, uint32_t system) {
  return offered.empty() || std::find(offered.begin(), offered.end(), system) != offered.end();
}
}  // namespace

TCableAnnex CableAnnexFromText(const std::string& text) {
  // Only a single letter selects an annex; empty or longer text stays Auto.
  if (text.size() != 1) return TCableAnnex::Auto;
  switch (text[0]) {
    case 'A': case 'a': return TCableAnnex::A;
    case 'B': case 'b': return TCableAnnex::B;
    case 'C': case 'c': return TCableAnnex::C;
    default: return TCableAnnex::Auto;
  }
}

bool AtscCableQam(const TTuningRecord& r) {
  return r.TunerType == kTunerATSC && (r.Polarity == 3 || r.Polarity == 5);
}

uint32_t DeliverySystemFor(const TTuningRecord& r, std::span<const uint32_t> offered, TCableAnnex annex) {
  // A system the frontend does not offer yields SYS_UNDEFINED, which makes TuneProperties return
  // an empty list.
  auto pick = [&](uint32_t system) -> uint32_t { return Offers(offered, system) ? system : uint32_t(SYS_UNDEFINED); };
  switch (r.TunerType) {
    case kTunerDVBS:
      return pick(IsSecondGeneration(r) ? SYS_DVBS2 : SYS_DVBS);
    case kTunerDVBT:
      return pick(IsSecondGeneration(r) ? SYS_DVBT2 : SYS_DVBT);
    case kTunerDVBC:
      switch (annex) {
        case TCableAnnex::A: return pick(SYS_DVBC_ANNEX_A);
        case TCableAnnex::B: return pick(SYS_DVBC_ANNEX_B);
        case TCableAnnex::C: return pick(SYS_DVBC_ANNEX_C);
        case TCableAnnex::Auto:
          // Auto tries annex A, then C, then B and returns the first one offered; with an empty
          // offer list that is always A.
          for (uint32_t s : {uint32_t(SYS_DVBC_ANNEX_A), uint32_t(SYS_DVBC_ANNEX_C), uint32_t(SYS_DVBC_ANNEX_B)})
            if (Offers(offered, s)) return s;
          return SYS_UNDEFINED;
      }
      return SYS_UNDEFINED;
    case kTunerATSC:
      // US cable through an ATSC tuner is annex B.
      return pick(AtscCableQam(r) ? SYS_DVBC_ANNEX_B : SYS_ATSC);
    default:
      return SYS_UNDEFINED;
  }
}

uint32_t DvbFec(int i) {
  static constexpr uint32_t k[10] = {FEC_AUTO, FEC_1_2, FEC_2_3, FEC_3_4, FEC_5_6,
                                     FEC_7_8,  FEC_8_9, FEC_3_5, FEC_4_5, FEC_9_10};
  // Negative indices also give FEC_AUTO.
  return i >= 0 && i < 10 ? k[i] : uint32_t(FEC_AUTO);
}

uint32_t DvbSatModulation(int index, bool s2) {
  static constexpr uint32_t kS[4] = {QPSK, QPSK, PSK_8, QAM_16};
  static constexpr uint32_t kS2[4] = {QAM_AUTO, QPSK, PSK_8, APSK_16};
  // Clamping sends a negative index to entry 0 and anything above 3 to entry 3, rather than
  // falling back to an AUTO value as the other tables do.
  const int i = std::clamp(index, 0, 3);
  return s2 ? kS2[i] : kS[i];
}

uint32_t DvbQam(int i) {
  static constexpr uint32_t k[6] = {QAM_AUTO, QAM_16, QAM_32, QAM_64, QAM_128, QAM_256};
  return i >= 0 && i < 6 ? k[i] : uint32_t(QAM_AUTO);
}

uint32_t DvbRollOff(int i) {
  static constexpr uint32_t k[4] = {ROLLOFF_35, ROLLOFF_25, ROLLOFF_20, ROLLOFF_AUTO};
  return i >= 0 && i < 4 ? k[i] : uint32_t(ROLLOFF_AUTO);
}

uint32_t DvbPilot(bool on) { return on ? PILOT_ON : PILOT_OFF; }

uint32_t DvbInversion(int bits) {
  // Only the low two bits count: bits 6 (binary 110) give 2, so INVERSION_OFF.
  switch (bits & 3) {
    case 2: return INVERSION_OFF;
    case 3: return INVERSION_ON;
    default: return INVERSION_AUTO;
  }
}

uint32_t DvbFrequency(const TTuningRecord& r) {
  if (r.TunerType == kTunerDVBS) return IntermediateFrequency(r) * 1000u;
  // kHz to Hz; the record's 32 bits in kHz may exceed what Hz can hold.
  const uint64_t hz = uint64_t(r.Frequency) * 1000u;
  // Example: 474000 kHz becomes 474000000 Hz; 5000000 kHz would be 5e9 Hz, above UINT32_MAX, so it
  // is clamped to UINT32_MAX.
  return hz > UINT32_MAX ? UINT32_MAX : uint32_t(hz);
}

TDtvProperties TuneProperties(const TTuningRecord& r, uint32_t system, uint32_t fec, uint32_t modulation) {
  if (system == SYS_UNDEFINED) return {};
  // kSym/s becomes Sym/s, clamped when the rate exceeds UINT32_MAX / 1000: 27500 becomes 27500000.
  const uint32_t symbolRate = r.Symbolrate > UINT32_MAX / 1000 ? UINT32_MAX : r.Symbolrate * 1000u;
  // DTV_CLEAR resets the frontend's cached properties first; each branch below appends its own
  // values, and DTV_TUNE must come last to start the tune.
  TDtvProperties p = {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, system}, {DTV_FREQUENCY, DvbFrequency(r)}};
  switch (system) {
    case SYS_DVBS:
    case SYS_DVBS2:
      p.push_back({DTV_SYMBOL_RATE, symbolRate});
      p.push_back({DTV_INNER_FEC, fec});
      p.push_back({DTV_MODULATION, modulation});
      p.push_back({DTV_INVERSION, DvbInversion(ExtraModulationBits(r))});
      break;
    case SYS_DVBC_ANNEX_A:
    case SYS_DVBC_ANNEX_C:
      p.push_back({DTV_SYMBOL_RATE, symbolRate});
      p.push_back({DTV_MODULATION, DvbQam(r.Polarity)});
      p.push_back({DTV_INVERSION, DvbInversion(ExtraModulationBits(r))});
      break;
    case SYS_DVBC_ANNEX_B:
      // US cable: the symbol rate follows from the constellation.
      p.push_back({DTV_MODULATION, r.TunerType == kTunerATSC ? (r.Polarity == 5 ? uint32_t(QAM_256) : uint32_t(QAM_64))
                                                             : DvbQam(r.Polarity)});
      p.push_back({DTV_INVERSION, INVERSION_AUTO});
      break;
    case SYS_DVBT:
    case SYS_DVBT2:
      // Bandwidth goes from kHz to Hz, e.g. 8000 gives 8000000.
      p.push_back({DTV_BANDWIDTH_HZ, uint32_t(BandwidthKHz(r)) * 1000u});
      p.push_back({DTV_INVERSION, INVERSION_AUTO});
      break;
    case SYS_ATSC:
      p.push_back({DTV_MODULATION, VSB_8});
      p.push_back({DTV_INVERSION, INVERSION_AUTO});
      break;
    default:
      // Any other system yields an empty list rather than a partial one.
      return {};
  }
  p.push_back({DTV_TUNE, 0});
  return p;
}

namespace {
void InsertBeforeTune(TDtvProperties& list, TDtvProperty prop) {
  // With no DTV_TUNE in the list, the property is appended at the end.
  auto at = std::find_if(list.begin(), list.end(), [](const TDtvProperty& p) { return p.Cmd == DTV_TUNE; });
  list.insert(at, prop);
}
}  // namespace

void AddS2Properties(const TTuningRecord& r, TDtvProperties& list) {
  InsertBeforeTune(list, {DTV_ROLLOFF, DvbRollOff(RollOffIndex(r))});
  InsertBeforeTune(list, {DTV_PILOT, DvbPilot(PilotOn(r))});
}

void AddT2Properties(const TTuningRecord& r, TDtvProperties& list) {
  const int plp = PLP(r);
  if (plp < 0) return;
  InsertBeforeTune(list, {DTV_STREAM_ID, plp > 255 ? 0u : uint32_t(plp)});
}

TDtvProperties DefaultTuneProperties(const TTuningRecord& r, std::span<const uint32_t> offered, TCableAnnex annex) {
  const uint32_t system = DeliverySystemFor(r, offered, annex);
  // fec and modulation are computed for every system, but TuneProperties only puts them in the
  // list for satellite.
  TDtvProperties p = TuneProperties(r, system, DvbFec(r.FEC), DvbSatModulation(SatModulationIndex(r), system == SYS_DVBS2));
  if (system == SYS_DVBS2) AddS2Properties(r, p);
  if (system == SYS_DVBT2) AddT2Properties(r, p);
  return p;
}

std::string PropertyText(const TDtvProperty& p) {
  static const struct {
    uint32_t Cmd;
    const char* Name;
  } kNames[] = {{DTV_CLEAR, "DTV_CLEAR"},
                {DTV_TUNE, "DTV_TUNE"},
                {DTV_FREQUENCY, "DTV_FREQUENCY"},
                {DTV_MODULATION, "DTV_MODULATION"},
                {DTV_BANDWIDTH_HZ, "DTV_BANDWIDTH_HZ"},
                {DTV_INVERSION, "DTV_INVERSION"},
                {DTV_SYMBOL_RATE, "DTV_SYMBOL_RATE"},
                {DTV_INNER_FEC, "DTV_INNER_FEC"},
                {DTV_PILOT, "DTV_PILOT"},
                {DTV_ROLLOFF, "DTV_ROLLOFF"},
                {DTV_DELIVERY_SYSTEM, "DTV_DELIVERY_SYSTEM"},
                {DTV_STREAM_ID, "DTV_STREAM_ID"}};
  for (const auto& n : kNames)
    if (n.Cmd == p.Cmd) return std::string(n.Name) + "=" + std::to_string(p.Data);
  // Unknown commands are printed as their number after the DTV_ prefix.
  return "DTV_" + std::to_string(p.Cmd) + "=" + std::to_string(p.Data);
}

// ---------------------------------------------------------------- statistics

bool TDvbSignalStats::Locked() const { return Status & FE_HAS_LOCK; }
bool TDvbSignalStats::Present() const { return Status & (FE_HAS_SIGNAL | FE_HAS_CARRIER); }

namespace {
int Percent(double v) {
  if (!std::isfinite(v)) return 0;
  // NaN or infinite input gives 0; other values are clamped to 0..100 and rounded.
  return static_cast<int>(std::lround(std::clamp(v, 0.0, 100.0)));
}
}  // namespace

int TDvbSignalStats::StrengthPercent() const {
  // Example: -60 dBm gives 40; -110 dBm clamps to 0.
  if (StrengthDbm) return Percent(*StrengthDbm + 100.0);
  if (StrengthRelative) return Percent(*StrengthRelative * 100.0);
  return 0;
}

int TDvbSignalStats::QualityPercent() const {
  // Example: 12.5 dB gives 50; 30 dB clamps to 100.
  if (CnrDb) return Percent(*CnrDb * 4.0);
  if (CnrRelative) return Percent(*CnrRelative * 100.0);
  return 0;
}

int TDvbSignalStats::LevelPercent() const {
  const int s = StrengthPercent();
  // A strength of 0, whether unreported or really zero, falls back to the quality.
  return s >= 1 && s <= 100 ? s : QualityPercent();
}

}  // namespace orvane
