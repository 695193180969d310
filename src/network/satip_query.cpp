/*
 * Builds the SAT>IP-style text that RTSP requests carry: a tuning query, a comma list of all
 * record fields and a PID list. Cable and terrestrial records are handled first, and every other
 * tuner type is written as a satellite query.
 */
#include "network/satip_query.h"

#include <cstdio>

namespace orvane {

// 11362500 kHz gives "11362" plus ".500", trimmed to ".5", so "11362.5"; 474000 gives "474" with
// no point.
std::string MHzText(uint32_t kHz) {
  std::string s = std::to_string(kHz / 1000);
  uint32_t frac = kHz % 1000;
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03u", frac);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return s;
}

// 1 and 2 pass through, 3 to 6 map to 1 to 4, 7 takes DiSEqCValue and anything else gives 1.
int SatIpSource(const TTuningRecord& r) {
  switch (r.DiSEqC) {
    case 1:
    case 2: return r.DiSEqC;
    case 3:
    case 4:
    case 5:
    case 6: return r.DiSEqC - 2;
    case 7: return r.DiSEqCValue;
    default: return 1;
  }
}

std::string SatIpTuningQuery(const TTuningRecord& r) {
  const bool secondGen = IsSecondGeneration(r);
  if (r.TunerType == kTunerDVBC) {
    std::string q = "freq=" + MHzText(r.Frequency) + "&msys=dvbc&sr=" + std::to_string(r.Symbolrate) +
                    "&specinv=" + (((r.SatModulation >> 5) & 3) == 3 ? "1" : "0");
    static const char* const kQam[] = {"", "16qam", "32qam", "64qam", "128qam", "256qam"};
    // Polarity doubles as the QAM index; 0 or above 5 leaves mtype out.
    if (r.Polarity >= 1 && r.Polarity <= 5) q += std::string("&mtype=") + kQam[r.Polarity];
    return q;
  }
  if (r.TunerType == kTunerDVBT) {
    std::string q = "freq=" + MHzText(r.Frequency) + "&msys=" + (secondGen ? "dvbt2" : "dvbt");
    static const char* const kBw[] = {"6", "7", "8", "5", "10", "1.712", "6", "7", "8"};
    if (r.Polarity < 9) q += std::string("&bw=") + kBw[r.Polarity];
    if (PLP(r) >= 0) q += "&plp=" + std::to_string(PLP(r));
    return q;
  }
  static const char* const kFec[] = {"", "12", "23", "34", "56", "78", "89", "35", "45", "910"};
  static const char* const kPol[] = {"h", "v", "l", "r"};
  static const char* const kRollOff[] = {"0.35", "0.25", "0.20", ""};
  const int mod = SatModulationIndex(r);
  // An explicit modulation of 1 or 2 wins; otherwise the generation decides.
  const char* mtype = mod == 1 ? "qpsk" : mod == 2 ? "8psk" : secondGen ? "8psk" : "qpsk";
  char buf[256];
  // FEC above 9 gives an empty fec; roll-off index 3 gives an empty ro.
  std::snprintf(buf, sizeof buf, "src=%d&freq=%d&msys=%s&plts=%s&fec=%s&pol=%s&ro=%s&sr=%d&mtype=%s", SatIpSource(r),
                static_cast<int>(r.Frequency), secondGen ? "dvbs2" : "dvbs", PilotOn(r) ? "on" : "off",
                r.FEC <= 9 ? kFec[r.FEC] : "", kPol[r.Polarity & 3],
                kRollOff[RollOffIndex(r) & 3], static_cast<int>(r.Symbolrate),
                mtype);
  return buf;
}

std::string SatIpRecordParameter(const TTuningRecord& r) {
  const int64_t v[20] = {r.TunerType, r.Frequency, r.Symbolrate, r.LNB,        r.LNBSelection, r.Polarity,  r.DiSEqC,
                         r.FEC,       r.APID,      r.VPID,       r.PMTPID,     r.SID,          r.SatModulation,
                         r.DiSEqCValue, r.Flags,   r.Group,      r.StreamID,   r.NetworkID,    PLP(r),      r.OrbitalPos};
  std::string s = "tnr=";
  for (int i = 0; i < 20; ++i) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  return s;
}

std::string PidListText(std::span<const uint16_t> pids) {
  std::string s;
  for (size_t i = 0; i < pids.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(pids[i]);
  }
  return s;
}

}  // namespace orvane
